// Cabinet folders: cabinets made by gcab and by the test writer give one
// candidate per MSZIP folder whose recipe makes the deflate bytes again;
// the header, block and folder rules that refuse a whole cabinet or drop
// one folder; the window block; and the replay of folder recipes (kind 1).
#include <gtest/gtest.h>

#include <filesystem>

#include "cab_fixtures.hpp"
#include "rebuild/cab/cab_mszip.hpp"
#include "rebuild/cab_folders.hpp"
#include "rebuild/common/rebuild_data.hpp"
#include "rebuild/stream_analysis.hpp"
#include "rebuild/stream_recreation.hpp"
#include "support/test_data.hpp"
#include "zstd_fixtures.hpp"

namespace kzel {
namespace {

using namespace test;
using Vec = std::vector<uint8_t>;
using Files = std::vector<std::pair<std::string, Vec>>;

// Outcome of one CabFolders call. The verdict and the list are kept apart because an accepted
// cabinet may still drop folders, so a test has to look at both.
struct Walk {
  bool ok = false;
  std::vector<StreamCandidate> folders;
};

// Runs CabFolders on the cabinet that starts at position in buffer and checks on every call that a
// refusal leaves no folders behind. With a minimum of 1024, a folder of 1,023 decoded bytes is
// dropped.
Walk WalkCab(const Vec& buffer, uint64_t position = 0, uint64_t minimum = 1024,
             const std::atomic<bool>* cancel = nullptr) {
  Walk w;
  w.ok = CabFolders(buffer.data(), buffer.size(), position, minimum, &w.folders, cancel);
  if (!w.ok) {
    EXPECT_TRUE(w.folders.empty());
  }
  return w;
}

// What every kept folder must hold: ranges over the buffer that join to its
// deflate bytes, a kind-1 recipe shorter than them that gives them back.
void ExpectSound(const Vec& buffer, const StreamCandidate& c) {
  // A failed ASSERT here leaves this helper, not the calling test. It has to come first because
  // front() below needs a range to exist.
  ASSERT_FALSE(c.ranges.empty());
  EXPECT_EQ(c.offset, c.ranges.front().offset);
  Vec joined;
  // Range offsets count from the start of the buffer, not of the cabinet, so a cabinet found at
  // byte 333 is checked by the same loop.
  for (const CandidateRange& r : c.ranges) {
    joined.insert(joined.end(), buffer.begin() + r.offset, buffer.begin() + r.offset + r.length);
  }
  EXPECT_EQ(joined, c.streamBytes);
  EXPECT_EQ(c.length, c.streamBytes.size());
  EXPECT_EQ(c.label, "cab folder");
  EXPECT_TRUE(c.hasRecipe);
  // Guards the read of byte 0 below. The tests that parse a recipe also start their Reader after
  // these two bytes.
  ASSERT_GE(c.recipe.size(), 2u);
  EXPECT_EQ(c.recipe[0], 1);
  EXPECT_LT(c.recipe.size(), c.streamBytes.size());
  Vec out;
  ASSERT_TRUE(
      RebuildStreams(c.decoded, c.recipe.data(), c.recipe.size(), c.streamBytes.size(), &out, nullptr));
  EXPECT_EQ(out, c.streamBytes);
}

// The decoded bytes expected of a folder: the files' contents back to back in list order, which is
// how OneFolderCab lays them out.
Vec Joined(const Files& files) {
  Vec v;
  for (const auto& f : files) Append(&v, f.second);
  return v;
}

TEST(CabFolders, GcabCabinets) {
  // 103,000 bytes make four blocks: three of 32,768 (98,304 in all) and one of 4,696. The first
  // file ends at 100,000, inside the fourth block.
  const Files first = {{"docs/a.txt", ProseBytes(100000, 1)}, {"b.txt", ProseBytes(3000, 2)}};
  const Files second = {{"src/c.h", TextBytes(50000, 3)}, {"d.txt", ProseBytes(40000, 4)}};
  const Vec one = GcabCabinet(first);
  if (one.empty()) GTEST_SKIP() << "gcab is missing";
  const Walk w = WalkCab(one);
  ASSERT_TRUE(w.ok);
  ASSERT_EQ(w.folders.size(), 1u);
  ExpectSound(one, w.folders[0]);
  EXPECT_EQ(w.folders[0].decoded, Joined(first));
  EXPECT_EQ(w.folders[0].ranges.size(), 4u);  // the first file lies across four blocks
  ASSERT_EQ(w.folders[0].tarMembers.size(), 2u);
  EXPECT_EQ(w.folders[0].tarMembers[1].name, "b.txt");
  EXPECT_EQ(w.folders[0].tarMembers[1].offset, 100000u);

  // Two gcab cabinets joined into one of two folders, after some bytes.
  Vec file = RandomBytes(333, 5);
  // The cabinet's own offsets still count from its first byte, while the candidates' ranges must
  // come out 333 higher for ExpectSound to find the bytes in file.
  Append(&file, WriteCab(JoinCabs({ReadCab(one), ReadCab(GcabCabinet(second))})));
  const Walk two = WalkCab(file, 333);
  ASSERT_TRUE(two.ok);
  ASSERT_EQ(two.folders.size(), 2u);
  for (const StreamCandidate& c : two.folders) ExpectSound(file, c);
  EXPECT_EQ(two.folders[1].decoded, Joined(second));
  EXPECT_LT(two.folders[0].offset, two.folders[1].offset);
  ASSERT_EQ(two.folders[1].tarMembers.size(), 2u);
  // The input name was src/c.h; the backslash comes from the cabinet's file table and must reach
  // the member list unchanged.
  EXPECT_EQ(two.folders[1].tarMembers[0].name, "src\\c.h");  // as stored
}

// Blocks deflated by zlib against the window, reserves of every kind, and
// blocks that do not end their deflate stream.
TEST(CabFolders, WrittenCabinets) {
  // 75,000 bytes in all, so three blocks: 32,768, 32,768 and 9,464 raw bytes.
  const Files files = {{"a", ProseBytes(70000, 6)}, {"b", TextBytes(5000, 7)}};
  CabLayout reserved = OneFolderCab(files);
  // Without flag 4 WriteCab ignores the three reserve sizes. With it the folder table moves from
  // 36 to 36 + 4 + 20 = 60, the folder entry grows from 8 to 11 bytes and each block header from 8
  // to 13.
  reserved.flags = 4;
  reserved.headerReserve = 20;
  reserved.folderReserve = 3;
  reserved.blockReserve = 5;
  // endBlocks is the expected sum of the end flags. It is 0 when zlib finished each block's
  // stream, and 3 when each of the three blocks stopped at a sync flush and the recipe has to
  // supply the end.
  const struct {
    const char* what;
    CabLayout layout;
    uint64_t endBlocks;
  } kCases[] = {
      {"plain", OneFolderCab(files), 0},
      {"reserves", reserved, 0},
      {"blocks ended by a sync flush", OneFolderCab(files, false), 3},
  };
  for (const auto& c : kCases) {
    const Vec cab = WriteCab(c.layout);
    const Walk w = WalkCab(cab);
    ASSERT_TRUE(w.ok) << c.what;
    ASSERT_EQ(w.folders.size(), 1u) << c.what;
    ExpectSound(cab, w.folders[0]);
    EXPECT_EQ(w.folders[0].decoded, Joined(files)) << c.what;
    EXPECT_EQ(w.folders[0].tarMembers.size(), 2u) << c.what;
    // The recipe's end-block flags: count the blocks that have one.
    Reader r(w.folders[0].recipe.data() + 2, w.folders[0].recipe.size() - 2);
    const uint64_t blocks = r.Varint();
    uint64_t flagged = 0;
    for (uint64_t k = 0; k < blocks; ++k) {
      // The fields have to be read in the recipe's order even where the value is dropped: raw
      // size, deflate size, end flag, data. Skipping one would shift the later reads, and
      // Finished() would then catch bytes left over.
      r.Varint();
      r.Varint();
      flagged += r.Varint();
      r.Bytes(kMaxStreamBytes);
    }
    EXPECT_TRUE(r.Finished()) << c.what;
    EXPECT_EQ(flagged, c.endBlocks) << c.what;
  }
}

// Overwrites bytes from at onwards in a copy, so the caller's cabinet stays intact for the next
// case. The length does not change, and at plus the byte count must lie within v.
Vec Patched(Vec v, size_t at, std::initializer_list<uint8_t> bytes) {
  for (const uint8_t b : bytes) v[at++] = b;
  return v;
}

// Offsets in a one-folder cabinet of the writer without reserves.
constexpr size_t kFolderAt = 36, kFirstBlock = 36 + 8 + 16 + 2;  // one file named "a"

TEST(CabFolders, RefusedCabinets) {
  // 40,000 bytes give two blocks, and with one file named "a" the file table starts at 44 and the
  // first block at 62.
  const Vec cab = WriteCab(OneFolderCab({{"a", ProseBytes(40000, 8)}}));
  // The unpatched cabinet must pass, or the refusals below would prove nothing about the patched
  // field.
  ASSERT_TRUE(WalkCab(cab).ok);
  Vec raw0 = Patched(cab, kFirstBlock + 6, {0, 0});
  Vec raw_big = Patched(cab, kFirstBlock + 6, {0x01, 0x80});  // 32,769
  // Each case alters one field of the good cabinet. Two folders, for example, need a table up to
  // 36 + 2 * 8 = 52, past the file table at 44, and 9 blocks are claimed where 2 exist. Within a
  // block the stored size is at +4, the raw size at +6, "CK" at +8 and the deflate data at +10.
  const struct {
    const char* what;
    Vec cab;
  } kCases[] = {
      {"previous cabinet", Patched(cab, 30, {1})},
      {"next cabinet", Patched(cab, 30, {2})},
      {"reserved word at 4", Patched(cab, 4, {1})},
      {"reserved word at 12", Patched(cab, 12, {1})},
      {"reserved word at 20", Patched(cab, 20, {1})},
      {"version 1.2", Patched(cab, 24, {2})},
      {"version 2.3", Patched(cab, 25, {2})},
      {"no folder", Patched(cab, 26, {0, 0})},
      {"size past the buffer", Patched(cab, 8, {0xFF, 0xFF, 0x00, 0x00})},
      {"size below a header", Patched(cab, 8, {35, 0, 0, 0})},
      {"file table past the cabinet", Patched(cab, 16, {0xFF, 0xFF, 0, 0})},
      {"folder table over the file table", Patched(cab, 26, {2, 0})},
      {"block of 0 raw bytes", raw0},
      {"block of 32,769 raw bytes", raw_big},
      {"block without CK", Patched(cab, kFirstBlock + 8, {'C', 'X'})},
      {"block of 2 stored bytes", Patched(cab, kFirstBlock + 4, {2, 0})},
      {"block past the cabinet", Patched(cab, kFirstBlock + 4, {0xFF, 0xFF})},
      {"block that does not inflate", Patched(cab, kFirstBlock + 10, {0xFF, 0xFF, 0xFF})},
      {"first block before the file table", Patched(cab, kFolderAt, {36, 0, 0, 0})},
      {"first block past the cabinet", Patched(cab, kFolderAt, {0xFF, 0xFF, 0, 0})},
      {"more blocks than there are", Patched(cab, kFolderAt + 4, {9, 0})},
  };
  for (const auto& c : kCases) EXPECT_FALSE(WalkCab(c.cab).ok) << c.what;
  // The flag is set before the walk starts, so a cabinet that passed above must now be refused.
  std::atomic<bool> cancel{true};
  EXPECT_FALSE(WalkCab(cab, 0, 1024, &cancel).ok);
  // One byte short of the 36-byte fixed header.
  EXPECT_FALSE(WalkCab(Vec(cab.begin(), cab.begin() + 35)).ok);
}

// Rules that cost one folder or its file list, not the cabinet.
TEST(CabFolders, FolderAndFileRules) {
  // small is one byte below the default minimum of 1,024, to pin the limit exactly.
  const Vec big = ProseBytes(40000, 9), small = ProseBytes(1023, 10), other = ProseBytes(20000, 11);
  CabLayout s;
  s.folders = {
      {1, MsZipBlocks(big)}, {3, MsZipBlocks(other)}, {1, MsZipBlocks(small)}, {1, MsZipBlocks(other)}};
  // LZX (3) folder passed over; the 1,023-byte folder dropped.
  s.files = {{"z", 30000, 10000, 0}, {"y", 0, 30000, 0}, {"x", 0, 1023, 2}, {"w", 0, 20000, 3}};
  const Walk w = WalkCab(WriteCab(s));
  ASSERT_TRUE(w.ok);
  // Folders 0 and 3 remain. File "w" names folder 3 but must land in candidate 1, so file entries
  // follow the cabinet's folder numbers and not positions in the result.
  ASSERT_EQ(w.folders.size(), 2u);
  EXPECT_EQ(w.folders[0].decoded, big);
  EXPECT_EQ(w.folders[1].decoded, other);
  ASSERT_EQ(w.folders[0].tarMembers.size(), 2u);  // sorted by offset
  EXPECT_EQ(w.folders[0].tarMembers[0].name, "y");
  EXPECT_EQ(w.folders[1].tarMembers.size(), 1u);
  // Lowering the minimum to 1,023 brings the small folder back, which shows that the limit is
  // inclusive. The folder of method 3 stays out.
  EXPECT_EQ(WalkCab(WriteCab(s), 0, 1023).folders.size(), 3u);

  // Each list breaks one rule by the least amount: z starts at 29,999 where y ends at 30,000, yet
  // still ends at 40,000 with the folder; y runs one byte past 40,000. In the last list z is
  // valid, but the continued file still costs the folder its whole list.
  const struct {
    const char* what;
    std::vector<CabFile> files;
  } kLists[] = {
      {"overlapping files", {{"y", 0, 30000, 0}, {"z", 29999, 10001, 0}}},
      {"a file past the folder", {{"y", 0, 40001, 0}}},
      {"a continued file (folder 0xFFFD)", {{"y", 0, 100, 0xFFFD}, {"z", 0, 100, 0}}},
  };
  for (const auto& l : kLists) {
    CabLayout t;
    t.folders = {{1, MsZipBlocks(big)}};
    t.files = l.files;
    const Walk lw = WalkCab(WriteCab(t));
    ASSERT_TRUE(lw.ok) << l.what;
    // The folder itself survives, since its bytes can be rebuilt without knowing the files in it.
    ASSERT_EQ(lw.folders.size(), 1u) << l.what;
    EXPECT_TRUE(lw.folders[0].tarMembers.empty()) << l.what;
  }
}

// An MSZIP folder whose first block lies inside the previous MSZIP folder's
// blocks refuses the cabinet, even across a folder of another method.
TEST(CabFolders, FoldersOutOfOrderRefuse) {
  CabLayout s;
  s.folders = {{1, MsZipBlocks(ProseBytes(40000, 12))},
               {3, MsZipBlocks(ProseBytes(5000, 13))},
               {1, MsZipBlocks(ProseBytes(5000, 14))}};
  s.files = {{"a", 0, 40000, 0}};
  Vec cab = WriteCab(s);
  ASSERT_TRUE(WalkCab(cab).ok);
  const size_t third = 36 + 2 * 8;
  // Two bytes are enough because this small cabinet's offsets stay below 65,536. Here the value is
  // 36 + 3 * 8 + 18 = 78.
  const uint32_t first_block = cab[36] | cab[37] << 8;
  // Moves the third folder's first block to 86, past the first block's 8-byte header and so inside
  // the first folder's data. The method 3 folder between them must not hide the overlap.
  cab[third] = static_cast<uint8_t>(first_block + 8);
  cab[third + 1] = static_cast<uint8_t>((first_block + 8) >> 8);
  EXPECT_FALSE(WalkCab(cab).ok);
}

// The window block is a stored deflate block that is not final: one header byte, the length 0x8000
// and its complement 0x7FFF, both little-endian, then 32,768 bytes of history. That makes 5 +
// 32,768 = 32,773 bytes.
TEST(MsZipWindow, Cases) {
  const Vec decoded = ProseBytes(40000, 15);
  const Vec none = MsZipWindow(decoded, 0);
  ASSERT_EQ(none.size(), 32773u);
  EXPECT_EQ(Vec(none.begin(), none.begin() + 5), (Vec{0x00, 0x00, 0x80, 0xFF, 0x7F}));
  EXPECT_EQ(std::count(none.begin() + 5, none.end(), 0), 32768);
  // With 1,000 bytes decoded so far, the history is filled up in front with 32,768 - 1,000 =
  // 31,768 zeros, so the real bytes sit at the end, nearest to the next block.
  const Vec early = MsZipWindow(decoded, 1000);
  EXPECT_EQ(std::count(early.begin() + 5, early.begin() + 5 + 31768, 0), 31768);
  EXPECT_EQ(Vec(early.begin() + 5 + 31768, early.end()), Vec(decoded.begin(), decoded.begin() + 1000));
  // Beyond 32,768 bytes the window slides: at 40,000 it holds the decoded bytes from 7,232 on.
  const Vec late = MsZipWindow(decoded, 40000);
  EXPECT_EQ(Vec(late.begin() + 5, late.end()), Vec(decoded.begin() + 40000 - 32768, decoded.end()));
}

TEST(RebuildStreams, CabFolderRecipes) {
  // 50,000 bytes make two blocks, and the sync flush sets their end flags, so the replay is also
  // tested on blocks without an end of their own.
  const Vec cab = WriteCab(OneFolderCab({{"a", ProseBytes(50000, 16)}}, false));
  const Walk w = WalkCab(cab);
  ASSERT_TRUE(w.ok);
  ASSERT_EQ(w.folders.size(), 1u);
  const StreamCandidate& c = w.folders[0];
  // The first block's fields: count, raw size, deflate size, end flag, data.
  Reader r(c.recipe.data() + 2, c.recipe.size() - 2);
  ASSERT_EQ(r.Varint(), 2u);
  // Position of the first raw size in the recipe, found from what the reader has left after the
  // kind bytes and the block count.
  const size_t raw_at = c.recipe.size() - r.left();
  ASSERT_EQ(r.Varint(), 32768u);
  const auto with_raw = [&](std::initializer_list<uint8_t> varint) {
    Vec v(c.recipe.begin(), c.recipe.begin() + raw_at);
    v.insert(v.end(), varint);
    // Skips the 3 bytes that 32,768 takes as a varint (0x80 0x80 0x02). The replacements are three
    // bytes long too, the zero being padded, so the fields after them keep their places.
    v.insert(v.end(), c.recipe.begin() + raw_at + 3, c.recipe.end());
    return v;
  };
  // One byte more than the blocks' raw sizes add up to; the replay must use up its input exactly.
  Vec more_data = c.decoded;
  more_data.push_back('x');
  const struct {
    const char* what;
    Vec data, recipe;
    uint64_t expected;
    bool ok;
  } kCases[] = {
      {"as made (end flags add no bytes)", c.decoded, c.recipe, c.streamBytes.size(), true},
      {"raw size 0", c.decoded, with_raw({0x80, 0x80, 0x00}), c.streamBytes.size(), false},
      {"raw size 32,769", c.decoded, with_raw({0x81, 0x80, 0x02}), c.streamBytes.size(), false},
      {"decoded bytes left over", more_data, c.recipe, c.streamBytes.size(), false},
      {"one byte more expected", c.decoded, c.recipe, c.streamBytes.size() + 1, false},
      {"no block", c.decoded, {1, 1, 0}, c.streamBytes.size(), false},
  };
  for (const auto& k : kCases) {
    Vec out;
    EXPECT_EQ(RebuildStreams(k.data, k.recipe.data(), k.recipe.size(), k.expected, &out, nullptr), k.ok)
        << k.what;
    // The output is compared after a success alone; a refused replay makes no promise here about
    // what out holds.
    if (k.ok) {
      EXPECT_EQ(out, c.streamBytes) << k.what;
    }
  }
}

// Files committed with their recipes: the analysis still writes the same
// recipe, and the recipe still gives the folder's deflate bytes back.
TEST(CabFolders, ReferenceFiles) {
  const std::filesystem::path dir = std::filesystem::path(KZEL_TEST_DATA) / "rebuild" / "data" / "cab";
  size_t seen = 0;
  for (const auto& item : std::filesystem::directory_iterator(dir)) {
    const std::string ext = item.path().extension().string();
    // Passes over the .recipe files that lie beside the samples.
    if (ext != ".cab" && ext != ".msi") continue;
    ++seen;
    SCOPED_TRACE(item.path().filename().string());
    const Vec file = ReadWholeFile(item.path());
    const Vec recipe = ReadWholeFile(std::filesystem::path(item.path()).replace_extension(".recipe"));
    std::vector<StreamCandidate> found;
    // Goes through the general stream analysis instead of CabFolders, so the .msi sample is
    // handled by the same call as the cabinets.
    ASSERT_TRUE(AnalyzeStreams(file.data(), file.size(), 1024, &found, nullptr));
    ASSERT_EQ(found.size(), 1u);
    // Byte for byte: a change in how recipes are written fails here even if the new recipe would
    // replay correctly.
    EXPECT_EQ(found[0].recipe, recipe);
    Vec bytes, out;
    for (const CandidateRange& r : found[0].ranges) {
      bytes.insert(bytes.end(), file.begin() + r.offset, file.begin() + r.offset + r.length);
    }
    // Replays the committed recipe, not the fresh one, against bytes gathered from the file
    // itself, so recipes already stored must stay readable.
    ASSERT_TRUE(RebuildStreams(found[0].decoded, recipe.data(), recipe.size(), bytes.size(), &out, nullptr));
    EXPECT_EQ(out, bytes);
  }
  // Without this count an empty folder or a lost sample would let the test pass with nothing
  // checked.
  EXPECT_EQ(seen, 3u);
}

}  // namespace
}  // namespace kzel
