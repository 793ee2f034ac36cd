// Round trips of generated trees through Compress and Decompress: bytes,
// metadata and links come back, duplicates are stored once, and the
// archive does not depend on the thread count.
#include <gtest/gtest.h>

#include "analysis/analysis_fixtures.hpp"
#include "compress_fixtures.hpp"
#include "support/test_data.hpp"

namespace kzel::test {
namespace {

// text repeated up to n bytes (quick to code at any level).
std::vector<uint8_t> Repeated(const std::vector<uint8_t>& piece, size_t n) {
  // Whole pieces are appended until n is reached, then the surplus is cut off. For 4 MiB + 1 byte
  // from a 64 KiB piece that is 65 copies, the last cut to one byte. The piece must not be empty,
  // or the loop would not end.
  std::vector<uint8_t> out;
  while (out.size() < n) out.insert(out.end(), piece.begin(), piece.end());
  out.resize(n);
  return out;
}

// Empty files and folders, links, duplicates, text and random files of 0
// bytes to a few MiB, and many small files.
Tree MixedTree() {
  // The order of these calls fixes the entry indices: readme.txt is 2, copy.txt 4, random.bin 5
  // and random2.bin 6. The round trip test uses those numbers, so new entries belong at the end.
  Tree t;
  t.AddFolder("docs");
  t.AddFolder("empty");
  t.AddFile("docs/readme.txt", TextBytes(20000, 1));
  t.AddFile("docs/empty.txt", {});
  t.AddFile("docs/copy.txt", TextBytes(20000, 1));  // duplicate of readme.txt
  t.AddFile("bin/random.bin", RandomBytes(300000, 2), 0755);
  t.AddFile("bin/random2.bin", RandomBytes(300000, 2));  // duplicate
  t.AddFile("big/text.log", Repeated(TextBytes(1 << 16, 3), (4 << 20) + 1));  // its own stream
  t.AddLink("docs/link", "readme.txt");
  for (int i = 0; i < 60; ++i) {
    // Sizes run from 100 to 2283 bytes and all differ, so none of these files can be a duplicate
    // of another.
    t.AddFile("many/f" + std::to_string(i) + ".c", TextBytes(100 + 37 * i, 10 + i));
  }
  t.AddFile("many/zero", std::vector<uint8_t>(70000, 0));
  return t;
}

struct Case {
  const char* codec;
};

class RoundTrip : public ::testing::TestWithParam<Case> {};

TEST_P(RoundTrip, BytesMetadataAndLinksComeBackForOneAndEightThreads) {
  Tree tree = MixedTree();
  // The copy is taken before any run, so the metadata checks compare against entries that
  // compression had no chance to change.
  const std::vector<Entry> before = tree.entries;
  std::string error;
  ArchiveInfo info;
  const std::vector<uint8_t> one = CompressTree(tree, GetParam().codec, 1, &error, &info);
  ASSERT_FALSE(one.empty()) << error;
  const std::vector<uint8_t> eight = CompressTree(tree, GetParam().codec, 8, &error);
  ASSERT_FALSE(eight.empty()) << error;
  // The archives are compared byte for byte, so the order in which threads finish must not show in
  // block order, tables or header.
  EXPECT_EQ(one, eight) << "the archive depends on the thread count";
  EXPECT_EQ(tree.entries.size(), before.size());

  // Extracting the first archive is enough, as the check above already holds the two equal.
  for (const int threads : {1, 8}) {
    EXPECT_TRUE(ExtractMatches(tree, one, threads, &error)) << error;
  }
  MemoryArchive archive(one);
  ArchiveTables tables;
  ASSERT_TRUE(ReadArchive(archive, &tables, &error)) << error;
  ASSERT_EQ(tables.entries.size(), before.size());
  for (size_t i = 0; i < before.size(); ++i) {
    SCOPED_TRACE(before[i].name);
    EXPECT_EQ(tables.entries[i].name, before[i].name);
    EXPECT_EQ(tables.entries[i].mtime, before[i].mtime);
    EXPECT_EQ(tables.entries[i].mode, before[i].mode);
    EXPECT_EQ(tables.entries[i].link, before[i].link);
    EXPECT_EQ(tables.entries[i].is_folder, before[i].is_folder);
  }
  // duplicate_of holds the index of the earlier entry with the same bytes, so copy.txt points back
  // to 2.
  EXPECT_EQ(tables.entries[4].duplicate_of, 2);  // docs/copy.txt
  EXPECT_EQ(tables.entries[6].duplicate_of, 5);  // bin/random2.bin
  uint64_t raw = 0;
  // Raw sizes are the bytes before coding, so the sum is the same for all codecs. It must equal
  // the contents of the tree without entries 4 and 6, which is 320000 bytes less than all files
  // together.
  for (const BlockRecord& b : tables.blocks) raw += b.raw_size;
  uint64_t stored_once = 0;
  for (size_t i = 0; i < before.size(); ++i) {
    if (i != 4 && i != 6) stored_once += tree.contents[i].size();
  }
  EXPECT_EQ(raw, stored_once) << "duplicates must be stored once";
  EXPECT_EQ(info.tier_name, "explicit codec");
  EXPECT_EQ(info.blocks.size(), tables.blocks.size());
  // A stage added to or taken from the run changes this count.
  EXPECT_EQ(info.stage_times.size(), 10u);
}

INSTANTIATE_TEST_SUITE_P(Codecs, RoundTrip,
                         ::testing::Values(Case{"store"}, Case{"zstd-3"}, Case{"zstd-19"},
                                           Case{"lzma-6"}),
                         [](const auto& info) {
                           // GoogleTest allows only letters, digits and underscores in parameter
                           // names, so zstd-3 becomes zstd_3.
                           std::string name = info.param.codec;
                           for (char& c : name) {
                             if (c == '-') c = '_';
                           }
                           return name;
                         });

// One file over 64 MiB: several blocks and the stored codec's streaming
// kind for large blocks.
TEST(RoundTripLarge, FileOverSixtyFourMiB) {
  Tree tree;
  // 1 MiB of random bytes goes before 64 MiB of repeated text, so the file passes 64 MiB and holds
  // both poorly and well compressible data.
  std::vector<uint8_t> big = RandomBytes(1 << 20, 7);
  const std::vector<uint8_t> text = Repeated(TextBytes(1 << 16, 8), 64u << 20);
  big.insert(big.end(), text.begin(), text.end());
  tree.AddFile("large.bin", std::move(big));
  tree.AddFile("small.txt", TextBytes(1000, 9));
  for (const char* codec : {"zstd-3", "store"}) {
    SCOPED_TRACE(codec);
    std::string error;
    const std::vector<uint8_t> bytes = CompressTree(tree, codec, 8, &error);
    ASSERT_FALSE(bytes.empty()) << error;
    EXPECT_TRUE(ExtractMatches(tree, bytes, 8, &error)) << error;
  }
}

// A tier row whose lists name only codecs that exist today.
Tier ZstdRow(const char* name) {
  // The row is copied, so the edits below leave the shared tier table alone. The name must be one
  // FindTier knows, because the result is dereferenced at once.
  Tier row = *FindTier(name);
  for (auto& list : row.class_codecs) list = {"zstd-3"};
  for (auto& list : row.media_codecs) list.clear();
  row.escalate_codec.clear();
  row.fast_codec.clear();
  return row;
}

TEST(TierMode, SmallFilesPackIntoStreamsOfThirtyTwoMiBAndTheHeaderNamesTheTier) {
  Tree tree;
  const std::vector<uint8_t> piece = TextBytes(1 << 16, 4);
  for (int i = 0; i < 12; ++i) {
    std::vector<uint8_t> bytes = Repeated(piece, (7u << 19) - 1);  // just under 3.5 MiB
    // Equal files would be stored once and would not fill the streams, so each gets its own letter
    // at its own position.
    bytes[i] = static_cast<uint8_t>('A' + i);  // no two alike
    tree.AddFile("f" + std::to_string(i) + ".txt", std::move(bytes));
  }
  const Tier row = ZstdRow("balanced");
  MemoryReader reader(&tree.contents);
  Settings settings;
  // Settings and reader take pointers, so the row and the tree must outlive the Compress call.
  settings.tier = &row;
  settings.threads = 4;
  MemoryArchive archive;
  ArchiveInfo info;
  std::string error;
  ASSERT_TRUE(Compress(tree.entries, reader, settings, archive, &info, &error)) << error;
  // ZstdRow changes codec lists and leaves the identity of the row as it was, so header byte 6 and
  // the info still say balanced.
  EXPECT_EQ(archive.bytes()[6], kTierBalanced);
  EXPECT_EQ(info.tier_name, "balanced");
  ASSERT_EQ(info.streams.size(), 2u);  // nine files fill 31.5 MiB, three more start a stream
  // Nine files come to 31.5 MiB less 9 bytes. A tenth would bring the stream to almost 35 MiB,
  // past the 32 MiB limit.
  EXPECT_EQ(info.streams[0].members.size(), 9u);
  EXPECT_EQ(info.streams[0].codec_name, "zstd-3");
  EXPECT_TRUE(ExtractMatches(tree, archive.bytes(), 4, &error)) << error;
}

TEST(TierMode, UnknownCodecsOfTheRowAreNamed) {
  Tier row = ZstdRow("max");
  row.media_codecs[1] = {"zstd-3", "nosuch-2"};
  Settings settings;
  // The settings point at the row, so the later edits to it are seen without setting the tier
  // again.
  settings.tier = &row;
  EXPECT_EQ(FirstUnknownCodec(settings), "nosuch-2");
  row.media_codecs[1] = {"zstd-3"};
  row.escalate_codec = "nosuch-3";  // not checked
  EXPECT_EQ(FirstUnknownCodec(settings), "");
  // An explicit codec is checked even while a tier is set.
  settings.codec = "nosuch-4";
  EXPECT_EQ(FirstUnknownCodec(settings), "nosuch-4");
}

// Windows x64 images with exception tables take the unwind filter and
// come back through extraction.
TEST(RoundTripWindowsImages, UnwindFilterIsChosenAndUndone) {
  const std::string data = std::string(KZEL_TEST_DATA) + "/filters/data/";
  Tree tree;
  tree.AddFile("bin/sample.dll", ReadWholeFile(data + "good-x64-c-O2.dll"));
  tree.AddFile("bin/sample.exe", ReadWholeFile(data + "good-x64-cxx-eh-O1.exe"));
  // Stopping here reports absent test data directly instead of as a wrong filter further down.
  ASSERT_FALSE(tree.contents[0].empty() || tree.contents[1].empty());
  for (const char* codec : {"zstd-3", "lzma-6"}) {
    std::string error;
    ArchiveInfo info;
    const std::vector<uint8_t> bytes = CompressTree(tree, codec, 2, &error, &info);
    ASSERT_FALSE(bytes.empty()) << error;
    // Both images must share one stream, since the filter check below looks at the first stream
    // alone.
    ASSERT_EQ(info.streams.size(), 1u) << codec;
    EXPECT_EQ(info.streams[0].filter, 14) << codec;
    EXPECT_TRUE(ExtractMatches(tree, bytes, 2, &error)) << codec << ": " << error;
  }
}

TEST(RoundTripEmpty, NoEntriesGiveACompleteArchive) {
  Tree tree;
  std::string error;
  const std::vector<uint8_t> bytes = CompressTree(tree, "zstd-3", 4, &error);
  // CompressTree reports failure by returning no bytes, so a tree without entries must still yield
  // an archive with some.
  ASSERT_FALSE(bytes.empty()) << error;
  EXPECT_TRUE(ExtractMatches(tree, bytes, 1, &error)) << error;
}

}  // namespace
}  // namespace kzel::test
