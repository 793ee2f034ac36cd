// The deflate kit: streams of every zlib level, strategy, memory level and
// window, flushed ones, hand-made ones and damaged ones through
// DeflateKitSplit and DeflateKitRebuild; the predictor's exactness on zlib's
// streams; thread independence of the data and the pool's start.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <thread>

#include "rebuild/deflate_kit/deflate_kit_fallback.hpp"
#include "rebuild/deflate_kit/deflate_kit_format.hpp"
#include "rebuild/deflate_kit/deflate_kit_params.hpp"
#include "rebuild/deflate_kit/deflate_kit_parse.hpp"
#include "rebuild/deflate_kit/deflate_kit_task_pool.hpp"
#include "tests/rebuild/deflate_kit/deflate_kit_streams.hpp"

namespace kzel {
namespace {

using test::MixedBytes;
using test::ZlibRawDeflate;
using test::ZlibRawInflate;
using test::ZlibStreamSettings;

// Splits the stream, checks that the kit read the caller's bytes, and
// rebuilds it.
void ExpectRoundTrip(const std::vector<uint8_t>& stream, const std::vector<uint8_t>& decoded) {
  std::vector<uint8_t> recon, rebuilt;
  ASSERT_TRUE(DeflateKitSplit(stream.data(), stream.size(), decoded, &recon));
  ASSERT_TRUE(DeflateKitRebuild(decoded, recon.data(), recon.size(), &rebuilt));
  EXPECT_EQ(rebuilt, stream);
}

// Tokens of the stream that the estimated predictor does not foresee.
uint64_t Mispredictions(const std::vector<uint8_t>& stream) {
  deflate_kit::DeflateRecord record;
  std::vector<uint8_t> decoded;
  EXPECT_TRUE(deflate_kit::ParseDeflate(stream.data(), stream.size(), &decoded, &record));
  const auto params = deflate_kit::EstimateMatcherParams(record, decoded.data(), decoded.size());
  return deflate_kit::CountMispredictions(params, record, decoded.data(), decoded.size(), UINT64_MAX);
}

constexpr int kStrategies[] = {Z_DEFAULT_STRATEGY, Z_FILTERED, Z_HUFFMAN_ONLY, Z_RLE, Z_FIXED};

// zlib's streams round-trip, and the predictor foresees every token of them
// from the start (the window is primed only at later segments).  Level 0
// writes stored blocks only, the first one at the stream's start.
TEST(DeflateKit, ZlibLevelsAndStrategies) {
  const std::vector<uint8_t> data = MixedBytes(150000, 7);
  for (int level = 0; level <= 9; ++level) {
    for (const int strategy : kStrategies) {
      SCOPED_TRACE("level " + std::to_string(level) + " strategy " + std::to_string(strategy));
      ZlibStreamSettings s;
      s.level = level;
      s.strategy = strategy;
      const std::vector<uint8_t> stream = ZlibRawDeflate(data, s);
      ExpectRoundTrip(stream, data);
      EXPECT_EQ(Mispredictions(stream), 0u);
    }
  }
}

TEST(DeflateKit, ZlibMemoryLevelsAndWindows) {
  const std::vector<uint8_t> data = MixedBytes(120000, 3);
  struct Case {
    int mem_level, window_bits;
  };
  const Case cases[] = {{1, 15}, {4, 12}, {7, 15}, {8, 9}, {8, 10}, {8, 13}, {9, 15}, {9, 11}};
  for (const Case& c : cases) {
    for (const int level : {1, 4, 6, 9}) {
      SCOPED_TRACE("memLevel " + std::to_string(c.mem_level) + " window " + std::to_string(c.window_bits) +
                   " level " + std::to_string(level));
      ZlibStreamSettings s;
      s.level = level;
      s.mem_level = c.mem_level;
      s.window_bits = c.window_bits;
      ExpectRoundTrip(ZlibRawDeflate(data, s), data);
    }
  }
}

// Flushes leave empty stored blocks (sync, full) or empty fixed blocks
// (partial) between short blocks.
TEST(DeflateKit, FlushedStreams) {
  const std::vector<uint8_t> data = MixedBytes(90000, 11);
  for (const int flush : {Z_SYNC_FLUSH, Z_FULL_FLUSH, Z_PARTIAL_FLUSH, Z_BLOCK}) {
    for (const size_t every : {size_t{1}, size_t{700}, size_t{40000}}) {
      for (const int level : {1, 6, 9}) {
        SCOPED_TRACE("flush " + std::to_string(flush) + " every " + std::to_string(every) + " level " +
                     std::to_string(level));
        ZlibStreamSettings s;
        s.level = level;
        s.flush = flush;
        s.flush_every = every == 1 ? 0 : every;
        if (every == 1) {  // many tiny pieces: only the start of the data
          const std::vector<uint8_t> start(data.begin(), data.begin() + 3000);
          s.flush_every = 1;
          ExpectRoundTrip(ZlibRawDeflate(start, s), start);
          continue;
        }
        ExpectRoundTrip(ZlibRawDeflate(data, s), data);
      }
    }
  }
}

// Bits written from the least significant end, Huffman codes first bit first.
class HandWriter {
 public:
  void Bits(uint32_t value, unsigned n) {
    for (unsigned i = 0; i < n; ++i) Bit((value >> i) & 1);
  }
  void Code(uint32_t code, unsigned n) {
    for (unsigned i = n; i-- > 0;) Bit((code >> i) & 1);
  }
  void FixedLiteral(unsigned symbol) {
    if (symbol < 144) Code(0x30 + symbol, 8);
    else if (symbol < 256) Code(0x190 + symbol - 144, 9);
    else if (symbol < 280) Code(symbol - 256, 7);
    else Code(0xC0 + symbol - 280, 8);
  }
  void PadWithOnes() {
    while (count_ != 0) Bit(1);
  }
  void Byte(uint8_t b) { Bits(b, 8); }
  std::vector<uint8_t> bytes;

 private:
  void Bit(unsigned b) {
    if (count_ == 0) bytes.push_back(0);
    bytes.back() = static_cast<uint8_t>(bytes.back() | b << count_);
    count_ = (count_ + 1) % 8;
  }
  unsigned count_ = 0;
};

// The spellings no zlib writes: non-zero padding before a stored block's
// length and after the final block, and length 258 as code 284 with every
// extra bit set.
TEST(DeflateKit, HandMadeStreamWithOddSpellings) {
  HandWriter w;
  w.Bits(0, 1);  // block 1: fixed
  w.Bits(1, 2);
  for (const char c : std::string("abc")) w.FixedLiteral(static_cast<uint8_t>(c));
  w.FixedLiteral(284);
  w.Bits(31, 5);  // 227 + 31 = 258
  w.Code(2, 5);   // distance 3
  w.FixedLiteral(256);
  w.Bits(0, 1);  // block 2: stored, padding of ones
  w.Bits(0, 2);
  w.PadWithOnes();
  w.Bits(5, 16);
  w.Bits(0xFFFF ^ 5, 16);
  for (const char c : std::string("hello")) w.Byte(static_cast<uint8_t>(c));
  w.Bits(1, 1);  // block 3: fixed, final
  w.Bits(1, 2);
  w.FixedLiteral('z');
  w.FixedLiteral(256);
  w.PadWithOnes();

  const std::vector<uint8_t> decoded = ZlibRawInflate(w.bytes);
  ASSERT_EQ(decoded.size(), 3u + 258 + 5 + 1);
  ExpectRoundTrip(w.bytes, decoded);
}

// Cabinet-style blocks: a 32 KiB stored block carries the window, then the
// block's own data deflated against it, ended either by its final block or
// by a sync flush and an empty final stored block.
TEST(DeflateKit, CabinetStyleBlocks) {
  const std::vector<uint8_t> all = MixedBytes(32768 + 20000, 14);
  const std::vector<uint8_t> window(all.begin(), all.begin() + 32768);
  const std::vector<uint8_t> block(all.begin() + 32768, all.end());
  for (const bool appended_end : {false, true}) {
    SCOPED_TRACE(appended_end ? "sync flush and empty final block" : "final block");
    std::vector<uint8_t> stream = {0x00, 0x00, 0x80, 0xFF, 0x7F};  // stored, not final, 32768 bytes
    stream.insert(stream.end(), window.begin(), window.end());
    z_stream z{};
    ASSERT_EQ(deflateInit2(&z, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY), Z_OK);
    deflateSetDictionary(&z, window.data(), static_cast<uInt>(window.size()));
    std::vector<uint8_t> out(deflateBound(&z, block.size()) + 64);
    z.next_in = const_cast<Bytef*>(block.data());
    z.avail_in = static_cast<uInt>(block.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, appended_end ? Z_SYNC_FLUSH : Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    stream.insert(stream.end(), out.begin(), out.end());
    if (appended_end) stream.insert(stream.end(), {0x01, 0x00, 0x00, 0xFF, 0xFF});
    ASSERT_EQ(ZlibRawInflate(stream), all);
    ExpectRoundTrip(stream, all);
  }
}

// The split proves itself: a stream that the caller read differently, with
// bytes after its end, cut short or not deflate at all is refused.
TEST(DeflateKit, SplitRefuses) {
  const std::vector<uint8_t> data = MixedBytes(50000, 5);
  const std::vector<uint8_t> stream = ZlibRawDeflate(data, ZlibStreamSettings{});
  std::vector<uint8_t> recon;

  std::vector<uint8_t> changed = data;
  changed[12345] ^= 1;
  EXPECT_FALSE(DeflateKitSplit(stream.data(), stream.size(), changed, &recon));
  std::vector<uint8_t> shorter(data.begin(), data.end() - 1);
  EXPECT_FALSE(DeflateKitSplit(stream.data(), stream.size(), shorter, &recon));

  std::vector<uint8_t> trailing = stream;
  trailing.push_back(0);
  EXPECT_FALSE(DeflateKitSplit(trailing.data(), trailing.size(), data, &recon));
  EXPECT_FALSE(DeflateKitSplit(stream.data(), stream.size() - 1, data, &recon));
  const std::vector<uint8_t> noise = test::RandomBytes(4000, 9);
  EXPECT_FALSE(DeflateKitSplit(noise.data(), noise.size(), ZlibRawInflate(noise), &recon));
  EXPECT_FALSE(DeflateKitSplit(stream.data(), 0, {}, &recon));
}

// Reconstruction data for other bytes, cut short or damaged never gives
// the stream back, and never crashes.
TEST(DeflateKit, RebuildRefusesForeignOrDamagedData) {
  const std::vector<uint8_t> data = MixedBytes(60000, 8);
  ZlibStreamSettings s;
  s.strategy = Z_FILTERED;
  const std::vector<uint8_t> stream = ZlibRawDeflate(data, s);
  std::vector<uint8_t> recon, out;
  ASSERT_TRUE(DeflateKitSplit(stream.data(), stream.size(), data, &recon));

  const std::vector<uint8_t> other = MixedBytes(60000, 9);
  EXPECT_FALSE(DeflateKitRebuild(other, recon.data(), recon.size(), &out) && out == stream);
  EXPECT_FALSE(DeflateKitRebuild(data, recon.data(), recon.size() / 2, &out));
  EXPECT_FALSE(DeflateKitRebuild(data, recon.data(), 0, &out));
  std::vector<uint8_t> wrong_version = recon;
  wrong_version[0] ^= 0x80;
  EXPECT_FALSE(DeflateKitRebuild(data, wrong_version.data(), wrong_version.size(), &out));
  for (size_t i = 1; i < recon.size(); i += 3) {
    std::vector<uint8_t> damaged = recon;
    damaged[i] ^= 0x5A;
    if (DeflateKitRebuild(data, damaged.data(), damaged.size(), &out)) {
      EXPECT_LE(out.size(), 4 * stream.size());
    }
  }
}

// Segments run on the pool or one after another: the data is the same, and
// so are concurrent splits of one stream.
TEST(DeflateKit, SameDataOnOneAndManyThreads) {
  const std::vector<uint8_t> data = MixedBytes(900000, 12);
  ZlibStreamSettings s;
  s.level = 2;  // greedy: its segments start from a warm-up
  for (const std::vector<uint8_t>& stream : {ZlibRawDeflate(data, s), ZlibRawDeflate(data, ZlibStreamSettings{})}) {
    deflate_kit::DeflateRecord record;
    std::vector<uint8_t> decoded;
    ASSERT_TRUE(deflate_kit::ParseDeflate(stream.data(), stream.size(), &decoded, &record));
    const auto params = deflate_kit::EstimateMatcherParams(record, decoded.data(), decoded.size());
    std::vector<uint8_t> one, many, rebuilt_one, rebuilt_many;
    ASSERT_TRUE(deflate_kit::EncodeReconstruction(record, decoded, params, 262144, deflate_kit::RunInline, &one));
    ASSERT_TRUE(deflate_kit::EncodeReconstruction(record, decoded, params, 262144, deflate_kit::RunOnPool, &many));
    EXPECT_EQ(one, many);
    ASSERT_TRUE(deflate_kit::DecodeReconstruction(one.data(), one.size(), decoded, deflate_kit::RunInline, &rebuilt_one));
    ASSERT_TRUE(deflate_kit::DecodeReconstruction(one.data(), one.size(), decoded, deflate_kit::RunOnPool, &rebuilt_many));
    EXPECT_EQ(rebuilt_one, stream);
    EXPECT_EQ(rebuilt_many, stream);

    std::vector<std::vector<uint8_t>> recons(8);
    std::vector<std::thread> threads;
    for (auto& r : recons) threads.emplace_back([&] { EXPECT_TRUE(DeflateKitSplit(stream.data(), stream.size(), data, &r)); });
    for (auto& t : threads) t.join();
    for (const auto& r : recons) EXPECT_EQ(r, recons[0]);
  }
}

// Many first calls at once start the pool once, with one thread fewer than
// the processors online and at least one.
TEST(DeflateKit, PoolStartsOnceWithOneThreadPerSpareProcessor) {
  const std::vector<uint8_t> data = MixedBytes(5000, 2);
  const std::vector<uint8_t> stream = ZlibRawDeflate(data, ZlibStreamSettings{});
  std::vector<std::thread> threads;
  for (int i = 0; i < 32; ++i) {
    threads.emplace_back([&] {
      std::vector<uint8_t> recon;
      EXPECT_TRUE(DeflateKitSplit(stream.data(), stream.size(), data, &recon));
    });
  }
  for (auto& t : threads) t.join();
  const long online = sysconf(_SC_NPROCESSORS_ONLN);
  EXPECT_EQ(deflate_kit::TaskPool::Instance().thread_count(), static_cast<size_t>(std::max(1L, online - 1)));
}

}  // namespace
}  // namespace kzel
