// Fuzz target: the block-sorting decoder on crafted blocks.
//
// Input: data size (4 bytes, taken modulo 256 KiB), mode word (4), primary
// index (4), then the payload.  The target builds the header around them
// and seals it with correct checksums, so the checksums screen nothing and
// every stage meets hostile sizes, indexes and streams.  It must never
// crash, read or write outside its buffers, or hang.
#include <cstdint>
#include <cstring>
#include <vector>

#include "coders/blocksort/blocksort_api.hpp"
#include "tests/fuzz/blocksort_fuzz_alloc.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const int init =
      blocksort::BlockSortInitWithAllocator(1, blocksort_fuzz::KeptAlloc, nullptr, blocksort_fuzz::KeptFree);
  (void)init;
  if (size < 12 || size > (1u << 22)) return 0;
  uint32_t fields[3];
  std::memcpy(fields, data, 12);
  const uint32_t data_size = fields[0] % (1u << 18);
  const size_t payload = size - 12;
  std::vector<uint8_t> block(28 + payload);
  const uint32_t header[4] = {static_cast<uint32_t>(28 + payload), data_size, fields[1], fields[2]};
  std::memcpy(block.data(), header, 16);
  std::memcpy(block.data() + 28, data + 12, payload);
  const uint32_t payload_sum = blocksort::BlockSortChecksum(block.data() + 28, static_cast<int>(payload), 1);
  std::memcpy(block.data() + 16, &payload_sum, 4);  // as if the data checksum matched the payload
  std::memcpy(block.data() + 20, &payload_sum, 4);
  const uint32_t header_sum = blocksort::BlockSortChecksum(block.data(), 24, 1);
  std::memcpy(block.data() + 24, &header_sum, 4);
  std::vector<uint8_t> out(data_size);
  blocksort::BlockSortDecompress(block.data(), static_cast<int>(block.size()), out.data(),
                                 static_cast<int>(data_size), 1);
  return 0;
}
