// \file
// \brief Whether a cpio or ar header the reader failed on is cut off by
// the file's end or lies whole in it, damaged.
//
// libarchive's readers of these formats read a small file whole while
// they tell its format, so that the reading has met the file's end long
// before a header fails: that alone does not make the failure a cut.  A
// header is cut off only when the file lacks bytes the reader asked for:
// the header's own, or the name it declares.
#pragma once

#include <archive.h>

#include <cstdint>
#include <string>

namespace kzel {

// True when handle's reader, of a cpio or ar archive stored as it is in
// the file at path, failed on a header at offset (the end of the last
// member's data, before the format's padding) that lies in the file whole
// with its name: damage, not a cut.  False for other formats, and when
// the file cannot be looked at.
bool HeaderWholeInFile(struct archive* handle, const std::string& path, uint64_t offset);

}  // namespace kzel
