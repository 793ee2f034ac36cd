/*
 * Checks the zstd and LZMA2 codecs through the engine's registry: a codec made by name encodes,
 * and the shared decoder found by its id decodes. That split means a block must carry all its
 * decoder needs, so levels are never passed on. Sizes and memory estimates are compared with
 * worked values or with liblzma's own figures, and frames are inspected with zstd's functions
 * instead of the engine's. Wrong output sizes, altered property bytes and frames without a content
 * size must be refused. The last test uses the shared decoders from several threads, which they
 * must allow because there is one per id.
 */
#include <gtest/gtest.h>
#include <lzma.h>
#define ZSTD_STATIC_LINKING_ONLY  // frame header inspection

#include <zstd.h>

#include <thread>

#include "engine/codecs/codec.hpp"
#include "engine/codecs/codec_window.hpp"
#include "support/test_support.hpp"

namespace kzel {
namespace {

constexpr uint64_t KiB = 1024, MiB = 1024 * KiB;

// The logarithm is that of the smallest power of two that holds the block, kept between 18 and 27.
// So 256 KiB gives 18, and one byte more gives 19. The zstd estimate is 96 MiB plus twice the
// window: at 20 that is 96 + 2 = 98 MiB, or 0x6200000.
TEST(CodecWindow, FittedToTheBlockBetween256KiBAnd128MiB) {
  const struct {
    uint64_t n;
    int log;
    uint64_t zstd_memory;
  } cases[] = {
      {1, 18, 0x6080000},           {256 * KiB, 18, 0x6080000}, {256 * KiB + 1, 19, 0x6100000},
      {1 * MiB, 20, 0x6200000},     {2 * MiB, 21, 0x6400000},   {4 * MiB, 22, 0x6800000},
      {8 * MiB, 23, 0x7000000},     {16 * MiB, 24, 0x8000000},  {32 * MiB, 25, 0xA000000},
      {64 * MiB, 26, 0xE000000},    {64 * MiB + 1, 27, 0x16000000}, {1ull << 40, 27, 0x16000000},
  };
  const auto zstd = MakeCodec("zstd-3");
  for (const auto& c : cases) {
    EXPECT_EQ(FittedWindowLog(c.n), c.log) << c.n;
    EXPECT_EQ(zstd->EncodeMemory(c.n), c.zstd_memory) << c.n;
  }
  // Decoding is estimated at a flat 16 MiB here, even for 1 GiB of output with no packed bytes to
  // look at.
  EXPECT_EQ(zstd->DecodeMemory(nullptr, 0, 1 << 30), 16 * MiB);
}

TEST(LzmaCodec, MemoryEstimates) {
  const auto lzma = MakeCodec("lzma-9");
  // liblzma's own estimate plus 8 MiB.
  lzma_options_lzma options;
  // lzma_lzma_preset returns true on failure, hence the negation.
  ASSERT_FALSE(lzma_lzma_preset(&options, 9));
  // A one-byte block gets the smallest window, 1 << 18. The preset's own dictionary is far larger
  // and would make the expected figure too high.
  options.dict_size = 1 << 18;
  const lzma_filter filters[] = {{LZMA_FILTER_LZMA2, &options}, {LZMA_VLI_UNKNOWN, nullptr}};
  EXPECT_EQ(lzma->EncodeMemory(1), lzma_raw_encoder_memusage(filters) + 8 * MiB);

  // The first packed byte gives the dictionary size as (2 | (b & 1)) << (b / 2 + 11), and 8 MiB is
  // added. Byte 0 gives 4 KiB + 8 MiB = 0x801000, and byte 39 gives 3 GiB + 8 MiB. Byte 40 is
  // special and means 4 GiB less one byte. An empty block and a byte above 40 declare no valid
  // dictionary and count as 1 MiB.
  const struct {
    std::vector<uint8_t> packed;
    uint64_t memory;
  } cases[] = {
      {{}, 0x100000},   {{0}, 0x801000},     {{39}, 0xC0800000},
      {{40}, 0x1007FFFFFull}, {{41}, 0x100000}, {{22}, (2ull << 22) + 8 * MiB},
  };
  for (const auto& c : cases)
    EXPECT_EQ(lzma->DecodeMemory(c.packed.data(), c.packed.size(), 0), c.memory)
        << (c.packed.empty() ? -1 : c.packed[0]);
  EXPECT_EQ(MakeCodec("lzma-3")->Speed(true), 20.0);
  EXPECT_EQ(MakeCodec("lzma-4")->Speed(true), 7.0);
  EXPECT_EQ(MakeCodec("zstd-19")->Speed(false), 60.0);
}

struct RoundTrip {
  const char* codec;
  size_t size;
  bool text;
};

// Googletest finds this by the type's namespace, so it must stay beside RoundTrip. Without it a
// failing case would be shown as raw bytes, pointer included.
void PrintTo(const RoundTrip& r, std::ostream* os) { *os << r.codec << " " << r.size; }

class CodecRoundTrip : public testing::TestWithParam<RoundTrip> {};

TEST_P(CodecRoundTrip, DecodesExactlyAndRefusesWrongSizes) {
  const RoundTrip& p = GetParam();
  const auto codec = MakeCodec(p.codec);
  ASSERT_NE(codec, nullptr);
  const std::vector<uint8_t> data = p.text ? test::TextBytes(p.size, p.size) : test::RandomBytes(p.size, p.size);

  std::vector<uint8_t> packed = {0xAA, 0xBB};  // encode only appends
  ASSERT_TRUE(codec->Encode(data.data(), data.size(), nullptr, &packed));
  ASSERT_EQ(packed[0], 0xAA);
  ASSERT_EQ(packed[1], 0xBB);
  // The block begins after the two marker bytes; handing those to the decoder would make it fail.
  const uint8_t* block = packed.data() + 2;
  const size_t block_size = packed.size() - 2;
  // Only text must shrink to under half; random bytes cannot be expected to shrink at all.
  if (p.text) {
    EXPECT_LT(block_size, data.size() / 2);
  }

  const Codec* shared = CodecForId(codec->Id());
  std::vector<uint8_t> out(data.size() + 1);
  ASSERT_TRUE(shared->Decode(block, block_size, out.data(), data.size()));
  out.resize(data.size());
  EXPECT_EQ(out, data);
  // The buffer grows back by one byte before the decoder is told of the larger size, so that even
  // a decoder that wrongly wrote that much would stay within it.
  out.resize(data.size() + 1);
  EXPECT_FALSE(shared->Decode(block, block_size, out.data(), data.size() + 1));
  EXPECT_FALSE(shared->Decode(block, block_size, out.data(), data.size() - 1));
}

// The sizes reach several windows: 1 and 1000 bytes use the smallest, 300 KiB uses 19, 700 KiB
// uses 20 and 3 MiB + 17 uses 22.
INSTANTIATE_TEST_SUITE_P(
    Sizes, CodecRoundTrip,
    testing::Values(RoundTrip{"zstd-1", 1, false}, RoundTrip{"zstd-19", 1000, true},
                    RoundTrip{"zstd-9", 300 * 1024, true}, RoundTrip{"zstd-3", 700 * 1024, false},
                    RoundTrip{"zstd-5", 3 * 1024 * 1024 + 17, true}, RoundTrip{"lzma-0", 1, false},
                    RoundTrip{"lzma-9", 1000, true}, RoundTrip{"lzma-6", 300 * 1024, true},
                    RoundTrip{"lzma-1", 700 * 1024, false},
                    RoundTrip{"lzma-2", 3 * 1024 * 1024 + 17, true}),
    [](const testing::TestParamInfo<RoundTrip>& info) {
      // Googletest allows only letters, digits and underscores in these names, so zstd-19 with
      // 1000 bytes becomes zstd_19_1000. Names must also be unique, and the text flag is not part
      // of them: two cases that differ only in it would clash.
      std::string name = std::string(info.param.codec) + "_" + std::to_string(info.param.size);
      for (char& c : name)
        if (c == '-') c = '_';
      return name;
    });

TEST(Codecs, EmptyInputAndFailedEncodeLeaveTheOutputAlone) {
  for (const char* name : {"zstd-9", "lzma-6"}) {
    std::vector<uint8_t> out = {1, 2, 3};
    EXPECT_FALSE(MakeCodec(name)->Encode(nullptr, 0, nullptr, &out)) << name;
    EXPECT_EQ(out.size(), 3u);
  }
}

TEST(ZstdCodec, FrameRecordsContentSizeAndNoChecksum) {
  const auto data = test::TextBytes(5000);
  std::vector<uint8_t> packed;
  ASSERT_TRUE(MakeCodec("zstd-19")->Encode(data.data(), data.size(), nullptr, &packed));
  ZSTD_frameHeader header;
  // Zero means the header was read in full; a positive result would ask for more input.
  ASSERT_EQ(ZSTD_getFrameHeader(&header, packed.data(), packed.size()), 0u);
  EXPECT_EQ(header.frameContentSize, data.size());
  EXPECT_EQ(header.checksumFlag, 0u);
  // The first frame ends exactly where the packed bytes do, so the block is one frame with nothing
  // after it.
  EXPECT_EQ(ZSTD_findFrameCompressedSize(packed.data(), packed.size()), packed.size());
}

TEST(ZstdCodec, FrameWithoutContentSizeIsRefused) {
  const auto data = test::TextBytes(5000);
  ZSTD_CCtx* cctx = ZSTD_createCCtx();
  // With this flag off the frame is still valid zstd but does not tell its content size.
  ZSTD_CCtx_setParameter(cctx, ZSTD_c_contentSizeFlag, 0);
  std::vector<uint8_t> frame(ZSTD_compressBound(data.size()));
  // Streaming end-of-frame without a pledged size leaves the size out.
  ZSTD_outBuffer out = {frame.data(), frame.size(), 0};
  ZSTD_inBuffer in = {data.data(), data.size(), 0};
  // Zero means the frame is finished and flushed, which one call can do because the buffer has the
  // size of ZSTD_compressBound.
  ASSERT_EQ(ZSTD_compressStream2(cctx, &out, &in, ZSTD_e_end), 0u);
  ZSTD_freeCCtx(cctx);
  frame.resize(out.pos);
  // Makes sure the size is really missing; otherwise the refusal below would prove nothing about
  // it.
  ASSERT_EQ(ZSTD_getFrameContentSize(frame.data(), frame.size()), ZSTD_CONTENTSIZE_UNKNOWN);
  std::vector<uint8_t> dst(data.size());
  EXPECT_FALSE(CodecForId(kCodecZstd)->Decode(frame.data(), frame.size(), dst.data(), dst.size()));
}

TEST(LzmaCodec, PropertiesByteAndInputRules) {
  const auto data = test::TextBytes(4000);
  std::vector<uint8_t> packed;
  ASSERT_TRUE(MakeCodec("lzma-6")->Encode(data.data(), data.size(), nullptr, &packed));
  EXPECT_EQ(packed[0], 12);  // 256 KiB dictionary: (2 | 0) << (12 / 2 + 11)
  const Codec* lzma = CodecForId(kCodecLzma);
  std::vector<uint8_t> dst(data.size());

  // Trailing bytes after the LZMA2 end are refused.
  auto trailing = packed;
  trailing.push_back(0);
  EXPECT_FALSE(lzma->Decode(trailing.data(), trailing.size(), dst.data(), dst.size()));
  // Too short.
  EXPECT_FALSE(lzma->Decode(packed.data(), 1, dst.data(), dst.size()));
  // Properties bytes 38 and 39 declare more than 1.5 GiB; 40 and above are
  // out of range; 37 (1.5 GiB exactly) is accepted.
  for (uint8_t b : {38, 39, 40, 41, 255}) {
    auto bad = packed;
    bad[0] = b;
    EXPECT_FALSE(lzma->Decode(bad.data(), bad.size(), dst.data(), dst.size())) << int(b);
  }
  // Byte 37 declares 3 << 29 bytes, 1.5 GiB, while the data was coded with 256 KiB. A dictionary
  // larger than the coder used does not change the decoded bytes, so the result must still match.
  auto large = packed;
  large[0] = 37;
  ASSERT_TRUE(lzma->Decode(large.data(), large.size(), dst.data(), dst.size()));
  EXPECT_EQ(dst, data);
}

TEST(SharedDecoders, DecodeFromEightThreadsAtOnce) {
  struct Block {
    std::vector<uint8_t> raw, packed;
    CodecId id;
  };
  std::vector<Block> blocks;
  for (int i = 0; i < 8; ++i) {
    Block b;
    b.raw = test::TextBytes(100000 + i * 777, i);
    // Even blocks are zstd and odd ones LZMA, so both shared decoders are in use at once.
    b.id = (i % 2) ? kCodecLzma : kCodecZstd;
    ASSERT_TRUE(MakeCodec(i % 2 ? "lzma-1" : "zstd-3")->Encode(b.raw.data(), b.raw.size(), nullptr, &b.packed));
    blocks.push_back(std::move(b));
  }
  // Threads only count their successes, and the check is made once after all have joined.
  std::atomic<int> good{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&, t] {
      for (int round = 0; round < 10; ++round) {
        // In the same round each thread takes a different block, and from round to round it
        // switches between the two codecs. Blocks are only read from here on, so they need no
        // lock.
        const Block& b = blocks[(t + round) % 8];
        std::vector<uint8_t> out(b.raw.size());
        if (CodecForId(b.id)->Decode(b.packed.data(), b.packed.size(), out.data(), out.size()) &&
            out == b.raw)
          ++good;
      }
    });
  for (auto& th : threads) th.join();
  // Eight threads of ten rounds each make 80, so a single failed or wrong decode shows.
  EXPECT_EQ(good.load(), 80);
}

}  // namespace
}  // namespace kzel
