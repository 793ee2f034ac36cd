// \file
// \brief Path names for the log and the screens: see display_names.hpp.
#include "gui/names/display_names.hpp"

#include "base/message_text.hpp"

namespace kzel::gui {
namespace {

// A backslash is a character of a name on this system.
bool IsSeparator(char c) { return c == '/'; }

}  // namespace

std::string LastPathComponent(const std::string& path) {
  size_t end = path.size();
  while (end > 0 && IsSeparator(path[end - 1])) --end;
  size_t begin = end;
  while (begin > 0 && !IsSeparator(path[begin - 1])) --begin;
  return path.substr(begin, end - begin);
}

std::string DisplayName(bool short_name, const std::string& path) {
  return EscapedForMessage(short_name ? LastPathComponent(path) : path);
}

std::string ParentFolder(const std::string& path) {
  const size_t last = path.rfind('/');
  if (last == std::string::npos) return ".";
  return path.substr(0, last + 1);
}

}  // namespace kzel::gui
