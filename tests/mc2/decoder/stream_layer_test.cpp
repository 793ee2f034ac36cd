// The stream layer: bit reads, len6 and Exp-Golomb codes, frequency and
// decode tables, the eight-lane rANS decoders (checked and fast paths give
// the same values), and every stream mode with its plans, limits and
// messages, read as values and as bytes.
#include <gtest/gtest.h>

#include <random>

#include "mc2/decoder/mc2_rans.hpp"
#include "stream_test_util.hpp"

namespace {

using mc2::BitReader;
using mc2::CheckedVector;
using mc2test::BitWriter;
using mc2test::Bytes;
using mc2test::ErrorOf;
using mc2test::StreamSetWriter;
using mc2test::TestPayload;
using mc2test::Values;

// A reader over `bits` with 8 zero bytes of room behind them.
struct Bits {
  explicit Bits(Bytes b) : bytes(std::move(b)) {
    bytes.resize(bytes.size() + 8, 0);
    reader = BitReader{bytes.data(), 0, bytes.size(), false};
  }
  Bytes bytes;
  BitReader reader;
};

Bytes bits_of(std::initializer_list<int> bits) {
  BitWriter w;
  for (int b : bits) w.Put(static_cast<uint64_t>(b), 1);
  return w.Finish();
}

TEST(Mc2BitReader, FieldsLeastSignificantBitFirst) {
  Bits b({0xB4, 0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0x12});
  EXPECT_EQ(b.reader.Read(3), 4u);     // 100
  EXPECT_EQ(b.reader.Read(6), 0x36u);  // 110110
  EXPECT_EQ(b.reader.Read(0), 0u);
  EXPECT_EQ(b.reader.ReadLong(40), 0x7FFFFFFF80ull);  // a 40-bit field in two reads
  EXPECT_EQ(b.reader.pos, 49u);
  EXPECT_FALSE(b.reader.overrun);
  // A window past avail yields 0, sets the flag and still advances.
  BitReader edge{b.bytes.data(), 8 * (b.bytes.size() - 7), b.bytes.size(), false};
  EXPECT_EQ(edge.Read(1), 0u);
  EXPECT_TRUE(edge.overrun);
  EXPECT_EQ(edge.pos, 8 * (b.bytes.size() - 7) + 1);
}

TEST(Mc2BitReader, Len6AndExpGolombCodes) {
  Bits three(Bytes{0x42});  // e = 2, then the bit 1
  EXPECT_EQ(mc2::ReadLen6(three.reader), 3u);
  BitWriter w;
  w.Put(63, 6);
  w.Put(0x2AAAAAAAAAAAAAAAull, 62);
  Bits big(w.Finish());
  EXPECT_EQ(mc2::ReadLen6(big.reader), 0x6AAAAAAAAAAAAAAAull);
  BitWriter five;
  five.PutLen6(5);
  EXPECT_EQ(five.Finish(), Bytes{0x43});

  struct Case {
    Bytes bits;
    unsigned order;
    uint64_t value;
  };
  const Case cases[] = {
      {bits_of({1}), 0, 0}, {bits_of({0, 1, 1}), 0, 2}, {bits_of({0, 1, 0}), 0, 1}, {bits_of({1, 0, 1}), 2, 1}};
  for (const Case& c : cases) {
    Bits b(c.bits);
    EXPECT_EQ(mc2::ReadExpGolomb(b.reader, c.order), c.value);
  }
  BitWriter sixty_four;
  sixty_four.Put(0, 64);
  sixty_four.Put(1, 1);
  sixty_four.Put(0, 64);
  Bits ok(sixty_four.Finish());
  EXPECT_EQ(ErrorOf([&] { mc2::ReadExpGolomb(ok.reader, 0); }), "");
  BitWriter sixty_five;
  sixty_five.Put(0, 65);
  sixty_five.Put(1, 1);
  Bits bad(sixty_five.Finish());
  EXPECT_EQ(ErrorOf([&] { mc2::ReadExpGolomb(bad.reader, 0); }), "bad Exp-Golomb code");
}

TEST(Mc2FreqTable, ReadsWhatTheWriterWrites) {
  BitWriter w;
  mc2test::WriteFreqTable(w, {4000, 96}, 0);
  EXPECT_EQ(w.Finish(), (Bytes{0x40, 0x70, 0x1E}));
  Bits b(w.Finish());
  CheckedVector<uint32_t> f;
  mc2::ReadFreqTable(b.reader, 2, f, 12, 0);
  EXPECT_EQ(f, (CheckedVector<uint32_t>{4000, 96}));

  std::mt19937_64 rng(7);
  for (int round = 0; round < 200; ++round) {
    const int t = 10 + static_cast<int>(rng() % 7);
    const size_t n = 2 + rng() % 300;
    std::vector<uint64_t> counts(n);
    for (uint64_t& c : counts) c = 1 + (rng() % 5 == 0 ? rng() % 100000 : rng() % 10);
    const std::vector<uint32_t> freqs = mc2test::NormalizeCounts(counts, t);
    const int offset = static_cast<int>(rng() % 2);
    BitWriter out;
    mc2test::WriteFreqTable(out, freqs, offset);
    Bits in(out.Finish());
    mc2::ReadFreqTable(in.reader, n, f, t, offset);
    ASSERT_EQ(std::vector<uint32_t>(f.begin(), f.end()), freqs);
  }
}

TEST(Mc2FreqTable, LengthCodesAndRefusals) {
  // g = 5, o = 1: every symbol but the implied one has frequency 1.
  BitWriter g5;
  g5.PutLen6(2);
  g5.Put(0, 4);
  g5.Put(5, 3);
  Bits b5(g5.Finish());
  CheckedVector<uint32_t> f;
  mc2::ReadFreqTable(b5.reader, 4, f, 10, 1);
  EXPECT_EQ(f, (CheckedVector<uint32_t>{1, 1, 1021, 1}));
  // h-bit lengths, L = 5 with s = 2 stores two bits b and gives 16 + 4b.
  BitWriter h;
  h.PutLen6(0);
  h.Put(2, 4);
  h.Put(4, 3);
  h.Put(3, 4);
  h.Put(5, 3);
  h.Put(3, 2);
  Bits bh(h.Finish());
  mc2::ReadFreqTable(bh.reader, 2, f, 12, 0);
  EXPECT_EQ(f[1], 28u);

  auto table_error = [](BitWriter w, size_t count, int t, int offset) {
    Bits b(w.Finish());
    CheckedVector<uint32_t> freqs;
    return ErrorOf([&] { mc2::ReadFreqTable(b.reader, count, freqs, t, offset); });
  };
  BitWriter full;  // stored frequencies adding up to exactly 2^t
  full.PutLen6(0);
  full.Put(0, 4);
  full.Put(4, 3);
  full.Put(4, 4);
  full.Put(11, 4);
  EXPECT_EQ(table_error(full, 2, 10, 0), "bad frequency table");
  BitWriter huge_length;  // a length far past the table: refused, not shifted
  huge_length.PutLen6(0);
  huge_length.Put(0, 4);
  huge_length.Put(4, 3);
  huge_length.Put(15, 4);
  huge_length.Put(32767, 15);
  EXPECT_EQ(table_error(huge_length, 2, 12, 0), "bad frequency table");
  BitWriter whole;  // the implied symbol would need 2^16 in a 16-bit field
  whole.PutLen6(0);
  whole.Put(0, 4);
  whole.Put(5, 3);
  EXPECT_EQ(table_error(whole, 2, 16, 0), "bad frequency table");
  EXPECT_EQ(table_error(whole, 0, 12, 0), "bad frequency table");
  BitWriter outside;
  outside.PutLen6(3);
  outside.Put(0, 4);
  outside.Put(5, 3);
  EXPECT_EQ(table_error(outside, 3, 12, 1), "bad frequency table");
}

TEST(Mc2RansTables, DecodeTableLayout) {
  CheckedVector<uint64_t> table;
  mc2::BuildRansDecodeTable({4095, 1}, 12, table);
  ASSERT_EQ(table.size(), 4096u);
  EXPECT_EQ(table[0], uint64_t{4095} << 16);
  EXPECT_EQ(table[4094], uint64_t{4095} << 16 | 4094);
  EXPECT_EQ(table[4095], uint64_t{1} << 32 | uint64_t{1} << 16);
}

// Decodes the streams on the checked path and the fast path, as values and
// as words (the values' low 32 bits).
void expect_same_on_both_paths(const mc2test::StreamSections& sections, const std::vector<Values>& written) {
  for (bool fast : {true, false}) {
    mc2::SetDecodeFastPaths(fast);
    for (bool as_words : {false, true}) {
      TestPayload p(sections, 1 << 20);
      for (const Values& v : written) {
        if (!as_words) {
          const CheckedVector<long> got = p.values();
          ASSERT_EQ(Values(got.begin(), got.end()), v) << "fast path " << fast;
          continue;
        }
        CheckedVector<uint32_t> got;
        p.reader->ReadWords(got, "s");
        std::vector<uint32_t> low(v.size());
        for (size_t i = 0; i < v.size(); ++i) low[i] = static_cast<uint32_t>(v[i]);
        ASSERT_EQ(std::vector<uint32_t>(got.begin(), got.end()), low) << "fast path " << fast;
      }
      EXPECT_FALSE(p.reader->Damaged());
    }
  }
  mc2::SetDecodeFastPaths(true);
}

// Random streams of every coding mode; the checked path and the fast path
// decode them alike.
TEST(Mc2RansDecoders, RandomStreamsRoundTripOnBothPaths) {
  std::mt19937_64 rng(11);
  StreamSetWriter w;
  std::vector<Values> written;
  for (size_t n : {0, 1, 7, 8, 9, 4095, 4096, 4097, 8200, 3, 20000}) {
    Values v(n);
    const int shape = static_cast<int>(written.size() % 3);
    for (int64_t& x : v) {
      x = shape == 0 ? static_cast<int64_t>(rng() % 50) - 25
          : shape == 1 ? static_cast<int64_t>(rng() >> (rng() % 64)) * ((rng() & 1) ? 1 : -1)
                       : static_cast<int64_t>(rng() % 3);
    }
    if (shape == 2 && n >= 2) {
      v[0] = 0;
      v[1] = 1;
      w.Symbols(v, 10 + static_cast<int>(rng() % 7));
    } else {
      w.Buckets(v);
    }
    written.push_back(v);
  }
  expect_same_on_both_paths(w.Finish(), written);
}

// Symbol-table streams shorter and longer than their table (long ones take
// a table of words on the fast path), of values wider than 32 bits.
TEST(Mc2RansDecoders, SymbolStreamsAroundTheirTableSizeOnBothPaths) {
  std::mt19937_64 rng(5);
  StreamSetWriter w;
  std::vector<Values> written;
  const int64_t symbols[] = {-3, 0, 2, int64_t{1} << 40 | 7, -(int64_t{1} << 35), 0xFFFFFFFF};
  for (int bits : {10, 12, 16}) {
    for (size_t n : {size_t{1000}, size_t{1} << bits, (size_t{1} << bits) + 9}) {
      Values v(n);
      for (int64_t& x : v) x = symbols[rng() % 6];
      v[0] = symbols[0];
      v[1] = symbols[1];
      w.Symbols(v, bits);
      written.push_back(v);
    }
  }
  expect_same_on_both_paths(w.Finish(), written);
}

TEST(Mc2RansDecoders, RunningOutOfBytesIsAnOverrun) {
  StreamSetWriter w;
  Values v(5000);
  std::mt19937_64 rng(3);
  for (int64_t& x : v) x = static_cast<int64_t>(rng() % 1000);
  w.Buckets(v);
  mc2test::StreamSections s = w.Finish();
  s.rans.pop_back();
  for (bool fast : {true, false}) {
    mc2::SetDecodeFastPaths(fast);
    TestPayload p(s, 1 << 20);
    EXPECT_EQ(ErrorOf([&] { p.values(); }), "rANS overrun");
  }
  mc2::SetDecodeFastPaths(true);
}

}  // namespace
