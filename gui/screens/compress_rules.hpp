// \file
// \brief The compress screen's rules that need no display.
#pragma once

#include <string>

namespace kzel::gui {

struct RecoveryChoice {
  const char* label;
  int percent;
};
constexpr int kRecoveryChoiceCount = 4;
const RecoveryChoice& RecoveryChoiceAt(int index);
// The choice a stored percent selects: below 1 off, 1-3 3%, 4-5 5%, 6 and up 10%.
int RecoveryChoiceForPercent(int percent);

// The recovery option's tooltip.
extern const char kRecoveryHelpText[];

// Both paths are set and, with the password switch on, the password is not
// empty and typed the same twice.
bool CompressEnabled(const char* input, const char* output, bool password_on, const char* password,
                     const char* password_again);
// "The passwords differ" shows once the second field has text that differs.
bool PasswordsDiffer(bool password_on, const char* password, const char* password_again);
// The window height to ask for when the options open or close at the
// current height, or 0 for none.
int OptionsWindowHeight(bool opening, int current_height);
// "Password" or "No password", with ", recovery N%" when N is above 0.
std::string OptionsSummary(bool password_on, int recovery_percent);
// The compress screen's window height for the options' state.
int CompressWindowHeight(bool options_open);

}  // namespace kzel::gui
