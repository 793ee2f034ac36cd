// \file
// \brief The bitmap filter: after the stream's first 54 bytes (file header
// and a 40-byte information header, never changed) every pixel of 3 bytes
// (4 for a 32-bit bitmap, whose fourth byte is left alone) has its blue and
// red bytes taken relative to green and its green relative to the previous
// pixel's green.  Row padding and the pixel-data offset are not consulted.
// A call without `last` ends after the last whole pixel.
#include "filters/code_filter_kinds.hpp"

namespace kzel::code_filter {

uint64_t RunBmp(CodeFilterState& state, uint8_t* data, uint64_t n, bool last) {
  constexpr uint64_t kHeader = 54;
  const bool forward = state.direction == 1;
  if (state.stream_offset == 0) {
    if (n < kHeader) {
      if (!last) return 0;  // the header must be seen whole first
      state.pixel_stride = 3;
      state.previous_green = 0;
      return n;
    }
    const bool bits32 = data[0] == 'B' && data[1] == 'M' && (data[28] | data[29] << 8) == 32;
    state.pixel_stride = bits32 ? 4 : 3;
    state.previous_green = 0;
  }
  const uint64_t stride = state.pixel_stride == 4 ? 4 : 3;
  uint64_t j = state.stream_offset < kHeader ? kHeader - state.stream_offset : 0;
  if (j >= n) return n;  // nothing but header bytes
  uint8_t green = state.previous_green;
  for (; j + stride <= n; j += stride) {
    uint8_t* px = data + j;
    if (forward) {
      const uint8_t c1 = px[1];
      px[0] = static_cast<uint8_t>(px[0] - c1);
      px[2] = static_cast<uint8_t>(px[2] - c1);
      px[1] = static_cast<uint8_t>(c1 - green);
      green = c1;
    } else {
      const uint8_t c1 = static_cast<uint8_t>(px[1] + green);
      px[1] = c1;
      px[0] = static_cast<uint8_t>(px[0] + c1);
      px[2] = static_cast<uint8_t>(px[2] + c1);
      green = c1;
    }
  }
  state.previous_green = green;
  return last ? n : j;
}

}  // namespace kzel::code_filter
