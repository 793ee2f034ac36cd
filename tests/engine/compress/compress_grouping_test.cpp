// Grouping of large files: the join rule on worked numbers, the bound on
// compared pairs in large buckets, the stage on real contents, and a
// grouped archive coming back byte for byte.
#include <gtest/gtest.h>

#include "compress_fixtures.hpp"
#include "compress_run_fixtures.hpp"
#include "engine/compress/compress_grouping.hpp"
#include "engine/compress/compress_sketches.hpp"

namespace kzel::test {
namespace {

// These tests drive grouping from its pure rules up to whole archives. Hand-built entries and
// shared counts go through JoinGroups, and synthetic sketches through CandidatePairs, so neither
// needs file contents. The stage itself then runs on in-memory files, with the reader's log and
// stderr showing what was sketched and compared. The last test compresses and extracts a tree to
// show that a group becomes one stream. Results are read from a parent table, where a root or
// ungrouped candidate holds its own index and a file that was no candidate holds kNoIndex.
constexpr uint64_t kMiB = 1ull << 20;

// Names follow position (f0, f1, ...), and the debug line test relies on that. The class is taken
// as int so that brace lists need no casts.
std::vector<Entry> Files(const std::vector<std::pair<uint64_t, int>>& size_and_class) {
  std::vector<Entry> entries;
  for (const auto& [size, content_class] : size_and_class) {
    Entry e;
    e.name = "f" + std::to_string(entries.size());
    e.size = size;
    e.content_class = static_cast<uint8_t>(content_class);
    entries.push_back(e);
  }
  return entries;
}

// Offers every entry as a candidate, so a file that joins nothing comes back as its own root and
// not as kNoIndex.
std::vector<uint32_t> Join(const std::vector<Entry>& entries, const std::vector<SharedPair>& pairs,
                           uint64_t limit, std::string* debug = nullptr) {
  std::vector<uint32_t> files, parent(entries.size(), kNoIndex);
  for (uint32_t i = 0; i < entries.size(); ++i) files.push_back(i);
  JoinGroups(entries, files, pairs, limit, &parent, debug);
  return parent;
}

TEST(JoinGroups, WorkedExamples) {
  struct Case {
    const char* what;
    int content_class;
    uint64_t size, shared, limit;
    bool joined;
  };
  // Shared counts are in anchors of 256 bytes, so 4096 anchors make 1 MiB. For text, 50000 anchors
  // are 12.8 MB, doubled 25.6 MB and short of 40 MiB; 81920 anchors are 20 MiB, doubled exactly 40
  // MiB, which is enough.
  const Case cases[] = {
      {"compressed, s about 244 MiB, 10 s above 40 MiB", 3, 40 * kMiB, 1000000, ~0ull, true},
      {"text, 2 s = 25.6 MB below 40 MiB", 0, 40 * kMiB, 50000, ~0ull, false},
      {"text, 2 s just reaches the smaller size", 0, 40 * kMiB, 40 * kMiB / 512, ~0ull, true},
      {"joint size above the fast tier's 64 MiB", 3, 40 * kMiB, 1000000, 64 * kMiB, false},
      {"s one anchor short of 1 MiB", 3, 4 * kMiB, 4095, ~0ull, false},
      {"s exactly 1 MiB", 3, 4 * kMiB, 4096, ~0ull, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Both files have the same size, so the smaller size is c.size and the joint size is twice
    // that: 80 MiB in the 64 MiB limit case.
    const std::vector<Entry> entries = Files({{c.size, c.content_class}, {c.size, c.content_class}});
    const std::vector<uint32_t> parent = Join(entries, {{0, 1, c.shared}}, c.limit);
    EXPECT_EQ(parent[0], 0u);
    EXPECT_EQ(parent[1], c.joined ? 0u : 1u);
  }
}

TEST(JoinGroups, StrongestPairsJoinFirstUnderTheLowestRootWithinTheLimit) {
  const std::vector<Entry> entries = Files({{10 * kMiB, 4}, {10 * kMiB, 4}, {10 * kMiB, 4}, {10 * kMiB, 4}});
  // Listed out of strength order on purpose. Taken as listed under the 30 MiB limit, (1,3) and
  // (0,2) would join first and (2,3) would then be refused, giving {0, 1, 0, 1}.
  const std::vector<SharedPair> pairs = {{1, 3, 30000}, {0, 2, 25000}, {2, 3, 40000}};
  // File 3 first hangs under 2, then under 1, then under 0, yet the table names the final root
  // directly for each file.
  EXPECT_EQ(Join(entries, pairs, ~0ull), (std::vector<uint32_t>{0, 0, 0, 0}));
  // (2,3) then (1,3) fill 30 MiB; (0,2) would make 40 MiB.
  EXPECT_EQ(Join(entries, pairs, 30 * kMiB), (std::vector<uint32_t>{0, 1, 1, 1}));
}

TEST(JoinGroups, DebugLinesForPairsSharingAnything) {
  std::vector<Entry> entries = Files({{4 * kMiB, 4}, {5 * kMiB, 4}, {4 * kMiB, 4}});
  entries[0].name = "dir/a.bin";
  std::string debug;
  // 8192 anchors print as 2097152 bytes and 10 as 2560. The pair sharing nothing prints no line,
  // and the pair that stays apart lacks the word "joined". Sizes appear in pair order, not smaller
  // first.
  Join(entries, {{0, 1, 8192}, {0, 2, 0}, {1, 2, 10}}, ~0ull, &debug);
  EXPECT_EQ(debug,
            "group:    2097152 shared of 4194304, 5242880 joined: dir/a.bin | f1\n"
            "group:       2560 shared of 5242880, 4194304: f1 | f2\n");
}

TEST(GroupSizeLimit, SettingsThenExplicitCodecThenTier) {
  RunFixture f;
  f.settings.codec.clear();
  f.settings.tier = FindTier("fast");
  EXPECT_EQ(f.Start(1).SizeLimit(), 64 * kMiB);
  f.settings.block_limit = 7;
  EXPECT_EQ(f.Start(1).SizeLimit(), 7u);
  // Zero means no limit was set, so the next choice shows through. The fast tier stays selected,
  // which shows that a named codec overrides the tier's 64 MiB.
  f.settings.block_limit = 0;
  f.settings.codec = "zstd-3";
  EXPECT_EQ(f.Start(1).SizeLimit(), ~0ull);
}

// Sketch values that candidate selection samples (bits 50 to 55 clear).
uint64_t SampledValue(uint64_t k) {
  // The mixing is deterministic, so the same k gives the same value in any file; that is how the
  // tests plant shared content. The final mask clears bit 50 and above.
  uint64_t z = k * 0x9E3779B97F4A7C15ull + 12345;
  z = (z ^ (z >> 31)) * 0xBF58476D1CE4E5B9ull;
  return (z ^ (z >> 29)) & ((1ull << 50) - 1);
}

std::vector<uint64_t> Sorted(std::vector<uint64_t> v) {
  std::sort(v.begin(), v.end());
  v.erase(std::unique(v.begin(), v.end()), v.end());
  return v;
}

TEST(CandidatePairs, SmallBucketsCompareEveryPairInOrder) {
  // The sketches are left empty: in a bucket this small, pairs are listed without regard to
  // content.
  std::vector<std::vector<uint64_t>> sketches(kExhaustiveBucket);
  const std::vector<BucketPair> pairs = CandidatePairs(sketches);
  ASSERT_EQ(pairs.size(), kExhaustiveBucket * (kExhaustiveBucket - 1) / 2);
  EXPECT_EQ(pairs[0].first, 0u);
  EXPECT_EQ(pairs[0].second, 1u);
  // File 0 fills the first kExhaustiveBucket - 1 places, so this index holds the first pair of
  // file 1.
  EXPECT_EQ(pairs[kExhaustiveBucket - 1].first, 1u);
  EXPECT_EQ(pairs[kExhaustiveBucket - 1].second, 2u);
}

TEST(CandidatePairs, TenThousandAlikeFilesCompareALinearNumberOfPairs) {
  constexpr uint64_t kFiles = 10000;
  std::vector<std::vector<uint64_t>> sketches(kFiles);
  for (uint64_t f = 0; f < kFiles; ++f) {
    std::vector<uint64_t> v;
    for (uint64_t j = 0; j < 64; ++j) v.push_back(SampledValue(j));                        // shared by all
    // Own values start at k = 1000, clear of the shared 0 to 63, and the step of 16 keeps the
    // files' ranges apart.
    for (uint64_t j = 0; j < 16; ++j) v.push_back(SampledValue(1000 + f * 16 + j));       // own
    sketches[f] = Sorted(std::move(v));
  }
  const std::vector<BucketPair> pairs = CandidatePairs(sketches);
  // Comparing every pair would take 49,995,000 comparisons.
  EXPECT_LE(pairs.size(), kFiles * kPartnersPerFile);
  std::vector<uint8_t> seen(kFiles, 0);
  for (size_t k = 0; k < pairs.size(); ++k) {
    ASSERT_LT(pairs[k].first, pairs[k].second);
    if (k > 0) {
      const BucketPair& p = pairs[k - 1];
      // Strictly ascending order also rules out a pair listed twice.
      ASSERT_TRUE(p.first < pairs[k].first || (p.first == pairs[k].first && p.second < pairs[k].second));
    }
    seen[pairs[k].first] = seen[pairs[k].second] = 1;
  }
  // The bound alone would also hold if files were dropped, so each file must appear in at least
  // one pair.
  EXPECT_EQ(std::count(seen.begin(), seen.end(), 1), static_cast<long>(kFiles));
}

TEST(CandidatePairs, FilesSharingContentAreFoundAmongStrangers) {
  constexpr uint64_t kFiles = 10000;
  std::vector<std::vector<uint64_t>> sketches(kFiles);
  for (uint64_t f = 0; f < kFiles; ++f) {
    std::vector<uint64_t> v;
    for (uint64_t j = 0; j < 32; ++j) v.push_back(SampledValue(1000 + f * 32 + j));
    if (f == 17 || f == 9000) {
      for (uint64_t j = 0; j < 64; ++j) v.push_back(SampledValue(j));
    }
    // Neighbours overlap here: files f and f + 1 have 25 of these 32 values in common. With bit 50
    // set they must not count, or many more pairs than the one expected would appear.
    for (uint64_t j = 0; j < 32; ++j) v.push_back(SampledValue(j + f * 7) | 1ull << 50);  // never sampled
    sketches[f] = Sorted(std::move(v));
  }
  const std::vector<BucketPair> pairs = CandidatePairs(sketches);
  ASSERT_EQ(pairs.size(), 1u);
  EXPECT_EQ(pairs[0].first, 17u);
  EXPECT_EQ(pairs[0].second, 9000u);
}

// Two 4 MiB files that differ in a few bytes, two 3 MiB files alike, and a
// 4 MiB text file like the first but alone in its bucket.
struct GroupFixture : RunFixture {
  GroupFixture() {
    const std::vector<uint8_t> r = RandomBytes(4 * kMiB, 1), s = RandomBytes(3 * kMiB, 2);
    std::vector<uint8_t> r2 = r, s2 = s;
    // XOR with a nonzero value changes each of the 1000 bytes, which a random overwrite would not
    // guarantee.
    for (size_t i = 0; i < 1000; ++i) r2[2 * kMiB + i] ^= 0x5A;
    s2[100] ^= 1;
    AddFile("a.bin", r);
    AddFile("small1.bin", s);
    AddFile("b.bin", r2);
    AddFile("small2.bin", s2);
    AddFile("c.txt", r);
    for (Entry& e : entries) e.content_class = 4;
    // Entry 4 is c.txt, by order of adding. Its bytes equal a.bin's, so only its class keeps it
    // out of the group.
    entries[4].content_class = 0;
  }
};

TEST(GroupLargeFiles, LargeFilesOfOneBucketSharingContentJoin) {
  for (const int threads : {1, 3}) {
    GroupFixture f;
    f.settings.knobs.group_debug = true;
    CompressRun& run = f.Start(threads);
    ::testing::internal::CaptureStderr();
    ASSERT_TRUE(GroupLargeFiles(run)) << f.error;
    const std::string out = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(run.group_parent, (std::vector<uint32_t>{0, kNoIndex, 0, kNoIndex, kNoIndex}));
    EXPECT_EQ(out.rfind("group: ", 0), 0u) << out;
    EXPECT_NE(out.find(" shared of 4194304, 4194304 joined: a.bin | b.bin\n"), std::string::npos) << out;
    // One line means one pair that shares anything, so c.txt was not compared with its twin.
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1) << out;
    for (const FakeReader::Read& r : f.reader.reads) {
      EXPECT_TRUE(r.file == 0 || r.file == 2) << r.file;  // 3 MiB files and lone files are never sketched
      // Sketching reads a file in pieces of at most 1 MiB.
      EXPECT_LE(r.n, kMiB);
    }
  }
}

TEST(GroupLargeFiles, NoGroupSwitchSketchesNothing) {
  GroupFixture f;
  f.settings.knobs.no_group = true;
  CompressRun& run = f.Start(2);
  ASSERT_TRUE(GroupLargeFiles(run));
  // The table still has a place for each of the five files.
  EXPECT_EQ(run.group_parent, std::vector<uint32_t>(5, kNoIndex));
  EXPECT_TRUE(f.reader.reads.empty());
}

TEST(GroupLargeFiles, UnreadableOrCancelledSketchFails) {
  GroupFixture f;
  // Entry 2 is b.bin, one of the two files that do get sketched; an unreadable small file would
  // not be noticed here.
  f.reader.unreadable = {2};
  EXPECT_FALSE(GroupLargeFiles(f.Start(2)));
  EXPECT_EQ(f.error, "cannot read b.bin");
  // Cleared so that the second failure can come only from the cancel flag.
  f.reader.unreadable.clear();
  f.cancel = true;
  EXPECT_FALSE(GroupLargeFiles(f.Start(2)));
  EXPECT_EQ(f.error, "cancelled");
}

TEST(GroupLargeFiles, GroupedFilesRoundTrip) {
  for (const int threads : {1, 4}) {
    Tree tree;
    const std::vector<uint8_t> r = RandomBytes(5 * kMiB, 7);
    std::vector<uint8_t> r2 = r;
    // Changes at most 4 KiB of 5 MiB, so the two files still share far more than joining needs.
    for (size_t i = 0; i < 4096; ++i) r2[kMiB + i] = static_cast<uint8_t>(i);
    tree.AddFile("one.bin", r);
    tree.AddFile("note.txt", TextBytes(5000));
    tree.AddFile("two.bin", r2);
    std::string error;
    ArchiveInfo info;
    const std::vector<uint8_t> bytes = CompressTree(tree, "zstd-3", threads, &error, &info);
    ASSERT_FALSE(bytes.empty()) << error;
    bool grouped = false;
    // The members skip note.txt at index 1, so grouped files need not be neighbours in the tree.
    for (const StreamRecord& s : info.streams) grouped |= s.members == std::vector<uint32_t>{0, 2};
    EXPECT_TRUE(grouped);
    EXPECT_TRUE(ExtractMatches(tree, bytes, threads, &error)) << error;
  }
}

}  // namespace
}  // namespace kzel::test
