// The gear hash, content sketches, shared-anchor counts and the reuse
// profile with its cut windows, messages and debug line.
#include <gtest/gtest.h>

#include "compress_fixtures.hpp"
#include "compress_run_fixtures.hpp"
#include "engine/compress/compress_reuse.hpp"
#include "engine/compress/compress_sketches.hpp"

namespace kzel::test {
namespace {

constexpr uint64_t kMiB = 1ull << 20;

// The sketch computed the plain way: every hash value below 2^56, sorted,
// without repeats.
std::vector<uint64_t> PlainSketch(const std::vector<uint8_t>& bytes) {
  // The sketch is built from the definition in one pass with no pieces or threads, so it can serve
  // as the reference for SketchFile and ProfileReuse.
  std::vector<uint64_t> out;
  uint64_t h = 0;
  for (const uint8_t b : bytes) {
    // Doubling shifts older bytes up by one bit a step, and the unsigned sum wraps at 64 bits.
    // After 64 more bytes a byte has left the hash, so the value depends on the last 64 bytes
    // alone.
    h = 2 * h + GearTable()[b];
    if (h >> 56 == 0) out.push_back(h);
  }
  // std::unique drops equal neighbours only, so the sort has to come first.
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

TEST(Gear, TableIsSplitMix64FromSeedZero) {
  // PlainSketch reads the same table as the engine, so the sketch tests would not notice a changed
  // entry. These fixed values do.
  EXPECT_EQ(GearTable()[0], 0xE220A8397B1DCDAFull);
  EXPECT_EQ(GearTable()[1], 0x6E789E6AA1B965F4ull);
}

TEST(SketchFile, AnchorsCarryAcrossPiecesAndEmptyFilesHaveNone) {
  std::vector<std::vector<uint8_t>> contents = {RandomBytes(3 * kMiB + 5, 3), {}, TextBytes(40, 1)};
  // The changed bytes sit at MiB borders: the last byte of the first MiB and the first byte of the
  // third.
  contents[0][kMiB - 1] = contents[0][2 * kMiB] = 0;
  FakeReader reader;
  for (uint64_t i = 0; i < contents.size(); ++i) reader.files[i] = contents[i];
  std::vector<uint64_t> sketch;
  ASSERT_TRUE(SketchFile(reader, 0, contents[0].size(), nullptr, &sketch));
  EXPECT_EQ(sketch, PlainSketch(contents[0]));
  // About one hash in 256 falls below 2^56, so 3 MiB of random bytes should give near 12288
  // anchors. The bound of 6144 is half of that and catches a sketch that is far too thin.
  EXPECT_GT(sketch.size(), 3 * kMiB / 512);
  for (const FakeReader::Read& r : reader.reads) EXPECT_LE(r.n, kMiB);
  // The vector still holds the anchors of file 0, so an empty result also shows that old content
  // is replaced.
  ASSERT_TRUE(SketchFile(reader, 1, 0, nullptr, &sketch));
  EXPECT_TRUE(sketch.empty());
  reader.unreadable = {2};
  EXPECT_FALSE(SketchFile(reader, 2, 40, nullptr, &sketch));
  // File 0 stays readable, so the raised flag is the sole cause of this failure.
  const std::atomic<bool> cancel{true};
  EXPECT_FALSE(SketchFile(reader, 0, contents[0].size(), &cancel, &sketch));
}

TEST(CountSharedAnchors, MergeWalk) {
  EXPECT_EQ(CountSharedAnchors({1, 3, 5, 7}, {3, 4, 5, 8}), 2u);
  EXPECT_EQ(CountSharedAnchors({}, {1, 2}), 0u);
  EXPECT_EQ(CountSharedAnchors({1, 2, 9}, {9}), 1u);
}

// Add all files before calling Profile, because the held tables are sized from the entries at that
// moment. The return value of ProfileReuse lands in ok, so a test must check ok before trusting
// the profile.
struct ProfileFixture : RunFixture {
  ReuseProfile Profile(int threads, const std::vector<uint32_t>& list, int content_class = 4,
                       bool ordering = false) {
    CompressRun& r = Start(threads);
    r.parts.held.assign(entries.size(), {});
    r.parts.held_flags.assign(entries.size(), 0);
    // 1 GiB is far above the size of these files, so the budget does not decide whether a copy is
    // held.
    r.parts.hold_budget = 1ull << 30;
    ReuseProfile p;
    ok = ProfileReuse(r, list, content_class, ordering, &p);
    return p;
  }
  bool ok = false;
};

TEST(ProfileReuse, TwoIdenticalFilesRepeatExactlyOneFileBack) {
  // At 8 MiB the distance equals the 8 MiB mark, which it reaches.
  for (const uint64_t size : {10 * kMiB, 8 * kMiB}) {
    ProfileFixture f;
    const std::vector<uint8_t> r = RandomBytes(size, 5);
    f.AddFile("a", r);
    f.AddFile("b", r);
    const uint64_t anchors = PlainSketch(r).size();
    for (const int threads : {1, 4}) {
      const ReuseProfile p = f.Profile(threads, {0, 1});
      ASSERT_TRUE(f.ok) << f.error;
      // This count needs the random file to have no anchor value twice within itself, since
      // PlainSketch drops repeats.
      EXPECT_EQ(p.hashes, 2 * anchors);
      EXPECT_EQ(p.repeats, anchors);
      EXPECT_EQ(p.lost_to_cuts, 0u);
      // Slot b stands for a distance of 256 KiB << b, so slot 5 is 8 MiB and slot 6 is 16 MiB. A
      // distance of 10 MiB counts in slots 0 to 5 and in none above.
      for (int b = 0; b < 6; ++b) EXPECT_EQ(p.beyond[b], anchors) << b;  // 256 KiB .. 8 MiB
      for (int b = 6; b < 12; ++b) EXPECT_EQ(p.beyond[b], 0u) << b;      // 16 MiB and up
    }
  }
}

TEST(ProfileReuse, CutWindowsCloseAt32MiB) {
  struct Case {
    uint64_t size;
    bool two_windows;
  };
  // Two files of 16 MiB fill one window exactly. Two of 20 MiB make 40 MiB, so b falls into a
  // second window and its repeats, half of all hashes, are lost.
  for (const Case c : {Case{16 * kMiB, false}, Case{20 * kMiB, true}}) {
    ProfileFixture f;
    const std::vector<uint8_t> r = RandomBytes(c.size, 9);
    f.AddFile("a", r);
    f.AddFile("b", r);
    const ReuseProfile p = f.Profile(2, {0, 1});
    ASSERT_TRUE(f.ok) << f.error;
    EXPECT_EQ(p.lost_to_cuts, c.two_windows ? p.hashes / 2 : 0) << c.size;
  }
}

TEST(ProfileReuse, DebugLineAndHeldCopies) {
  Tier tier;
  tier.class_codecs[0] = {"zelcm-max"};
  tier.class_codecs[4] = {"zelcm-max"};
  struct Case {
    int content_class;
    bool ordering, held;
  };
  // Class 0 gives up its held copy when ordering is asked for, while class 1 keeps it.
  for (const Case c : {Case{0, true, false}, Case{0, false, true}, Case{1, true, true}}) {
    ProfileFixture f;
    f.settings.tier = &tier;
    f.AddFile("a", TextBytes(100000, 1));
    f.AddFile("b", TextBytes(50000, 2));
    f.settings.knobs.group_debug = true;
    ::testing::internal::CaptureStderr();
    const ReuseProfile p = f.Profile(2, {0, 1}, c.content_class, c.ordering);
    const std::string out = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(f.ok) << f.error;
    char expected[200];
    // The hash count is taken from the profile because it depends on the text. The zeros are
    // fixed: 150000 bytes stay within one window and no distance can reach 16 MiB.
    std::snprintf(expected, sizeof expected,
                  "reuse: class %d, 2 files, 150000 bytes: %llu hashes, 0 lost to the cuts, "
                  "beyond 16/32/64/128 MiB 0/0/0/0\n",
                  c.content_class, static_cast<unsigned long long>(p.hashes));
    EXPECT_EQ(out, expected);
    EXPECT_EQ(f.run->parts.held_flags[0] == 1, c.held) << c.content_class << c.ordering;
  }
}

TEST(ProfileReuse, Messages) {
  ProfileFixture f;
  f.AddFile("a", RandomBytes(1000, 1));
  f.AddFile("b", RandomBytes(1000, 2));
  f.reader.unreadable = {1};
  f.Profile(2, {0, 1});
  EXPECT_FALSE(f.ok);
  EXPECT_EQ(f.error, "cannot read b");
  // The set is emptied first so that cancelling is the one reason left to fail.
  f.reader.unreadable.clear();
  f.cancel = true;
  f.Profile(1, {0, 1});
  EXPECT_FALSE(f.ok);
  EXPECT_EQ(f.error, "cancelled");
}

TEST(OrderGroupBySimilarity, ReordersTheListAndOffersContentsOnlyWhenAsked) {
  for (const bool keep : {false, true}) {
    ProfileFixture f;
    std::vector<uint32_t> list;
    // The seeds repeat modulo 3, which gives three different texts with four copies of each.
    for (uint32_t i = 0; i < 12; ++i) {
      f.AddFile("t" + std::to_string(i) + ".txt", TextBytes(3000, i % 3));
      list.push_back(i);
    }
    f.Profile(1, {});  // a run with held copies enabled
    CompressRun& run = *f.run;
    ASSERT_TRUE(OrderGroupBySimilarity(run, list, keep));
    std::vector<uint32_t> sorted = list;
    std::sort(sorted.begin(), sorted.end());
    // The test asks for a permutation of the twelve indices, not for a certain order.
    for (uint32_t i = 0; i < 12; ++i) EXPECT_EQ(sorted[i], i);
    EXPECT_EQ(std::count(run.parts.held_flags.begin(), run.parts.held_flags.end(), 1), keep ? 12 : 0);
    f.cancel = true;
    // The list has been reordered by now, so this copy, not the order of adding, is what a
    // cancelled call must leave in place.
    const std::vector<uint32_t> before = list;
    EXPECT_FALSE(OrderGroupBySimilarity(run, list, keep));
    EXPECT_EQ(list, before);
  }
}

}  // namespace
}  // namespace kzel::test
