// \file
// \brief The one mapping from an archive member's name to a path inside an
// extraction's destination folder.  Every path the disk writer creates,
// writes, renames, links or changes goes through it, and it cannot be
// turned off: the name must pass the name rules (relative, no "." or ".."
// component, no 0 byte), and no folder on the way from the destination to
// the name may be a symbolic link, whether the archive made it or it was
// there before.
#pragma once

#include <filesystem>
#include <string>
#include <unordered_set>

namespace kzel {

// Folder names (below the destination) already seen to be real folders, so
// that many files in one folder cost one look at each folder on the way.
// Valid while nothing else turns a folder into a link: the disk writer makes
// links only after every file.
using VerifiedFolders = std::unordered_set<std::string>;

// True when one of the folders on the way from `folder` to `name` (every
// prefix of name before a '/') is a symbolic link.  The last component is
// not looked at; a name without '/' answers false.
bool LinkOnTheWay(const std::filesystem::path& folder, const std::string& name,
                  VerifiedFolders* verified = nullptr);

// Sets *path to folder / name when name is safe to use below folder;
// otherwise writes "unsafe name in archive: <name>" or "<name>: a folder on
// its way is a link" and returns false.
bool ExtractPath(const std::filesystem::path& folder, const std::string& name,
                 std::filesystem::path* path, std::string* error, VerifiedFolders* verified = nullptr);

}  // namespace kzel
