// \file
// \brief The name tests every part of the engine shares: which member names
// may be stored or extracted, which link targets may be made, and which file
// names are archives of this system.
//
// All tests work on bytes and are pure.  Names and targets holding a 0 byte
// are refused: the operating system would cut them short there, so a name
// such as "..\0x" would reach it as "..".
#pragma once

#include <string>
#include <string_view>

namespace kzel {

// Calls visit(component) for every "/"-separated component of text, empty
// ones included; stops early and returns false when visit does.
template <typename Visit>
bool ForEachComponent(std::string_view text, Visit visit) {
  size_t start = 0;
  while (true) {
    const size_t slash = text.find('/', start);
    const std::string_view component =
        text.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    if (!visit(component)) return false;
    if (slash == std::string_view::npos) return true;
    start = slash + 1;
  }
}

// True when name may be used as a path below a destination folder: not
// empty, relative, no backslash, colon or 0 byte, and no empty, "." or ".."
// component.
bool IsSafeRelativeName(const std::string& name);

// Why IsSafeRelativeName refuses a name: the first fault found, tested in
// this order; kNone when it accepts the name.
enum class NameFault {
  kNone,
  kEmpty,
  kAbsolute,        ///< begins with "/"
  kZeroByte,
  kBackslash,
  kColon,
  kEmptyComponent,  ///< "//", or a "/" at the end
  kDotComponent,    ///< a "." or ".." component
};
NameFault StoredNameFault(const std::string& name);

// IsSafeRelativeName with a colon allowed: the rule for places on disk,
// which hold any byte but "/" and 0.  Only the archive format refuses ":",
// so members of other formats may be extracted with it.
bool IsSafeDiskName(const std::string& name);

// True when target, taken relative to the folder that holds the link stored
// as link_name, cannot leave the destination folder: it may climb with ".."
// only at its start and only as deep as the link sits.
bool IsSafeLinkTarget(const std::string& link_name, const std::string& target);

// True when name ends in ".zel" or ".kzel", ASCII case ignored.
bool HasArchiveExtension(const std::string& name);

}  // namespace kzel
