// The x86 instruction tracker's sequence of states over fixed streams keeps
// the digests recorded here: the zelbin cm codec and zelcm's binary
// level-16 contexts read it, so a change to any state would change coded
// streams.  The x64 digests were taken from zelcm's own parser when the two
// coders still had one tracker each, step by step equal to this one.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "base/crc32c.hpp"
#include "coders/zelbin/zelbin_x86_tracker.hpp"
#include "support/test_support.hpp"

namespace {

// Every field a model may read, after one byte, folded into a CRC-32C.
uint32_t Fold(uint32_t crc, const zelbin::X86State& x) {
  const uint8_t bytes[13] = {x.state, x.remaining, x.opcode, x.map, x.modrm, x.rex,
                             uint8_t(x.opsize), x.imm_size, x.mod, uint8_t(x.last_op),
                             uint8_t(x.last_op >> 8), uint8_t(x.prev_op), uint8_t(x.prev_op >> 8)};
  return kzel::Crc32c(bytes, sizeof bytes, crc);
}

// Random bytes, and random bytes drawn mostly from the prefixes, escapes,
// ModRM/SIB forms and immediate-carrying opcodes where the tracker branches.
std::vector<uint8_t> Stream(int kind) {
  std::vector<uint8_t> r = kzel::test::RandomBytes(1 << 20, 42 + kind);
  if (kind == 1) {
    static const uint8_t kTricky[] = {0x0F, 0x38, 0x3A, 0x66, 0x67, 0x48, 0x4C, 0x40, 0xF3,
                                      0xF6, 0xF7, 0x04, 0x05, 0x25, 0x44, 0x84, 0x45, 0xC0,
                                      0xA1, 0xB8, 0xC8, 0xC2, 0xE8, 0x69, 0x81, 0x90, 0xBA};
    for (size_t i = 0; i + 1 < r.size(); i += 2) {
      if (r[i + 1] < 192) r[i] = kTricky[r[i] % sizeof kTricky];
    }
  }
  return r;
}

TEST(X86TrackerSequence, StateSequencesKeepTheirDigests) {
  struct Case {
    int stream;
    bool x64;
    uint32_t digest;
  } cases[] = {
      {0, false, 0xC41689F7}, {0, true, 0x15809C65}, {1, false, 0x13D8E1A9}, {1, true, 0x0E8D8694},
  };
  for (const Case& c : cases) {
    const std::vector<uint8_t> bytes = Stream(c.stream);
    zelbin::X86State tracker;
    tracker.x64 = c.x64;
    uint32_t digest = 0;
    for (uint8_t b : bytes) {
      tracker.Step(b);
      digest = Fold(digest, tracker);
    }
    EXPECT_EQ(digest, c.digest) << std::hex << "stream " << c.stream << " x64 " << c.x64;
  }
}

}  // namespace
