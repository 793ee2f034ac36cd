// \file
// \brief The volumes of a split foreign archive handed to libarchive as one
// stream: the files end to end, with reads, skips and seeks over the whole.
//
// libarchive's own reading of several files (archive_read_open_filenames)
// goes back to the first file when a read passes the end of the last one:
// a set missing its last volume then reads its first volume's bytes as the
// rest of a member's data.  Here the end of the last volume is the end.
#pragma once

#include <string>
#include <vector>

struct archive;

namespace kzel {

// Opens handle (set up, not yet opened) on the files at paths, in order,
// as one stream.  False with the reason in *error: a file that cannot be
// opened (named), or libarchive's own failure to open the stream.
bool OpenVolumeStream(struct archive* handle, const std::vector<std::string>& paths,
                      std::string* error);

}  // namespace kzel
