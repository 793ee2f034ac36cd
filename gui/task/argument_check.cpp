// \file
// \brief The command line's check before the window: see argument_check.hpp.
#include "gui/task/argument_check.hpp"

#include <algorithm>

namespace kzel::gui {
namespace {

// Decides from the words alone whether a command line may run, shows the usage or is refused with
// a reason. The first argument picks the form, and the forms that take paths share one check of
// what follows. The first fault found is the one reported, and an empty ArgumentCheck means run.
bool IsOption(const std::string& arg) { return arg.rfind("--", 0) == 0; }

bool IsTaskKind(const std::string& word) {
  return word == "extract-to" || word == "test" || word == "convert" || word == "repair";
}

ArgumentCheck Refuse(std::string reason) { return {ArgumentCheck::kRefused, std::move(reason)}; }

// The paths after --compress or --task KIND: either "--list FILE" alone or
// at least one path, none of which looks like an option.
ArgumentCheck CheckPaths(const std::string& option, const std::vector<std::string>& args, size_t first) {
  if (first < args.size() && args[first] == "--list") {
    // For "--compress --list FILE" first is 2, so exactly 4 arguments pass. A "--list" after a
    // path does not get here and is refused below as an unknown option.
    if (args.size() == first + 2 && !IsOption(args[first + 1])) return {};
    return Refuse("--list takes one list file");
  }
  if (first == args.size()) return Refuse(option + " needs paths or --list FILE");
  for (size_t i = first; i < args.size(); ++i) {
    if (IsOption(args[i])) return Refuse("unknown option " + args[i]);
  }
  return {};
}

}  // namespace

ArgumentCheck CheckArguments(const std::vector<std::string>& args) {
  // The search skips the program name; min keeps the start inside an empty vector.
  if (std::find(args.begin() + std::min<size_t>(1, args.size()), args.end(), "--help") != args.end()) {
    return {ArgumentCheck::kHelp, ""};
  }
  if (args.size() < 2) return {};
  const std::string& first = args[1];
  if (first == "--task") {
    if (args.size() < 3) return Refuse("--task needs extract-to, test, convert or repair");
    if (!IsTaskKind(args[2])) return Refuse("unknown task " + args[2]);
    return CheckPaths("--task " + args[2], args, 3);
  }
  if (first == "--compress") return CheckPaths(first, args, 2);
  if (first == "--extract") {
    if (args.size() == 3 && !IsOption(args[2])) return {};
    return Refuse("--extract takes one archive");
  }
  // This refuses "--version" even when it stands alone, so a caller must handle the lone request
  // before calling.
  if (first == "--version") return Refuse("--version takes no other argument");
  // A path in front does not shield a later option: "a.zel --task" is refused too.
  for (size_t i = 1; i < args.size(); ++i) {
    if (IsOption(args[i])) return Refuse("unknown option " + args[i]);
  }
  return {};
}

const char* UsageText() {
  return "Usage:\n"
         "  kzel_gui --version                       # prints the version, needs no display\n"
         "  kzel_gui --help                          # prints this usage, needs no display\n"
         "  kzel_gui PATH                            # a folder or file to compress, or an archive to open\n"
         "  kzel_gui --compress PATH... | --compress --list FILE\n"
         "  kzel_gui --extract ARCHIVE\n"
         "  kzel_gui --task extract-to|test|convert|repair ARCHIVE...   # task mode, for a file\n"
         "  kzel_gui --task KIND --list FILE                             # manager's context menu\n";
}

}  // namespace kzel::gui
