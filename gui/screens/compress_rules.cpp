// \file
// \brief The compress screen's rules: see compress_rules.hpp.
#include "gui/screens/compress_rules.hpp"

#include <cstring>

namespace kzel::gui {

// Decides the compress screen's options, checks and window heights from the arguments alone,
// keeping no state. A recovery choice is handled as an index: RecoveryChoiceForPercent makes one
// from a percent, and RecoveryChoiceAt gives its label and percent. The heights 790 (options
// closed) and 956 (open) appear in two functions and have to change together.
const char kRecoveryHelpText[] =
    "A recovery record adds repair data after the archive. With 3%, for example, the archive grows by about 3%, "
    "and up to 3% of it can be rebuilt when it is damaged on a disk, a memory stick or in a download. It works "
    "on encrypted archives without the password. Your choice is remembered for new archives.";

// An index out of range gives "Off". The table is static, so the reference stays valid.
const RecoveryChoice& RecoveryChoiceAt(int index) {
  static constexpr RecoveryChoice kChoices[kRecoveryChoiceCount] = {{"Off", 0}, {"3%", 3}, {"5%", 5}, {"10%", 10}};
  return kChoices[index >= 0 && index < kRecoveryChoiceCount ? index : 0];
}

// The results are positions in the table above and must follow its order: 4 gives index 2, the 5%
// choice.
int RecoveryChoiceForPercent(int percent) {
  if (percent < 1) return 0;
  if (percent <= 3) return 1;
  if (percent <= 5) return 2;
  return 3;
}

bool CompressEnabled(const char* input, const char* output, bool password_on, const char* password,
                     const char* password_again) {
  if (input[0] == 0 || output[0] == 0) return false;
  return !password_on || (password[0] != 0 && std::strcmp(password, password_again) == 0);
}

// An empty second field is not reported, so no error shows before it is typed in; CompressEnabled
// still refuses it.
bool PasswordsDiffer(bool password_on, const char* password, const char* password_again) {
  return password_on && password_again[0] != 0 && std::strcmp(password, password_again) != 0;
}

// Opening only ever grows the window: 790 asks for 956, while 1000 asks for nothing. Closing
// shrinks it only from exactly 956, so another height, such as one set by hand, is kept.
int OptionsWindowHeight(bool opening, int current_height) {
  if (opening) return current_height < 956 ? 956 : 0;
  return current_height == 956 ? 790 : 0;
}

std::string OptionsSummary(bool password_on, int recovery_percent) {
  std::string text = password_on ? "Password" : "No password";
  if (recovery_percent > 0) text += ", recovery " + std::to_string(recovery_percent) + "%";
  return text;
}

int CompressWindowHeight(bool options_open) { return options_open ? 956 : 790; }

}  // namespace kzel::gui
