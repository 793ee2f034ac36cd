// \file
// \brief The shared name tests: see name_rules.hpp.
#include "engine/archive/name_rules.hpp"

#include <string_view>

namespace kzel {
namespace {

bool EndsWithIgnoringCase(const std::string& name, std::string_view suffix) {
  if (name.size() < suffix.size()) return false;
  const size_t offset = name.size() - suffix.size();
  for (size_t i = 0; i < suffix.size(); ++i) {
    char c = name[offset + i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != suffix[i]) return false;
  }
  return true;
}

// The name rule, with or without the colon that only the archive format
// refuses.
NameFault FaultOf(const std::string& name, bool colon_allowed) {
  if (name.empty()) return NameFault::kEmpty;
  if (name[0] == '/') return NameFault::kAbsolute;
  if (name.find('\0') != std::string::npos) return NameFault::kZeroByte;
  if (name.find('\\') != std::string::npos) return NameFault::kBackslash;
  if (!colon_allowed && name.find(':') != std::string::npos) return NameFault::kColon;
  NameFault fault = NameFault::kNone;
  ForEachComponent(name, [&](std::string_view component) {
    if (component.empty()) fault = NameFault::kEmptyComponent;
    if (component == "." || component == "..") fault = NameFault::kDotComponent;
    return fault == NameFault::kNone;
  });
  return fault;
}

}  // namespace

bool IsSafeRelativeName(const std::string& name) { return StoredNameFault(name) == NameFault::kNone; }

NameFault StoredNameFault(const std::string& name) { return FaultOf(name, false); }

bool IsSafeDiskName(const std::string& name) { return FaultOf(name, true) == NameFault::kNone; }

bool IsSafeLinkTarget(const std::string& link_name, const std::string& target) {
  if (target.empty() || target[0] == '/') return false;
  if (target.find_first_of(std::string_view("\\\0", 2)) != std::string::npos) return false;
  // The link may climb as many folders as it sits below the destination,
  // and only before it has gone down into any.
  size_t depth = 0;
  for (const char c : link_name) depth += (c == '/');
  bool descended = false;
  return ForEachComponent(target, [&](std::string_view component) {
    if (component.empty() || component == ".") return true;
    if (component == "..") {
      if (depth == 0 || descended) return false;
      --depth;
      return true;
    }
    descended = true;
    return true;
  });
}

bool HasArchiveExtension(const std::string& name) {
  return EndsWithIgnoringCase(name, ".zel") || EndsWithIgnoringCase(name, ".kzel");
}

}  // namespace kzel
