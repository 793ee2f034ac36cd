// \file
// \brief The entry point of kzel_gui.  The processor check lives here alone
// (so no test program carries it): it runs before every other initialiser,
// since the rest of the program is built for x86-64-v3 and would fault on an
// older processor before it could say why.  The developer knobs are read
// from the environment here, once, and nowhere else in the program.
#include <cpuid.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "gui/app/version.hpp"
#include "gui/screens/screens.hpp"
#include "gui/window/program.hpp"

namespace {

// Built for the baseline instruction set, so the check itself runs anywhere.
__attribute__((constructor(101), target("arch=x86-64"))) void CheckCpuFeatures() {
  unsigned a = 0, b = 0, c = 0, d = 0;
  bool ok = __get_cpuid(1, &a, &b, &c, &d) && (c & bit_POPCNT) && (c & bit_SSE4_2) && (c & bit_FMA);
  ok = ok && __get_cpuid_count(7, 0, &a, &b, &c, &d) && (b & bit_AVX2) && (b & bit_BMI) && (b & bit_BMI2);
  if (ok) return;
  static const char kMessage[] =
      "Korvane ZEL needs a processor with AVX2 and FMA (x86-64-v3), and this one does not have them.\n"
      "Most PCs made since about 2015 do.\n";
  (void)!write(STDERR_FILENO, kMessage, sizeof kMessage - 1);
  _exit(1);
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv, argv + argc);
  if (args.size() == 2 && (args[1] == "--version" || args[1] == "-V")) {
    std::printf("Korvane ZEL %s (GUI)\n", kzel::gui::GetVersion());
    return 0;
  }
  return kzel::gui::RunProgram(args, kzel::gui::ProgramContent(), {}, kzel::DeveloperKnobsFrom(std::getenv));
}
