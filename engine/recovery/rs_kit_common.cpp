// \file
// \brief Initialisation and work counts of the erasure kit.
#include "engine/recovery/rs_kit_common.hpp"

#include <atomic>

#include "engine/recovery/rs_field.hpp"
#include "engine/recovery/rs_kit.hpp"
#include "engine/recovery/rs_vector_ops.hpp"

namespace kzel::rs {
namespace {

// Gates the kit behind a start-up check and tells callers how many work buffers to bring. leo_init
// raises the flag only after the version, processor and field tables have passed; its release
// store pairs with the acquire load in KitReady, so a thread that reads true also sees the
// finished tables.
std::atomic<bool> g_ready{false};

bool ProcessorRunsBuild() {
#if defined(__AVX2__)
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") != 0;
#else
  return true;
#endif
}

}  // namespace

int leo_init(int version) {
  if (version != kKitVersion) return kKitBadVersion;
  if (!ProcessorRunsBuild() || !InitField()) return kKitNoProcessor;
  g_ready.store(true, std::memory_order_release);
  return kKitOk;
}

bool KitReady() { return g_ready.load(std::memory_order_acquire); }

bool ValidGroup(uint64_t piece_bytes, unsigned k, unsigned r) {
  return piece_bytes > 0 && piece_bytes % kBlockBytes == 0 && r >= 1 && r <= k && k <= kMaxDataPieces;
}

unsigned EncodeWorkCount(unsigned k, unsigned r) {
  if (k == 1) return r;
  if (r == 1) return 1;
  return 2 * CeilPowerOfTwo(r);
}

unsigned DecodeWorkCount(unsigned k, unsigned r) {
  if (k == 1 || r == 1) return k;
  // For k = 5 and r = 3 the inner call gives 4, and 4 + 5 = 9 rounds up to 16.
  return CeilPowerOfTwo(CeilPowerOfTwo(r) + k);
}

}  // namespace kzel::rs
