// Routing of single streams: the codec each tier gives each class, the
// choice by block limit, escalation, the store tests at their exact
// thresholds (scripted trial codec), the filter choice and the JPEG rule.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "compress_route_fixtures.hpp"

namespace kzel::test {
namespace {

constexpr uint64_t kMiB = 1ull << 20;
constexpr uint64_t kFail = ScriptedCodec::kFail;

// Text with an x86 relative call (E8 xx xx xx 00) every 100 bytes.
std::vector<uint8_t> X86Like(size_t n) {
  // The text underneath keeps most bytes ordinary, so the planted calls are what a call filter can
  // act on.
  std::vector<uint8_t> b = TextBytes(n, 5);
  // The bound keeps a whole five-byte call inside the buffer. For 32768 bytes the last call starts
  // at 32700, which makes 328 calls; below 5 bytes none is planted.
  for (size_t i = 0; i + 5 <= n; i += 100) {
    b[i] = 0xE8;
    // The displacement is little-endian, so this is its top byte. Zero there makes a forward call
    // of less than 16 MiB, while the three bytes between stay text.
    b[i + 4] = 0x00;
  }
  return b;
}

// Every byte value equally often.
std::vector<uint8_t> Uniform(size_t n) {
  std::vector<uint8_t> b(n);
  // The cast wraps every 256 bytes, so the counts are equal when n is a multiple of 256: 65536
  // bytes hold each value 256 times, while 65535 bytes hold 255 once less.
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(i);
  return b;
}

// Alternates two 32-bit words, a at even word positions and b at odd ones. The words are stored in
// host byte order, and a tail of one to three bytes stays zero.
std::vector<uint8_t> Words(size_t n, uint32_t a, uint32_t b) {
  std::vector<uint8_t> out(n);
  for (size_t i = 0; i + 4 <= n; i += 4) {
    const uint32_t w = (i / 4) % 2 ? b : a;
    std::memcpy(out.data() + i, &w, 4);
  }
  return out;
}

std::vector<uint8_t> Arm64Like(size_t n) { return Words(n, 0x94000001u, 0x90000020u); }  // BL, ADRP
std::vector<uint8_t> ArmLike(size_t n) { return Words(n, 0xEB000001u, 0xE1A00000u); }    // BL, MOV

// Both Put helpers copy in host byte order, which matches the WAV and BMP header fields on a
// little-endian machine. The caller must pass a buffer that reaches past the last byte written.
void Put16(std::vector<uint8_t>& b, size_t at, uint16_t v) { std::memcpy(b.data() + at, &v, 2); }
void Put32(std::vector<uint8_t>& b, size_t at, uint32_t v) { std::memcpy(b.data() + at, &v, 4); }

// Text with the header fields of a PCM WAV file laid over it. The last field ends at byte 36, so n
// must be at least 36.
std::vector<uint8_t> WavFile(size_t n) {
  std::vector<uint8_t> b = TextBytes(n, 6);
  // The literal has zero bytes inside, so its length is given as 16; a string copy would stop
  // after RIFF. The RIFF size in bytes 4 to 7 is left zero.
  std::memcpy(b.data(), "RIFF\0\0\0\0WAVEfmt ", 16);
  // Size of the fmt chunk, 16 bytes for plain PCM. The fields that follow are at fixed offsets
  // inside that chunk.
  Put32(b, 16, 16);
  Put16(b, 20, 1);  // PCM
  Put16(b, 22, 2);  // channels
  Put16(b, 34, 16); // bits
  return b;
}

// Text with the fields of an uncompressed 24-bit BMP laid over it. The last one ends at byte 34,
// so n must be at least 34.
std::vector<uint8_t> BmpFile(size_t n) {
  std::vector<uint8_t> b = TextBytes(n, 7);
  b[0] = 'B';
  b[1] = 'M';
  // 40 is the size of the BITMAPINFOHEADER, which fixes the offsets of the bit depth at 28 and the
  // compression at 30.
  Put32(b, 14, 40);
  Put16(b, 28, 24);
  // Zero means uncompressed. It has to be written because the buffer is filled with text, not
  // zeros.
  Put32(b, 30, 0);
  return b;
}

// Each text byte becomes a two-byte unit, so half of n goes in to get n bytes out.
std::vector<uint8_t> Utf16Text(size_t n) { return Utf16Of(TextBytes(n / 2, 8)); }

std::vector<uint8_t> FloatArray(size_t n) {
  const std::vector<uint8_t> r = RandomBytes(n, 9);
  std::vector<uint8_t> b(n);
  for (size_t i = 0; i + 4 <= n; i += 4) {
    uint32_t u;
    std::memcpy(&u, r.data() + i, 4);
    // The signed remainder keeps the values within ±1999.999: 5000123 gives 1000123 and then
    // 1000.123. Using the random bits as floats directly would also give infinities and NaNs.
    const float f = static_cast<float>(static_cast<int32_t>(u) % 2000000) / 1000.0f;
    std::memcpy(b.data() + i, &f, 4);
  }
  return b;
}

// ---- codec per tier and class ---------------------------------------------

struct TierCase {
  const char* tier;        ///< null: explicit codec "zstd-9"
  uint8_t content_class;
  uint8_t subkind;
  const char* codec;
};

// Streaming a null const char* is undefined, so rows without a tier need a name to print.
const char* Named(const char* tier) { return tier ? tier : "explicit"; }

// GoogleTest finds PrintTo by argument-dependent lookup, so it must stay in the namespace of
// TierCase. The int conversions make the uint8_t fields print as numbers instead of characters.
void PrintTo(const TierCase& c, std::ostream* os) {
  *os << Named(c.tier) << " class " << int{c.content_class} << "/" << int{c.subkind};
}

class TierTable : public ::testing::TestWithParam<TierCase> {};

TEST_P(TierTable, ChosenCodecIsTheTierRowsCodecForTheClass) {
  const TierCase& c = GetParam();
  Router r(c.tier);
  if (!c.tier) r.settings.codec = "zstd-9";
  // The bytes are text for every row, since class and subkind are passed to Route separately. At
  // 20000 bytes the stream is below the 64 KiB of the near-uniform test, and the class 3 rows
  // shrink enough in their store test to be kept.
  r.Add(TextBytes(20000, 1));
  const Routed routed = r.Route({c.content_class, c.subkind});
  EXPECT_FALSE(routed.stored);
  EXPECT_EQ(routed.codec, c.codec);
  EXPECT_EQ(routed.error, "");
}

// The expected names are written out instead of being read from the tier table, so a change to a
// tier's codec list must be made here too.
INSTANTIATE_TEST_SUITE_P(
    AllTiers, TierTable,
    ::testing::Values(
        TierCase{"fast", 0, 0, "bsc-e1"}, TierCase{"fast", 1, 0, "lzma-1"},
        TierCase{"fast", 2, 0, "bsc-e1"}, TierCase{"fast", 2, 1, "bsc-e1"},
        TierCase{"fast", 2, 2, "bsc-e1"}, TierCase{"fast", 3, 0, "bsc-e1"},
        TierCase{"fast", 4, 0, "bsc-e1"}, TierCase{"fast", 5, 0, "bsc-e1"},
        TierCase{"balanced", 0, 0, "bsc-e2"}, TierCase{"balanced", 1, 0, "zelcm-bal"},
        TierCase{"balanced", 2, 0, "zelcm-bal"}, TierCase{"balanced", 2, 1, "zelcm-bal"},
        TierCase{"balanced", 2, 2, "bsc-e2"}, TierCase{"balanced", 3, 0, "bsc-e2"},
        TierCase{"balanced", 4, 0, "zelcm-bal"}, TierCase{"balanced", 5, 0, "zelcm-bal"},
        TierCase{"max", 0, 0, "zelcm-max"}, TierCase{"max", 1, 0, "zelcm-max"},
        TierCase{"max", 2, 0, "zelcm-max"}, TierCase{"max", 2, 1, "zelcm-max"},
        TierCase{"max", 2, 2, "zelcm-max"}, TierCase{"max", 3, 0, "zelcm-bal"},
        TierCase{"max", 4, 0, "zelcm-max"}, TierCase{"max", 5, 0, "zelcm-max"},
        TierCase{"supermax", 0, 0, "zelcm-super"}, TierCase{"supermax", 1, 0, "zelcm-super"},
        TierCase{"supermax", 2, 0, "zelcm-super"}, TierCase{"supermax", 2, 1, "zelcm-super"},
        TierCase{"supermax", 2, 2, "zelcm-super"}, TierCase{"supermax", 3, 0, "zelcm-bal"},
        TierCase{"supermax", 4, 0, "zelcm-super"}, TierCase{"supermax", 5, 0, "zelcm-super"},
        TierCase{nullptr, 0, 0, "zstd-9"}, TierCase{nullptr, 1, 0, "zstd-9"},
        TierCase{nullptr, 2, 1, "zstd-9"}, TierCase{nullptr, 3, 0, "zstd-9"},
        TierCase{nullptr, 4, 0, "zstd-9"}, TierCase{nullptr, 5, 0, "zstd-9"}));

// The limit itself belongs to the second codec: one byte less than 48 MiB still takes zelcm-bal,
// and 48 MiB takes bsc-e2.
TEST(RouteCodecs, BalancedWavUpToFortyEightMiBTakesTheFirstMediaCodec) {
  for (const auto& [size, codec] : {std::pair<uint64_t, const char*>{48 * kMiB - 1, "zelcm-bal"},
                                    {48 * kMiB, "bsc-e2"}}) {
    Router r("balanced");
    r.AddSized(size);
    const Routed routed = r.Route({2, 1});
    EXPECT_EQ(routed.codec, codec) << size;
    // Below the limit both codecs of the list are made; from the limit on the first is left out
    // and one remains.
    EXPECT_EQ(routed.owned.size(), size < 48 * kMiB ? 2u : 1u);
  }
}

TEST(RouteCodecs, MediaSecondFromZeroNeverDropsTheFirstName) {
  // A copy, so the change does not reach the shared tier table. The router is given a pointer to
  // it, so row is declared first and outlives the router.
  Tier row = *FindTier("balanced");
  // Zero means no limit, not a limit at byte 0: the 64 MiB stream is past the 48 MiB of the
  // unchanged row and still gets the first name.
  row.media_second_from = 0;
  Router r;
  r.settings.tier = &row;
  r.AddSized(64 * kMiB);
  EXPECT_EQ(r.Route({2, 0}).codec, "zelcm-bal");
}

TEST(RouteCodecs, StreamAboveEveryBlockLimitTakesTheLastCodec) {
  Tier row = *FindTier("balanced");
  Router r;
  r.settings.tier = &row;
  r.AddSized(300 * kMiB);
  EXPECT_EQ(r.Route({0, 0}).codec, "bsc-e2");  // above its 256 MiB, and the only one
  // The router points at row, so the next Route call sees this edit. Neither codec holds 300 MiB,
  // so the last one is taken.
  row.class_codecs[0] = {"bsc-e1", "bsc-e2"};
  EXPECT_EQ(r.Route({0, 0}).codec, "bsc-e2");
  // With a codec in the middle that does hold the stream, the choice stops there. This tells the
  // search in list order apart from simply taking the last name.
  row.class_codecs[0] = {"bsc-e1", "zelcm-max", "bsc-e2"};
  EXPECT_EQ(r.Route({0, 0}).codec, "zelcm-max");  // the first whose limit holds it
  EXPECT_LE(r.reader.ReadCount(), 100u) << "the sample is read in a few pieces";
}

// ---- escalation -------------------------------------------------------------

TEST(RouteEscalation, SizeClassesDoubleFromQuarterMiB) {
  // Class k covers sizes up to and including 256 KiB << k, and 9 takes everything above 64 MiB. So
  // 1 MiB is class 2 and one byte more is class 3. The last size, 2^62 - 1, checks that the
  // doubling stops at the top class.
  const std::pair<uint64_t, int> cases[] = {
      {1, 0},          {256 << 10, 0},     {(256 << 10) + 1, 1}, {512 << 10, 1},
      {kMiB, 2},       {kMiB + 1, 3},      {4 * kMiB, 4},        {8 * kMiB, 5},
      {16 * kMiB, 6},  {32 * kMiB, 7},     {64 * kMiB, 8},       {64 * kMiB + 1, 9},
      {~0ull >> 2, 9}};
  for (const auto& [size, size_class] : cases) EXPECT_EQ(EscalationSizeClass(size), size_class) << size;
}

struct EscalationCase {
  const char* tier;
  uint8_t content_class;
  uint8_t level;       ///< asked for
  // Memory allowed for coding, in bytes; it decides which order fits.
  uint64_t budget;
  const char* codec;   ///< chosen
  uint8_t level_after;
};

void PrintTo(const EscalationCase& c, std::ostream* os) {
  *os << c.tier << " class " << int{c.content_class} << " level " << int{c.level} << " budget " << c.budget;
}

class Escalation : public ::testing::TestWithParam<EscalationCase> {};

TEST_P(Escalation, TakesTheTierCodecOrTheHighestOrderThatFits) {
  const EscalationCase& c = GetParam();
  Router r(c.tier);
  r.budget = c.budget;
  r.Add(TextBytes(kMiB + 1, 3));
  // The third value marks the stream as escalated and the fourth is the level asked for.
  const Routed routed = r.Route({c.content_class, 0, 1, c.level});
  EXPECT_EQ(routed.codec, c.codec);
  // Traced for max at level 9 with 600 MiB: orders 9 and 8 need too much, order 7 fits, so the
  // codec is zelcm-max7 and the level 7. With 400 MiB no order fits, so the plain zelcm-max is
  // used and the level stays 9. Rows that move to an lzma or zstd codec end at the size class, 3.
  EXPECT_EQ(routed.level, c.level_after);
}

// 1 MiB + 1 byte: size class 3.  zelcm-max needs ~492 MiB at order 7,
// ~940 MiB at 8, ~1.8 GiB at 9; zelcm-super ~1.9 GiB at 9.
INSTANTIATE_TEST_SUITE_P(
    Cases, Escalation,
    ::testing::Values(EscalationCase{"fast", 1, 7, 4ull << 30, "lzma-1", 3},
                      EscalationCase{"fast", 4, 7, 4ull << 30, "zstd-9", 3},
                      EscalationCase{"fast", 2, 7, 4ull << 30, "zstd-9", 3},
                      EscalationCase{"balanced", 1, 8, 4ull << 30, "lzma-1", 3},
                      EscalationCase{"max", 4, 9, 4ull << 30, "lzma-6", 3},
                      EscalationCase{"balanced", 0, 8, 4ull << 30, "bsc-e2", 8},  // no orders
                      EscalationCase{"max", 0, 9, 600 * kMiB, "zelcm-max7", 7},
                      EscalationCase{"max", 5, 9, 1000 * kMiB, "zelcm-max8", 8},
                      EscalationCase{"max", 0, 9, 4ull << 30, "zelcm-max9", 9},
                      EscalationCase{"max", 0, 9, 400 * kMiB, "zelcm-max", 9},
                      EscalationCase{"max", 0, 6, 4ull << 30, "zelcm-max", 6},
                      EscalationCase{"supermax", 0, 9, 1ull << 30, "zelcm-super", 9},
                      EscalationCase{"supermax", 4, 9, 2ull << 30, "zelcm-super9", 9},
                      EscalationCase{"supermax", 0, 8, 4ull << 30, "zelcm-super", 8}));

TEST(RouteEscalation, FastExecutableTakesItsListCodecAgain) {
  Router r("fast");
  r.Add(TextBytes(1000, 3));
  const Routed routed = r.Route({1, 0, 1, 7});
  // The tier's list and the escalation both name lzma-1, and the codec is made twice rather than
  // shared.
  EXPECT_EQ(routed.owned, (std::vector<std::string>{"lzma-1", "lzma-1"}));
  // 1000 bytes is size class 0, so the level falls from 7 to 0.
  EXPECT_EQ(routed.level, 0);
}

// ---- store tests ----------------------------------------------------------

struct StoreCase {
  const char* tier;
  uint8_t content_class;
  // A generator instead of the bytes, so the buffers exist while a case runs and not from the time
  // the table is registered.
  std::vector<uint8_t> (*bytes)(size_t);
  size_t size;
  uint64_t packed;  ///< the scripted trial size
  bool stored;
  size_t trials;    ///< trial encodes expected
};

void PrintTo(const StoreCase& c, std::ostream* os) {
  *os << c.tier << " class " << int{c.content_class} << " size " << c.size << " packed " << c.packed;
}

// Gives TextBytes the one-argument signature that the function pointers in the case tables need.
std::vector<uint8_t> Text(size_t n) { return TextBytes(n, 2); }

class StoreTest : public ::testing::TestWithParam<StoreCase> {};

TEST_P(StoreTest, StoresExactlyAtTheThreshold) {
  const StoreCase& c = GetParam();
  ScriptedCodec trial({c.packed});
  Router r(c.tier);
  r.trial = &trial;
  r.Add(c.bytes(c.size));
  const Routed routed = r.Route({c.content_class, 0});
  EXPECT_EQ(routed.stored, c.stored) << routed.codec;
  // The count tells two kinds of kept stream apart: one whose trial saved enough, and one that was
  // never tried.
  EXPECT_EQ(trial.inputs.size(), c.trials);
}

// Worked for balanced, where the percentage is 98: 980 x 100 = 98000 is not above 1000 x 98, so
// the stream is kept, and 981 gives 98100 and is stored. Fast uses 95, which puts its edge between
// 950 and 951.
INSTANTIATE_TEST_SUITE_P(
    Thresholds, StoreTest,
    ::testing::Values(
        // Compressed streams: packed x 100 <= size x store_percent keeps.
        StoreCase{"balanced", 3, Text, 1000, 980, false, 1},
        StoreCase{"balanced", 3, Text, 1000, 981, true, 1},
        StoreCase{"supermax", 3, Text, 1000, 980, false, 1},
        StoreCase{"fast", 3, Text, 1000, 950, false, 1},
        StoreCase{"fast", 3, Text, 1000, 951, true, 1},
        StoreCase{"max", 3, Text, 10, 1, false, 1},      // any size is tried
        StoreCase{"max", 3, Text, 1000, kFail, true, 1},
        // Near-uniform samples of 64 KiB: stored unless 0.5 % is saved
        // (65536 x 0.995 = 65208.3).
        StoreCase{"balanced", 1, Uniform, 65536, 65208, false, 1},
        StoreCase{"balanced", 1, Uniform, 65536, 65209, true, 1},
        StoreCase{"fast", 4, Uniform, 65536, 65209, true, 1},
        StoreCase{"max", 2, Uniform, 65536, kFail, true, 1},
        StoreCase{"balanced", 1, Uniform, 65535, kFail, false, 0},  // under 64 KiB
        StoreCase{"balanced", 4, Text, 65536, kFail, false, 0},     // not uniform
        StoreCase{"balanced", 0, Uniform, 65536, kFail, false, 0},  // text: never
        StoreCase{"balanced", 5, Uniform, 65536, kFail, false, 0}));

TEST(RouteStore, SkipTestsAndExplicitCodecsRunNoStoreTest) {
  // A failed trial stores the stream, as the Thresholds rows show, so a stream that is not stored
  // here was not tested. The three routes share this codec, and the count at the end covers them
  // together.
  ScriptedCodec trial({kFail});
  Router grouped("balanced");
  grouped.trial = &trial;
  grouped.Add(RandomBytes(70000, 1));
  EXPECT_FALSE(grouped.Route({3, 0, 0, 0, 1}).stored);
  EXPECT_FALSE(grouped.Route({4, 0, 0, 0, 1}).stored);
  Router named;
  named.settings.codec = "zstd-3";
  named.trial = &trial;
  named.Add(RandomBytes(70000, 1));
  EXPECT_FALSE(named.Route({3, 0}).stored);
  EXPECT_EQ(trial.inputs.size(), 0u);
}

// A compressed stream among the longest is coded ahead beside its store
// test, and the task is abandoned when the test stores the stream.
TEST(RouteStore, LongCompressedStreamIsCodedAheadBesideItsTest) {
  // The two sizes on either side of the fast tier's 95 percent edge for 1000 bytes: the first
  // keeps the stream, the second stores it.
  for (const uint64_t packed : {950, 951}) {
    SCOPED_TRACE(packed);
    ScriptedCodec trial({packed});
    Router r("fast");
    r.trial = &trial;
    r.Add(Text(1000));
    r.prepare = [](CompressRun& run) {
      run.threads = 8;
      // One estimate per stream, and the run has a single stream.
      run.early = PlanEarlyLaunches(run, {1.0});
    };
    r.inspect = [&](CompressRun& run) {
      // ASSERT leaves the lambda, not the test, so the check on the Route result below still runs.
      // It guards the access to the first task.
      ASSERT_EQ(run.tasks.size(), 1u);
      const SpeculativeTask& task = *run.tasks[0];
      EXPECT_EQ(task.codec->Name(), "bsc-e1");
      EXPECT_EQ(task.abandon.load(), packed == 951);
      if (packed == 950) {
        // Compares pointers, not names: a kept stream must end up with the very codec object its
        // task is coding with.
        EXPECT_EQ(task.codec, run.codecs[0]);
      }
    };
    EXPECT_EQ(r.Route({3, 0}).stored, packed == 951);
  }
}

TEST(RouteStore, RealTrialCodecStoresRandomAndKeepsText) {
  Router random("balanced");
  // 100000 bytes is above 64 KiB, so the class 4 route below goes through the near-uniform test
  // while class 3 is tested at any size.
  random.Add(RandomBytes(100000, 3));
  EXPECT_TRUE(random.Route({3, 0}).stored);
  EXPECT_TRUE(random.Route({4, 0}).stored);
  Router text("balanced");
  text.Add(TextBytes(100000, 3));
  EXPECT_FALSE(text.Route({3, 0}).stored);
}

TEST(RouteStore, JpegStreamGetsFilterThirteenAndIsStored) {
  // 980 of 5000 bytes would pass the store test easily, so being stored shows that the JPEG rule
  // decided, not a trial.
  ScriptedCodec trial({980});
  Router r("balanced");
  r.trial = &trial;
  r.Add(TextBytes(5000, 4));
  Routed routed = r.Route({3, 1});
  EXPECT_TRUE(routed.stored);
  EXPECT_EQ(routed.filter, 13);
  EXPECT_EQ(trial.inputs.size(), 0u);
  r.settings.x64_unwind = 0;  // a forced filter turns the rule off: tested and kept
  routed = r.Route({3, 1});
  EXPECT_FALSE(routed.stored);
  EXPECT_EQ(routed.filter, 0);
  EXPECT_EQ(trial.inputs.size(), 1u);
  Router named;
  named.settings.codec = "zstd-3";
  // With an explicit codec the rule still sets the filter, but the stream is coded instead of
  // stored.
  named.Add(TextBytes(5000, 4));
  routed = named.Route({3, 1});
  EXPECT_EQ(routed.codec, "zstd-3");
  EXPECT_EQ(routed.filter, 13);
}

// ---- filters ----------------------------------------------------------------

struct X86Case {
  // Scripted trial sizes in the order the trials run: unfiltered, x86 filter, x64 filter.
  uint64_t s0, s1, s2;
  uint8_t filter;
};

void PrintTo(const X86Case& c, std::ostream* os) { *os << c.s0 << " " << c.s1 << " " << c.s2; }

class X86Trials : public ::testing::TestWithParam<X86Case> {};

TEST_P(X86Trials, FilterMustSaveHalfAPercent) {
  const X86Case& c = GetParam();
  ScriptedCodec trial({c.s0, c.s1, c.s2});
  Router r("balanced");
  r.trial = &trial;
  r.Add(X86Like(32768));  // under 64 KiB: no entropy trial
  EXPECT_EQ(r.Route({1, 0}).filter, c.filter);
  // All three trials run whichever wins. ASSERT is needed because the next lines index the inputs.
  ASSERT_EQ(trial.inputs.size(), 3u);
  EXPECT_NE(trial.inputs[0], trial.inputs[1]) << "the x86 trial codes filtered bytes";
  EXPECT_NE(trial.inputs[0], trial.inputs[2]) << "the x64 trial codes filtered bytes";
  EXPECT_EQ(trial.inputs[0], r.contents[0]);
}

// A filter wins when its size is at most 99.5 percent of the unfiltered one: 995 of 1000 passes
// and 996 does not. The smaller filtered size is taken and a tie goes to x86. When the unfiltered
// trial fails, the limit is 32768 x 0.995 = 32604.16, which 900 passes; a filtered trial that
// fails just drops out.
INSTANTIATE_TEST_SUITE_P(Savings, X86Trials,
                         ::testing::Values(X86Case{1000, 995, 1000, 1},  // exactly 0.5 %
                                           X86Case{1000, 996, 1000, 0},
                                           X86Case{1000, 995, 995, 1},   // x64 not smaller
                                           X86Case{1000, 995, 994, 2},
                                           X86Case{1000, 999, 995, 2},
                                           X86Case{1000, 1000, 996, 0},
                                           X86Case{kFail, 900, 900, 1},   // s0 counts as 32768
                                           X86Case{1000, kFail, 990, 2}));

struct FilterCase {
  const char* tier;        ///< null: explicit codec
  const char* codec;       ///< the explicit codec
  uint8_t content_class;
  uint8_t subkind;
  std::vector<uint8_t> (*bytes)(size_t);
  size_t size;
  uint8_t filter;
};

void PrintTo(const FilterCase& c, std::ostream* os) {
  *os << Named(c.tier) << (c.codec ? c.codec : "") << " class " << int{c.content_class} << "/"
      << int{c.subkind} << " size " << c.size;
}

class FilterChoice : public ::testing::TestWithParam<FilterCase> {};

TEST_P(FilterChoice, FromSubkindOrContent) {
  const FilterCase& c = GetParam();
  Router r(c.tier);
  if (!c.tier) r.settings.codec = c.codec;
  // No trial is scripted, so the class 3 row goes through a real store test. WavFile is text
  // behind its header and shrinks enough to be kept.
  r.Add(c.bytes(c.size));
  const Routed routed = r.Route({c.content_class, c.subkind});
  ASSERT_FALSE(routed.stored);
  EXPECT_EQ(routed.filter, c.filter);
}

// The UTF-16 rows follow the chosen codec, not the tier's name: balanced gives class 4 zelcm-bal
// and filter 10, but class 0 bsc-e2 and no filter. Filter 9 for floats is likewise left out under
// zstd and lzma. Subkinds are not filter numbers: 7 maps to 11, and 3 and 8 to none. Media go by
// their header, so plain text with subkind 1 gets no filter.
INSTANTIATE_TEST_SUITE_P(
    Cases, FilterChoice,
    ::testing::Values(
        // Machines of executables and binaries.
        FilterCase{"balanced", nullptr, 1, 1, Text, 1000, 1},
        FilterCase{"balanced", nullptr, 1, 2, Text, 1000, 2},
        FilterCase{"balanced", nullptr, 4, 4, Text, 1000, 4},
        FilterCase{"balanced", nullptr, 1, 5, Text, 1000, 5},
        FilterCase{"balanced", nullptr, 4, 6, Text, 1000, 6},
        FilterCase{"balanced", nullptr, 1, 7, Text, 1000, 11},
        FilterCase{"balanced", nullptr, 1, 8, Text, 1000, 0},
        FilterCase{"balanced", nullptr, 1, 3, Text, 1000, 0},
        // Content of unknown machine.
        FilterCase{"balanced", nullptr, 4, 0, Arm64Like, 32768, 4},
        FilterCase{"balanced", nullptr, 1, 0, ArmLike, 32768, 6},
        FilterCase{"balanced", nullptr, 4, 0, FloatArray, 32768, 9},
        FilterCase{"fast", nullptr, 4, 0, FloatArray, 32768, 9},
        FilterCase{nullptr, "zstd-9", 4, 0, FloatArray, 32768, 0},
        FilterCase{nullptr, "lzma-6", 4, 0, FloatArray, 32768, 0},
        FilterCase{"balanced", nullptr, 4, 0, Utf16Text, 32768, 10},
        FilterCase{"fast", nullptr, 4, 0, Utf16Text, 32768, 0},
        FilterCase{"balanced", nullptr, 4, 0, Text, 32768, 0},
        // Media.
        FilterCase{"balanced", nullptr, 2, 0, WavFile, 5000, 7},
        FilterCase{"fast", nullptr, 2, 1, BmpFile, 5000, 8},
        FilterCase{"max", nullptr, 2, 1, Text, 5000, 0},
        FilterCase{nullptr, "zstd-9", 2, 0, WavFile, 5000, 7},
        // Text and code: worksheets, UTF-16 only under zelcm.
        FilterCase{"balanced", nullptr, 0, 1, Text, 1000, 12},
        FilterCase{"max", nullptr, 0, 0, Utf16Text, 32768, 10},
        FilterCase{"balanced", nullptr, 5, 0, Utf16Text, 32768, 10},
        FilterCase{"balanced", nullptr, 0, 0, Utf16Text, 32768, 0},
        FilterCase{"max", nullptr, 0, 0, Utf16Text, 62, 0},  // first member under 64 bytes
        FilterCase{nullptr, "zelcm-max", 5, 0, Utf16Text, 32768, 10},
        // Compressed streams keep the filter they came with.
        FilterCase{"max", nullptr, 3, 0, WavFile, 5000, 0}));

TEST(RouteFilters, NetAssembliesNeedTheRoundTripUnlessZelbinCodesThem) {
  Router r("balanced");
  r.Add(TextBytes(1000, 1));
  // Subkind 3 gets no filter in the table above; this flag is what marks the stream.
  EXPECT_EQ(r.Route({1, 3}).assemblies, 1);
  Router named;
  named.settings.codec = "zelbin-b";
  named.Add(TextBytes(1000, 1));
  EXPECT_EQ(named.Route({1, 3}).assemblies, 0);
}

TEST(RouteFilters, ForcedFilterAppliesToAllButCompressedStreams) {
  Router r("max");
  // This setting holds the number of the forced filter. Zero also counts as forced, as the JPEG
  // test shows, and means no filter.
  r.settings.x64_unwind = 9;
  r.Add(WavFile(5000));
  // Subkind 1 would otherwise lead to other filters, such as 1 for class 1 and 12 for class 0, so
  // 9 shows that the forced value wins.
  for (const uint8_t c : {0, 1, 2, 4, 5}) EXPECT_EQ(r.Route({c, 1}).filter, 9) << int{c};
  EXPECT_EQ(r.Route({3, 0}).filter, 0);
  r.settings.x64_unwind = 200;  // no such filter: chosen as usual
  EXPECT_EQ(r.Route({2, 0}).filter, 7);
}

TEST(RouteFilters, Utf16TestReadsTheFirstMemberBeforeTheSample) {
  Router r("max");
  r.Add(TextBytes(1000, 1));
  // The second member would pass the UTF-16 test, so filter 0 shows that the first one settles it.
  r.Add(Utf16Text(4000));
  EXPECT_EQ(r.Route({0, 0}).filter, 0);
  const uint64_t reads = r.reader.ReadCount();
  EXPECT_LE(reads, 3u) << "first member only, then the structure head";
}

// ---- MC2 candidates -----------------------------------------------------------

TEST(RouteCandidates, MediaAndBinaryNeedOneMemberOfAQuarterMiB) {
  Router r("balanced");
  const uint32_t big = r.Add(TextBytes(256 << 10, 1));
  // One byte short of 256 KiB; the member above is at the limit, which counts as large enough.
  const uint32_t small = r.Add(TextBytes((256 << 10) - 1, 2));
  EXPECT_EQ(r.Route({4, 0}, {big}).probe, 1);
  EXPECT_EQ(r.Route({2, 0}, {big}).probe, 1);
  EXPECT_EQ(r.Route({4, 0}, {small}).probe, 0);
  // The pair is larger than a quarter MiB in total and has one large member, but a stream of two
  // members is not a candidate.
  EXPECT_EQ(r.Route({4, 0}, {big, small}).probe, 0);
  EXPECT_EQ(r.Route({4, 0, 1, 6}, {big}).probe, 0);        // escalated
  EXPECT_EQ(r.Route({4, 0, 0, 0, 1}, {big}).probe, 0);     // grouped
  EXPECT_EQ(r.Route({1, 0}, {big}).probe, 0);              // executables never
  Router named;
  named.settings.codec = "bsc-e2";
  named.Add(TextBytes(256 << 10, 1));
  EXPECT_EQ(named.Route({4, 0}).probe, 0);  // no MC2 with an explicit codec
  Router lz("fast");
  lz.Add(TextBytes(256 << 10, 1));
  EXPECT_EQ(lz.Route({4, 0}).probe, 1);     // bsc-e1
}

TEST(RouteCandidates, NoProbingWithoutTheMathcodecSwitch) {
  Tier row = *FindTier("balanced");
  Router r;
  r.settings.tier = &row;
  r.Add(TextBytes(256 << 10, 1));
  // The zeros below prove something only if the same stream is a candidate with the switches
  // untouched.
  ASSERT_EQ(r.Route({4, 0}).probe, 1);
  r.settings.knobs.no_mathcodec = true;
  EXPECT_EQ(r.Route({4, 0}).probe, 0);
  // Switched back, so that the last zero comes from the tier row alone.
  r.settings.knobs.no_mathcodec = false;
  row.mc2_probe = 0;
  EXPECT_EQ(r.Route({4, 0}).probe, 0);
}

std::vector<uint8_t> CsvLines(int n) {
  std::string s;
  // Lines have three fields each but grow by one x per line, such as "row0,b,c" and "row37,b,cx",
  // so they share a field count and not a length.
  for (int i = 0; i < n; ++i) s += "row" + std::to_string(i * 37) + ",b,c" + std::string(i, 'x') + "\n";
  return Bytes(s);
}

TEST(RouteCandidates, EightCsvLinesAreACandidateAndSevenAreNot) {
  Router eight("balanced");
  eight.Add(CsvLines(8));
  EXPECT_EQ(eight.Route({0, 0}).probe, 1);
  Router seven("balanced");
  seven.Add(CsvLines(7));
  EXPECT_EQ(seven.Route({0, 0}).probe, 0);
  Router code("balanced");
  code.Add(CsvLines(8));
  EXPECT_EQ(code.Route({5, 0}).probe, 0);  // code: opening tokens only
}

// ---- reads, errors, cancel ----------------------------------------------------

TEST(RouteErrors, FailedSampleReadNamesTheFile) {
  Router r("balanced");
  r.Add(TextBytes(1000, 1), "ok.bin");
  r.Add(TextBytes(1000, 2), "bad.bin");
  // Files are named by index here, so 1 is bad.bin. The stream holds both files, and the error
  // must name the one that failed, not the first.
  r.reader.unreadable = {1};
  const Routed routed = r.Route({4, 0});
  EXPECT_EQ(routed.error, "cannot read bad.bin");
  EXPECT_EQ(routed.codec, "zelcm-bal");  // decided before the read stays
  EXPECT_EQ(r.Route({0, 0}).error, "cannot read bad.bin");  // the structure head
}

TEST(RouteErrors, StreamsWhoseFilterFollowsFromTheirSubkindReadNothing) {
  Router r("balanced");
  r.Add(TextBytes(1000, 1));
  r.reader.unreadable = {0};
  // Grouped streams skip the store test and MC2 probing, and subkind 2 fixes the filter, so
  // nothing is left that needs the bytes.
  const Routed routed = r.Route({1, 2, 0, 0, 1});  // grouped x64 executables
  EXPECT_EQ(routed.error, "");
  EXPECT_EQ(routed.filter, 2);
  EXPECT_EQ(r.reader.ReadCount(), 0u);
}

TEST(RouteErrors, OneUnreadableStreamLeavesTheOthersRouted) {
  Router r("balanced");
  // Sizes start at 256 KiB, so each stream is large enough to be an MC2 candidate, and a probe of
  // 0 further down can only come from the failed read.
  for (int i = 0; i < 6; ++i) r.Add(TextBytes((256 << 10) + i, i), "s" + std::to_string(i));
  r.reader.unreadable = {2};
  // A copy, so the thread count does not change the router's own settings. Like the sink and the
  // error string it is declared before the run and so destroyed after it.
  Settings settings = r.settings;
  settings.threads = 4;
  MemoryArchive sink;
  std::string error;
  CompressRun run(r.entries, r.reader, settings, sink, &error);
  run.threads = 4;
  run.stored = MakeCodec("store");
  for (uint32_t i = 0; i < 6; ++i) {
    StreamRecord s;
    s.content_class = 4;
    s.members = {i};
    s.size = r.entries[i].size;
    run.streams.push_back(s);
  }
  // A failed read does not fail the routing as a whole: the call returns true and the error is
  // kept in that stream's route.
  ASSERT_TRUE(RouteStreams(run));
  for (size_t i = 0; i < 6; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(run.routes[i].error, i == 2 ? "cannot read s2" : "");
    // The unreadable stream gets its codec as well, since the codec is chosen before the read.
    ASSERT_NE(run.codecs[i], nullptr);
    EXPECT_EQ(run.codecs[i]->Name(), "zelcm-bal");
    EXPECT_EQ(run.routes[i].probe, i == 2 ? 0 : 1);
  }
}

TEST(RouteOrder, LongestExpectedCodingFirstEqualOnesInStreamOrder) {
  struct OrderCase {
    std::vector<double> estimates;
    std::vector<uint64_t> order;
  };
  // In the first case 7.5 leads, streams 0 and 2 tie at 3.0 and keep their order, then come 0.5
  // and 0.0. In the third, 1e-9 counts as zero and goes behind 1e-6. No estimates give an empty
  // order.
  const OrderCase cases[] = {
      {{3.0, 0.0, 3.0, 7.5, 0.5}, {3, 0, 2, 4, 1}},
      {{0.0, 0.0}, {0, 1}},
      {{1e-9, 2e-6, 1e-6}, {1, 2, 0}},  // whole microseconds: below one is zero
      {{}, {}},
  };
  for (const OrderCase& c : cases) EXPECT_EQ(RoutingOrder(c.estimates), c.order);
}

TEST(RouteErrors, CancelledBeforeRoutingReturnsFalse) {
  Router r("balanced");
  r.Add(TextBytes(1000, 1));
  // Set before any routing starts, so both entry points must notice it by themselves.
  std::atomic<bool> cancel{true};
  r.settings.cancel = &cancel;
  MemoryArchive sink;
  std::string error;
  CompressRun run(r.entries, r.reader, r.settings, sink, &error);
  run.stored = MakeCodec("store");
  StreamRecord s;
  s.members = {0};
  s.size = 1000;
  run.streams.push_back(s);
  // RouteStream is called directly for one stream, so the routing state is prepared first; the
  // test above calls RouteStreams without this step.
  PrepareRouting(run);
  EXPECT_FALSE(RouteStream(run, 0));
  EXPECT_FALSE(RouteStreams(run));
  // A cancel is reported through the run's error string, unlike a failed read, which stays in the
  // route of its stream.
  EXPECT_EQ(error, "cancelled");
}

}  // namespace
}  // namespace kzel::test
