// Fuzz target over where the frames of untrusted zstd bytes end, found
// from their headers alone: every byte fed is either handed on or comes at
// or after the zeros found, however the bytes are split.
#include <cstdint>
#include <algorithm>
#include <cstdlib>

#include "io/streams/zstd_frame_ends.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  kzel::ZstdFrameEnds whole;
  const size_t handed = whole.Take(bytes, size);
  if (handed > size || (handed < size && !whole.AtZeros())) std::abort();
  kzel::ZstdFrameEnds split;
  size_t at = 0;
  size_t split_handed = 0;
  while (at < size && !split.AtZeros()) {
    const size_t n = std::min<size_t>(1 + bytes[at] % 7, size - at);
    split_handed += split.Take(bytes + at, n);
    at += n;
  }
  if (split_handed != handed || split.AtZeros() != whole.AtZeros()) std::abort();
  return 0;
}
