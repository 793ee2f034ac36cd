// \file
// \brief The window fitted to a block by the zstd and lzma codecs: the
// smallest power of two at least the block's size, kept between 256 KiB and
// 128 MiB, so small blocks neither need nor promise a large window.
#pragma once

#include <bit>
#include <cstdint>

namespace kzel {

constexpr int kMinWindowLog = 18;  // 256 KiB
constexpr int kMaxWindowLog = 27;  // 128 MiB: also the zstd decoder's limit

constexpr int FittedWindowLog(uint64_t n) {
  if (n <= (1ull << kMinWindowLog)) return kMinWindowLog;
  if (n > (1ull << (kMaxWindowLog - 1))) return kMaxWindowLog;
  return static_cast<int>(std::bit_width(n - 1));
}

constexpr uint64_t FittedWindow(uint64_t n) { return 1ull << FittedWindowLog(n); }

}  // namespace kzel
