// \file
// \brief The default names derived from an archive's name: the stem a
// conversion or an extraction folder gets.  Works on code points, so a
// multi-byte character is never split.
#include "gui/names/display_names.hpp"

#include <array>

#include "gui/platform/plat.hpp"

namespace kzel::gui {
namespace {

// Tried in this order; at most one of each table is removed.
constexpr std::array<const char*, 8> kCompressorExtensions = {"gz", "bz2", "xz", "lzma",
                                                              "zst", "z", "lz", "lz4"};
constexpr std::array<const char*, 19> kForeignExtensions = {
    "zip", "7z",  "rar", "tar", "tgz", "tbz", "tbz2", "txz", "tzst", "cab",
    "iso", "cpio", "lzh", "lha", "jar", "war", "ear", "apk", "nupkg"};
constexpr std::array<const char*, 2> kOwnExtensions = {".zel", ".kzel"};

char32_t FoldAscii(char32_t c) { return c >= U'A' && c <= U'Z' ? c + (U'a' - U'A') : c; }
bool IsSeparator(char32_t c) { return c == U'/' || c == U'\\'; }

// True when text ends with suffix, ASCII letters compared without case.
bool EndsWithFolded(const std::u32string& text, const std::string& suffix) {
  if (text.size() < suffix.size()) return false;
  const size_t start = text.size() - suffix.size();
  for (size_t i = 0; i < suffix.size(); ++i)
    if (FoldAscii(text[start + i]) != FoldAscii(static_cast<unsigned char>(suffix[i]))) return false;
  return true;
}

// Cuts the first "." + extension of the table that the name ends with, when
// something is left before it.
template <size_t N>
void CutOneExtension(std::u32string* name, const std::array<const char*, N>& table) {
  for (const char* extension : table) {
    const std::string suffix = std::string(".") + extension;
    if (name->size() > suffix.size() && EndsWithFolded(*name, suffix)) {
      name->resize(name->size() - suffix.size());
      return;
    }
  }
}

// Splits path into its folder part (through the last separator) and its
// last component, after dropping trailing separators while more than one
// character is left.
void SplitLast(const std::u32string& path, std::u32string* folder, std::u32string* component) {
  std::u32string trimmed = path;
  while (trimmed.size() > 1 && IsSeparator(trimmed.back())) trimmed.pop_back();
  size_t begin = trimmed.size();
  while (begin > 0 && !IsSeparator(trimmed[begin - 1])) --begin;
  *folder = trimmed.substr(0, begin);
  *component = trimmed.substr(begin);
}

}  // namespace

std::u32string StripForeignExtension(const std::u32string& path) {
  std::u32string folder, stem;
  SplitLast(path, &folder, &stem);
  CutOneExtension(&stem, kCompressorExtensions);
  CutOneExtension(&stem, kForeignExtensions);
  return folder + stem + U".zel";
}

std::u32string ArchiveStem(const std::u32string& path) {
  std::u32string folder, component;
  SplitLast(path, &folder, &component);
  for (const char* own : kOwnExtensions) {
    if (!EndsWithFolded(component, own)) continue;
    const std::u32string stem = component.substr(0, component.rfind(U'.'));
    return stem.empty() ? component + U" files" : stem;
  }
  std::u32string stripped_folder, stripped;
  SplitLast(StripForeignExtension(path), &stripped_folder, &stripped);
  const std::u32string stem = stripped.substr(0, stripped.size() - 4);  // without ".zel"
  return stem == component ? component + U" files" : stem;
}

std::string DefaultExtractFolder(const std::string& archive) {
  const std::string stem = plat::Utf32ToUtf8(ArchiveStem(plat::Utf8ToUtf32(archive)));
  const std::string parent = ParentFolder(archive);
  std::string folder = parent == "." ? "./" + stem : parent + stem;
  if (plat::IsFile(folder)) folder += " files";
  return folder;
}

}  // namespace kzel::gui
