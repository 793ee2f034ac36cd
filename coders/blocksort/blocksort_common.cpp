// \file
// \brief What every stage of the block-sorting coder shares: the allocator
// hooks, aligned allocations, the Adler-32 checksum, stored blocks, the
// header check and the piece classes.
//
// The header check refuses any mode word outside the canonical values, sizes
// that do not fit each other and primary indexes past the data size; it
// does not check that the whole block is at hand (the decoder does).
#include <cpuid.h>
#include <zlib.h>

#include <cstdlib>

#include "coders/blocksort/blocksort_stages.hpp"

namespace blocksort {
namespace {

void* DefaultAlloc(size_t size) { return std::malloc(size); }
void* DefaultZeroAlloc(size_t size) { return std::calloc(1, size); }
void DefaultFree(void* p) { std::free(p); }

// BlockSortFree calls whichever hook is current, not the one paired with the allocation, so hooks
// must be changed only while no block is outstanding.
BlockSortAllocFn g_alloc = DefaultAlloc;
BlockSortZeroAllocFn g_zero_alloc = DefaultZeroAlloc;
BlockSortFreeFn g_free = DefaultFree;

// Smallest n of each piece count, largest first.
constexpr int kPieceClasses[12][2] = {
    {128, 0x40000000}, {96, 0x24000000}, {64, 0x10000000}, {48, 0x09000000},
    {32, 0x04000000},  {24, 0x02400000}, {16, 0x01000000}, {12, 0x00900000},
    {8, 0x00400000},   {6, 0x00240000},  {4, 0x00100000},  {2, 0x00040000},
};

// Splits the mode word into sorter (bits 0-4), coder (5-7), minimum length (8-15) and hash size
// (16-23). For example, 0x108021 gives sorter 1, coder 1, minimum length 128 and hash size 16,
// which passes.
bool ModeIsCanonical(uint32_t mode) {
  const uint32_t sorter = mode & 0x1F;
  const uint32_t coder = (mode >> 5) & 7;
  const uint32_t min_len = (mode >> 8) & 0xFF;
  const uint32_t hash = (mode >> 16) & 0xFF;
  if (mode >> 24) return false;
  if (sorter == 2 || sorter > 8) return false;
  if (coder > 3) return false;
  // The last two fields are either both zero or both within the ranges LzpDecompress accepts; one
  // without the other is refused.
  if (min_len == 0 && hash == 0) return true;
  return min_len >= 4 && hash >= 10 && hash <= 28;
}

}  // namespace

int BlockSortSetAllocator(int, BlockSortAllocFn allocate, BlockSortZeroAllocFn zero_allocate,
                          BlockSortFreeFn free) {
  // A null argument keeps the current hook, except that a new allocate without a zero_allocate
  // also redirects zeroed requests, so both kinds of memory come from the same allocator.
  if (zero_allocate) {
    g_zero_alloc = zero_allocate;
  } else if (allocate) {
    g_zero_alloc = BlockSortAllocZeroed;
  }
  if (allocate) g_alloc = allocate;
  if (free) g_free = free;
  return 0;
}

void* BlockSortAlloc(size_t size) { return g_alloc(size); }
void* BlockSortZeroAlloc(size_t size) { return g_zero_alloc(size); }
void BlockSortFree(void* p) { g_free(p); }

void* BlockSortAllocZeroed(size_t size) {
  void* const p = g_alloc(size);
  if (p) std::memset(p, 0, size);
  return p;
}

// Alignment must be a power of two for the mask to work, and at most 16384 so that the distance
// fits in 16 bits. With alignment 64 and raw at 0x1010, base is 0x1012, the result 0x1040 and the
// stored distance 48.
void* BlockSortAlignedAlloc(size_t size, size_t alignment, bool zeroed) {
  // The aligned address lies at most alignment + 1 bytes past raw, so this padding still leaves
  // size usable bytes.
  uint8_t* const raw = static_cast<uint8_t*>(zeroed ? BlockSortZeroAlloc(size + alignment + 1)
                                                    : BlockSortAlloc(size + alignment + 1));
  if (!raw) return nullptr;
  // At least two bytes in front of the aligned address hold the distance.
  const uintptr_t base = reinterpret_cast<uintptr_t>(raw) + 2;
  uint8_t* const aligned = reinterpret_cast<uint8_t*>((base + alignment - 1) & ~(alignment - 1));
  const int16_t back = static_cast<int16_t>(aligned - raw);
  std::memcpy(aligned - 2, &back, 2);
  return aligned;
}

// Accepts only null or a pointer from BlockSortAlignedAlloc, since it reads the distance from the
// two bytes in front.
void BlockSortAlignedFree(void* p) {
  if (!p) return;
  uint8_t* const aligned = static_cast<uint8_t*>(p);
  int16_t back;
  std::memcpy(&back, aligned - 2, 2);
  BlockSortFree(aligned - back);
}

int BlockSortSimdLevel() {
  static int level = -1;
  if (level >= 0) return level;
  unsigned a = 0, b = 0, c = 0, d = 0;
  int found = 0;
  if (__get_cpuid(1, &a, &b, &c, &d)) {
    // XGETBV faults unless OSXSAVE is set, so that bit is tested first. Mask 6 requires the system
    // to save both the XMM and YMM registers.
    const bool os_saves_avx = (c & bit_OSXSAVE) && ((__builtin_ia32_xgetbv(0) & 6) == 6);
    // Each level requires the one before it, so a missing feature stops the climb even if later
    // ones are present.
    if (d & bit_SSE2) found = 2;
    if (found == 2 && (c & bit_SSE3)) found = 3;
    if (found == 3 && (c & bit_SSSE3)) found = 4;
    if (found == 4 && (c & bit_SSE4_1)) found = 5;
    if (found == 5 && (c & bit_SSE4_2) && (c & bit_POPCNT)) found = 6;
    if (found == 6 && (c & bit_AVX) && os_saves_avx) found = 7;
    // This query overwrites the leaf 1 registers, so every test on them has to come earlier.
    if (found == 7 && __get_cpuid_count(7, 0, &a, &b, &c, &d)) {
      if (b & bit_AVX2) found = 8;
      const bool os_saves_512 = (__builtin_ia32_xgetbv(0) & 0xE6) == 0xE6;
      if (found == 8 && (b & bit_AVX512F) && (b & bit_AVX512CD) && os_saves_512) found = 9;
      if (found == 9 && (b & bit_AVX512DQ) && (b & bit_AVX512BW) && (b & bit_AVX512VL)) found = 10;
    }
  }
  level = found;
  return level;
}

uint32_t BlockSortChecksum(const uint8_t* data, int n, int) {
  if (n <= 0) return 1;
  return static_cast<uint32_t>(adler32_z(1, data, static_cast<size_t>(n)));
}

int BlockSortStore(const uint8_t* in, uint8_t* out, int n, int features) {
  // The payload moves before any header byte is written, because in and out may overlap. The
  // checksum then reads the copy, as in may already be overwritten.
  std::memmove(out + kBlockSortHeaderSize, in, static_cast<size_t>(n));
  const uint32_t sum = BlockSortChecksum(out + kBlockSortHeaderSize, n, features);
  kzel::StoreLe32(out + 0, static_cast<uint32_t>(n + kBlockSortHeaderSize));
  kzel::StoreLe32(out + 4, static_cast<uint32_t>(n));
  kzel::StoreLe32(out + 8, 0);
  kzel::StoreLe32(out + 12, 0);
  kzel::StoreLe32(out + 16, sum);
  kzel::StoreLe32(out + 20, sum);
  // Covers the first 24 bytes, so it must be computed after all the other fields are stored.
  kzel::StoreLe32(out + 24, BlockSortChecksum(out, 24, features));
  return n + kBlockSortHeaderSize;
}

int BlockSortBlockInfo(const uint8_t* block, int n, int* block_size, int* data_size, int features) {
  if (n < kBlockSortHeaderSize) return kBlockSortUnexpectedEob;
  if (BlockSortChecksum(block, 24, features) != kzel::LoadLe32(block + 24)) return kBlockSortDataCorrupt;
  const uint32_t mode = kzel::LoadLe32(block + 8);
  if (!ModeIsCanonical(mode)) return kBlockSortDataCorrupt;
  // Going through int32_t turns words of 2^31 and above negative, which the range checks reject;
  // 64-bit arithmetic keeps data + kBlockSortHeaderSize from overflowing.
  const int64_t size = static_cast<int32_t>(kzel::LoadLe32(block + 0));
  const int64_t data = static_cast<int32_t>(kzel::LoadLe32(block + 4));
  const int64_t primary = static_cast<int32_t>(kzel::LoadLe32(block + 12));
  if (size < kBlockSortHeaderSize || data < 0 || size > data + kBlockSortHeaderSize) {
    return kBlockSortDataCorrupt;
  }
  if (primary < 0 || primary > data) return kBlockSortDataCorrupt;
  // The outputs are written only once every check has passed, and either pointer may be null.
  if (block_size) *block_size = static_cast<int>(size);
  if (data_size) *data_size = static_cast<int>(data);
  return 0;
}

// The first row whose threshold n reaches wins, which relies on the descending order. For n =
// 5,000,000 the 12-piece row (9,437,184) fails and the 8-piece row (4,194,304) matches.
int BlockSortPieceCount(int n) {
  for (const auto& row : kPieceClasses) {
    if (n >= row[1]) return row[0];
  }
  return 1;
}

}  // namespace blocksort
