// \file
// \brief The name rules of foreign archives: member paths cleaned into safe
// relative names, the name a lone compressed stream is given, and the name
// of the archive a conversion makes.
//
// Pure functions over bytes.  A member path that would climb out of the
// destination is refused whole (empty result), never shortened into
// something else.
#pragma once

#include <string>

namespace kzel {

// The safe relative name for a member path (null allowed): separators "/"
// and "\" alike, empty and "." components dropped, so "./a//b/" gives
// "a/b" and "/etc/x" gives "etc/x"; empty when any component is ".." or
// when the name rules for places on disk refuse the result.  A ":" is kept:
// only this system's archive format cannot store it.
std::string CleanForeignName(const char* path);

// Why a member path has no clean name.
enum class ForeignNameFault {
  kNone,     ///< the name is clean
  kLeaves,   ///< it climbs out of the destination, or nothing is left of it
  kUpStep,   ///< it holds a ".." that stays inside the destination
};

// CleanForeignName, with the reason when the result is empty.
ForeignNameFault CleanForeignName(const char* path, std::string* name);

// Removes a known compression suffix (".gz", ".bz2", ".xz", ".lzma",
// ".zst", ".z", ".lz", ".lz4", any case) from name; false, name unchanged, when it
// has none or its only dot is its first character.
bool StripCompressionSuffix(std::string& name);

// The name of the one file in a lone compressed stream: the archive path's
// last component without its compression suffix, or with ".out" appended
// when it has none (data.gz gives data, blob.bin gives blob.bin.out).
std::string SingleStreamName(const std::string& archive_path);

// The path of the archive converted from the foreign archive at path: its
// compression suffix and archive extension dropped, ".zel" appended
// (dir/src.tar.gz gives dir/src.zel, notes.txt.xz gives notes.txt.zel).
std::string ConvertedArchiveName(const std::string& path);

}  // namespace kzel
