// Fuzz target of the MC2 block decoder: the input is the size the block
// must decode to (three bytes, little-endian, at most 4 MiB) and the block.
// Any block must decode or be refused, never crash, hang or overrun; in the
// fuzzing build every single allocation made while a block is decoded must
// stay within the block's decode estimate (12 x raw + 32 MiB, plus the
// model of a context-mixing external block).  External blocks are taken as
// stored (codec 0); the other codecs have fuzz targets of their own.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "mc2/mc2.hpp"
#include "mc2/mc2_decode_entry.hpp"

#if defined(FUZZING_BUILD_MODE_UNSAFE_FOR_PRODUCTION) && defined(__has_include)
#if __has_include(<sanitizer/allocator_interface.h>)
#include <sanitizer/allocator_interface.h>
#define MC2_FUZZ_ALLOCATION_CAP 1
#endif
#endif

namespace {

constexpr uint64_t kLargestRaw = uint64_t{1} << 22;

class StoredOnly : public mc2::ExternalCodecs {
 public:
  bool Decode(uint8_t id, const uint8_t* packed, size_t n, uint8_t* dst, size_t raw) const override {
    if (id != 0 || n != raw) return false;
    std::memcpy(dst, packed, n);
    return true;
  }
  uint64_t DecodeMemory(uint8_t, const uint8_t*, size_t, uint64_t size) const override {
    return 4 * size + (64ull << 20);
  }
};

#ifdef MC2_FUZZ_ALLOCATION_CAP
// The largest allocation a decode may make; 0 outside decodes.
uint64_t g_cap = 0;

void on_malloc(const volatile void*, size_t size) {
  if (g_cap != 0 && size > g_cap) {
    std::fprintf(stderr, "allocation of %zu bytes above the decode estimate of %llu\n", size,
                 static_cast<unsigned long long>(g_cap));
    std::abort();
  }
}
void on_free(const volatile void*) {}

const int g_hooks = __sanitizer_install_malloc_and_free_hooks(on_malloc, on_free);
#endif

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  const uint64_t raw = (data[0] | uint64_t{data[1]} << 8 | uint64_t{data[2]} << 16) % (kLargestRaw + 1);
  const uint8_t* block = data + 3;
  const size_t n = size - 3;
  std::vector<uint8_t> out(raw);
  const StoredOnly codecs;
#ifdef MC2_FUZZ_ALLOCATION_CAP
  (void)g_hooks;
  const mc2::CmMemoryEstimate cm = mc2::DecodeBlockMemoryEstimate(block, n, raw, codecs);
  g_cap = mc2::DecodeBlockMemoryBase(raw) + cm.amount;
#endif
  mc2::DecodeBlock(block, n, out.data(), raw, codecs);
#ifdef MC2_FUZZ_ALLOCATION_CAP
  g_cap = 0;
#endif
  return 0;
}
