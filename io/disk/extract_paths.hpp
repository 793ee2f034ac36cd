// \file
// \brief The one mapping from an archive member's name to a place inside an
// extraction's destination folder.  Every entry the disk writer creates,
// writes, moves, links or changes is reached through it, and it cannot be
// turned off: the name must pass the name rules (relative, no "." or ".."
// component, no 0 byte), and the place is reached from the destination's
// descriptor one folder at a time, never through a symbolic link, whether
// the archive made it, it was there before, or it was swapped in a moment
// ago.  Nothing is looked up again by path, so no earlier check is trusted.
#pragma once

#include <string>

#include "io/common/folder_descriptors.hpp"

namespace kzel {

// "unsafe name in archive: <name>" into *error and false unless the name
// passes the name rules.
bool CheckExtractName(const std::string& name, std::string* error);

// The folder that holds a member and the member's last component.
struct ExtractPlace {
  Descriptor folder;  ///< the member's folder, open
  std::string leaf;   ///< the last component of the member's name
};

// Opens the folder of `name` below the destination `root` (WalkFolders);
// create: missing folders on the way are made, and noted into *made when
// given.
WalkResult OpenPlaceOf(int root, const std::string& name, bool create, ExtractPlace* place,
                       SeenTree* made = nullptr);

// The message for a walk to `name` that stopped: "<name>: a folder on its
// way is a link", "<name>: the name is too long" (the name escaped,
// EscapedForMessage), else `otherwise`.
std::string WalkMessage(const std::string& name, WalkResult result, const std::string& otherwise);

}  // namespace kzel
