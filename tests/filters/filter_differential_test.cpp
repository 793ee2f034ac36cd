// The zelbin container's filters and the streaming filters carry the same
// ids (1, 2 and 4 to 11).  This table runs both over the same seeded inputs
// at several start positions and sizes, in both directions, and pins the
// bytes each id gives: stored streams of both kinds depend on them.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "base/crc32c.hpp"
#include "coders/zelbin/zelbin_filters.hpp"
#include "filters/code_filter.hpp"

namespace kzel {
namespace {

using Bytes = std::vector<uint8_t>;

// Bytes that give every filter something to convert: random bytes with
// call and jump opcodes, ARM branch words, RISC-V jumps and small-valued
// 16-bit samples sprinkled in.
Bytes Seeded(uint32_t seed, size_t n) {
  std::mt19937 rng(seed);
  Bytes b(n);
  for (auto& x : b) x = static_cast<uint8_t>(rng());
  for (size_t i = 0; i + 8 < n; i += 1 + rng() % 23) {
    switch (rng() % 8) {
      case 0: b[i] = 0xE8; break;                        // x86 call
      case 1: b[i] = 0xE9; break;                        // x86 jmp
      case 2: b[i] = 0x0F, b[i + 1] = 0x80 | (rng() & 15); break;
      case 3: b[i + 3] = 0x94 | (rng() & 3); break;      // arm64 bl
      case 4: b[i + 3] = 0xEB; break;                    // arm bl
      case 5: b[i + 1] = 0xF0 | (rng() & 7), b[i + 3] = 0xF8; break;  // thumb bl
      case 6: b[i] = 0x6F | (rng() & 0x80); break;       // riscv jal
      case 7: b[i] = 0x17, b[i + 4] = 0x67; break;       // riscv auipc + jalr
    }
  }
  // A run of small 16-bit values, as audio and UTF-16 text have.
  for (size_t i = n / 2; i + 1 < n && i < n / 2 + 4096; i += 2) b[i + 1] = rng() % 3 == 0 ? 0xFF : 0;
  return b;
}

Bytes Zelbin(uint8_t id, bool forward, Bytes b, uint32_t start) {
  if (forward) {
    zelbin::zelbin_filter_forward(id, b.data(), b.size(), start);
  } else {
    zelbin::zelbin_filter_inverse(id, b.data(), b.size(), start);
  }
  return b;
}

Bytes Streaming(uint8_t id, bool forward, Bytes b, uint32_t start) {
  CodeFilterState state = MakeCodeFilterState(static_cast<FilterKind>(id), forward);
  state.stream_offset = start;
  RunCodeFilter(state, b.data(), b.size(), true);
  return b;
}

// The CRC-32C of every output of the table, in order: the zelbin form (or
// the streaming form) over every seed, size, start and direction.  The
// bitmap filter's header sits at the start of a whole stream, and zelbin's
// form has no position: it is compared at start 0 only.
using Runner = Bytes (*)(uint8_t id, bool forward, Bytes b, uint32_t start);
uint32_t DigestOfTable(uint8_t id, Runner run) {
  const size_t kSizes[] = {0, 1, 3, 4, 5, 15, 16, 17, 53, 54, 55, 58, 4095, 4096, 4097,
                           65535, 65536, 65537, 200003};
  const std::vector<uint32_t> starts =
      id == 8 ? std::vector<uint32_t>{0} : std::vector<uint32_t>{0, 1, 2, 3, 4096, 0xFFFFFFF0u};
  uint32_t crc = 0;
  for (uint32_t seed = 1; seed <= 3; ++seed) {
    for (const size_t n : kSizes) {
      Bytes input = Seeded(seed * 7919 + static_cast<uint32_t>(n), n);
      // Every third input is a 32-bit bitmap, whose pixels take 4 bytes.
      if (seed == 3 && n >= 30) input[0] = 'B', input[1] = 'M', input[28] = 32, input[29] = 0;
      for (const uint32_t start : starts) {
        for (const bool forward : {true, false}) {
          const Bytes out = run(id, forward, input, start);
          crc = Crc32c(out.data(), out.size(), crc);
        }
      }
    }
  }
  return crc;
}

// Before the container's filters were made to run the streaming filters,
// the two implementations were compared with this table: all ten ids gave
// the same bytes (the bitmap filter at start 0, the only position the
// container uses).  The digests below were taken then; both forms must
// still give them.
TEST(FilterDifferential, BothFormsGiveThePinnedBytesForEveryId) {
  const struct {
    uint8_t id;
    const char* name;
    uint32_t digest;
  } kCases[] = {
      {1, "x86", 0xa1df09bf},   {2, "x64", 0xe00ff36e},   {4, "arm64", 0xefd1e28f},
      {5, "armt", 0x918bd110},  {6, "arm", 0x7981ede7},   {7, "wav", 0xb7455e7e},
      {8, "bmp", 0xa2f9582d},   {9, "float", 0x2cabf30c}, {10, "utf16", 0x3202feb5},
      {11, "riscv", 0x0e6eefe6},
  };
  for (const auto& c : kCases) {
    const uint32_t zelbin = DigestOfTable(c.id, Zelbin);
    const uint32_t streaming = DigestOfTable(c.id, Streaming);
    EXPECT_EQ(zelbin, streaming) << c.name;
    EXPECT_EQ(streaming, c.digest) << c.name << std::hex << " 0x" << streaming;
  }
}

}  // namespace
}  // namespace kzel
