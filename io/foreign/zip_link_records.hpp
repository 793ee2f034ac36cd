// \file
// \brief The records of a zip's central directory that make members
// symbolic links, and the bytes that make them files instead.  A zip keeps
// a member's kind in its central directory alone (the high half of a Unix
// maker's external attributes); libarchive's zip reader takes a link's
// target from the member's stored bytes as it reads its header, so an
// encrypted target comes still encrypted.  A second reading of the same
// zip with these records saying "file" reads that very member (the one
// whose local header the directory points at) as a file's data:
// decrypted, decompressed and checked (foreign_link_targets.hpp).
#pragma once

#include <string>
#include <vector>

#include "io/foreign/foreign_raw_stream.hpp"

namespace kzel {

// The overlays that turn every symbolic link of the zip file at path into
// a regular file, its other bits kept: one byte per link record.  False
// when the directory cannot be followed record by record from where the
// zip's end record (the last one in its last 16 KiB, as libarchive finds
// it) places it to the end record, or the file cannot be read: nothing
// then tells a link's record from any other bytes.
bool ZipLinksAsFiles(const std::string& path, std::vector<ByteOverlay>* overlays);

}  // namespace kzel
