// The x86 instruction trackers of the two cm coders against each other: the
// same bytes give the same state after every byte (zelcm's parser always
// reads 0x40..0x4F as REX), and the sequences of states over fixed streams
// keep the digests recorded here, so neither tracker's contexts (and so no
// coded stream) can drift.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "base/crc32c.hpp"
#include "coders/zelbin/zelbin_x86_tracker.hpp"
#include "coders/zelcm/zelcm_x86_parser.hpp"
#include "support/test_support.hpp"

namespace {

// Every field a model may read, packed after one byte.
struct Snapshot {
  uint8_t state, remaining, opcode, map, modrm, rex, opsize, imm, mod;
  uint16_t last_op, prev_op;
  bool operator==(const Snapshot&) const = default;
};

Snapshot Of(const zelbin::X86State& x) {
  return {x.state, x.remaining, x.opcode, x.map, x.modrm, x.rex, uint8_t(x.opsize),
          x.imm_size, x.mod, x.last_op, x.prev_op};
}

Snapshot Of(const zeldrive::X86Parser& p) {
  return {p.state, p.remaining, p.opcode, p.map, p.modrm, p.rex, p.opsize,
          p.imm, p.mod, p.prev, p.prev2};
}

uint32_t Fold(uint32_t crc, const Snapshot& s) {
  const uint8_t bytes[13] = {s.state, s.remaining, s.opcode, s.map, s.modrm, s.rex, s.opsize,
                             s.imm, s.mod, uint8_t(s.last_op), uint8_t(s.last_op >> 8),
                             uint8_t(s.prev_op), uint8_t(s.prev_op >> 8)};
  return kzel::Crc32c(bytes, sizeof bytes, crc);
}

// Random bytes, and random bytes drawn mostly from the prefixes, escapes,
// ModRM/SIB forms and immediate-carrying opcodes where the trackers branch.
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

// The two streams above and this test program's own machine code.
TEST(X86TrackerSequence, BothTrackersGiveTheSameStateAfterEveryByte) {
  for (int kind : {0, 1, 2}) {
    const std::vector<uint8_t> bytes =
        kind < 2 ? Stream(kind) : kzel::test::ReadWholeFile("/proc/self/exe");
    ASSERT_GT(bytes.size(), 4096u);
    zelbin::X86State tracker;
    tracker.x64 = true;
    zeldrive::X86Parser parser;
    for (size_t i = 0; i < bytes.size(); ++i) {
      tracker.Step(bytes[i]);
      parser.Step(bytes[i]);
      ASSERT_TRUE(Of(tracker) == Of(parser)) << "stream " << kind << " byte " << i;
    }
  }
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
      digest = Fold(digest, Of(tracker));
    }
    EXPECT_EQ(digest, c.digest) << std::hex << "stream " << c.stream << " x64 " << c.x64;
    if (c.x64) {
      zeldrive::X86Parser parser;
      uint32_t parser_digest = 0;
      for (uint8_t b : bytes) {
        parser.Step(b);
        parser_digest = Fold(parser_digest, Of(parser));
      }
      EXPECT_EQ(parser_digest, c.digest) << std::hex << "stream " << c.stream;
    }
  }
}

}  // namespace
