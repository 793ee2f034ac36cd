// Allocator hooks for the block-sorting fuzz targets: freed blocks are kept
// for reuse by size.  Every piece takes a fresh 3.5 MB model, and mapping it
// anew each run costs most of a sanitized fuzzer's time; each block still
// ends exactly where its size says, so overruns are still caught.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace blocksort_fuzz {

constexpr size_t kSizeField = 16;
constexpr size_t kKeptMax = 8;
// Plain globals, never destroyed, so the leak check at exit still sees the
// kept blocks.
inline void* g_kept[kKeptMax];
inline size_t g_kept_count = 0;

inline void* KeptAlloc(size_t n) {
  for (size_t i = 0; i < g_kept_count; ++i) {
    size_t kept_size;
    std::memcpy(&kept_size, g_kept[i], sizeof(kept_size));
    if (kept_size == n) {
      uint8_t* const p = static_cast<uint8_t*>(g_kept[i]);
      g_kept[i] = g_kept[--g_kept_count];
      return p + kSizeField;
    }
  }
  uint8_t* const p = static_cast<uint8_t*>(std::malloc(n + kSizeField));
  if (!p) return nullptr;
  std::memcpy(p, &n, sizeof(n));
  return p + kSizeField;
}

inline void KeptFree(void* p) {
  if (!p) return;
  uint8_t* const base = static_cast<uint8_t*>(p) - kSizeField;
  if (g_kept_count < kKeptMax) {
    g_kept[g_kept_count++] = base;
  } else {
    std::free(base);
  }
}

}  // namespace blocksort_fuzz
