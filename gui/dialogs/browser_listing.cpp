// \file
// \brief The built-in browser's folder listing and path rules: see
// builtin_browser.hpp.
#include <dirent.h>
#include <strings.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <memory>

#include "gui/dialogs/builtin_browser.hpp"

namespace kzel::gui {
namespace {

// Folds only A to Z, whatever the locale; the bytes of a non-ASCII UTF-8 name pass unchanged and
// must match exactly.
unsigned char FoldAscii(unsigned char c) { return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c; }

bool EndsWithFolded(const std::string& name, const std::string& suffix) {
  // Must come before the subtraction, which would wrap around for a suffix longer than the name.
  if (suffix.size() > name.size()) return false;
  const size_t offset = name.size() - suffix.size();
  for (size_t i = 0; i < suffix.size(); ++i) {
    if (FoldAscii(name[offset + i]) != FoldAscii(suffix[i])) return false;
  }
  return true;
}

// stat follows links, so a link to a folder counts as a folder; a path that cannot be examined
// does not.
bool IsFolder(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

}  // namespace

std::string BaseName(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string JoinFolder(const std::string& folder, const std::string& name) {
  if (folder.empty()) return name;
  return folder.back() == '/' ? folder + name : folder + "/" + name;
}

std::string AddDefaultExtension(const std::string& path, const std::string& extension) {
  // Only the last component is searched for a dot: "/a.b/c" with "zel" becomes "/a.b/c.zel", while
  // "/a/c.txt" stays as typed.
  if (extension.empty() || BaseName(path).find('.') != std::string::npos) return path;
  return path + "." + extension;
}

bool MatchesPatterns(const std::string& name, const char* patterns) {
  const std::string list = patterns ? patterns : "";
  size_t start = 0;
  // For "*.a;*.b" the pieces start at 0 and 4, then start becomes 8, past the size of 7, and the
  // loop ends. An empty or null list yields one empty piece, which matches nothing.
  while (start <= list.size()) {
    size_t end = list.find(';', start);
    if (end == std::string::npos) end = list.size();
    const std::string piece = list.substr(start, end - start);
    if (piece == "*" || piece == "*.*") return true;
    // What follows the leading "*" is compared literally as an ending, so "*.zel" takes "A.ZEL". A
    // piece without a leading "*" matches no name.
    if (piece.size() >= 2 && piece[0] == '*' && EndsWithFolded(name, piece.substr(1))) return true;
    start = end + 1;
  }
  return false;
}

std::vector<BrowserEntry> ListFolder(const std::string& folder, int mode, const char* patterns) {
  std::vector<BrowserEntry> entries;
  // Closes the folder on every return; a failed opendir leaves the pointer null and gives an empty
  // listing.
  std::unique_ptr<DIR, int (*)(DIR*)> dir(opendir(folder.c_str()), closedir);
  if (!dir) return entries;
  while (const dirent* item = readdir(dir.get())) {
    const std::string name = item->d_name;
    // Also drops "." and "..".
    if (name.empty() || name[0] == '.') continue;
    struct stat info;
    if (stat(JoinFolder(folder, name).c_str(), &info) != 0) continue;  // gone, or a dangling link
    const bool is_folder = S_ISDIR(info.st_mode);
    const bool folder_mode = mode != kDialogOpenFile && mode != kDialogSaveFile;
    if (!is_folder && (folder_mode || !MatchesPatterns(name, patterns))) continue;
    entries.push_back({name, is_folder, static_cast<uint64_t>(info.st_size)});
  }
  std::sort(entries.begin(), entries.end(), [](const BrowserEntry& a, const BrowserEntry& b) {
    // Deciding by kind first keeps the order strict. Names that differ only in case compare equal,
    // so their relative order is unspecified.
    if (a.is_folder != b.is_folder) return a.is_folder;
    return strcasecmp(a.name.c_str(), b.name.c_str()) < 0;
  });
  return entries;
}

std::string FolderAbove(const std::string& folder) {
  if (folder.size() <= 1) return "/";
  // Starts before the last character so that a trailing "/" is skipped: for "/a/b/" the search
  // begins at 3, finds the slash at 2 and returns "/a".
  const size_t slash = folder.rfind('/', folder.size() - 2);
  if (slash == std::string::npos || slash == 0) return "/";
  return folder.substr(0, slash);
}

bool TypedFolder(const std::string& text, std::string* folder) {
  // *folder is written only on success, so a caller may pass the folder it is showing.
  if (!IsFolder(text)) return false;
  std::string trimmed = text;
  while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
  *folder = trimmed;
  return true;
}

std::string BrowserStartFolder(const std::string& last_folder, const char* home) {
  if (!last_folder.empty() && IsFolder(last_folder)) return last_folder;
  if (home && home[0] != 0) return home;
  return "/";
}

std::string BrowserSizeText(uint64_t bytes) {
  char text[48];
  const double value = static_cast<double>(bytes);
  if (bytes < 1024) {
    std::snprintf(text, sizeof text, "%llu B", static_cast<unsigned long long>(bytes));
  } else if (bytes < 1048576) {
    std::snprintf(text, sizeof text, "%.1f KB", value / 1024);
  } else if (bytes < 1073741824) {
    std::snprintf(text, sizeof text, "%.1f MB", value / 1048576);
  } else {
    std::snprintf(text, sizeof text, "%.2f GB", value / 1073741824);
  }
  return text;
}

}  // namespace kzel::gui
