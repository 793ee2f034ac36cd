// \file
// \brief The container's reversible filters: code filters that make branch
// targets absolute (x86, x64, arm64, armt, arm, riscv) and data filters
// that split or predict (wav, bmp, float, utf16).  All work in place, keep
// the length, accept any bytes and any length, and report nothing.  They
// are the streaming filters of filters/ run over one whole buffer.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zelbin {

enum ZelBinFilterId : uint8_t {
  kFilterNone = 0,
  kFilterX86 = 1,
  kFilterX64 = 2,
  kFilterDotnet = 3,
  kFilterArm64 = 4,
  kFilterArmThumb = 5,
  kFilterArm = 6,
  kFilterWav = 7,
  kFilterBmp = 8,
  kFilterFloat = 9,
  kFilterUtf16 = 10,
  kFilterRiscv = 11,
};

/// Runs filter `id` (1, 2 and 4 to 11; other ids do nothing) over n bytes in
/// place; `start` is added to positions in address arithmetic.
void zelbin_filter_forward(uint8_t id, uint8_t* data, size_t n, uint32_t start);
void zelbin_filter_inverse(uint8_t id, uint8_t* data, size_t n, uint32_t start);

/// The "wav" (id 7) and "float" (id 9) transforms over a whole buffer.
void wav_filter_forward(uint8_t* data, size_t n);
void wav_filter_inverse(uint8_t* data, size_t n);
void float_filter_forward(uint8_t* data, size_t n);
void float_filter_inverse(uint8_t* data, size_t n);

}  // namespace zelbin
