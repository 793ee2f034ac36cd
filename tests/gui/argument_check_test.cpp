// The command line's check before the window: options in their places are
// taken, anything else beginning with "--" is refused with a reason, and
// "--help" anywhere asks for the usage.
#include <gtest/gtest.h>

#include "gui/task/argument_check.hpp"

namespace kzel::gui {
namespace {

// Feeds whole command lines, program name first, to CheckArguments and compares the verdict and
// the exact reason, which stays empty unless the line is refused. Only the words are judged: the
// paths named here need not exist. "--help" is looked for before anything else, so it wins even
// where the rest would be refused, as after "--version".
TEST(ArgumentCheck, OptionsOnlyInTheirPlaces) {
  using A = ArgumentCheck;
  struct Case {
    std::vector<std::string> args;
    A::Verdict verdict;
    std::string reason;
  };
  // "--list" is an option only straight after "--compress" or the task's name, with exactly one
  // file after it. So "--task test --list a b" is refused for its list, but "--task test a --list
  // l" for an unknown option. A value beginning with "--" is not taken as a file name either:
  // "--compress --list --extract" is refused.
  const Case cases[] = {
      {{"kzel_gui"}, A::kRun, ""},
      {{"kzel_gui", "/home/u/Photos"}, A::kRun, ""},
      {{"kzel_gui", "notes.txt", "ignored"}, A::kRun, ""},
      {{"kzel_gui", "-V", "x"}, A::kRun, ""},  // one dash: a name like any other
      {{"kzel_gui", "./--help.txt"}, A::kRun, ""},
      {{"kzel_gui", "--compress", "a", "b"}, A::kRun, ""},
      {{"kzel_gui", "--compress", "--list", "/tmp/l"}, A::kRun, ""},
      {{"kzel_gui", "--extract", "x.zel"}, A::kRun, ""},
      {{"kzel_gui", "--task", "extract-to", "a.zel", "b.zip"}, A::kRun, ""},
      {{"kzel_gui", "--task", "repair", "--list", "/tmp/l"}, A::kRun, ""},
      {{"kzel_gui", "--help"}, A::kHelp, ""},
      {{"kzel_gui", "--version", "--help"}, A::kHelp, ""},
      {{"kzel_gui", "--task", "test", "a.zel", "--help"}, A::kHelp, ""},
      {{"kzel_gui", "--bogus"}, A::kRefused, "unknown option --bogus"},
      {{"kzel_gui", "--"}, A::kRefused, "unknown option --"},
      {{"kzel_gui", "a", "--bogus"}, A::kRefused, "unknown option --bogus"},
      {{"kzel_gui", "--version", "x"}, A::kRefused, "--version takes no other argument"},
      {{"kzel_gui", "--task"}, A::kRefused, "--task needs extract-to, test, convert or repair"},
      {{"kzel_gui", "--task", "tset", "X"}, A::kRefused, "unknown task tset"},
      {{"kzel_gui", "--task", "test"}, A::kRefused, "--task test needs paths or --list FILE"},
      {{"kzel_gui", "--task", "test", "a", "--list", "l"}, A::kRefused, "unknown option --list"},
      {{"kzel_gui", "--task", "test", "--list", "a", "b"}, A::kRefused, "--list takes one list file"},
      {{"kzel_gui", "--task", "test", "--list"}, A::kRefused, "--list takes one list file"},
      {{"kzel_gui", "--compress"}, A::kRefused, "--compress needs paths or --list FILE"},
      {{"kzel_gui", "--compress", "--list", "--extract"}, A::kRefused, "--list takes one list file"},
      {{"kzel_gui", "--extract"}, A::kRefused, "--extract takes one archive"},
      {{"kzel_gui", "--extract", "a", "b"}, A::kRefused, "--extract takes one archive"},
      {{"kzel_gui", "--extract", "--compress"}, A::kRefused, "--extract takes one archive"},
  };
  for (const Case& c : cases) {
    const ArgumentCheck check = CheckArguments(c.args);
    // The label holds at most the first two arguments; the sizes are checked because the first
    // case has the program name alone.
    const std::string what = c.args.size() > 1 ? c.args[1] + (c.args.size() > 2 ? " " + c.args[2] : "") : "";
    EXPECT_EQ(check.verdict, c.verdict) << what;
    EXPECT_EQ(check.reason, c.reason) << what;
  }
}

}  // namespace
}  // namespace kzel::gui
