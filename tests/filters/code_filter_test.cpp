// The streaming code and data filters: round trips, piecewise runs equal to
// one-shot runs, and the conversions at their edges.
#include "filters/code_filter.hpp"
#include "filters/code_filter_kinds.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "analysis/analysis_fixtures.hpp"
#include "support/test_support.hpp"

namespace kzel {
namespace {

using test::Put32;

uint32_t Word32(const std::vector<uint8_t>& b, size_t at) {
  return b[at] | uint32_t{b[at + 1]} << 8 | uint32_t{b[at + 2]} << 16 | uint32_t{b[at + 3]} << 24;
}

constexpr FilterKind kStreamingKinds[] = {FilterKind::kX86,  FilterKind::kX64,   FilterKind::kArm64,
                                          FilterKind::kArmThumb, FilterKind::kArm, FilterKind::kWav,
                                          FilterKind::kBmp,  FilterKind::kFloat, FilterKind::kUtf16,
                                          FilterKind::kRiscV};

// Runs a whole stream through RunCodeFilter in pieces whose sizes cycle
// through `pieces`, presenting left-over bytes again as the protocol asks.
std::vector<uint8_t> RunInPieces(FilterKind kind, bool forward, const std::vector<uint8_t>& in,
                                 const std::vector<size_t>& pieces) {
  CodeFilterState state = MakeCodeFilterState(kind, forward);
  std::vector<uint8_t> out, pending;
  size_t pos = 0;
  // The loop has no condition, so an empty stream still makes one call, with last set. Bytes the
  // filter does not report as done stay at the front of pending: when 2 of 7 are done, the next
  // call sees the other 5 and then new ones.
  for (size_t call = 0;; ++call) {
    const size_t take = std::min(pieces[call % pieces.size()], in.size() - pos);
    pending.insert(pending.end(), in.begin() + pos, in.begin() + pos + take);
    pos += take;
    const bool last = pos == in.size();
    const uint64_t done = RunCodeFilter(state, pending.data(), pending.size(), last);
    EXPECT_LE(done, pending.size());
    out.insert(out.end(), pending.begin(), pending.begin() + done);
    pending.erase(pending.begin(), pending.begin() + done);
    if (last) break;
  }
  // With last set the filter has to finish every byte, and its offset must match the stream's
  // length, since conversions depend on the position.
  EXPECT_TRUE(pending.empty());
  EXPECT_EQ(state.stream_offset, in.size());
  return out;
}

std::vector<uint8_t> Applied(FilterKind kind, std::vector<uint8_t> b) {
  ApplyCodeFilter(static_cast<uint8_t>(kind), b.data(), b.size());
  return b;
}

std::vector<uint8_t> Undone(FilterKind kind, std::vector<uint8_t> b) {
  UndoCodeFilter(static_cast<uint8_t>(kind), b.data(), b.size());
  return b;
}

// Bytes dense in what the filters convert, so that the conversions run.
std::vector<uint8_t> CodeLike(size_t n, uint64_t seed) {
  std::vector<uint8_t> b = test::RandomBytes(n, seed);
  const uint8_t kHeads[] = {0xE8, 0xE9, 0x8B, 0x94, 0x90, 0xEB, 0xF0, 0xF8, 0xEF, 0x17, 0x97};
  // The step is worked out after the body, from the head byte just written: 0xE8 % 7 is 1, so the
  // next head comes 2 bytes on. Heads may thus fall into an earlier operand. The bound keeps i + 4
  // inside, and inputs under 8 bytes stay purely random.
  for (size_t i = 0; i + 8 <= n; i += 1 + b[i] % 7) {
    b[i] = kHeads[b[i + 1] % sizeof kHeads];
    // A top operand byte of 0x00 or 0xFF makes a call look near, which the x86 filter converts;
    // far ones it leaves alone.
    if (b[i + 2] & 1) b[i + 4] = (b[i + 3] & 1) ? 0xFF : 0x00;
    if (b[i + 2] & 2) b[i + 1] = 0x05;
  }
  return b;
}

void ExpectRoundTrip(const std::vector<uint8_t>& in, const std::string& what) {
  for (const FilterKind kind : kStreamingKinds) {
    SCOPED_TRACE(what + ", kind " + std::to_string(static_cast<int>(kind)) + ", " + std::to_string(in.size()) + " bytes");
    const std::vector<uint8_t> forward = Applied(kind, in);
    ASSERT_EQ(forward.size(), in.size());
    ASSERT_TRUE(Undone(kind, forward) == in);
  }
}

TEST(CodeFilter, RoundTripsAtEdgeSizes) {
  // The sizes surround limits of the filters: 54 is the bitmap header, 57 and 58 add one pixel of
  // 3 or 4 bytes, 4095 is a length the sound and float filters leave alone, and 65536 is one
  // UTF-16 block.
  const size_t kSizes[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 53, 54, 55, 57, 58, 4095, 4096, 4097,
                           8191, 65535, 65536, 65537, 131075};
  for (const size_t n : kSizes) {
    ExpectRoundTrip(test::RandomBytes(n, n + 1), "random");
    ExpectRoundTrip(CodeLike(n, n + 2), "code-like");
  }
}

TEST(CodeFilter, PiecesGiveTheOneShotBytesInBothDirections) {
  const std::vector<uint8_t> in = CodeLike(200000, 7);
  const std::vector<std::vector<size_t>> kPatterns = {{1}, {7}, {4095}, {3, 65536, 11, 5000}, {100000}};
  for (const FilterKind kind : kStreamingKinds) {
    SCOPED_TRACE(static_cast<int>(kind));
    const std::vector<uint8_t> forward = Applied(kind, in);
    for (size_t p = 0; p < kPatterns.size(); ++p) {
      ASSERT_TRUE(RunInPieces(kind, true, in, kPatterns[p]) == forward) << "forward pattern " << p;
      // The inverse is cut by another pattern than the forward run: p = 0 pairs with 4095 and p =
      // 3 with single bytes. The pieces used to undo need not match those used to apply.
      ASSERT_TRUE(RunInPieces(kind, false, forward, kPatterns[(p + 2) % kPatterns.size()]) == in)
          << "inverse pattern " << p;
    }
  }
}

TEST(CodeFilter, RealFilesRoundTripInPieces) {
  // The ARM64 libc comes from libc6-arm64-cross, which scripts/setup installs.
  for (const char* path : {"/usr/bin/ls", "/usr/aarch64-linux-gnu/lib/libc.so.6"}) {
    std::vector<uint8_t> file = test::ReadWholeFile(path);
    ASSERT_FALSE(file.empty()) << path;
    file.resize(std::min<size_t>(file.size(), 1 << 20));
    ExpectRoundTrip(file, path);
    for (const FilterKind kind : {FilterKind::kX86, FilterKind::kX64, FilterKind::kArm64}) {
      const std::vector<uint8_t> forward = Applied(kind, file);
      // A filter that did nothing would pass the round trip too, so this makes sure it changed the
      // file.
      EXPECT_FALSE(forward == file) << "kind " << static_cast<int>(kind) << " converted nothing in " << path;
      EXPECT_TRUE(RunInPieces(kind, false, forward, {4093, 17}) == file);
    }
  }
}

TEST(CodeFilter, Utf16TextFromARealFile) {
  const std::vector<uint8_t> text = test::ReadWholeFile("/usr/share/common-licenses/GPL-3");
  ASSERT_FALSE(text.empty()) << "base-files has no GPL-3 text here";
  // Each text byte becomes a 16-bit unit with a zero high byte. The count below reads one full
  // block, so the text needs at least 32767 bytes: 2 + 2 * 32767 = 65536.
  std::vector<uint8_t> utf16 = {0xFF, 0xFE};
  for (const uint8_t c : text) {
    utf16.push_back(c);
    utf16.push_back(0);
  }
  const std::vector<uint8_t> f = Applied(FilterKind::kUtf16, utf16);
  // The second half of every 64 KiB block holds the high bytes: all zero
  // except the byte-order mark's.
  EXPECT_EQ(std::count(f.begin() + 32768 + 1, f.begin() + 65536, 0), 32767);
  EXPECT_TRUE(Undone(FilterKind::kUtf16, f) == utf16);
  EXPECT_TRUE(RunInPieces(FilterKind::kUtf16, false, f, {65535, 3}) == utf16);
}

TEST(CodeFilter, OtherKindsPassThrough) {
  const std::vector<uint8_t> in = CodeLike(5000, 3);
  for (const uint8_t kind : {0, 3, 12, 13, 14, 15, 200, 255}) {
    std::vector<uint8_t> b = in;
    CodeFilterState state = MakeCodeFilterState(static_cast<FilterKind>(kind), true);
    EXPECT_EQ(RunCodeFilter(state, b.data(), b.size(), false), b.size());
    EXPECT_EQ(state.stream_offset, b.size());
    EXPECT_TRUE(b == in);
  }
}

TEST(X86Filter, CallInTheLastFiveBytesOnlyWithTheLastFlag) {
  const std::vector<uint8_t> b = {0x90, 0x90, 0x90, 0x90, 0x90, 0x90, 0x90, 0x90,
                                  0x90, 0x90, 0xE8, 0x00, 0x00, 0x00, 0x00};
  std::vector<uint8_t> open = b;
  CodeFilterState state = MakeCodeFilterState(FilterKind::kX86, true);
  // The call is complete in the buffer, yet the filter stops in front of it, 10 bytes in, and
  // leaves the last five to be presented again.
  EXPECT_EQ(RunCodeFilter(state, open.data(), open.size(), false), 10u);
  EXPECT_TRUE(open == b);
  const std::vector<uint8_t> done = Applied(FilterKind::kX86, b);
  EXPECT_EQ(std::vector<uint8_t>(done.begin() + 10, done.end()),
            (std::vector<uint8_t>{0xE8, 15, 0, 0, 0}));  // target 0 seen from position 15
}

TEST(X86Filter, FarCallIsSkippedWithTheBytesBehindIt) {
  // The top operand byte 0x12 makes the first call far. The second 0xE8 has 00 00 12 00 behind it
  // and would pass for near, so unchanged output proves that it was skipped.
  const std::vector<uint8_t> b = {0xE8, 0xE8, 0x00, 0x00, 0x12, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
  EXPECT_TRUE(Applied(FilterKind::kX86, b) == b);
  std::vector<uint8_t> near = b;
  near[4] = 0x00;  // now the first one converts and the second is still not examined
  EXPECT_EQ(Applied(FilterKind::kX86, near)[1], 0xE8 + 5);
  EXPECT_EQ(Applied(FilterKind::kX86, near)[5], 0x00);
}

TEST(X86Filter, SignExtensionFromBit24) {
  // A backward call near position 0 stays a small negative number.
  std::vector<uint8_t> b = {0xE8, 0xF0, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 0, 0};
  const std::vector<uint8_t> f = Applied(FilterKind::kX86, b);
  // The distance is -16 and the call ends at 5: -16 + 5 = -11, which is 0xFFFFFFF5.
  EXPECT_EQ(test::Bytes(std::string(f.begin() + 1, f.begin() + 5)),
            (std::vector<uint8_t>{0xF5, 0xFF, 0xFF, 0xFF}));
  // A forward sum that crosses bit 24 wraps into the negative half.
  std::vector<uint8_t> big(0x100000 + 16, 0);
  big[0x100000] = 0xE8;
  Put32(&big, 0x100001, 0x00FFFFFF);
  const std::vector<uint8_t> g = Applied(FilterKind::kX86, big);
  // The call ends at 0x100005, so the sum is 0x00FFFFFF + 0x100005 = 0x1100004. Bit 24 is set and
  // fills the top byte: 0xFF100004.
  EXPECT_EQ(g[0x100004], 0xFF);
  EXPECT_TRUE(Undone(FilterKind::kX86, g) == big);
}

TEST(X64Filter, RipOpcodeSet) {
  int count = 0;
  for (int op = 0; op < 256; ++op) count += code_filter::IsRipOpcode(static_cast<uint8_t>(op));
  // 33 is also the length of kTabled in the next test; a change to the opcode set has to reach
  // both.
  EXPECT_EQ(count, 33);
  EXPECT_TRUE(code_filter::IsRipOpcode(0x8D));
  EXPECT_FALSE(code_filter::IsRipOpcode(0x90));
}

TEST(X64Filter, RipRelativeOperandsOfTheTabledOpcodes) {
  const uint8_t kTabled[] = {0x01, 0x03, 0x09, 0x0B, 0x13, 0x1B, 0x21, 0x23, 0x29, 0x2B, 0x31,
                             0x33, 0x38, 0x39, 0x3A, 0x3B, 0x63, 0x80, 0x81, 0x83, 0x84, 0x85,
                             0x87, 0x88, 0x89, 0x8A, 0x8B, 0x8D, 0xC6, 0xC7, 0xF6, 0xF7, 0xFF};
  for (int op = 0; op < 256; ++op) {
    // These two take their operand right behind the opcode, here 05 F0 FF FF, so the ModRM layout
    // that the checks below count on does not apply to them.
    if (op == 0xE8 || op == 0xE9) continue;
    const std::vector<uint8_t> b = {static_cast<uint8_t>(op), 0x05, 0xF0, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 0, 0};
    const bool tabled = std::find(std::begin(kTabled), std::end(kTabled), op) != std::end(kTabled);
    const std::vector<uint8_t> f = Applied(FilterKind::kX64, b);
    EXPECT_EQ(f != b, tabled) << std::hex << op;
    if (tabled) {
      EXPECT_EQ(f[2], 0xF6) << std::hex << op;  // -16 + 6, the position after the displacement
    }
    EXPECT_TRUE(Applied(FilterKind::kX86, b) == b);                        // kX86 never converts these
  }
  // ModRM 0x04 announces a SIB byte, so what follows is not a RIP-relative displacement, though
  // the bytes are the same.
  const std::vector<uint8_t> sib = {0x8B, 0x04, 0xF0, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 0, 0};
  EXPECT_TRUE(Applied(FilterKind::kX64, sib) == sib);
  const std::vector<uint8_t> far = {0x8B, 0x05, 0xF0, 0xFF, 0xFF, 0x7F, 0, 0, 0, 0, 0, 0};
  EXPECT_TRUE(Applied(FilterKind::kX64, far) == far);
}

TEST(Arm64Filter, BlAndAdrpWindow) {
  // The instructions sit at 0x3000 and up so that their page number, 3, and their word numbers are
  // not zero and show in the result.
  std::vector<uint8_t> b(0x3010, 0);
  Put32(&b, 0x3000, 0x90100000);  // ADRP with a page distance of 0x20000: left alone
  // The distance is split: its two low bits start at bit 29, the rest at bit 5. Here these are 3
  // and 0x7FFF, so 0x7FFF * 4 + 3 = 0x1FFFF, one below the distance that is refused.
  Put32(&b, 0x3004, 0xF00FFFE0);  // ADRP with 0x1FFFF: converted
  Put32(&b, 0x3008, 0x94000001);  // BL +4
  const std::vector<uint8_t> f = Applied(FilterKind::kArm64, b);
  EXPECT_EQ(Word32(f, 0x3000), 0x90100000u);
  // 0x1FFFF + 3 pages = 0x20002, kept to 18 bits and sign-extended.
  EXPECT_EQ(Word32(f, 0x3004), 0x90000000u | (2u << 29) | (0x8000u << 5) | (7u << 21));
  // BL counts in 4-byte words, so the position goes in as 0x3008 / 4 = 0xC02 and the word becomes
  // 0x94000C03.
  EXPECT_EQ(Word32(f, 0x3008), 0x94000001u + 0x3008 / 4);
  EXPECT_TRUE(Undone(FilterKind::kArm64, f) == b);
}

TEST(ArmFilters, ThumbPairAndArmWord) {
  // The pair starts at 2, a multiple of 2 but not of 4, as Thumb code allows; a filter that moved
  // in steps of 4 would miss it.
  std::vector<uint8_t> thumb = {0x00, 0x00, 0x10, 0xF0, 0x00, 0xF8, 0x00, 0x00};
  const std::vector<uint8_t> t = Applied(FilterKind::kArmThumb, thumb);
  // The pair at 2 with offset 0x10000 * 2 ... seen from position 6.
  EXPECT_FALSE(t == thumb);
  EXPECT_TRUE(Undone(FilterKind::kArmThumb, t) == thumb);
  std::vector<uint8_t> arm = {0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0xEB};
  const std::vector<uint8_t> a = Applied(FilterKind::kArm, arm);
  EXPECT_EQ(a[4], 0x01 + (4 + 8) / 4);  // word offset plus the position of the word plus 8
  EXPECT_EQ(a[7], 0xEB);
  EXPECT_TRUE(Undone(FilterKind::kArm, a) == arm);
}

TEST(RiscVFilter, JalAndAuipcPairs) {
  std::vector<uint8_t> b(0x120, 0);
  Put32(&b, 0x100, 0x000000EF);  // jal ra, 0
  Put32(&b, 0x108, 0x00000097);  // auipc ra, 0
  Put32(&b, 0x10C, 0x000080E7);  // jalr ra, 0(ra)
  const std::vector<uint8_t> f = Applied(FilterKind::kRiscV, b);
  EXPECT_NE(Word32(f, 0x100), 0x000000EFu);
  // The first word is now an AUIPC for x2 with the low 20 bits of the JALR in its immediate field,
  // which frees the second word for the address.
  EXPECT_EQ(Word32(f, 0x108), 0x117u | (0x000080E7u << 12));
  EXPECT_EQ(Word32(f, 0x10C), 0x08010000u);  // the absolute address 0x108, big-endian
  EXPECT_TRUE(Undone(FilterKind::kRiscV, f) == b);
  // An AUIPC whose next instruction does not use its register is left alone.
  Put32(&b, 0x10C, 0x00000013);
  const std::vector<uint8_t> g = Applied(FilterKind::kRiscV, b);
  EXPECT_EQ(Word32(g, 0x108), 0x00000097u);
  EXPECT_TRUE(Undone(FilterKind::kRiscV, g) == b);
}

TEST(DataFilters, ShortStreamsAndKeptBytes) {
  const std::vector<uint8_t> small = test::RandomBytes(4095, 9);
  EXPECT_TRUE(Applied(FilterKind::kWav, small) == small);
  EXPECT_TRUE(Applied(FilterKind::kFloat, small) == small);
  const std::vector<uint8_t> header = test::RandomBytes(54, 4);
  EXPECT_TRUE(Applied(FilterKind::kBmp, header) == header);
  std::vector<uint8_t> odd = test::RandomBytes(101, 5);
  // 101 bytes are 50 pairs and a single byte, which keeps its place at the end.
  EXPECT_EQ(Applied(FilterKind::kUtf16, odd).back(), odd.back());
  EXPECT_EQ(Applied(FilterKind::kUtf16, odd)[50], odd[1]);  // the odd bytes follow the 50 even ones
}

TEST(DataFilters, Bitmap32KeepsEveryFourthPixelByte) {
  std::vector<uint8_t> bmp = test::RandomBytes(54 + 4 * 100, 6);
  bmp[0] = 'B';
  bmp[1] = 'M';
  // Bytes 28 and 29 hold the bits per pixel, low byte first. The header has to come through
  // unchanged so that the inverse finds the same depth.
  bmp[28] = 32;
  bmp[29] = 0;
  const std::vector<uint8_t> f = Applied(FilterKind::kBmp, bmp);
  for (size_t i = 0; i < 54; ++i) EXPECT_EQ(f[i], bmp[i]);
  for (size_t px = 54; px < bmp.size(); px += 4) EXPECT_EQ(f[px + 3], bmp[px + 3]);
  // Gray pixels of one value become zero differences after the first.
  std::vector<uint8_t> gray(54 + 3 * 10, 0x77);
  const std::vector<uint8_t> g = Applied(FilterKind::kBmp, gray);
  EXPECT_EQ(g[54 + 1], 0x77);
  for (size_t i = 54 + 3; i < gray.size(); ++i) EXPECT_EQ(g[i], 0) << i;
}

TEST(DataFilters, WavPredictsSmoothSignals) {
  std::vector<uint8_t> wav(8192);
  for (size_t k = 0; k < 2048; ++k) {
    // The slope is at most 1000 / 20 = 50 per sample, so neighbouring samples differ by far less
    // than one step of the high byte.
    const int16_t left = static_cast<int16_t>(1000 * std::sin(k / 20.0));
    const int16_t right = static_cast<int16_t>(left + 3);
    std::memcpy(&wav[4 * k], &left, 2);
    std::memcpy(&wav[4 * k + 2], &right, 2);
  }
  const std::vector<uint8_t> f = Applied(FilterKind::kWav, wav);
  // The high-byte plane of a smooth signal is almost all zero.
  const size_t zeros = std::count(f.begin() + 2048 + 8, f.begin() + 4096, 0);
  // The range leaves out the plane's first 8 bytes, where the prediction has little to go on; of
  // the other 2048 - 8 = 2040, at least 2001 must be zero.
  EXPECT_GT(zeros, 2000u);
  EXPECT_TRUE(Undone(FilterKind::kWav, f) == wav);
}

}  // namespace
}  // namespace kzel
