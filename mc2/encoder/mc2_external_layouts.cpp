// \file
// \brief External value layouts and their size estimates (see
// mc2_external_layouts.hpp).
#include "mc2/encoder/mc2_external_layouts.hpp"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "base/varint.hpp"
#include "mc2/encoder/mc2_bit_writer.hpp"

namespace mc2 {

namespace {

// The values a sample of about `sample` bytes holds in a layout.
size_t SampleCount(const CheckedVector<long>& values, int layout, int width, uint64_t sample) {
  const uint64_t n = values.size();
  if (layout == 1) {
    if (sample == 0) return 0;
    // Whole values are taken until their varints reach the sample size, so the prefix can run past
    // it by part of one varint.
    uint64_t bytes = 0;
    size_t k = 0;
    while (k < n && bytes < sample) bytes += kzel::VarintLength(kzel::ZigZag(values[k++]));
    return k;
  }
  const uint64_t per_value = layout == 0 ? 1 : static_cast<uint64_t>(width);
  // At least one value is taken unless the stream is empty; the width must not be 0. For example,
  // 32768 bytes at width 3 give 10922 values.
  return static_cast<size_t>(std::min<uint64_t>(n, std::max<uint64_t>(1, sample / per_value)));
}

}  // namespace

void SerializeValues(const CheckedVector<long>& values, int layout, int width, CheckedVector<uint8_t>& out) {
  const size_t n = values.size();
  const size_t w = static_cast<size_t>(width);
  switch (layout) {
    case 0:
      for (long v : values) out.push_back(static_cast<uint8_t>(v));
      return;
    case 1:
      for (long v : values) kzel::PutVarint(&out, kzel::ZigZag(v));
      return;
    case 3: {
      // The planes are filled out of order, so the space is made first, behind whatever the buffer
      // already holds. With n = 3 and w = 2, value 1 puts its low byte at offset 1 and its high
      // byte at offset 4.
      const size_t at = out.size();
      out.resize(at + n * w);
      for (size_t i = 0; i < n; ++i) {
        const uint64_t z = kzel::ZigZag(values[i]);
        for (size_t k = 0; k < w; ++k) out[at + k * n + i] = static_cast<uint8_t>(z >> (8 * k));
      }
      return;
    }
    default:
      for (long v : values) {
        const uint64_t z = kzel::ZigZag(v);
        for (size_t k = 0; k < w; ++k) {
          // For z = 0x0102 and w = 2, layout 2 writes 02 01 and layout 4 writes 01 02.
          out.push_back(static_cast<uint8_t>(z >> (8 * (layout == 2 ? k : w - 1 - k))));
        }
      }
      return;
  }
}

// Has to agree with the bytes SerializeValues appends, since ProbeExtLayout scales its sample by
// this size.
uint64_t SerializedSize(const CheckedVector<long>& values, int layout, int width) {
  if (layout == 0) return values.size();
  if (layout != 1) return values.size() * static_cast<uint64_t>(width);
  uint64_t bytes = 0;
  for (long v : values) bytes += kzel::VarintLength(kzel::ZigZag(v));
  return bytes;
}

LayoutEstimate ProbeExtLayout(const CheckedVector<long>& values,
                              const CheckedVector<std::pair<int32_t, int32_t>>& candidates, uint64_t sample,
                              const ExternalBackEnds& back_ends, ExternalBackEnd back_end, uint64_t& sampled,
                              std::string* trace) {
  LayoutEstimate best{0, 1, UINT64_MAX};
  for (const auto& [layout, width] : candidates) {
    const size_t k = SampleCount(values, layout, width, sample);
    CheckedVector<uint8_t> bytes;
    SerializeValues(CheckedVector<long>(values.begin(), values.begin() + static_cast<ptrdiff_t>(k)), layout, width,
                    bytes);
    const uint64_t b = bytes.size();
    sampled += b;
    uint64_t estimate = 0;
    if (b != 0) {
      std::vector<uint8_t> packed;
      // A sample that fails to pack or does not shrink counts as slightly larger than raw.
      uint64_t p = b + 8;
      if (back_ends.Pack(back_end, bytes.data(), bytes.size(), false, packed) && packed.size() < b) p = packed.size();
      // The ratio is formed before the multiplication, which keeps the shifted number small. A
      // sample of 8192 bytes packed to 2048 gives 2^17, so a stream of 1000000 bytes is estimated
      // at 250000 bytes.
      estimate = ((p << 19) / b) * SerializedSize(values, layout, width);
    }
    if (trace != nullptr) {
      char entry[64];
      std::snprintf(entry, sizeof entry, " f%d.%d:%llu", layout, width,
                    static_cast<unsigned long long>(estimate >> 19));
      *trace += entry;
    }
    if (estimate < best.estimate) best = {layout, width, estimate};
  }
  return best;
}

}  // namespace mc2
