// \file
// \brief Which command lines the program takes before it opens a window:
// every argument that begins with "--" must be one of the program's options
// in its place, so a mistyped option is refused rather than opened as a
// path.  "--help" anywhere asks for the usage.  Pure: no file is looked at.
#pragma once

#include <string>
#include <vector>

namespace kzel::gui {

struct ArgumentCheck {
  enum Verdict { kRun, kHelp, kRefused };
  Verdict verdict = kRun;
  std::string reason;  ///< with kRefused: what is wrong, for one line on standard error
};

// The whole argument vector, program name first.  The lone version request
// is main's business and is not looked at here.
ArgumentCheck CheckArguments(const std::vector<std::string>& args);

// The program's command lines, one per line, as the README lists them.
const char* UsageText();

}  // namespace kzel::gui
