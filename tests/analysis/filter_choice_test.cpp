// Filter-choice tests: x86 and ARM code, WAV/BMP headers, float arrays and
// UTF-16 text.
#include "analysis/filter_choice.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>

#include "analysis_fixtures.hpp"
#include "support/test_support.hpp"

namespace kzel {
namespace {

using test::Put16;
using test::Put32;

// Five bytes is the shortest input that can pass: an opcode and its four-byte operand. One call in
// five bytes is far above the required density, so the `five` case passes, while 0x12 as the
// operand's top byte disqualifies the `far` case.
TEST(X86Test, Thresholds) {
  EXPECT_FALSE(LooksLikeX86Code(nullptr, 0));
  const uint8_t four[] = {0xE8, 0, 0, 0};
  EXPECT_FALSE(LooksLikeX86Code(four, 4));
  const uint8_t five[] = {0xE8, 0, 0, 0, 0};
  EXPECT_TRUE(LooksLikeX86Code(five, 5));
  const uint8_t far[] = {0xE9, 0, 0, 0, 0x12};
  EXPECT_FALSE(LooksLikeX86Code(far, 5));
  // 2000 per MiB exactly: 2000 calls in 1 MiB pass, 1999 do not.
  std::vector<uint8_t> mib(1 << 20, 0x00);
  // The 500-byte spacing leaves four zero bytes behind each opcode, so each one counts as a near
  // call. The last, at 1999 * 500 = 999500, still fits in the 1048576 bytes.
  for (int i = 0; i < 1999; ++i) mib[i * 500] = 0xE8;
  EXPECT_FALSE(LooksLikeX86Code(mib.data(), mib.size()));
  mib[1999 * 500] = 0xE8;
  EXPECT_TRUE(LooksLikeX86Code(mib.data(), mib.size()));
}

// n bytes of zero words with `count` copies of word spread evenly.
std::vector<uint8_t> Words(size_t n, uint32_t word, size_t count, size_t first = 0) {
  // Copies sit 8 bytes apart whatever n is, so 100 of them end at byte 796, and first + 8 * (count
  // - 1) + 4 must not exceed n. The words at offsets 4, 12, 20 and so on stay zero, which lets a
  // test interleave a second kind of instruction.
  std::vector<uint8_t> b(n, 0);
  for (size_t i = 0; i < count; ++i) Put32(&b, first + i * 8, word);
  return b;
}

// The counts are picked around two limits: the density, 93.75 hits for this size, and the ratio
// between Thumb pairs and ARM calls. 100 hits pass the first limit and 51 do not.
TEST(ArmTest, Kinds) {
  // Input of 63 bytes gives no filter even when it is filled with the ARM call byte.
  std::vector<uint8_t> b(63, 0xEB);
  EXPECT_EQ(DetectArmCode(b.data(), b.size()), FilterKind::kNone);
  const size_t n = 65536;  // 1500 per MiB = 93.75 in 64 KiB
  // AArch64 calls with page addresses.
  b = Words(n, 0x94000010, 100);
  // These go into the gaps between the calls, so the 100 calls stay intact and only the page
  // addresses are added.
  for (size_t i = 0; i < 40; ++i) Put32(&b, 4 + i * 8, 0x90000001 | (1u << 29));  // adrp v=1
  EXPECT_EQ(DetectArmCode(b.data(), n), FilterKind::kArm64);
  // The same calls without page addresses are not arm64.
  b = Words(n, 0x94000010, 100);
  EXPECT_EQ(DetectArmCode(b.data(), n), FilterKind::kNone);
  // ARM calls alone.
  b = Words(n, 0xEB000010, 100);
  EXPECT_EQ(DetectArmCode(b.data(), n), FilterKind::kArm);
  // Thumb pairs: T = 100 with B = 40 is Thumb; B = 51 (> T / 2) falls to ARM or none.
  b = Words(n, 0xF800F010, 100);
  for (size_t i = 0; i < 40; ++i) Put32(&b, 4 + i * 8, 0xEB000010);
  EXPECT_EQ(DetectArmCode(b.data(), n), FilterKind::kArmThumb);
  // Eleven more make B = 51, above 100 / 2 = 50, so Thumb is refused. 51 is also below 93.75, so
  // ARM is refused too.
  for (size_t i = 40; i < 51; ++i) Put32(&b, 4 + i * 8, 0xEB000010);
  EXPECT_EQ(DetectArmCode(b.data(), n), FilterKind::kNone);
  // Now B = 100 passes the density limit by itself, and ARM wins although the 100 Thumb pairs are
  // still there.
  for (size_t i = 51; i < 100; ++i) Put32(&b, 4 + i * 8, 0xEB000010);
  EXPECT_EQ(DetectArmCode(b.data(), n), FilterKind::kArm);
}

// Builds the smallest canonical header, 44 bytes. Only the tags, the format chunk's size and the
// three parameters are filled in; sizes, sample rate and block alignment stay zero, so the
// accepted cases also show that detection does not depend on them.
std::vector<uint8_t> WavHeader(uint16_t format, uint16_t channels, uint16_t bits) {
  std::vector<uint8_t> b(44, 0);
  // The explicit length of 16 is needed because the literal has zero bytes in the middle, where a
  // string copy would stop.
  std::memcpy(b.data(), "RIFF\0\0\0\0WAVEfmt ", 16);
  Put32(&b, 16, 16);
  Put16(&b, 20, format);
  Put16(&b, 22, channels);
  Put16(&b, 34, bits);
  std::memcpy(b.data() + 36, "data", 4);
  return b;
}

// n must be at least 34, since the compression field written last covers bytes 30 to 33. Width,
// height and pixel offset stay zero.
std::vector<uint8_t> BmpHeader(uint16_t bits, uint32_t compression, size_t n = 54) {
  std::vector<uint8_t> b(n, 0);
  b[0] = 'B';
  b[1] = 'M';
  Put32(&b, 14, 40);
  Put16(&b, 28, bits);
  Put32(&b, 30, compression);
  return b;
}

// The result is 1 for WAV, 2 for BMP and 0 for neither. Each rejected header differs from an
// accepted one in one property, so a failure points at a single condition.
TEST(WavBmpTest, Headers) {
  auto detect = [](const std::vector<uint8_t>& b) { return DetectWavBmp(b.data(), b.size()); };
  EXPECT_EQ(detect(WavHeader(1, 2, 16)), 1);
  EXPECT_EQ(detect(WavHeader(1, 1, 16)), 1);
  EXPECT_EQ(detect(WavHeader(1, 2, 24)), 0);
  EXPECT_EQ(detect(WavHeader(1, 3, 16)), 0);
  EXPECT_EQ(detect(WavHeader(3, 2, 16)), 0);
  std::vector<uint8_t> list_first = WavHeader(1, 2, 16);
  std::memcpy(list_first.data() + 12, "LIST", 4);  // another chunk before the format
  EXPECT_EQ(detect(list_first), 0);
  std::vector<uint8_t> short_wav = WavHeader(1, 2, 16);
  // Leaves 43 bytes, one short of the full header, with the fields before the end still valid.
  short_wav.pop_back();
  EXPECT_EQ(detect(short_wav), 0);
  EXPECT_EQ(detect(BmpHeader(24, 0)), 2);
  EXPECT_EQ(detect(BmpHeader(32, 0)), 2);
  // Compression 3 is accepted with 32 bits but refused with 24 below, so depth and compression
  // have to be judged together.
  EXPECT_EQ(detect(BmpHeader(32, 3)), 2);
  EXPECT_EQ(detect(BmpHeader(32, 1)), 0);
  EXPECT_EQ(detect(BmpHeader(24, 3)), 0);
  EXPECT_EQ(detect(BmpHeader(8, 0)), 0);
  EXPECT_EQ(detect(BmpHeader(24, 0, 53)), 0);
  std::vector<uint8_t> core = BmpHeader(24, 0);
  Put32(&core, 14, 12);  // an old 12-byte information header
  EXPECT_EQ(detect(core), 0);
}

// Uses the same numbers as DetectWavBmp. Case is ignored, and a bare "wav" without a dot is a file
// name, not an extension.
TEST(WavBmpTest, ByExtension) {
  EXPECT_EQ(FilterForExtension("a/b.WAV"), 1);
  EXPECT_EQ(FilterForExtension("x.wave"), 1);
  EXPECT_EQ(FilterForExtension("y.Bmp"), 2);
  EXPECT_EQ(FilterForExtension("z.dib"), 2);
  EXPECT_EQ(FilterForExtension("z.png"), 0);
  EXPECT_EQ(FilterForExtension("wav"), 0);
}

std::vector<uint8_t> Floats(size_t count, uint64_t seed) {
  std::mt19937_64 rng(seed);
  // The seed makes runs repeatable with one standard library, but the algorithm behind
  // normal_distribution is left to the implementation, so exact values can differ between
  // libraries. Tests should rely on the spread of the values, not on particular bytes.
  std::normal_distribution<float> normal(0.0f, 100.0f);
  std::vector<uint8_t> b(count * 4);
  for (size_t i = 0; i < count; ++i) {
    const float f = normal(rng);
    std::memcpy(b.data() + 4 * i, &f, 4);
  }
  return b;
}

TEST(FloatTest, ArraysOfNormalsAndRandomBytes) {
  const std::vector<uint8_t> floats = Floats(16384, 1);
  EXPECT_TRUE(LooksLikeFloats(floats.data(), floats.size()));
  // One byte less than a 4096-byte window, so even real float data is refused.
  EXPECT_FALSE(LooksLikeFloats(floats.data(), 4095));
  const std::vector<uint8_t> noise = test::RandomBytes(65536, 3);
  EXPECT_FALSE(LooksLikeFloats(noise.data(), noise.size()));
  // 6000 bytes: the first window alone decides, the rest is ignored.
  std::vector<uint8_t> mixed(floats.begin(), floats.begin() + 4096);
  mixed.insert(mixed.end(), noise.begin(), noise.begin() + 1904);
  EXPECT_TRUE(LooksLikeFloats(mixed.data(), mixed.size()));
  std::vector<uint8_t> noisy_first(noise.begin(), noise.begin() + 4096);
  // The same sizes with the roles swapped: noise fills the one full window and the 1904 float
  // bytes behind it cannot rescue the result.
  noisy_first.insert(noisy_first.end(), floats.begin(), floats.begin() + 1904);
  EXPECT_FALSE(LooksLikeFloats(noisy_first.data(), noisy_first.size()));
  // Half the windows qualifying is enough.
  std::vector<uint8_t> halves(floats.begin(), floats.begin() + 8192);
  // Gives 16384 bytes, four windows of which two are floats, exactly the half that is needed.
  halves.insert(halves.end(), noise.begin(), noise.begin() + 8192);
  EXPECT_TRUE(LooksLikeFloats(halves.data(), halves.size()));
}

// Widens each text byte to a two-byte unit by adding a zero byte, after it for little-endian and
// before it for big-endian. The optional byte order mark is two bytes long, so units stay on even
// offsets with or without it.
std::vector<uint8_t> Utf16(size_t pairs, bool big_endian, bool prefix) {
  std::vector<uint8_t> b;
  if (prefix) {
    b.push_back(big_endian ? 0xFE : 0xFF);
    b.push_back(big_endian ? 0xFF : 0xFE);
  }
  const std::vector<uint8_t> text = test::TextBytes(pairs, 5);
  for (const uint8_t c : text) {
    b.push_back(big_endian ? 0 : c);
    b.push_back(big_endian ? c : 0);
  }
  return b;
}

TEST(Utf16Test, Windows) {
  for (const bool prefix : {false, true}) {
    const std::vector<uint8_t> le = Utf16(20000, false, prefix);
    EXPECT_TRUE(LooksLikeUtf16(le.data(), le.size()));
    const std::vector<uint8_t> be = Utf16(20000, true, prefix);
    EXPECT_TRUE(LooksLikeUtf16(be.data(), be.size()));
  }
  const std::vector<uint8_t> le = Utf16(400000, false, true);  // sixteen sampled windows
  EXPECT_TRUE(LooksLikeUtf16(le.data(), le.size()));
  EXPECT_FALSE(LooksLikeUtf16(le.data(), 63));
  const std::vector<uint8_t> ascii = test::TextBytes(40000, 2);
  EXPECT_FALSE(LooksLikeUtf16(ascii.data(), ascii.size()));
  // 4100 bytes: the second window holds 2 pairs and is not counted, so a
  // good first window decides alone.
  std::vector<uint8_t> tail = Utf16(2050, false, false);
  // Overwrites the last two pairs with units that have no zero half. If the short second window
  // were counted, the input would have only one good window of two.
  for (size_t i = 4096; i < 4100; ++i) tail[i] = 0x01;
  EXPECT_TRUE(LooksLikeUtf16(tail.data(), tail.size()));
  // Three good windows of four are enough; two are not.
  std::vector<uint8_t> four = Utf16(8192, false, false);
  // 8192 pairs make 16384 bytes, four windows. This replaces the last one with plain ASCII, and
  // the copy to 8192 below replaces the third, leaving two good ones.
  std::memcpy(four.data() + 12288, ascii.data(), 4096);
  EXPECT_TRUE(LooksLikeUtf16(four.data(), four.size()));
  std::memcpy(four.data() + 8192, ascii.data(), 4096);
  EXPECT_FALSE(LooksLikeUtf16(four.data(), four.size()));
}

}  // namespace
}  // namespace kzel
