// The zstd frame finder over frames of the linked library: which frames it
// takes (every level, with and without checksum and content size), which it
// refuses, the layout of its recipes and the rebuild from them, and the
// literals section headers it reads.
//
// A recipe keeps every sequences section, so only frames whose coded
// literals are most of their bytes are taken; the fixtures are mostly
// skewed text of that kind.
#include <gtest/gtest.h>

#include <cstring>

#include "deflate_fixtures.hpp"
#include "rebuild/stream_recreation.hpp"
#include "rebuild/zstd/zstd_format.hpp"
#include "rebuild/zstd_frames.hpp"
#include "zstd_fixtures.hpp"

namespace kzel {
namespace {

using namespace test;
using Vec = std::vector<uint8_t>;

struct Taken {
  bool ok = false;
  StreamCandidate candidate;
};

Taken Take(const Vec& file, size_t position = 0, size_t minimum = 1024,
           const std::atomic<bool>* cancel = nullptr) {
  Taken t;
  t.ok = ZstdFrames(file.data(), file.size(), position, minimum, &t.candidate, cancel);
  return t;
}

Vec Rebuilt(const Vec& decoded, const Vec& recipe, size_t expected) {
  Vec out;
  if (!RebuildStreams(decoded, recipe.data(), recipe.size(), expected, &out, nullptr)) return {};
  return out;
}

TEST(ZstdFrames, TakesFramesOfEveryLevel) {
  const Vec content = SkewedText(300000, 5);  // three blocks
  for (int level = 1; level <= 19; ++level) {
    for (const bool checksum : {false, true}) {
      for (const bool size : {false, true}) {
        SCOPED_TRACE(testing::Message() << "level " << level << " checksum " << checksum << " size " << size);
        const Vec frame = ZstdFrame(content, {level, checksum, size});
        const Taken t = Take(frame);
        ASSERT_TRUE(t.ok);
        const StreamCandidate& c = t.candidate;
        EXPECT_EQ(c.offset, 0u);
        EXPECT_EQ(c.length, frame.size());
        EXPECT_EQ(c.label, "zstd content");
        EXPECT_TRUE(c.hasRecipe);
        EXPECT_EQ(c.decoded, content);
        ASSERT_GE(c.recipe.size(), 2u);
        EXPECT_EQ(c.recipe[0], 2);
        EXPECT_LE(c.recipe.size(), frame.size() / 2);
        EXPECT_EQ(Rebuilt(c.decoded, c.recipe, frame.size()), frame);
      }
    }
  }
}

TEST(ZstdFrames, TakesFramesOfFastLevelsAndOtherData) {
  const struct {
    const char* what;
    Vec content;
    int level;
  } kCases[] = {
      {"fast level", SkewedText(200000, 6), -5},
      {"text and noise",
       [] {
         Vec v = ProseBytes(20000, 7);
         Append(&v, SkewedText(150000, 7));
         return v;
       }(),
       9},
      {"random", RandomBytes(200000, 8), 3},
      {"zeros, then noise",
       [] {
         Vec v(300000, 0);
         Append(&v, RandomBytes(300000, 8));
         return v;
       }(),
       3},
      {"one block", SkewedText(5000, 9), 19},
  };
  for (const auto& c : kCases) {
    const Vec frame = ZstdFrame(c.content, {c.level, true});
    const Taken t = Take(frame);
    ASSERT_TRUE(t.ok) << c.what;
    EXPECT_EQ(t.candidate.decoded, c.content) << c.what;
    EXPECT_EQ(Rebuilt(c.content, t.candidate.recipe, frame.size()), frame) << c.what;
  }
}

// A frame inside other bytes: its position and compressed size, and the
// frame that follows is not part of it.
TEST(ZstdFrames, FrameAtAPosition) {
  const Vec content = SkewedText(20000, 10);
  Vec file = RandomBytes(777, 11);
  const Vec frame = ZstdFrame(content, {5, true});
  Append(&file, frame);
  Append(&file, ZstdFrame(SkewedText(3000, 12)));
  const Taken t = Take(file, 777);
  ASSERT_TRUE(t.ok);
  EXPECT_EQ(t.candidate.offset, 777u);
  EXPECT_EQ(t.candidate.length, frame.size());
  EXPECT_EQ(t.candidate.decoded, content);
}

Vec WithDictionaryId(Vec frame) {
  // Frame header descriptor: a one-byte dictionary id after the window byte.
  EXPECT_EQ(frame[4] & 0x23, 0);  // no dictionary id yet, no single segment
  frame[4] |= 1;
  frame.insert(frame.begin() + 6, 0x2A);
  return frame;
}

TEST(ZstdFrames, Refusals) {
  const Vec content = SkewedText(30000, 13);
  const Vec frame = ZstdFrame(content, {3, true, false});
  Vec skippable = {0x50, 0x2A, 0x4D, 0x18};
  PutLe(&skippable, 2000, 4);
  Append(&skippable, RandomBytes(2000, 14));
  Vec cut = frame;
  cut.pop_back();
  const Vec small = SkewedText(1023, 15);
  const Vec wide_window = ZstdFrame(content, {3, false, false, 28, true});
  std::atomic<bool> cancel{true};
  const struct {
    const char* what;
    Vec file;
    size_t minimum;
    const std::atomic<bool>* cancel;
  } kCases[] = {
      {"skippable frame", skippable, 1024, nullptr},
      {"dictionary id", WithDictionaryId(frame), 1024, nullptr},
      {"cut short", cut, 1024, nullptr},
      {"window above the decoder's limit", wide_window, 1024, nullptr},
      {"content below the minimum", ZstdFrame(small), 1024, nullptr},
      {"cancelled", frame, 1024, &cancel},
      {"not a frame", RandomBytes(5000, 16), 1024, nullptr},
      {"recipe above half the frame (mostly sequences)", ZstdFrame(ProseBytes(30000, 16)), 1024, nullptr},
  };
  for (const auto& c : kCases) EXPECT_FALSE(Take(c.file, 0, c.minimum, c.cancel).ok) << c.what;
  EXPECT_TRUE(Take(frame).ok);
  EXPECT_TRUE(Take(ZstdFrame(small), 0, 1023).ok);
}

// Incompressible content gives raw blocks only: the recipe is the prefix,
// the frame header, each block header and the checksum.
TEST(ZstdFrames, AllRawFrameRecipeLayout) {
  const Vec content = RandomBytes(300000, 17);
  const Vec frame = ZstdFrame(content, {1, true, true});
  const Taken t = Take(frame);
  ASSERT_TRUE(t.ok);
  ZSTD_FrameHeader header;
  ASSERT_EQ(ZSTD_getFrameHeader(&header, frame.data(), frame.size()), 0u);
  Vec expected = {2, 1, static_cast<uint8_t>(header.headerSize)};
  expected.insert(expected.end(), frame.begin(), frame.begin() + header.headerSize);
  size_t at = header.headerSize;
  for (bool last = false; !last;) {
    ZstdBlockHeader block;
    ASSERT_TRUE(ReadZstdBlockHeader(frame.data() + at, &block));
    ASSERT_EQ(block.type, kZstdRawBlock);
    expected.insert(expected.end(), frame.begin() + at, frame.begin() + at + 3);
    at += 3 + block.size;
    last = block.last;
  }
  expected.insert(expected.end(), frame.end() - 4, frame.end());
  EXPECT_EQ(t.candidate.recipe, expected);
}

TEST(ZstdFrames, ZstdTarListsItsMembers) {
  Vec tar;
  AppendTarFile(&tar, "src/a.c", SkewedText(9000, 18));
  AppendTarFile(&tar, "src/b.h", SkewedText(3000, 19));
  EndTar(&tar);
  const Taken t = Take(ZstdFrame(tar, {9}));
  ASSERT_TRUE(t.ok);
  ASSERT_EQ(t.candidate.tarMembers.size(), 2u);
  EXPECT_EQ(t.candidate.tarMembers[0].name, "src/a.c");
  EXPECT_EQ(t.candidate.tarMembers[0].offset, 512u);
  EXPECT_EQ(t.candidate.tarMembers[1].name, "src/b.h");
  EXPECT_EQ(t.candidate.tarMembers[1].size, 3000u);
}

TEST(ZstdFormat, LiteralsHeaders) {
  const struct {
    Vec bytes;
    bool ok;
    uint64_t header, regenerated, compressed;
    uint32_t type;
    bool single;
  } kCases[] = {
      {{0x00 | 5 << 3}, true, 1, 5, 5, 0, false},                        // raw, 1 byte
      {{0x01 | 0x04 << 0 | 0x10, 0x01}, true, 2, 0x11, 1, 1, false},     // RLE, 2 bytes
      {{0x0C | 0x00, 0x00, 0x20}, true, 3, 0x20000, 0x20000, 0, false},  // raw, 3 bytes, 128 KiB
      {{0x0C | 0x10, 0x00, 0x20}, false, 0, 0, 0, 0, false},             // raw, above 128 KiB
      {{0x0C, 0x00}, false, 0, 0, 0, 0, false},                          // cut short
      {{0x02 | 0x50, 0x0A, 0x01}, true, 3, 0xA5, 4, 2, true},            // compressed, one stream
      {{0x07, 0x01, 0x19}, true, 3, 16, 100, 3, false},                  // treeless, four streams
      {{0x0A, 0x00, 0x00, 0x40}, true, 4, 0, 4096, 2, false},            // compressed, 4 bytes
      {{0x0E, 0x00, 0x00, 0x00, 0x80}, true, 5, 0, 0x20000, 2, false},   // compressed, 5 bytes, 128 KiB
      {{0x0E, 0x00, 0x00, 0x40, 0x80}, false, 0, 0, 0, 0, false},        // compressed size above 128 KiB
      {{0x0E, 0x00, 0x00, 0x00}, false, 0, 0, 0, 0, false},              // cut short
      {{}, false, 0, 0, 0, 0, false},
  };
  for (size_t i = 0; i < std::size(kCases); ++i) {
    const auto& c = kCases[i];
    LiteralsInfo li;
    ASSERT_EQ(ZstdLiteralsHeader(c.bytes.data(), c.bytes.size(), &li), c.ok) << i;
    if (!c.ok) continue;
    EXPECT_EQ(li.headerSize, c.header) << i;
    EXPECT_EQ(li.regeneratedSize, c.regenerated) << i;
    EXPECT_EQ(li.compressedSize, c.compressed) << i;
    EXPECT_EQ(li.type, c.type) << i;
    EXPECT_EQ(li.singleStream, c.single) << i;
  }
}

}  // namespace
}  // namespace kzel
