// \file
// \brief The user's settings file and the system policy that overrides it.
//
// settings.ini ("key=value" lines, first line of a key wins) lives in the
// folder KorvaneZEL of the user's configuration folder; the policy
// (/etc/korvane-zel/policy.conf) is only read.  Neither has to exist; every
// read opens the file anew.  Keys: "recovery" (percent 1..100, else off)
// and "mark_of_the_web" (off only for exactly "0"); policy names
// "RecoveryRecord" and "MarkOfTheWeb".
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

namespace kzel {

std::filesystem::path ConfigFolder();
std::filesystem::path SettingsFile();

std::string SettingRecoveryText();
int SettingRecoveryPercent();
std::string SettingMarkOfTheWebText();
bool SettingMarkOfTheWeb();
// Rewrites the settings file with the recovery line last; false when the
// file could not be written.  The old file stays whole until the new one is
// complete (written beside it and renamed over).
bool SetSettingRecovery(const std::string& value);
bool SetSettingRecoveryPercent(int percent);

bool ReadPolicy(const char* name, std::string* value);
bool PolicyUnsigned(const char* name, uint32_t* value);
int PolicyHasMarkOfTheWeb();
bool PolicyMarkOfTheWeb(bool user_flag);

// The policy file the functions above read; tests point it elsewhere.
void SetPolicyFileForTesting(const std::filesystem::path& path);

}  // namespace kzel
