// \file
// \brief Whether an archive's file ends as a finished one does: the mark
// its writer puts down last, which a file cut short, or one still being
// written, has not got.
#pragma once

#include <cstdint>

#include "base/byte_streams.hpp"
#include "engine/layout/archive_layout.hpp"

namespace kzel {

// The file's last kTrailerSize bytes, where a trailer ends a finished
// archive; false when the file is no longer than that or they cannot be
// read.
bool ReadLastBytes(ArchiveSource& file, uint8_t (&last)[kTrailerSize]);

// True when the file ends with an archive's trailer, an encrypted
// archive's trailer, or a recovery record's closing header: the last bytes
// a job writes before it names the file.  A file cut short has lost
// whichever it had; a job killed while it wrote left none.
bool EndsAsWritten(ArchiveSource& file);

// The same, for a caller that looks at the file's last bytes again:
// last_bytes are those ReadLastBytes read, null when it read none.
bool EndsAsWritten(ArchiveSource& file, const uint8_t* last_bytes);

}  // namespace kzel
