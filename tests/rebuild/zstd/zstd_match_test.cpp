// The replay of zstd frame recipes (kind 2): frames written by hand with
// the library's own Huffman coder (every literals type, treeless literals
// reusing the last table, RLE and raw blocks), recipes that must fail, the
// sequence visitor against the library's decoder, and golden frames whose
// committed recipes pin both the recipe writer and the linked library's
// Huffman coding.
#include <gtest/gtest.h>

#include <filesystem>

#define HUF_STATIC_LINKING_ONLY
extern "C" {
#include "common/huf.h"
}

#include "rebuild/common/rebuild_data.hpp"
#include "rebuild/deflate_fixtures.hpp"
#include "rebuild/stream_recreation.hpp"
#include "rebuild/zstd/zstd_format.hpp"
#include "rebuild/zstd/zstd_sequences.hpp"
#include "rebuild/zstd_fixtures.hpp"
#include "rebuild/zstd_frames.hpp"
#include "support/test_data.hpp"

namespace kzel {
namespace {

using namespace test;
using Vec = std::vector<uint8_t>;

enum class Lit { kCompressed, kTreeless, kRaw, kRle };

struct HandBlock {
  Lit literals;
  bool singleStream;
  Vec bytes;  ///< the block's content: literals only, no sequences
};

// A frame of compressed blocks without sequences, written with the
// library's Huffman coder, with its content and its kind-2 recipe.
struct HandFrame {
  Vec frame = {0x28, 0xB5, 0x2F, 0xFD, 0x00, 0x38};  // no content size, window 128 KiB
  Vec content;
  Vec recipe = {2, 1, 6, 0x28, 0xB5, 0x2F, 0xFD, 0x00, 0x38};
  HUF_CElt table[HUF_CTABLE_SIZE_ST(255)] = {};
  uint64_t work[HUF_WORKSPACE_SIZE_U64] = {};

  // The coded literals, the tree description first for a new table.
  Vec Coded(const HandBlock& b) {
    Vec out(HUF_compressBound(b.bytes.size()));
    HUF_repeat repeat = b.literals == Lit::kTreeless ? HUF_repeat_valid : HUF_repeat_none;
    const int flags = b.literals == Lit::kTreeless ? HUF_flags_preferRepeat : 0;
    const size_t n = b.singleStream
                         ? HUF_compress1X_repeat(out.data(), out.size(), b.bytes.data(), b.bytes.size(), 255,
                                                 11, work, sizeof(work), table, &repeat, flags)
                         : HUF_compress4X_repeat(out.data(), out.size(), b.bytes.data(), b.bytes.size(), 255,
                                                 11, work, sizeof(work), table, &repeat, flags);
    EXPECT_GT(n, 1u);
    out.resize(n);
    return out;
  }

  // Appends a block; `table_run` of a compressed block is the size of its
  // tree description.
  void Add(const HandBlock& b, bool last, bool recorded = true) {
    Vec header, body, run;
    const size_t n = b.bytes.size();
    if (b.literals == Lit::kRaw || b.literals == Lit::kRle) {
      const uint8_t type = b.literals == Lit::kRaw ? 0 : 1;
      header = {static_cast<uint8_t>(type | 1 << 2 | (n & 0xF) << 4), static_cast<uint8_t>(n >> 4)};
      body = b.literals == Lit::kRaw ? b.bytes : Vec{b.bytes[0]};
      if (b.literals == Lit::kRle) run = body;
    } else {
      body = Coded(b);
      const uint32_t type = b.literals == Lit::kCompressed ? 2 : 3;
      const uint32_t v = type | (b.singleStream ? 0 : 1) << 2 | static_cast<uint32_t>(n) << 4 |
                         static_cast<uint32_t>(body.size()) << 14;
      header = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16)};
      if (b.literals == Lit::kCompressed) {
        unsigned max_symbol = 255, zero = 0;
        HUF_CElt scratch[HUF_CTABLE_SIZE_ST(255)];
        run.assign(body.begin(),
                   body.begin() + HUF_readCTable(scratch, &max_symbol, body.data(), body.size(), &zero));
      }
    }
    const uint32_t size = static_cast<uint32_t>(header.size() + body.size() + 1);
    const uint32_t block = (last ? 1 : 0) | 2 << 1 | size << 3;
    const Vec block_header = {static_cast<uint8_t>(block), static_cast<uint8_t>(block >> 8),
                              static_cast<uint8_t>(block >> 16)};
    if (!recorded) return;
    Append(&frame, block_header);
    Append(&frame, header);
    Append(&frame, body);
    frame.push_back(0);  // no sequences
    Append(&content, b.bytes);
    Append(&recipe, block_header);
    AppendRun(&recipe, header.data(), header.size());
    AppendRun(&recipe, run.data(), run.size());
    recipe.push_back(1);
    recipe.push_back(0);
  }
};

Vec Letters(size_t n, uint64_t seed) {
  Vec v = SkewedText(n, seed);
  for (uint8_t& b : v) b = static_cast<uint8_t>('a' + b % 7);  // an alphabet of seven symbols
  return v;
}

bool Replays(const Vec& content, const Vec& recipe, size_t expected, Vec* out = nullptr,
             const std::atomic<bool>* cancel = nullptr) {
  Vec local;
  Vec* o = out ? out : &local;
  return RebuildStreams(content, recipe.data(), recipe.size(), expected, o, cancel);
}

TEST(ZstdMatch, HandFramesOfEveryLiteralsType) {
  HandFrame h;
  h.Add({Lit::kCompressed, true, Letters(600, 1)}, false);
  h.Add({Lit::kTreeless, false, Letters(900, 2)}, false);
  h.Add({Lit::kRaw, true, Letters(20, 3)}, false);
  h.Add({Lit::kRle, true, Vec(50, 'q')}, false);
  h.Add({Lit::kCompressed, false, Letters(700, 4)}, false);
  h.Add({Lit::kTreeless, true, Letters(300, 5)}, true);
  ASSERT_EQ(ZstdContent(h.frame), h.content);  // the library reads the frame
  Vec out;
  ASSERT_TRUE(Replays(h.content, h.recipe, h.frame.size(), &out));
  EXPECT_EQ(out, h.frame);
  StreamCandidate c;
  ASSERT_TRUE(ZstdFrames(h.frame.data(), h.frame.size(), 0, 1, &c, nullptr));
  EXPECT_EQ(c.recipe, h.recipe);
}

TEST(ZstdMatch, RecipesThatFail) {
  HandFrame good;
  good.Add({Lit::kCompressed, true, Letters(600, 1)}, false);
  good.Add({Lit::kTreeless, false, Letters(900, 2)}, true);
  ASSERT_TRUE(Replays(good.content, good.recipe, good.frame.size()));

  // Treeless literals with no table yet in the frame (the table the coder
  // used came from a block left out).
  HandFrame treeless_first;
  treeless_first.Add({Lit::kCompressed, true, Letters(600, 1)}, false, false);
  treeless_first.Add({Lit::kTreeless, false, Letters(900, 2)}, true);
  EXPECT_TRUE(ZstdContent(treeless_first.frame).empty());

  Vec no_code = good.content;
  no_code[10] = 'z';  // not among the first block's symbols

  // Four streams of 10 literals: the coder codes nothing; one stream works.
  const Vec ten = Letters(10, 6);
  HUF_CElt scratch[HUF_CTABLE_SIZE_ST(255)];
  unsigned max_symbol = 255, zero = 0;
  const Vec& description = good.recipe;  // the first block's table run sits at a known place
  const size_t run_at = 2 + 1 + 6 + 3 + 1 + 3;
  const Vec table(description.begin() + run_at + 1, description.begin() + run_at + 1 + description[run_at]);
  ASSERT_EQ(HUF_readCTable(scratch, &max_symbol, table.data(), table.size(), &zero), table.size());
  Vec coded(HUF_compressBound(10));
  coded.resize(HUF_compress1X_usingCTable(coded.data(), coded.size(), ten.data(), 10, scratch, 0));
  const auto short_literals = [&](bool single) {
    const uint32_t comp = static_cast<uint32_t>(table.size() + coded.size());
    const uint32_t v = 2 | (single ? 0 : 1) << 2 | 10 << 4 | comp << 14;
    const uint32_t size = 3 + comp + 1;
    const uint32_t block = 1 | 2 << 1 | size << 3;
    Vec r = {2,
             1,
             6,
             0x28,
             0xB5,
             0x2F,
             0xFD,
             0x00,
             0x38,
             static_cast<uint8_t>(block),
             static_cast<uint8_t>(block >> 8),
             static_cast<uint8_t>(block >> 16)};
    const Vec lh = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16)};
    AppendRun(&r, lh.data(), 3);
    AppendRun(&r, table.data(), table.size());
    r.push_back(1);
    r.push_back(0);
    return std::make_pair(r, static_cast<size_t>(6 + 3 + size));
  };
  const auto [one_stream, one_size] = short_literals(true);
  const auto [four_streams, four_size] = short_literals(false);
  EXPECT_TRUE(Replays(ten, one_stream, one_size));

  // More literals asked by the sequences than the section holds.
  const Vec frame = ZstdFrame(SkewedText(50000, 7), {3});
  StreamCandidate c;
  ASSERT_TRUE(ZstdFrames(frame.data(), frame.size(), 0, 1024, &c, nullptr));
  Vec starved = c.recipe;
  const size_t header_run = 2;
  const size_t lh_at = header_run + 1 + starved[header_run] + 3 + 1;  // after the first block header
  LiteralsInfo li;
  ASSERT_TRUE(ZstdLiteralsHeader(&starved[lh_at], starved[lh_at - 1], &li));
  ASSERT_EQ(li.type, kCompressedLiterals);
  ASSERT_GE(li.headerSize, 3u);
  // Regenerated size 0: its 10, 14 or 18 bits from bit 4 cleared.
  const int bits = li.headerSize == 3 ? 10 : li.headerSize == 4 ? 14 : 18;
  const uint32_t cleared = ~(((1u << bits) - 1) << 4);
  for (int i = 0; i < 4 && i < static_cast<int>(li.headerSize); ++i) starved[lh_at + i] &= cleared >> (8 * i);

  Vec long_header = {2, 1, 19};
  long_header.insert(long_header.end(), 19, 0);
  Vec wide_header_run = good.recipe;  // the header run takes a block header byte too
  wide_header_run[2] = 7;
  Vec extra = good.recipe;
  extra.insert(extra.end(), 4, 0);  // no checksum in this frame
  std::atomic<bool> cancel{true};

  const struct {
    const char* what;
    Vec content, recipe;
    size_t expected;
    const std::atomic<bool>* cancel;
  } kCases[] = {
      {"treeless literals first", treeless_first.content, treeless_first.recipe, treeless_first.frame.size(),
       nullptr},
      {"a symbol without a code", no_code, good.recipe, good.frame.size(), nullptr},
      {"four streams of ten literals", ten, four_streams, four_size, nullptr},
      {"more literals asked than held", c.decoded, starved, frame.size(), nullptr},
      {"empty frame header run", good.content, {2, 1, 0}, good.frame.size(), nullptr},
      {"frame header run of 19 bytes", good.content, long_header, good.frame.size(), nullptr},
      {"header run past the header", good.content, wide_header_run, good.frame.size(), nullptr},
      {"bytes after the last block", good.content, extra, good.frame.size(), nullptr},
      {"content left over",
       [&] {
         Vec v = good.content;
         v.push_back('a');
         return v;
       }(),
       good.recipe, good.frame.size(), nullptr},
      {"expected one byte short", good.content, good.recipe, good.frame.size() - 1, nullptr},
      {"cancelled", good.content, good.recipe, good.frame.size(), &cancel},
  };
  for (const auto& k : kCases) {
    EXPECT_FALSE(Replays(k.content, k.recipe, k.expected, nullptr, k.cancel)) << k.what;
  }
}

struct Counter {
  size_t calls = 0, literals = 0, matches = 0;
};

int Count(void* opaque, size_t literalLength, size_t matchLength) {
  Counter* c = static_cast<Counter*>(opaque);
  ++c->calls;
  c->literals += literalLength;
  c->matches += matchLength;
  return 1;
}

struct ContextFree {
  void operator()(ZSTD_DCtx* c) const { ZSTD_freeDCtx(c); }
};

// Visits every compressed block of a library frame: its sequences and
// trailing literals add up to the frame's content.
size_t VisitedContent(const Vec& frame) {
  std::unique_ptr<ZSTD_DCtx, ContextFree> context(ZSTD_createDCtx());
  EXPECT_EQ(ZSTD_decompressBegin(context.get()), 0u);
  ZSTD_FrameHeader header;
  EXPECT_EQ(ZSTD_getFrameHeader(&header, frame.data(), frame.size()), 0u);
  size_t at = header.headerSize, content = 0;
  for (bool last = false; !last;) {
    ZstdBlockHeader block;
    EXPECT_TRUE(ReadZstdBlockHeader(frame.data() + at, &block));
    at += 3;
    if (block.type == kZstdCompressedBlock) {
      LiteralsInfo li;
      EXPECT_TRUE(ZstdLiteralsHeader(frame.data() + at, block.size, &li));
      const size_t seq = li.headerSize + li.compressedSize;
      Counter counter;
      EXPECT_EQ(ZstdBlockSequences(context.get(), frame.data() + at + seq, block.size - seq, Count, &counter),
                0u);
      EXPECT_LE(counter.literals, li.regeneratedSize);
      content += li.regeneratedSize + counter.matches;
    } else {
      content += block.size;
    }
    at += block.type == kZstdRleBlock ? 1 : block.size;
    last = block.last;
  }
  return content;
}

TEST(ZstdSequences, VisitorAgreesWithTheLibrary) {
  Vec mixed = ProseBytes(200000, 20);
  Append(&mixed, SkewedText(100000, 21));
  for (const int level : {-5, 1, 3, 9, 19}) {
    const Vec frame = ZstdFrame(mixed, {level});
    EXPECT_EQ(VisitedContent(frame), mixed.size()) << level;
  }
}

TEST(ZstdSequences, EmptyAndDamagedSections) {
  std::unique_ptr<ZSTD_DCtx, ContextFree> context(ZSTD_createDCtx());
  ASSERT_EQ(ZSTD_decompressBegin(context.get()), 0u);
  Counter counter;
  const Vec none = {0x00};
  EXPECT_EQ(ZstdBlockSequences(context.get(), none.data(), none.size(), Count, &counter), 0u);
  EXPECT_EQ(counter.calls, 0u);
  const Vec trailing = {0x00, 0x00};
  EXPECT_TRUE(
      ZSTD_isError(ZstdBlockSequences(context.get(), trailing.data(), trailing.size(), Count, &counter)));
  // Repeated tables with none to repeat yet.
  const Vec repeat = {0x01, 0xFC, 0x80};
  EXPECT_TRUE(ZSTD_isError(ZstdBlockSequences(context.get(), repeat.data(), repeat.size(), Count, &counter)));
  // A section cut anywhere is refused.
  const Vec frame = ZstdFrame(ProseBytes(20000, 22), {3});
  ZSTD_FrameHeader header;
  ASSERT_EQ(ZSTD_getFrameHeader(&header, frame.data(), frame.size()), 0u);
  ZstdBlockHeader block;
  ASSERT_TRUE(ReadZstdBlockHeader(frame.data() + header.headerSize, &block));
  ASSERT_EQ(block.type, kZstdCompressedBlock);
  const uint8_t* b = frame.data() + header.headerSize + 3;
  LiteralsInfo li;
  ASSERT_TRUE(ZstdLiteralsHeader(b, block.size, &li));
  const size_t seq = li.headerSize + li.compressedSize;
  for (size_t cut = 1; cut < block.size - seq; cut += 37) {
    ASSERT_EQ(ZSTD_decompressBegin(context.get()), 0u);
    EXPECT_TRUE(ZSTD_isError(ZstdBlockSequences(context.get(), b + seq, cut, Count, &counter))) << cut;
  }
}

// Frames made once and committed with their recipes: the finder still
// writes the same recipe, and the recipe still gives the frame back.  A
// change of the linked library's Huffman coding shows up here first.
TEST(ZstdMatch, GoldenFrames) {
  const std::filesystem::path dir = std::filesystem::path(KZEL_TEST_DATA) / "rebuild" / "data" / "zstd";
  size_t seen = 0;
  for (const auto& item : std::filesystem::directory_iterator(dir)) {
    if (item.path().extension() != ".zst") continue;
    ++seen;
    SCOPED_TRACE(item.path().filename().string());
    const Vec frame = ReadWholeFile(item.path());
    const Vec recipe = ReadWholeFile(std::filesystem::path(item.path()).replace_extension(".recipe"));
    const Vec content = ZstdContent(frame);
    ASSERT_FALSE(content.empty());
    Vec out;
    ASSERT_TRUE(Replays(content, recipe, frame.size(), &out));
    EXPECT_EQ(out, frame);
    StreamCandidate c;
    ASSERT_TRUE(ZstdFrames(frame.data(), frame.size(), 0, 1024, &c, nullptr));
    EXPECT_EQ(c.recipe, recipe);
  }
  EXPECT_GE(seen, 4u);
}

}  // namespace
}  // namespace kzel
