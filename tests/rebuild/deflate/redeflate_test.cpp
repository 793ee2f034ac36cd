// Re-deflation with zlib: the golden outputs that pin the linked zlib, the
// order of parameter trials, rejections, and the limits of DeflateWith and
// Inflate.
#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

#include "rebuild/deflate/deflate_blocks.hpp"
#include "rebuild/deflate/redeflate.hpp"
#include "rebuild/deflate_fixtures.hpp"

namespace kzel {
namespace {

using test::Deflated;
using test::Sha256Hex;
using test::TextBytes;
using test::ZlibSettings;

bool SlowTests() { return std::getenv("KZEL_SLOW_TESTS") != nullptr; }

DeflateParams Params(int level, int mem_level, int window_bits, bool zlib = false) {
  DeflateParams p;
  p.level = static_cast<uint8_t>(level);
  p.mem_level = static_cast<uint8_t>(mem_level);
  p.window_bits = static_cast<uint8_t>(window_bits);
  p.zlib_wrapper = zlib ? 1 : 0;
  return p;
}

std::vector<uint8_t> Redeflated(const std::vector<uint8_t>& data, const DeflateParams& p) {
  std::vector<uint8_t> out;
  DeflateSink sink = [&](const uint8_t* b, size_t n) {
    out.insert(out.end(), b, b + n);
    return true;
  };
  EXPECT_TRUE(DeflateWith(data.data(), data.size(), p, sink));
  return out;
}

// Archives hold only parameters, so the linked deflate must give these
// exact bytes forever.  A changed hash means a different zlib: archives
// made with the old one would no longer extract.
TEST(DeflateWith, GoldenOutputsPinTheLinkedZlib) {
  const std::vector<uint8_t> text = TextBytes(65536, 42);
  const struct {
    DeflateParams params;
    const char* sha256;
  } kCases[] = {
      {Params(1, 8, 15), 
       "c4cdca1853754be7649df8114b7c2a748060e732a52619f6cadc5bcfd374e98c"},
      {Params(6, 8, 15), 
       "a13d6d4b80ebead2e4b4fc701b84adc387ab92cf106ad7aed65e189baf8c5379"},
      {Params(9, 9, 15), 
       "e6d71f6be3dd38ec8494d711a625f89468f32d093cbb53cfdd2bf176bb04979b"},
      {Params(6, 8, 9), 
       "d56c821f88c45d6ce7012e6bfd19ecf29383a000d61a0251a0001fca685727e6"},
      {Params(6, 8, 15, true), 
       "5fb1c86bd075e2c5c9cc50f3604126485218da3c4fc3960b4ffa05884ffa42fc"},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(Sha256Hex(Redeflated(text, c.params)), c.sha256)
        << int(c.params.level) << "/" << int(c.params.mem_level) << "/" << int(c.params.window_bits);
  }
}

TEST(ParamTrials, HintFirstThenNineteenOrEighteen) {
  const std::vector<DeflateParams> foreign = ParamTrials(Params(6, 8, 12), false, 15);
  ASSERT_EQ(foreign.size(), 19u);
  EXPECT_EQ(foreign[0].window_bits, 12);
  EXPECT_EQ(foreign[1].level, 6);
  EXPECT_EQ(foreign[1].mem_level, 8);
  EXPECT_EQ(foreign[18].level, 2);
  EXPECT_EQ(foreign[18].mem_level, 9);
  const std::vector<DeflateParams> generated = ParamTrials(Params(9, 9, 15), true, 15);
  ASSERT_EQ(generated.size(), 18u);
  EXPECT_EQ(generated[0].level, 9);
  EXPECT_EQ(generated[0].mem_level, 9);
  for (const DeflateParams& p : generated) EXPECT_EQ(p.zlib_wrapper, 1);
  for (size_t i = 1; i < generated.size(); ++i) {
    EXPECT_FALSE(generated[i].level == 9 && generated[i].mem_level == 9);
  }
}

// Every zlib setting the search covers is found, never later than its own
// place in the list (an earlier set may give the same bytes).
TEST(MatchParams, FindsEveryCoveredSetting) {
  const std::vector<uint8_t> text = TextBytes(150000, 7);
  for (const int wb : {9, 12, 15}) {
    for (const bool zlib : {false, true}) {
      const std::vector<DeflateParams> list = ParamTrials(DeflateParams{}, zlib, static_cast<uint8_t>(wb));
      for (int level = 1; level <= 9; ++level) {
        for (const int mem : {8, 9}) {
          const std::vector<uint8_t> stream = Deflated(text, {level, mem, wb, zlib});
          size_t own = 0;
          for (size_t t = 0; t < list.size(); ++t) {
            if (list[t].level == level && list[t].mem_level == mem && list[t].window_bits == wb) own = t + 1;
          }
          DeflateParams found;
          const size_t trial = MatchingTrial(text.data(), text.size(), stream.data(), stream.size(), zlib,
                                             DeflateParams{}, &found, static_cast<uint8_t>(wb));
          ASSERT_GE(trial, 1u) << level << "/" << mem << "/" << wb << "/" << zlib;
          EXPECT_LE(trial, own);
          EXPECT_EQ(Redeflated(text, found), stream);
        }
      }
    }
  }
}

TEST(MatchParams, WhichTrialMatches) {
  const std::vector<uint8_t> text = TextBytes(150000, 9);
  const struct {
    ZlibSettings made;
    DeflateParams hint;
    size_t trial;
  } kCases[] = {
      {{6, 8, 15}, Params(6, 8, 15), 1},  // the default hint
      {{6, 8, 15}, Params(4, 9, 12), 2},  // first generated set
      {{2, 9, 15}, Params(6, 8, 15), 18}, // last, with a generated hint
      {{2, 9, 15}, Params(6, 8, 12), 19}, // last of 19
      {{9, 9, 15}, Params(9, 9, 15), 1},
  };
  for (const auto& c : kCases) {
    const std::vector<uint8_t> stream = Deflated(text, c.made);
    DeflateParams found;
    EXPECT_EQ(MatchingTrial(text.data(), text.size(), stream.data(), stream.size(), false, c.hint, &found, 15),
              c.trial)
        << c.made.level << "/" << c.made.mem_level;
    EXPECT_EQ(found.level, c.made.level);
    EXPECT_EQ(found.mem_level, c.made.mem_level);
  }
}

// The first block of a longer zlib stream holds one symbol less than the
// symbol buffer of its memory level; a last, stored or broken first block
// tells nothing.
TEST(FirstBlockSymbols, TellTheMemoryLevel) {
  const std::vector<uint8_t> text = TextBytes(2000000, 11);
  std::vector<uint8_t> broken = Deflated(text);
  broken.resize(100);
  // Cut inside a block of literals only, where one byte is so common that
  // its code is the single bit 0: past the end the bits read as zeros,
  // and the count must stop there instead of reading that byte forever.
  std::vector<uint8_t> mostly_zero = test::RandomBytes(400000, 5);
  for (uint8_t& b : mostly_zero) b = b < 230 ? 0 : b;
  std::vector<uint8_t> literals_cut = Deflated(mostly_zero, {6, 8, 15, false, Z_HUFFMAN_ONLY});
  literals_cut.resize(1000);
  const struct {
    std::vector<uint8_t> stream;
    uint64_t symbols;
  } kCases[] = {
      {Deflated(text, {6, 8, 15}), 16383},
      {Deflated(text, {9, 9, 15}), 32767},
      {Deflated(text, {1, 7, 12}), 8191},
      {Deflated(text, {6, 8, 15, false, Z_HUFFMAN_ONLY}), 16383},
      {Deflated(text, {6, 8, 15, false, Z_FIXED}), 16383},
      {Deflated(TextBytes(3000, 1)), 0},              // one block, the last
      {Deflated(test::RandomBytes(400000, 3)), 0},    // stored blocks
      {broken, 0},
      {literals_cut, 0},
  };
  for (const auto& c : kCases) EXPECT_EQ(FirstBlockSymbols(c.stream.data(), c.stream.size()), c.symbols);
}

TEST(MatchParams, RefusesStreamsThatDifferInAnyByte) {
  const std::vector<uint8_t> text = TextBytes(20000, 3);
  const std::vector<uint8_t> raw = Deflated(text);
  const std::vector<uint8_t> wrapped = Deflated(text, {6, 8, 15, true});
  std::vector<uint8_t> longer = raw, shorter = raw, header = wrapped;
  longer.push_back(0);
  shorter.pop_back();
  header[1] ^= 0x40;  // another level in the zlib header
  const struct {
    const std::vector<uint8_t>* stream;
    bool zlib;
  } kCases[] = {{&longer, false}, {&shorter, false}, {&header, true}, {&raw, true}, {&wrapped, false}};
  for (const auto& c : kCases) {
    DeflateParams out = Params(3, 3, 9);
    EXPECT_FALSE(MatchParams(text.data(), text.size(), c.stream->data(), c.stream->size(), c.zlib,
                             DeflateParams{}, &out, 15));
    EXPECT_EQ(out.level, 3);  // left untouched
  }
}

TEST(DeflateWith, RefusesMoreThanOneGibibyteWithoutCallingTheSink) {
  static const uint8_t dummy = 0;
  bool called = false;
  const DeflateSink sink = [&](const uint8_t*, size_t) { return called = true; };
  EXPECT_FALSE(DeflateWith(&dummy, (1u << 30) + 1, DeflateParams{}, sink, 65536));
  EXPECT_FALSE(called);
}

TEST(DeflateWith, PiecesAndRefusals) {
  const std::vector<uint8_t> text = TextBytes(300000, 5);
  size_t pieces = 0, largest = 0;
  std::vector<uint8_t> joined;
  const DeflateSink collect = [&](const uint8_t* b, size_t n) {
    ++pieces;
    largest = std::max(largest, n);
    joined.insert(joined.end(), b, b + n);
    return true;
  };
  ASSERT_TRUE(DeflateWith(text.data(), text.size(), DeflateParams{}, collect, 1000));
  EXPECT_LE(largest, 1000u);
  EXPECT_GT(pieces, 1u);
  EXPECT_EQ(joined, Deflated(text));
  int calls = 0;
  const DeflateSink refuse_second = [&](const uint8_t*, size_t) { return ++calls < 2; };
  EXPECT_FALSE(DeflateWith(text.data(), text.size(), DeflateParams{}, refuse_second, 1000));
  EXPECT_EQ(calls, 2);
  EXPECT_FALSE(DeflateWith(text.data(), text.size(), Params(6, 8, 8), collect, 1000));  // zlib refuses
}

TEST(DeflateWith, ExactlyOneGibibyteRuns) {
  if (!SlowTests()) GTEST_SKIP() << "KZEL_SLOW_TESTS is not set";
  const std::vector<uint8_t> zeros(1u << 30, 0);
  uint64_t total = 0;
  const DeflateSink count = [&](const uint8_t*, size_t n) { return (total += n) > 0; };
  EXPECT_TRUE(DeflateWith(zeros.data(), zeros.size(), Params(1, 8, 15), count, 65536));
  EXPECT_GT(total, 0u);
}

TEST(Inflate, TrailingBytesAreLeftAndCounted) {
  const std::vector<uint8_t> text = TextBytes(50000, 2);
  std::vector<uint8_t> stream = Deflated(text);
  const size_t length = stream.size();
  stream.insert(stream.end(), {1, 2, 3, 4, 5});
  std::vector<uint8_t> out = {9, 9};
  size_t used = 0;
  ASSERT_TRUE(Inflate(stream.data(), stream.size(), false, 10, &out, &used));
  EXPECT_EQ(out, text);
  EXPECT_EQ(used, length);
  ASSERT_TRUE(Inflate(stream.data(), stream.size(), false, &out, &used, text.size(), nullptr));
  EXPECT_EQ(out, text);
  EXPECT_FALSE(Inflate(stream.data(), stream.size(), false, &out, &used, text.size() - 1, nullptr));
  EXPECT_FALSE(Inflate(stream.data(), length - 1, false, 0, &out, &used));  // cut short
  EXPECT_FALSE(Inflate(stream.data(), stream.size(), false, (1u << 30) + 1, &out, &used));
  EXPECT_FALSE(Inflate(stream.data(), stream.size(), false, &out, &used, 0, nullptr));
  EXPECT_FALSE(Inflate(stream.data(), stream.size(), false, &out, &used, (1u << 30) + 1, nullptr));
}

// A header may declare any size: the first buffer is bounded by what the
// stream's bytes can decode to.
TEST(Inflate, DeclaredSizeDoesNotSizeTheBuffer) {
  const std::vector<uint8_t> text = TextBytes(5000, 2);
  const std::vector<uint8_t> stream = Deflated(text);
  std::vector<uint8_t> out;
  size_t used = 0;
  ASSERT_TRUE(Inflate(stream.data(), stream.size(), false, 1u << 30, &out, &used));
  EXPECT_EQ(out, text);
  EXPECT_LT(out.capacity(), 64u << 20);
}

TEST(Inflate, CancelStopsIt) {
  const std::vector<uint8_t> zeros(256u << 20, 0);
  const std::vector<uint8_t> stream = Deflated(zeros, {1, 8, 15});
  std::atomic<bool> cancel{true};
  std::vector<uint8_t> out;
  size_t used = 0;
  EXPECT_FALSE(Inflate(stream.data(), stream.size(), false, &out, &used, 1u << 30, &cancel));
  cancel = false;
  std::thread stopper([&] {
    while (out.size() < (1u << 20)) std::this_thread::yield();
    cancel = true;
  });
  const bool ok = Inflate(stream.data(), stream.size(), false, &out, &used, 1u << 30, &cancel);
  stopper.join();
  EXPECT_FALSE(ok);
  EXPECT_LT(out.size(), zeros.size());
}

TEST(Inflate, BombStopsAtOneGibibyte) {
  if (!SlowTests()) GTEST_SKIP() << "KZEL_SLOW_TESTS is not set";
  // 1 GiB + 64 KiB of zeros deflated in pieces, so no 1 GiB input is needed.
  z_stream z{};
  deflateInit2(&z, 9, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY);
  const std::vector<uint8_t> zeros(1u << 20, 0);
  std::vector<uint8_t> stream(4u << 20);
  z.next_out = stream.data();
  z.avail_out = static_cast<uInt>(stream.size());
  for (int i = 0; i <= 1024; ++i) {
    z.next_in = const_cast<Bytef*>(zeros.data());
    z.avail_in = i == 1024 ? 65536 : static_cast<uInt>(zeros.size());
    deflate(&z, i == 1024 ? Z_FINISH : Z_NO_FLUSH);
  }
  stream.resize(z.total_out);
  deflateEnd(&z);
  std::vector<uint8_t> out;
  size_t used = 0;
  EXPECT_FALSE(Inflate(stream.data(), stream.size(), false, 0, &out, &used));
}

}  // namespace
}  // namespace kzel
