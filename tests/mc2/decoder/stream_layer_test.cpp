// The stream layer: bit reads, len6 and Exp-Golomb codes, frequency and
// decode tables, the eight-lane rANS decoders (checked and fast paths give
// the same values), and every stream mode with its plans, limits and
// messages, read as values and as bytes.
#include <gtest/gtest.h>

#include <random>

#include "mc2/decoder/mc2_rans.hpp"
#include "stream_test_util.hpp"

namespace {

using m2::BitReader;
using m2::mcvec;
using mc2test::BitWriter;
using mc2test::Bytes;
using mc2test::error_of;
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
  for (int b : bits) w.put(static_cast<uint64_t>(b), 1);
  return w.finish();
}

TEST(Mc2BitReader, FieldsLeastSignificantBitFirst) {
  Bits b({0xB4, 0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0x12});
  EXPECT_EQ(b.reader.read(3), 4u);    // 100
  EXPECT_EQ(b.reader.read(6), 0x36u); // 110110
  EXPECT_EQ(b.reader.read(0), 0u);
  EXPECT_EQ(b.reader.read_long(40), 0x7FFFFFFF80ull);  // a 40-bit field in two reads
  EXPECT_EQ(b.reader.pos, 49u);
  EXPECT_FALSE(b.reader.overrun);
  // A window past avail yields 0, sets the flag and still advances.
  BitReader edge{b.bytes.data(), 8 * (b.bytes.size() - 7), b.bytes.size(), false};
  EXPECT_EQ(edge.read(1), 0u);
  EXPECT_TRUE(edge.overrun);
  EXPECT_EQ(edge.pos, 8 * (b.bytes.size() - 7) + 1);
}

TEST(Mc2BitReader, Len6AndExpGolombCodes) {
  Bits three(Bytes{0x42});  // e = 2, then the bit 1
  EXPECT_EQ(m2::read_len6(three.reader), 3u);
  BitWriter w;
  w.put(63, 6);
  w.put(0x2AAAAAAAAAAAAAAAull, 62);
  Bits big(w.finish());
  EXPECT_EQ(m2::read_len6(big.reader), 0x6AAAAAAAAAAAAAAAull);
  BitWriter five;
  five.put_len6(5);
  EXPECT_EQ(five.finish(), Bytes{0x43});

  struct Case {
    Bytes bits;
    unsigned order;
    uint64_t value;
  };
  const Case cases[] = {
      {bits_of({1}), 0, 0}, {bits_of({0, 1, 1}), 0, 2}, {bits_of({0, 1, 0}), 0, 1}, {bits_of({1, 0, 1}), 2, 1}};
  for (const Case& c : cases) {
    Bits b(c.bits);
    EXPECT_EQ(m2::read_exp_golomb(b.reader, c.order), c.value);
  }
  BitWriter sixty_four;
  sixty_four.put(0, 64);
  sixty_four.put(1, 1);
  sixty_four.put(0, 64);
  Bits ok(sixty_four.finish());
  EXPECT_EQ(error_of([&] { m2::read_exp_golomb(ok.reader, 0); }), "");
  BitWriter sixty_five;
  sixty_five.put(0, 65);
  sixty_five.put(1, 1);
  Bits bad(sixty_five.finish());
  EXPECT_EQ(error_of([&] { m2::read_exp_golomb(bad.reader, 0); }), "bad Exp-Golomb code");
}

TEST(Mc2FreqTable, ReadsWhatTheWriterWrites) {
  BitWriter w;
  mc2test::write_freq_table(w, {4000, 96}, 0);
  EXPECT_EQ(w.finish(), (Bytes{0x40, 0x70, 0x1E}));
  Bits b(w.finish());
  mcvec<uint32_t> f;
  m2::read_freq_table(b.reader, 2, f, 12, 0);
  EXPECT_EQ(f, (mcvec<uint32_t>{4000, 96}));

  std::mt19937_64 rng(7);
  for (int round = 0; round < 200; ++round) {
    const int t = 10 + static_cast<int>(rng() % 7);
    const size_t n = 2 + rng() % 300;
    std::vector<uint64_t> counts(n);
    for (uint64_t& c : counts) c = 1 + (rng() % 5 == 0 ? rng() % 100000 : rng() % 10);
    const std::vector<uint32_t> freqs = mc2test::normalize_counts(counts, t);
    const int offset = static_cast<int>(rng() % 2);
    BitWriter out;
    mc2test::write_freq_table(out, freqs, offset);
    Bits in(out.finish());
    m2::read_freq_table(in.reader, n, f, t, offset);
    ASSERT_EQ(std::vector<uint32_t>(f.begin(), f.end()), freqs);
  }
}

TEST(Mc2FreqTable, LengthCodesAndRefusals) {
  // g = 5, o = 1: every symbol but the implied one has frequency 1.
  BitWriter g5;
  g5.put_len6(2);
  g5.put(0, 4);
  g5.put(5, 3);
  Bits b5(g5.finish());
  mcvec<uint32_t> f;
  m2::read_freq_table(b5.reader, 4, f, 10, 1);
  EXPECT_EQ(f, (mcvec<uint32_t>{1, 1, 1021, 1}));
  // h-bit lengths, L = 5 with s = 2 stores two bits b and gives 16 + 4b.
  BitWriter h;
  h.put_len6(0);
  h.put(2, 4);
  h.put(4, 3);
  h.put(3, 4);
  h.put(5, 3);
  h.put(3, 2);
  Bits bh(h.finish());
  m2::read_freq_table(bh.reader, 2, f, 12, 0);
  EXPECT_EQ(f[1], 28u);

  auto table_error = [](BitWriter w, size_t count, int t, int offset) {
    Bits b(w.finish());
    mcvec<uint32_t> freqs;
    return error_of([&] { m2::read_freq_table(b.reader, count, freqs, t, offset); });
  };
  BitWriter full;  // stored frequencies adding up to exactly 2^t
  full.put_len6(0);
  full.put(0, 4);
  full.put(4, 3);
  full.put(4, 4);
  full.put(11, 4);
  EXPECT_EQ(table_error(full, 2, 10, 0), "bad frequency table");
  BitWriter huge_length;  // a length far past the table: refused, not shifted
  huge_length.put_len6(0);
  huge_length.put(0, 4);
  huge_length.put(4, 3);
  huge_length.put(15, 4);
  huge_length.put(32767, 15);
  EXPECT_EQ(table_error(huge_length, 2, 12, 0), "bad frequency table");
  BitWriter whole;  // the implied symbol would need 2^16 in a 16-bit field
  whole.put_len6(0);
  whole.put(0, 4);
  whole.put(5, 3);
  EXPECT_EQ(table_error(whole, 2, 16, 0), "bad frequency table");
  EXPECT_EQ(table_error(whole, 0, 12, 0), "bad frequency table");
  BitWriter outside;
  outside.put_len6(3);
  outside.put(0, 4);
  outside.put(5, 3);
  EXPECT_EQ(table_error(outside, 3, 12, 1), "bad frequency table");
}

TEST(Mc2RansTables, DecodeTableLayout) {
  mcvec<uint64_t> table;
  m2::build_rans_decode_table({4095, 1}, 12, table);
  ASSERT_EQ(table.size(), 4096u);
  EXPECT_EQ(table[0], uint64_t{4095} << 16);
  EXPECT_EQ(table[4094], uint64_t{4095} << 16 | 4094);
  EXPECT_EQ(table[4095], uint64_t{1} << 32 | uint64_t{1} << 16);
}

// Decodes the streams on the checked path and the fast path, as values and
// as words (the values' low 32 bits).
void expect_same_on_both_paths(const mc2test::StreamSections& sections, const std::vector<Values>& written) {
  for (bool fast : {true, false}) {
    m2::set_decode_fast_paths(fast);
    for (bool as_words : {false, true}) {
      TestPayload p(sections, 1 << 20);
      for (const Values& v : written) {
        if (!as_words) {
          const mcvec<long> got = p.values();
          ASSERT_EQ(Values(got.begin(), got.end()), v) << "fast path " << fast;
          continue;
        }
        mcvec<uint32_t> got;
        p.reader->read_words(got, "s");
        std::vector<uint32_t> low(v.size());
        for (size_t i = 0; i < v.size(); ++i) low[i] = static_cast<uint32_t>(v[i]);
        ASSERT_EQ(std::vector<uint32_t>(got.begin(), got.end()), low) << "fast path " << fast;
      }
      EXPECT_FALSE(p.reader->damaged());
    }
  }
  m2::set_decode_fast_paths(true);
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
      w.symbols(v, 10 + static_cast<int>(rng() % 7));
    } else {
      w.buckets(v);
    }
    written.push_back(v);
  }
  expect_same_on_both_paths(w.finish(), written);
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
      w.symbols(v, bits);
      written.push_back(v);
    }
  }
  expect_same_on_both_paths(w.finish(), written);
}

TEST(Mc2RansDecoders, RunningOutOfBytesIsAnOverrun) {
  StreamSetWriter w;
  Values v(5000);
  std::mt19937_64 rng(3);
  for (int64_t& x : v) x = static_cast<int64_t>(rng() % 1000);
  w.buckets(v);
  mc2test::StreamSections s = w.finish();
  s.rans.pop_back();
  for (bool fast : {true, false}) {
    m2::set_decode_fast_paths(fast);
    TestPayload p(s, 1 << 20);
    EXPECT_EQ(error_of([&] { p.values(); }), "rANS overrun");
  }
  m2::set_decode_fast_paths(true);
}

}  // namespace
