// AnalyzeStreams: the byte scan for cabinets and zstd frames, and compound
// files read through their allocation table, with cabinets in shuffled
// sectors gathered back by kind-3 recipes; the header, table and chain
// rules that make a compound file or one of its streams give nothing.
#include <gtest/gtest.h>

#include "cab_fixtures.hpp"
#include "rebuild/stream_analysis.hpp"
#include "rebuild/stream_recreation.hpp"
#include "zstd_fixtures.hpp"

namespace kzel {
namespace {

using namespace test;
using Vec = std::vector<uint8_t>;

std::vector<StreamCandidate> Analyze(const Vec& file, uint64_t minimum = 1024,
                                     const std::atomic<bool>* cancel = nullptr) {
  std::vector<StreamCandidate> out(1);  // cleared by the call
  const bool found = AnalyzeStreams(file.data(), file.size(), minimum, &out, cancel);
  EXPECT_EQ(found, !out.empty());
  return out;
}

// The candidate's ranges lie in ascending order in the file, and its recipe
// makes their bytes again from its decoded bytes.
void ExpectRebuilds(const Vec& file, const StreamCandidate& c) {
  Vec bytes;
  uint64_t end = 0;
  for (const CandidateRange& r : c.ranges) {
    EXPECT_GE(r.offset, end);
    end = r.offset + r.length;
    bytes.insert(bytes.end(), file.begin() + r.offset, file.begin() + end);
  }
  if (c.ranges.empty()) bytes.assign(file.begin() + c.offset, file.begin() + c.offset + c.length);
  Vec out;
  ASSERT_TRUE(RebuildStreams(c.decoded, c.recipe.data(), c.recipe.size(), bytes.size(), &out, nullptr));
  EXPECT_EQ(out, bytes);
}

Vec Cab(const Vec& content, uint64_t seed = 0) {
  return WriteCab(OneFolderCab({{"f" + std::to_string(seed), content}}));
}

TEST(AnalyzeStreams, ScanRules) {
  for (size_t n = 0; n < 4; ++n) EXPECT_TRUE(Analyze(Vec(n, 0x28)).empty()) << n;
  const Vec text = SkewedText(40000, 1);
  const Vec frame = ZstdFrame(text, {3, true});

  // Frames after other bytes are found, each skipped whole.
  Vec file = RandomBytes(1001, 2);
  Append(&file, frame);
  Append(&file, RandomBytes(7, 3));
  Append(&file, frame);
  std::vector<StreamCandidate> found = Analyze(file);
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0].offset, 1001u);
  EXPECT_EQ(found[1].offset, 1001u + frame.size() + 7);
  for (const StreamCandidate& c : found) ExpectRebuilds(file, c);

  // A cabinet the walk refuses is passed byte by byte: the frame inside it
  // is found.  An accepted one is skipped by its size, though its only
  // folder is too small to keep: the frame inside it is not looked at.
  CabLayout layout = OneFolderCab({{"a", ProseBytes(900, 4)}});
  layout.folders.push_back({3, {{frame, 1}}});  // a folder of another method
  const Vec accepted = WriteCab(layout);
  Vec refused = accepted;
  refused[24] = 2;  // version 1.2
  EXPECT_TRUE(Analyze(accepted).empty());
  found = Analyze(refused);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].label, "zstd content");

  // Cabinets and frames one after another, in file order.
  Vec mixed = Cab(ProseBytes(30000, 5));
  Append(&mixed, frame);
  Append(&mixed, Cab(ProseBytes(20000, 6), 1));
  found = Analyze(mixed);
  ASSERT_EQ(found.size(), 3u);
  EXPECT_EQ(found[0].label, "cab folder");
  EXPECT_EQ(found[1].label, "zstd content");
  EXPECT_EQ(found[2].label, "cab folder");
  for (const StreamCandidate& c : found) ExpectRebuilds(mixed, c);

  std::atomic<bool> cancel{true};
  EXPECT_TRUE(Analyze(file, 1024, &cancel).empty());
}

TEST(AnalyzeStreams, CompoundFilesWithShuffledCabinets) {
  const Vec a = ProseBytes(90000, 7), b = ProseBytes(30000, 8);
  const Vec cab_a = Cab(a), cab_b = Cab(b, 1);
  for (const int version : {3, 4}) {
    SCOPED_TRACE(version);
    const Vec file = WriteCompoundFile({{RandomBytes(5000, 9)}, {cab_a}, {cab_b}}, {version, 10});
    const std::vector<StreamCandidate> found = Analyze(file);
    ASSERT_EQ(found.size(), 2u);
    for (const StreamCandidate& c : found) {
      EXPECT_EQ(c.recipe[0], 3);
      EXPECT_EQ(c.offset, c.ranges.front().offset);
      ExpectRebuilds(file, c);
    }
    EXPECT_TRUE(found[0].decoded == a || found[0].decoded == b);
    EXPECT_LT(found[0].offset, found[1].offset);
  }
  // Streams whose sectors are mixed: only the first of the candidates in file
  // order is kept, since each candidate's pieces must come before the next's.
  CfbLayout mixed;
  mixed.interleave = true;
  const Vec file = WriteCompoundFile({{cab_a}, {cab_b}}, mixed);
  const std::vector<StreamCandidate> found = Analyze(file);
  ASSERT_EQ(found.size(), 1u);
  ExpectRebuilds(file, found[0]);
}

TEST(AnalyzeStreams, CompoundFileWithDifatSectors) {
  const Vec file = WriteCompoundFile({{Cab(ProseBytes(20000, 11))}}, {3, 12, 120});
  ASSERT_EQ(file[72], 1);  // one DIFAT sector
  EXPECT_EQ(Analyze(file).size(), 1u);
}

Vec Patched(Vec v, size_t at, std::initializer_list<uint8_t> bytes) {
  for (const uint8_t b : bytes) v[at++] = b;
  return v;
}

// The FAT entry of a sector, and where the file keeps it.
size_t FatEntryAt(const Vec& file, uint32_t sector) {
  const uint32_t first_fat = file[76] | file[77] << 8 | file[78] << 16 | file[79] << 24;
  return (size_t{first_fat} + 1) * 512 + 4 * sector;
}

uint32_t Le32At(const Vec& v, size_t at) {
  return v[at] | v[at + 1] << 8 | v[at + 2] << 16 | v[at + 3] << 24;
}

TEST(AnalyzeStreams, CompoundFileRefusals) {
  const Vec cab = Cab(ProseBytes(20000, 13));
  const Vec file = WriteCompoundFile({{cab}}, {3, 14});
  ASSERT_EQ(Analyze(file).size(), 1u);
  // The stream's directory entry is the second of the first directory sector.
  const uint32_t directory = Le32At(file, 48);
  const size_t entry = (size_t{directory} + 1) * 512 + 128;
  const uint32_t start = Le32At(file, entry + 116);
  // A chain that loops back to its start: longer than the file.
  Vec looping = file;
  uint32_t last = start;
  while (Le32At(file, FatEntryAt(file, last)) != 0xFFFFFFFE) last = Le32At(file, FatEntryAt(file, last));
  looping = Patched(looping, FatEntryAt(file, last),
                    {static_cast<uint8_t>(start), static_cast<uint8_t>(start >> 8), 0, 0});
  // A small cabinet in a stream of 4,095 bytes (in the mini stream in real
  // files) is not looked at; in one of 4,096 bytes it is.
  const auto padded = [](size_t n) {
    Vec v = Cab(ProseBytes(3400, 15));
    v.resize(n, 0);
    return WriteCompoundFile({{v}}, {3, 16});
  };
  ASSERT_EQ(Analyze(padded(4096)).size(), 1u);
  const struct {
    const char* what;
    Vec file;
  } kCases[] = {
      {"byte order", Patched(file, 28, {0xFF, 0xFE})},
      {"version 3 with 4 KiB sectors", Patched(file, 30, {12})},
      {"version 4 with 512-byte sectors", Patched(file, 26, {4})},
      {"no FAT sector", Patched(file, 44, {0, 0, 0, 0})},
      {"more FAT sectors than the file", Patched(file, 44, {0xFF, 0xFF, 0, 0})},
      {"more DIFAT sectors than the file", Patched(file, 72, {0xFF, 0xFF, 0, 0})},
      {"FAT sector outside the file", Patched(file, 76, {0xFF, 0xFF, 0, 0})},
      {"directory outside the file", Patched(file, 48, {0xFF, 0xFF, 0, 0})},
      {"stream of 4,095 bytes", padded(4095)},
      {"stream above 1 GiB", Patched(file, entry + 120, {0, 0, 0, 0x40, 0, 0, 0, 0})},
      {"stream larger than the file", Patched(file, entry + 120, {0, 0, 0x10, 0, 0, 0, 0, 0})},
      {"chain one sector longer than the size", WriteCompoundFile({{cab}}, {3, 14, 0, -512})},
      {"chain one sector shorter than the size", WriteCompoundFile({{cab}}, {3, 14, 0, 512})},
      {"chain that loops", looping},
      {"not a stream", Patched(file, entry + 66, {1})},
  };
  for (const auto& c : kCases) EXPECT_TRUE(Analyze(c.file).empty()) << c.what;
  // A DIFAT sector outside the file.
  EXPECT_TRUE(Analyze(Patched(Patched(file, 68, {0xFF, 0xFF, 0, 0}), 72, {1})).empty());

  // A compound file that is refused is not scanned for the cabinet in it.
  Vec bad = Patched(file, 28, {0, 0});
  ASSERT_NE(std::search(bad.begin(), bad.end(), cab.begin(), cab.begin() + 64), bad.end());
  EXPECT_TRUE(Analyze(bad).empty());

  std::atomic<bool> cancel{true};
  EXPECT_TRUE(Analyze(file, 1024, &cancel).empty());
}

// Two directory entries for the same sectors: one candidate.
TEST(AnalyzeStreams, CompoundStreamsSharingSectors) {
  const Vec cab = Cab(ProseBytes(20000, 17));
  const Vec file = WriteCompoundFile({{cab}, {{}, 0}}, {4, 18});
  const size_t second = (size_t{file[48]} + 1) * 4096 + 2 * 128;
  ASSERT_EQ(file[second + 120] | file[second + 121] << 8, static_cast<int>(cab.size()));
  const std::vector<StreamCandidate> found = Analyze(file);
  ASSERT_EQ(found.size(), 1u);
  ExpectRebuilds(file, found[0]);
}

}  // namespace
}  // namespace kzel
