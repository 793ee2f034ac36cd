// The compress screen's rules and its entry point: when Compress may be
// pressed, the password check, the options' window sizes, the recovery
// choice, and what SetCompressInput and the Home button reset.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstring>
#include <string>

#include "gui/app/zel_app.hpp"
#include "gui/screens/compress_rules.hpp"
#include "gui/panels/screen_state.hpp"
#include "gui/screens/screens.hpp"
#include "gui/task/command_line.hpp"
#include "gui/window/window_services.hpp"
#include "io/io_test_folder.hpp"
#include "io/disk/settings.hpp"

namespace kzel::gui {
namespace {

using kzel::test::TempFolder;

// Returns the log without the first 11 characters of each line, so tests can compare the message
// text alone. A line of 11 characters or fewer is kept whole, because substr throws when its start
// lies past the end.
std::vector<std::string> LogText() {
  std::vector<std::string> lines;
  for (const std::string& line : App().LogSnapshot()) lines.push_back(line.size() > 11 ? line.substr(11) : line);
  return lines;
}

// Each row checks two separate answers: whether Compress is enabled, and whether the fields count
// as differing. With the switch on, an empty second field disables the button without counting as
// a difference, while "secret" against "secre" does both.
TEST(CompressScreen, CompressNeedsBothPathsAndTheSamePasswordTwice) {
  struct Case {
    const char *input, *output;
    bool on;
    const char *password, *again;
    bool enabled, differ;
  };
  const Case cases[] = {
      {"in", "out.zel", false, "", "", true, false},
      {"", "out.zel", false, "", "", false, false},
      {"in", "", false, "", "", false, false},
      {"in", "out.zel", true, "", "", false, false},        // switch on, nothing typed: no message
      {"in", "out.zel", true, "secret", "", false, false},  // the second field still empty
      {"in", "out.zel", true, "secret", "secre", false, true},
      {"in", "out.zel", true, "secret", "secret", true, false},
      {"in", "out.zel", false, "secret", "other", true, false},  // the switch is off
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CompressEnabled(c.input, c.output, c.on, c.password, c.again), c.enabled)
        << c.input << "|" << c.output << "|" << c.on << "|" << c.password << "|" << c.again;
    EXPECT_EQ(PasswordsDiffer(c.on, c.password, c.again), c.differ) << c.password << "|" << c.again;
  }
}

TEST(CompressScreen, RecoveryChoicesAndTheirSetting) {
  struct Case {
    int percent, choice;
  };
  // Percentages fall into bands: 0 and below give choice 0, 1 to 3 give 1, 4 and 5 give 2, and
  // from 6 up give 3. The pairs 3 and 4, and 5 and 6, pin the edges.
  const Case cases[] = {{-1, 0}, {0, 0}, {1, 1}, {3, 1}, {4, 2}, {5, 2}, {6, 3}, {10, 3}, {100, 3}};
  for (const Case& c : cases) EXPECT_EQ(RecoveryChoiceForPercent(c.percent), c.choice) << c.percent;
  EXPECT_STREQ(RecoveryChoiceAt(0).label, "Off");
  EXPECT_EQ(RecoveryChoiceAt(2).percent, 5);
  EXPECT_EQ(RecoveryChoiceAt(3).percent, 10);
  EXPECT_EQ(OptionsSummary(false, 0), "No password");
  // The second argument is a percentage, not a choice index: 5 reads "recovery 5%", and 0 leaves
  // recovery out of the summary.
  EXPECT_EQ(OptionsSummary(true, 5), "Password, recovery 5%");
}

TEST(CompressScreen, TheRecoveryHelpNamesNoProgramThatDoesNotShip) {
  const std::string help = kRecoveryHelpText;
  EXPECT_EQ(help.find("command-line"), std::string::npos) << help;
  EXPECT_EQ(help.find("kzel"), std::string::npos) << help;
  EXPECT_NE(help.find("encrypted archives without the password"), std::string::npos);
}

TEST(CompressScreen, OptionsResizeOnlyAShortWindowAndShrinkOnlyTheirOwnHeight) {
  struct Case {
    bool opening;
    int height, request;
  };
  // A request of 0 means the window keeps its height. Opening grows anything below 906 to 906;
  // closing goes back to 790 only from exactly 906, so a window at 907 keeps its size.
  const Case cases[] = {{true, 790, 906}, {true, 905, 906}, {true, 906, 0}, {true, 1000, 0},
                        {false, 906, 790}, {false, 907, 0}, {false, 790, 0}};
  for (const Case& c : cases) EXPECT_EQ(OptionsWindowHeight(c.opening, c.height), c.request) << c.height;
}

// App(), the screen states and the current screen outlive a single test, so the fixture clears
// what would leak between tests. gtest builds a new fixture for each test, which gives each one
// its own settings folder.
class CompressInput : public ::testing::Test {
 protected:
  void SetUp() override {
    // Settings written by a test land in the temporary folder instead of the user's own
    // configuration.
    setenv("XDG_CONFIG_HOME", config_.path().c_str(), 1);
    kzel::SetPolicyFileForTesting(config_ / "no-policy.conf");
    App().busy.store(false);
    int w, h;
    // Takes any resize request still pending, so that a later check sees only what the test itself
    // caused. The result is ignored because there may be none.
    TakeResizeRequest(&w, &h);
  }
  void TearDown() override {
    unsetenv("XDG_CONFIG_HOME");
    // DoesNothingWhileAJobRuns ends with busy set, and SetCompressInput would then do nothing in
    // whatever runs next.
    App().busy.store(false);
  }
  TempFolder config_;
};

// Fills the state with leftovers first, so that each reset checked below is a visible change and
// not a value that was already there.
TEST_F(CompressInput, ResetsTheScreenForANewInput) {
  CompressScreenState& state = CompressState();
  state.several_inputs = {"a", "b"};
  state.tier = 3;
  state.password_on = true;
  std::strcpy(state.password, "secret");
  std::strcpy(state.password_again, "secret");
  std::strcpy(ExtractState().password, "unlock");
  App().finished.store(true);
  App().Log("an earlier job's line");
  ASSERT_TRUE(kzel::SetSettingRecoveryPercent(4));

  SetCompressInput("/home/u/Photos/trip.tar");
  EXPECT_STREQ(state.input, "/home/u/Photos/trip.tar");
  EXPECT_STREQ(state.output, "/home/u/Photos/trip.zel");
  EXPECT_TRUE(state.several_inputs.empty());
  EXPECT_EQ(state.tier, 1);
  EXPECT_FALSE(state.password_on);
  EXPECT_EQ(state.recovery_choice, 2);  // 4 % reads as the 5 % choice
  EXPECT_EQ(state.password[0], 0);
  // Compares the whole buffer, since a zero first byte alone would make the string empty but could
  // leave "ecret" behind it.
  EXPECT_EQ(std::memcmp(state.password, std::string(kPasswordBytes, '\0').data(), kPasswordBytes), 0);
  EXPECT_EQ(state.password_again[0], 0);
  EXPECT_EQ(ExtractState().password[0], 0);
  EXPECT_FALSE(App().finished.load());
  // The log is compared in full, so this also shows that the earlier job's line is gone.
  EXPECT_EQ(LogText(), (std::vector<std::string>{"Korvane ZEL 1.1.5 ready.", "Ready for compression task."}));
  EXPECT_EQ(CurrentScreen(), kScreenCompress);
  int w = 0, h = 0;
  ASSERT_TRUE(TakeResizeRequest(&w, &h));
  EXPECT_EQ(w, 860);
  EXPECT_EQ(h, 790);

  // The requested height follows the options panel: 790 with it closed, as above, and 906 with it
  // open.
  state.options_open = true;
  SetCompressInput("/x");
  ASSERT_TRUE(TakeResizeRequest(&w, &h));
  EXPECT_EQ(h, 906);
  // The state is shared, so the panel is closed again for the tests that follow.
  state.options_open = false;
}

TEST_F(CompressInput, DoesNothingWhileAJobRuns) {
  SetCompressInput("/before");
  int w, h;
  TakeResizeRequest(&w, &h);
  // The first call switched to the compress screen and left a resize request. Taking that request
  // and going back to Home first lets the checks below show that the second call changed neither.
  CurrentScreen() = kScreenHome;
  App().busy.store(true);
  SetCompressInput("/after");
  EXPECT_STREQ(CompressState().input, "/before");
  EXPECT_EQ(CurrentScreen(), kScreenHome);
  EXPECT_FALSE(TakeResizeRequest(&w, &h));
}

TEST_F(CompressInput, APathThatDoesNotFitIsNotCut) {
  // The path is kPathBytes + 11 characters long. Both fields must end up empty, because a
  // shortened path could name a different file.
  const std::string long_path = "/" + std::string(kPathBytes + 10, 'a');
  SetCompressInput(long_path);
  EXPECT_EQ(CompressState().input[0], 0);
  EXPECT_EQ(CompressState().output[0], 0);
}

TEST_F(CompressInput, SeveralInputsFromTheCommandLine) {
  LaunchRequest request;
  request.screen = LaunchRequest::kCompress;
  request.inputs = {"/home/u/a", "/home/u/b", "/home/u/dir"};
  request.input_text = "2 files and 1 folder in /home/u/";
  request.output_text = "/home/u/a.zel";
  ApplyLaunchRequest(request);
  // The real paths are kept in several_inputs, while the input field holds only the summary text
  // for display.
  EXPECT_EQ(CompressState().several_inputs, request.inputs);
  EXPECT_STREQ(CompressState().input, "2 files and 1 folder in /home/u/");
  EXPECT_STREQ(CompressState().output, "/home/u/a.zel");
  EXPECT_EQ(CurrentScreen(), kScreenCompress);
}

TEST_F(CompressInput, HomeForgetsThePasswords) {
  std::strcpy(CompressState().password, "one");
  std::strcpy(CompressState().password_again, "two");
  std::strcpy(ExtractState().password, "three");
  // Leaves from the extract screen, yet the compress passwords must be cleared as well: the
  // clearing doesn't depend on which screen was open.
  CurrentScreen() = kScreenExtract;
  LeaveToHome();
  EXPECT_EQ(CompressState().password[0], 0);
  EXPECT_EQ(CompressState().password_again[0], 0);
  EXPECT_EQ(ExtractState().password[0], 0);
  EXPECT_EQ(CurrentScreen(), kScreenHome);
  int w = 0, h = 0;
  ASSERT_TRUE(TakeResizeRequest(&w, &h));
  EXPECT_EQ(w, 900);
  EXPECT_EQ(h, 520);
}

}  // namespace
}  // namespace kzel::gui
