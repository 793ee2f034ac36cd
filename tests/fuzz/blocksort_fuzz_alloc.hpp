// Allocator hooks for the block-sorting fuzz targets: freed blocks are kept
// for reuse by size.  Every piece takes a fresh 3.5 MB model, and mapping it
// anew each run costs most of a sanitized fuzzer's time; each block still
// ends exactly where its size says, so overruns are still caught.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace blocksort_fuzz {

constexpr size_t kSizeField = 16;
inline std::vector<void*> g_kept;

inline void* KeptAlloc(size_t n) {
  for (size_t i = 0; i < g_kept.size(); ++i) {
    size_t kept_size;
    std::memcpy(&kept_size, g_kept[i], sizeof(kept_size));
    if (kept_size == n) {
      uint8_t* const p = static_cast<uint8_t*>(g_kept[i]);
      g_kept.erase(g_kept.begin() + static_cast<std::ptrdiff_t>(i));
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
  if (g_kept.size() < 8) {
    g_kept.push_back(base);
  } else {
    std::free(base);
  }
}

}  // namespace blocksort_fuzz
