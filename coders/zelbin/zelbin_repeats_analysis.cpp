// \file
// \brief Repeats analysis: a rolling hash over every 64-byte window, about
// one window in 2^s sampled (s keeps the samples near 2 Mi at most), and an
// open-addressing table of sampled keys with the region each was last seen
// in.  Memory: T uint64 keys plus T uint32 regions, T <= 4 Mi.
#include "coders/zelbin/zelbin_repeats_analysis.hpp"

#include <algorithm>
#include <memory>

namespace zelbin {
namespace {

constexpr uint64_t kK = 0x9E3779B97F4A7C15ull;
constexpr uint64_t kMix = 0xBF58476D1CE4E5B9ull;
constexpr size_t kWindow = 64;
constexpr size_t kMinBytes = 4096;
constexpr uint64_t kSampleTarget = 0x200000;

uint64_t power_of_k64() {
  uint64_t k64 = 1;
  for (size_t i = 0; i < kWindow; ++i) k64 *= kK;
  return k64;
}

struct KeyTable {
  uint64_t size;
  uint64_t used = 0;
  std::unique_ptr<uint64_t[]> keys;
  std::unique_ptr<uint32_t[]> regions;
  explicit KeyTable(uint64_t t)
      : size(t), keys(new uint64_t[t]()), regions(new uint32_t[t]()) {}
};

}  // namespace

double zelbin_repeat_ratio(const uint8_t* p, size_t n, int b) {
  if (n < kMinBytes || b < 2) return 0;
  int s = 4;
  while ((uint64_t(n) >> s) > kSampleTarget) ++s;
  uint64_t t = 1024;
  while (t < 2 * (uint64_t(n) >> s)) t <<= 1;
  KeyTable table(t);
  const uint64_t full = t - t / 8;  // new keys stop here: every probe ends
  const uint64_t mask = (uint64_t{1} << s) - 1;
  const size_t span = n / size_t(b);
  const uint64_t k64 = power_of_k64();
  uint64_t h = 0, total = 0, cross = 0;
  for (size_t i = 0; i < kWindow; ++i) h = h * kK + p[i];
  for (size_t pos = 0;; ++pos) {
    const uint64_t m = (h ^ (h >> 29)) * kMix;
    if (((m >> 40) & mask) == 0) {
      const uint32_t r = uint32_t(std::min<size_t>(pos / span, size_t(b) - 1));
      const uint64_t key = m | 1;
      uint64_t slot = (m >> 3) & (t - 1);
      while (table.keys[slot] != 0 && table.keys[slot] != key) slot = (slot + 1) & (t - 1);
      if (table.keys[slot] == 0) {
        if (table.used < full) {
          table.keys[slot] = key;
          table.regions[slot] = r;
          ++table.used;
          if (r != 0) ++total;
        }
      } else if (table.regions[slot] != r) {
        ++total;
        ++cross;
        table.regions[slot] = r;
      }
    }
    if (pos + kWindow >= n) break;
    h = h * kK + p[pos + kWindow] - p[pos] * k64;
  }
  return total == 0 ? 0.0 : double(cross) / double(total);
}

int zelbin_blocks_after_analysis(double ratio, int b) {
  if (ratio >= 0.09) return 1;
  if (ratio >= 0.045) return 2;
  return b;
}

}  // namespace zelbin
