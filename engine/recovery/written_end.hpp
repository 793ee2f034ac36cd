// \file
// \brief Whether an archive's file ends as a finished one does: the mark
// its writer puts down last, which a file cut short, or one still being
// written, has not got.
#pragma once

#include "base/byte_streams.hpp"

namespace kzel {

// True when the file ends with an archive's trailer, an encrypted
// archive's trailer, or a recovery record's closing header: the last bytes
// a job writes before it names the file.  A file cut short has lost
// whichever it had; a job killed while it wrote left none.
bool EndsAsWritten(ArchiveSource& file);

}  // namespace kzel
