// \file
// \brief Where a bzip2 stream ends, found in a file's last bytes without
// decompressing it.
//
// libarchive reads a bzip2 stream, and the streams right after it, and
// leaves what follows them unread without a word; the check of other
// compressed streams (stream_check.hpp) finds such bytes by decompressing
// the stream once more, which this program has no bzip2 library for.  A
// bzip2 stream ends in a 48-bit mark (0x177245385090), the 32-bit CRC of
// its data, then zero bits up to a whole byte.  Its blocks are packed bit
// by bit, so the mark may begin at any bit; 48 bits match by chance in a
// gibibyte of data once in sixteen thousand times, and the last mark of a
// file's tail is looked for only.  A mark that overlaps itself by 3 bits
// at most cannot seem to lie after the real last one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

namespace kzel {

// Where, in the n bytes at bytes (a file's last bytes), the last bzip2
// stream that ends in them ends: past the byte holding its CRC's last bit.
// None when no stream ends in them.
std::optional<size_t> Bzip2StreamEndIn(const uint8_t* bytes, size_t n);

}  // namespace kzel
