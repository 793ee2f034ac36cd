// Fuzz target: block-sorting compress then decompress must give the input
// back, and compressing twice must give the same block.  The first byte
// picks the coder kind, the block sorter and whether LZP runs.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "coders/blocksort/blocksort_api.hpp"
#include "tests/fuzz/blocksort_fuzz_alloc.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const int init =
      blocksort::BlockSortInitWithAllocator(1, blocksort_fuzz::KeptAlloc, nullptr, blocksort_fuzz::KeptFree);
  (void)init;
  if (size < 1 || size > (1u << 20)) return 0;
  const int coder = 1 + data[0] % 3;
  const int sorter = (data[0] >> 2) % 5 == 0 ? 3 + (data[0] >> 4) % 4 : 1;  // BWT, or order 3 to 6
  const bool lzp = (data[0] & 0x80) == 0;
  const int n = static_cast<int>(size - 1);
  const uint8_t* in = data + 1;
  std::vector<uint8_t> first(n + 28), second(n + 28);
  const int a = blocksort::BlockSortCompress(in, first.data(), n, lzp ? 15 : 0, lzp ? 72 : 0, sorter, coder, 1);
  const int b = blocksort::BlockSortCompress(in, second.data(), n, lzp ? 15 : 0, lzp ? 72 : 0, sorter, coder, 1);
  if (a < 0 || a != b || std::memcmp(first.data(), second.data(), a) != 0) std::abort();
  std::vector<uint8_t> back(n + 1);
  if (blocksort::BlockSortDecompress(first.data(), a, back.data(), n, 1) != 0) std::abort();
  if (n && std::memcmp(back.data(), in, n) != 0) std::abort();
  return 0;
}
