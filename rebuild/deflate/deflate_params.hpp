// \file
// \brief The zlib parameters a re-created deflate stream is made with, and
// their stored two-byte form (in kind-1 recipe segments of the archive's
// tables and in deflate-with-header stream recipes).  Plain values; the
// parser accepts only what zlib accepts.
#pragma once

#include <cstdint>
#include <vector>

namespace kzel {

// The zlib parameters of a re-created deflate stream (kind-1 segments).
struct DeflateParams {
  uint8_t level = 6;         ///< 1..9
  uint8_t mem_level = 8;     ///< 1..9
  uint8_t window_bits = 15;  ///< 8..15
  uint8_t zlib_wrapper = 0;  ///< inside a zlib header and trailer, else raw deflate
};

// The stored bytes: (memLevel << 4) | level, then the window bits in bits
// 0-6 with the zlib-wrapper flag in bit 7.
constexpr uint8_t kZlibWrapperBit = 0x80;

// Appends the two stored bytes of params.
void PutDeflateParams(std::vector<uint8_t>* out, const DeflateParams& params);
// Reads them back; false for a level or memory level outside 1..9 or
// window bits outside 8..15.
bool ParseDeflateParams(uint8_t levels, uint8_t window, DeflateParams* params);

}  // namespace kzel
