// \file
// \brief Settings and policy: see settings.hpp.
#include "io/disk/settings.hpp"

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <unistd.h>

#include "io/common/file_helpers.hpp"
#include "io/removal/fresh_files.hpp"

namespace kzel {
namespace fs = std::filesystem;
namespace {

// Looks values up by scanning "key=value" lines of two text files, and rewrites one line of the
// user's file. The recovery percent asks the policy first and turns to the user's file only when
// the policy gives no number; for the mark of the web the caller passes its own choice in. The
// policy path is the only state kept between calls.
fs::path& PolicyPath() {
  static fs::path path = "/etc/korvane-zel/policy.conf";
  return path;
}

// Reads the next line, dropping one carriage return at its end.
bool NextLine(std::istream& in, std::string* line) {
  if (!std::getline(in, *line)) return false;
  // getline takes off the newline but leaves the carriage return of a CRLF file, which would
  // otherwise end up in the value.
  if (!line->empty() && line->back() == '\r') line->pop_back();
  return true;
}

// The rest of the first line of the settings file that starts with prefix.
std::string SettingText(const std::string& prefix) {
  std::ifstream in(SettingsFile());
  std::string line;
  while (NextLine(in, &line))
    if (line.rfind(prefix, 0) == 0) return line.substr(prefix.size());
  // A missing file, a missing key and an empty value all give empty text.
  return {};
}

std::string TrimSpacesAndTabs(const std::string& s) {
  const size_t first = s.find_first_not_of(" \t");
  if (first == std::string::npos) return {};
  // For " \t7 " first is 2 and the last match is 2, so the length is 1 and "7" remains.
  return s.substr(first, s.find_last_not_of(" \t") - first + 1);
}

}  // namespace

fs::path ConfigFolder() {
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  // A variable that is set but empty counts as unset.
  if (xdg && *xdg) return fs::path(xdg) / "KorvaneZEL";
  const char* home = std::getenv("HOME");
  if (home && *home) return fs::path(home) / ".config" / "KorvaneZEL";
  return fs::path(".config") / "KorvaneZEL";
}

fs::path SettingsFile() { return ConfigFolder() / "settings.ini"; }

std::string SettingRecoveryText() { return SettingText("recovery="); }
std::string SettingMarkOfTheWebText() { return SettingText("mark_of_the_web="); }

int SettingRecoveryPercent() {
  uint32_t policy = 0;
  // A policy number decides even when it is out of range: 150 gives 0, not the user's percent.
  if (PolicyUnsigned("RecoveryRecord", &policy)) return policy <= 100 ? static_cast<int>(policy) : 0;
  const int percent = static_cast<int>(std::strtol(SettingRecoveryText().c_str(), nullptr, 10));
  // strtol stops at the first character that is no digit, so "10%" gives 10, while "abc" gives 0,
  // which is off.
  return percent >= 1 && percent <= 100 ? percent : 0;
}

bool SettingMarkOfTheWeb() {
  std::ifstream in(SettingsFile());
  std::string line;
  while (NextLine(in, &line))
    if (line.rfind("mark_of_the_web=", 0) == 0) return line.substr(16) != "0";
  return true;
}

bool SetSettingRecovery(const std::string& value) {
  std::string text;
  {
    std::ifstream in(SettingsFile());
    std::string line;
    while (NextLine(in, &line))
      if (line.rfind("recovery=", 0) != 0) text += line + "\n";
  }
  // Every older recovery line was skipped above, so the new one is the only one: "recovery=3",
  // "x=1" with value 5 becomes "x=1", "recovery=5".
  text += "recovery=" + value + "\n";
  CreateFolders(ConfigFolder(), nullptr);
  return ReplaceWholeFile(SettingsFile(), text.data(), text.size());
}

bool SetSettingRecoveryPercent(int percent) { return SetSettingRecovery(std::to_string(percent)); }

bool ReadPolicy(const char* name, std::string* value) {
  std::ifstream in(PolicyPath());
  const std::string key = std::string(name) + "=";
  std::string line;
  while (NextLine(in, &line)) {
    if (line.rfind(key, 0) == 0) {
      *value = TrimSpacesAndTabs(line.substr(key.size()));
      return true;
    }
  }
  return false;
}

bool PolicyUnsigned(const char* name, uint32_t* value) {
  std::string text;
  if (!ReadPolicy(name, &text) || text.empty()) return false;
  char* end = nullptr;
  const unsigned long number = std::strtoul(text.c_str(), &end, 10);
  // The whole text has to be a number: "10%" is refused and *value stays as it was.
  if (*end != '\0') return false;
  *value = static_cast<uint32_t>(number);
  return true;
}

int PolicyHasMarkOfTheWeb() {
  uint32_t v = 0;
  // Three answers: 1 for on, 0 for off, -1 when the policy has no usable number.
  return PolicyUnsigned("MarkOfTheWeb", &v) ? (v != 0) : -1;
}

bool PolicyMarkOfTheWeb(bool user_flag) {
  const int policy = PolicyHasMarkOfTheWeb();
  return policy < 0 ? user_flag : policy == 1;
}

void SetPolicyFileForTesting(const fs::path& path) { PolicyPath() = path; }

}  // namespace kzel
