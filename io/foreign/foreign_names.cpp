// \file
// \brief The name rules of foreign archives: see foreign_names.hpp.
#include "io/foreign/foreign_names.hpp"

#include <array>
#include <string_view>

#include "engine/archive/name_rules.hpp"

namespace kzel {
namespace {

// Works on path text alone, in two separate flows. A member's path is split into components,
// rebuilt with "/" and then put to IsSafeDiskName, a fault saying why it was refused. An archive's
// own path is cut to its last component, whose extension is looked up in the tables here. Both
// tables hold lower-case text without the dot, so an extension is lowered before InTable compares
// it exactly.
constexpr std::array<std::string_view, 8> kCompressionSuffixes = {"gz",  "bz2", "xz", "lzma",
                                                                  "zst", "z",   "lz", "lz4"};

// The size must match the number of items: a larger one would add empty entries, which a name
// ending in a dot would match.
constexpr std::array<std::string_view, 20> kArchiveExtensions = {
    "zip", "7z",  "rar", "tar", "tgz", "tbz", "tbz2",  "txz", "tzst", "cab",
    "iso", "cpio", "lzh", "lha", "jar", "war", "ear", "apk", "nupkg", "a"};

// Changes the bytes A to Z only, whatever the locale, so the bytes of UTF-8 letters stay as they
// are.
std::string LowerAscii(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// Position of the dot that starts name's extension, or npos when there is
// none or the only dot begins the name (".gz" is a name, not an extension).
size_t ExtensionDot(const std::string& name) {
  const size_t dot = name.rfind('.');
  return dot == 0 ? std::string::npos : dot;
}

template <size_t N>
bool InTable(const std::array<std::string_view, N>& table, const std::string& extension) {
  for (const std::string_view item : table)
    if (item == extension) return true;
  return false;
}

// Where the last component of path begins: after its last "/" or "\".
size_t LastComponentStart(const std::string& path) {
  const size_t separator = path.find_last_of("/\\");
  return separator == std::string::npos ? 0 : separator + 1;
}

}  // namespace

ForeignNameFault CleanForeignName(const char* path, std::string* name) {
  name->clear();
  if (!path) return ForeignNameFault::kLeaves;
  std::string_view rest(path);
  bool up_step = false;
  size_t depth = 0;
  bool climbs = false;
  while (!rest.empty()) {
    const size_t end = rest.find_first_of("/\\");
    const std::string_view component = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    if (component.empty() || component == ".") continue;
    if (component == "..") {
      up_step = true;
      // Stays set once a ".." comes with no component left to undo: "a/../../b" climbs at its
      // second "..", while "a/../b" never does and ends as kUpStep.
      climbs |= depth == 0;
      // Subtracts 1 or 0, so the unsigned depth cannot wrap below zero.
      depth -= depth > 0;
      continue;
    }
    ++depth;
    // The separator goes only between components, which makes an absolute path relative.
    if (!name->empty()) *name += '/';
    *name += component;
  }
  // A name with ".." is refused whole, never shortened into another one.
  if (climbs || (up_step && name->empty())) {
    name->clear();
    return ForeignNameFault::kLeaves;
  }
  if (up_step) {
    name->clear();
    return ForeignNameFault::kUpStep;
  }
  if (!IsSafeDiskName(*name)) {
    name->clear();
    return ForeignNameFault::kLeaves;
  }
  return ForeignNameFault::kNone;
}

std::string CleanForeignName(const char* path) {
  std::string name;
  CleanForeignName(path, &name);
  return name;
}

// Takes off one suffix a call: "a.gz.xz" becomes "a.gz".
bool StripCompressionSuffix(std::string& name) {
  const size_t dot = ExtensionDot(name);
  if (dot == std::string::npos) return false;
  if (!InTable(kCompressionSuffixes, LowerAscii(std::string_view(name).substr(dot + 1))))
    return false;
  name.resize(dot);
  return true;
}

std::string SingleStreamName(const std::string& archive_path) {
  std::string name = archive_path.substr(LastComponentStart(archive_path));
  if (!StripCompressionSuffix(name)) name += ".out";
  return name;
}

std::string ConvertedArchiveName(const std::string& path) {
  const size_t start = LastComponentStart(path);
  const std::string folder = path.substr(0, start);
  const std::string kept = path.substr(start);
  std::string name = kept;
  // The compression suffix goes first, as it hides the archive extension: "src.tar.gz" becomes
  // "src.tar", then "src".
  StripCompressionSuffix(name);
  const size_t dot = ExtensionDot(name);
  if (dot != std::string::npos &&
      InTable(kArchiveExtensions, LowerAscii(std::string_view(name).substr(dot + 1))))
    name.resize(dot);
  if (name.empty()) name = kept;
  return folder + name + ".zel";
}

}  // namespace kzel
