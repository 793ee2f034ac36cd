// \file
// \brief The UTF-16 filter: each 65536-byte block is rewritten as its bytes
// at even indexes followed by its bytes at odd indexes.  With `last`, a
// shorter tail is split the same way over its even length; a final odd byte
// stays in place.  One 64 KiB scratch buffer per call.
#include <cstring>
#include <vector>

#include "filters/code_filter_kinds.hpp"

namespace kzel::code_filter {
namespace {

constexpr uint64_t kBlock = 65536;

// Splits (forward) or interleaves (inverse) len bytes, len even.
void Planes(uint8_t* data, uint64_t len, bool forward, uint8_t* scratch) {
  const uint64_t half = len / 2;
  if (forward) {
    for (uint64_t k = 0; k < half; ++k) {
      scratch[k] = data[2 * k];
      scratch[half + k] = data[2 * k + 1];
    }
  } else {
    for (uint64_t k = 0; k < half; ++k) {
      scratch[2 * k] = data[k];
      scratch[2 * k + 1] = data[half + k];
    }
  }
  std::memcpy(data, scratch, len);
}

}  // namespace

uint64_t RunUtf16(uint8_t* data, uint64_t n, bool forward, bool last) {
  const uint64_t whole = n - n % kBlock;
  const uint64_t tail = last ? (n - whole) & ~uint64_t{1} : 0;
  if (whole == 0 && tail < 2) return last ? n : 0;
  std::vector<uint8_t> scratch(whole > 0 ? kBlock : tail);
  for (uint64_t at = 0; at < whole; at += kBlock) Planes(data + at, kBlock, forward, scratch.data());
  if (tail >= 2) Planes(data + whole, tail, forward, scratch.data());
  return last ? n : whole;
}

}  // namespace kzel::code_filter
