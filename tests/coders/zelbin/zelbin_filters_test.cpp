// Container filters: known conversions, inputs left alone, and forward then
// inverse being the identity on random and code-like data of many lengths.
#include <gtest/gtest.h>

#include "coders/zelbin/zelbin_filters.hpp"
#include "support/test_support.hpp"

namespace zelbin {
namespace {

using Bytes = std::vector<uint8_t>;

// Takes the bytes by value, so the caller's array stays as it was and can still be compared with
// the result.
Bytes Forward(uint8_t id, Bytes b, uint32_t start = 0) {
  zelbin_filter_forward(id, b.data(), b.size(), start);
  return b;
}

// Puts 0x90 bytes in front so that the pattern starts at offset pos; the code filters add an
// instruction's position, which offset 0 would hide.
Bytes AtPosition(size_t pos, const Bytes& bytes) {
  Bytes b(pos, 0x90);
  b.insert(b.end(), bytes.begin(), bytes.end());
  return b;
}

// The code cases turn a relative operand into a position-based one. x86 adds the offset after the
// instruction: E8 at 0 gives 0 + 5 = 5, and E8 at 5 gives 10. The operand 0x12345678 stays because
// its top byte is neither 00 nor FF. At offset 10, 0x00FFFFFF + 15 = 0x0100000E, and bit 24 is
// then spread over the top byte, giving 0xFF00000E. ARM64 counts in words, 8 / 4 = 2; ARM adds (4
// + 8) / 4 = 3 to 1.
TEST(ZelbinFilters, KnownConversions) {
  struct Case {
    uint8_t id;
    Bytes in, out;
  } cases[] = {
      {kFilterX86, {0xE8, 0, 0, 0, 0}, {0xE8, 5, 0, 0, 0}},
      {kFilterX86, {0xE8, 0x78, 0x56, 0x34, 0x12, 0xE8, 0, 0, 0, 0}, {0xE8, 0x78, 0x56, 0x34, 0x12, 0xE8, 10, 0, 0, 0}},
      {kFilterX86, {0xE8, 0, 0, 0}, {0xE8, 0, 0, 0}},
      {kFilterX64, {0x8B, 0x05, 0x10, 0, 0, 0}, {0x8B, 0x05, 0x16, 0, 0, 0}},
      {kFilterX86, {0x8B, 0x05, 0x10, 0, 0, 0}, {0x8B, 0x05, 0x10, 0, 0, 0}},
      {kFilterX86, AtPosition(10, {0xE8, 0xFF, 0xFF, 0xFF, 0x00, 0}), AtPosition(10, {0xE8, 0x0E, 0, 0, 0xFF, 0})},
      {kFilterArm64, AtPosition(8, {0, 0, 0, 0x94}), AtPosition(8, {2, 0, 0, 0x94})},
      {kFilterArmThumb, {0x00, 0xF0, 0x00, 0xF8}, {0x00, 0xF0, 0x02, 0xF8}},
      {kFilterArm, {0, 0, 0, 0, 0x01, 0, 0, 0xEB}, {0, 0, 0, 0, 0x04, 0, 0, 0xEB}},
      {kFilterUtf16, {1, 2, 3, 4}, {1, 3, 2, 4}},
      {kFilterUtf16, {1, 2, 3}, {1, 2, 3}},
      {kFilterRiscv, {0xEF, 0, 0, 0, 0, 0, 0}, {0xEF, 0, 0, 0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Forward(c.id, c.in), c.out) << int(c.id);
    // The inverse starts from the expected bytes, not from Forward's result, so a fault shared by
    // both directions cannot cancel out.
    Bytes back = c.out;
    zelbin_filter_inverse(c.id, back.data(), back.size(), 0);
    EXPECT_EQ(back, c.in) << int(c.id);
  }
}

TEST(ZelbinFilters, ShortOrUnmatchedInputsStay) {
  const Bytes r4095 = kzel::test::RandomBytes(4095, 1);
  EXPECT_EQ(Forward(kFilterWav, r4095), r4095);
  EXPECT_EQ(Forward(kFilterFloat, r4095), r4095);
  const Bytes r56 = kzel::test::RandomBytes(56, 2);
  EXPECT_EQ(Forward(kFilterBmp, r56), r56);
  // 8,192 + 100 bytes: two chunks change, the tail does not.
  const Bytes r = kzel::test::RandomBytes(8192 + 100, 3);
  for (uint8_t id : {kFilterWav, kFilterFloat}) {
    const Bytes f = Forward(id, r);
    EXPECT_EQ(Bytes(f.begin() + 8192, f.end()), Bytes(r.begin() + 8192, r.end()));
    EXPECT_NE(Bytes(f.begin() + 4096, f.begin() + 8192), Bytes(r.begin() + 4096, r.begin() + 8192));
    // Each chunk starts a fresh history: the same chunk twice codes alike.
    Bytes twice(r.begin(), r.begin() + 4096);
    twice.insert(twice.end(), r.begin(), r.begin() + 4096);
    const Bytes t = Forward(id, twice);
    EXPECT_EQ(Bytes(t.begin(), t.begin() + 4096), Bytes(t.begin() + 4096, t.end()));
  }
  // A 32-bit bitmap leaves every fourth pixel byte alone.
  Bytes bmp = kzel::test::RandomBytes(200, 4);
  // Offset 28 holds the bits per pixel as a little-endian 16-bit value, so both bytes are set.
  // Pixels are taken to start at 54, after the two headers, which puts the first fourth byte at
  // 57.
  bmp[0] = 'B', bmp[1] = 'M', bmp[28] = 32, bmp[29] = 0;
  const Bytes f = Forward(kFilterBmp, bmp);
  for (size_t p = 54 + 3; p < bmp.size(); p += 4) EXPECT_EQ(f[p], bmp[p]);
  // utf16: 65,537 bytes keep their last byte in place.
  const Bytes u = kzel::test::RandomBytes(65537, 5);
  EXPECT_EQ(Forward(kFilterUtf16, u).back(), u.back());
}

// Random bytes salted with the patterns each code filter converts.
Bytes CodeLike(size_t n, uint64_t seed) {
  Bytes b = kzel::test::RandomBytes(n, seed);
  static const uint8_t kStarts[] = {0xE8, 0xE9, 0x8B, 0x94, 0x97, 0xEF, 0x17, 0xF0, 0xEB};
  // The bound keeps b[i + 4] inside the array and leaves inputs under 9 bytes purely random. The
  // step is worked out after b[i] was replaced, so it runs from 4 (0xE8 % 7 = 1) to 9 (0x8B % 7 =
  // 6), and a pattern can overlap the operand of the one before.
  for (size_t i = 0; i + 8 < n; i += 3 + b[i] % 7) {
    b[i] = kStarts[b[i + 1] % 9];
    // A top byte of 00 or FF makes an x86 operand convertible; half of the patterns keep a random
    // one, so refused operands are covered too.
    if (b[i + 2] & 1) b[i + 4] = (b[i + 3] & 1) ? 0xFF : 0x00;
    if (b[i] == 0x8B) b[i + 1] = 0x05;
    if (b[i] == 0xF0) b[i + 2] = 0xF8;
  }
  return b;
}

TEST(ZelbinFilters, ForwardThenInverseIsIdentity) {
  const uint8_t ids[] = {kFilterX86,  kFilterX64, kFilterArm64, kFilterArmThumb, kFilterArm,
                         kFilterWav,  kFilterBmp, kFilterFloat, kFilterUtf16,    kFilterRiscv};
  // The lengths lie around the edges: shorter than one instruction, about the 54-byte bitmap
  // header, either side of the 4,096-byte chunk, and past 64 KiB. For 0 the data pointer may be
  // null.
  const size_t lengths[] = {0, 1, 4, 5, 6, 7, 8, 9, 55, 57, 4095, 4096, 4097, 8193, 20000, 65537, 140000};
  for (uint8_t id : ids) {
    for (size_t n : lengths) {
      for (int kind = 0; kind < 2; ++kind) {
        const Bytes in = kind == 0 ? kzel::test::RandomBytes(n, n + id) : CodeLike(n, n * 3 + id);
        // Starts the code filters allow: any for x86/x64/arm64, even for
        // armt/riscv, multiples of 4 for arm.
        for (uint32_t start : {0u, 4u, 0x7FFFFFF0u}) {
          if (start != 0 && (id == kFilterWav || id == kFilterBmp || id == kFilterFloat || id == kFilterUtf16)) continue;
          Bytes b = in;
          // Both directions must get the same start. From 0x7FFFFFF0, offset 16 is already
          // position 0x80000000, so longer inputs cross the sign bit.
          zelbin_filter_forward(id, b.data(), b.size(), start);
          zelbin_filter_inverse(id, b.data(), b.size(), start);
          ASSERT_EQ(b, in) << "filter " << int(id) << " n=" << n << " start=" << start;
        }
      }
    }
  }
}

TEST(ZelbinFilters, OddStartsForX86FamilyRoundTrip) {
  const Bytes in = CodeLike(5000, 77);
  for (uint8_t id : {kFilterX86, kFilterX64, kFilterArm64}) {
    Bytes b = in;
    // 12345 is 4 * 3086 + 1, so no four-byte step from the start of the data falls on a multiple
    // of 4.
    zelbin_filter_forward(id, b.data(), b.size(), 12345);
    zelbin_filter_inverse(id, b.data(), b.size(), 12345);
    EXPECT_EQ(b, in);
  }
}

}  // namespace
}  // namespace zelbin
