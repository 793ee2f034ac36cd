// The stream layer's writers: bit codes, frequency tables, normalisation,
// the rANS encoder and stream records, each read back by the decoder's
// readers.
#include <gtest/gtest.h>

#include <random>

#include "mc2/decoder/mc2_bit_reader.hpp"
#include "mc2/decoder/mc2_rans.hpp"
#include "mc2/encoder/mc2_bit_writer.hpp"
#include "mc2/encoder/mc2_freq_tables.hpp"
#include "mc2/encoder/mc2_rans_encoder.hpp"
#include "mc2/encoder/mc2_stream_records.hpp"
#include "support/mc2_block_fixtures.hpp"

namespace {

using mc2::BitWriter;
using mc2::CheckedVector;
using Bytes = CheckedVector<uint8_t>;
using mc2test::ErrorOf;

// A reader over finished bytes with the 8 zero bytes every load may touch.
struct Readable {
  // The readers made here point into `bytes`, so the object must outlive them. That is why the
  // tests keep it in a named variable instead of reading from a temporary.
  explicit Readable(Bytes b) : bytes(std::move(b)) { bytes.resize(bytes.size() + 8, 0); }
  mc2::BitReader reader() const { return mc2::BitReader{bytes.data(), 0, bytes.size(), false}; }
  Bytes bytes;
};

// Flush has to come before Bytes, which lacks the last partial word until then.
Readable finished(BitWriter& w) {
  w.Flush();
  return Readable(w.Bytes());
}

TEST(Mc2BitWriter, FieldsCodesAndFlush) {
  BitWriter len6;
  // 5 has three significant bits. The low six bits hold the length 3 and the next two hold 01,
  // which is 5 without its leading one: 0x43, exactly one byte.
  len6.PutLen6(5);
  len6.Flush();
  EXPECT_EQ(len6.Bytes(), Bytes({0x43}));

  BitWriter words;
  words.PutBits(0xDEADBEEF, 32);
  // The 33rd bit waits in the writer until Flush, which adds one byte. Bits still reports 33 and
  // not the 40 bits of the padded bytes.
  words.PutBits(1, 1);
  EXPECT_EQ(words.Bytes().size(), 4u);  // a whole word goes out at once
  words.Flush();
  EXPECT_EQ(words.Bytes(), Bytes({0xEF, 0xBE, 0xAD, 0xDE, 0x01}));
  EXPECT_EQ(words.Bits(), 33u);

  struct Code {
    uint64_t value;
    unsigned order;
    const char* bits;  // in writing order
  };
  // A code of order k writes value + 2^k in binary, after one zero for each bit beyond k + 1. For
  // 5 at order 1 that is 7 = 111, three bits, so one zero goes in front: 0111.
  const Code codes[] = {{0, 0, "1"}, {1, 0, "010"}, {2, 0, "011"}, {0, 2, "100"}, {5, 1, "0111"}};
  for (const Code& c : codes) {
    BitWriter w;
    w.PutExpGolomb(c.value, c.order);
    ASSERT_EQ(w.Bits(), std::string(c.bits).size());
    Readable r = finished(w);
    mc2::BitReader br = r.reader();
    for (const char* p = c.bits; *p; ++p) EXPECT_EQ(br.Read(1), static_cast<uint64_t>(*p - '0'));
    mc2::BitReader again = r.reader();
    EXPECT_EQ(mc2::ReadExpGolomb(again, c.order), c.value);
    EXPECT_EQ(mc2::ExpGolombBits(c.value, c.order), std::string(c.bits).size());
  }

  // Long fields and len6 codes of every length read back.
  std::mt19937_64 rng(7);
  BitWriter mixed;
  CheckedVector<uint64_t> values;
  for (int i = 0; i < 2000; ++i) {
    // The random shift gives values of every length up to 64 bits. PutLen6 gets v >> 1, which has
    // at most 63 bits, so that its length fits the six-bit field.
    const uint64_t v = rng() >> (rng() % 64);
    values.push_back(v >> 1);
    mixed.PutLen6(v >> 1);
    mixed.PutLong(v, 64);
    mixed.PutExpGolomb(v & 0xFFFFFF, static_cast<unsigned>(i % 15));
  }
  Readable r = finished(mixed);
  mc2::BitReader br = r.reader();
  // Reads must follow the order of the writes. Only v >> 1 was stored; the full v comes back from
  // the 64-bit field and then supplies the expected Exp-Golomb value.
  for (int i = 0; i < 2000; ++i) {
    EXPECT_EQ(mc2::ReadLen6(br), values[i]);
    const uint64_t v = br.ReadLong(64);
    EXPECT_EQ(v >> 1, values[i]);
    EXPECT_EQ(mc2::ReadExpGolomb(br, static_cast<unsigned>(i % 15)), v & 0xFFFFFF);
  }
  // Equal positions show that the readers consumed exactly the bits written, no more and no fewer.
  EXPECT_EQ(br.pos, mixed.Bits());
}

TEST(Mc2FreqTables, NormalisationVectors) {
  CheckedVector<uint32_t> f;
  const uint64_t ones[] = {1, 1, 1};
  // A third of 4096 is 1365.33. Three shares of 1365 leave one over, which goes to the first entry
  // so that the total is exact.
  mc2::NormalizeFreqs(ones, 3, 12, f);
  EXPECT_EQ(f, CheckedVector<uint32_t>({1366, 1365, 1365}));
  const uint64_t skewed[] = {1000000, 1};
  // The rare value's share is about 0.004 and would round to 0, which could not be coded. It is
  // raised to 1, and the large entry gives up the difference.
  mc2::NormalizeFreqs(skewed, 2, 12, f);
  EXPECT_EQ(f, CheckedVector<uint32_t>({4095, 1}));
  // Every nonzero count needs at least 1, and 4097 of them cannot share 4096. Counts that are all
  // zero fail with the same message.
  const CheckedVector<uint64_t> too_many(4097, 1);
  EXPECT_EQ(ErrorOf([&] { mc2::NormalizeFreqs(too_many.data(), too_many.size(), 12, f); }),
            "alphabet too large for the table");
  const uint64_t none[] = {0, 0};
  EXPECT_EQ(ErrorOf([&] { mc2::NormalizeFreqs(none, 2, 12, f); }), "alphabet too large for the table");

  // Totals are exact, zero counts stay zero, others keep at least 1.
  std::mt19937_64 rng(3);
  for (int round = 0; round < 200; ++round) {
    const int bits = 10 + round % 7;
    // The alphabet is held to the table size, 1024 entries at 10 bits, because a larger one might
    // be refused. Setting the first count to 1 below rules out a table of zeros.
    const size_t k = 1 + rng() % std::min<uint64_t>(3000, uint64_t{1} << bits);
    CheckedVector<uint64_t> counts(k);
    for (uint64_t& c : counts) c = rng() % 3 == 0 ? 0 : 1 + (rng() >> (rng() % 64)) % 100000;
    counts[0] = 1;
    mc2::NormalizeFreqs(counts.data(), k, bits, f);
    uint64_t total = 0;
    for (size_t i = 0; i < k; ++i) {
      total += f[i];
      EXPECT_EQ(f[i] == 0, counts[i] == 0);
    }
    EXPECT_EQ(total, uint64_t{1} << bits);
  }
}

TEST(Mc2FreqTables, WrittenTablesReadBackAtTheirPricedSize) {
  BitWriter w;
  mc2::WriteFreqTable(w, {4000, 96}, 0);
  EXPECT_EQ(mc2::FreqTableBits({4000, 96}, 0), w.Bits());
  Readable example = finished(w);
  EXPECT_EQ(Bytes(example.bytes.begin(), example.bytes.end() - 8), Bytes({0x40, 0x70, 0x1E}));
  mc2::BitReader br = example.reader();
  CheckedVector<uint32_t> back;
  mc2::ReadFreqTable(br, 2, back, 12, 0);
  EXPECT_EQ(back, CheckedVector<uint32_t>({4000, 96}));

  std::mt19937_64 rng(11);
  for (int round = 0; round < 300; ++round) {
    const int bits = 10 + round % 7;
    const int offset = round % 2;
    const size_t k = 2 + rng() % 400;
    CheckedVector<uint64_t> counts(k);
    // Rounds with offset 1 have no zero count, while in offset 0 rounds about a quarter are zero.
    // The line after it plants a 7 so that those rounds cannot be all zero either.
    for (uint64_t& c : counts) c = offset == 1 || rng() % 4 ? 1 + rng() % (1 + (rng() % 5000)) : 0;
    if (offset == 0) counts[rng() % k] = 7;
    CheckedVector<uint32_t> f;
    mc2::NormalizeFreqs(counts.data(), k, bits, f);
    // Rounded tables (few significant bits) exercise the precision field.
    if (round % 3 == 0) {
      // Clearing the low five bits turns 100 into 96. An entry above 64 stays at 64 or more, so
      // none becomes zero. What was cut off goes to the first entry, which restores the exact
      // total.
      for (uint32_t& x : f) x = x > 64 ? x & ~31u : x;
      uint64_t sum = 0;
      for (uint32_t x : f) sum += x;
      f[0] += static_cast<uint32_t>((uint64_t{1} << bits) - sum);
    }
    BitWriter t;
    mc2::WriteFreqTable(t, f, offset);
    EXPECT_EQ(mc2::FreqTableBits(f, offset), t.Bits());
    Readable r = finished(t);
    mc2::BitReader tr = r.reader();
    mc2::ReadFreqTable(tr, k, back, bits, offset);
    EXPECT_EQ(back, f);
    EXPECT_EQ(tr.pos, t.Bits());
  }
}

// Decodes streams coded by RansEncode with the decoder's loop.
CheckedVector<CheckedVector<uint16_t>> rans_round_trip(const CheckedVector<mc2::RansStream>& streams) {
  // A section opens with eight 4-byte states, high byte first, and the coded bytes start at offset
  // 32. The 8 zero bytes are added for the decoder's loads and stay outside `cursor.end`.
  Bytes section = mc2::RansEncode(streams);
  section.resize(section.size() + 8, 0);
  mc2::RansCursor cursor;
  for (int k = 0; k < 8; ++k) {
    const uint8_t* q = section.data() + 4 * k;
    cursor.state[k] = uint32_t{q[0]} << 24 | uint32_t{q[1]} << 16 | uint32_t{q[2]} << 8 | q[3];
  }
  cursor.pos = section.data() + 32;
  cursor.end = section.data() + section.size() - 8;
  CheckedVector<CheckedVector<uint16_t>> out;
  // All streams share one cursor, so the states carry over from one to the next. They must be
  // decoded in coding order, each with its own table.
  for (const mc2::RansStream& s : streams) {
    CheckedVector<uint64_t> table;
    mc2::BuildRansDecodeTable(*s.freqs, s.table_bits, table);
    CheckedVector<uint16_t> symbols(s.symbols.size());
    mc2::RansDecode(cursor, table.data(), s.table_bits, symbols.size(),
                    [&](size_t i, uint32_t sym) { symbols[i] = static_cast<uint16_t>(sym); });
    out.push_back(symbols);
  }
  EXPECT_EQ(cursor.pos, cursor.end);
  return out;
}

// Symbols are drawn in proportion to the normalised table, so the data fits the frequencies that
// code it. The cumulative starts and the distribution both read `f`, so they have to be made
// before it is moved away.
mc2::RansStream random_stream(std::mt19937_64& rng, size_t n, int bits) {
  const size_t k = 2 + rng() % 200;
  CheckedVector<uint64_t> counts(k);
  for (uint64_t& c : counts) c = 1 + rng() % 1000;
  counts[0] = 100000;  // a skewed table renormalises rarely, others often
  CheckedVector<uint32_t> f;
  mc2::NormalizeFreqs(counts.data(), k, bits, f);
  mc2::RansStream s;
  s.table_bits = bits;
  auto starts = std::make_shared<CheckedVector<uint32_t>>();
  mc2::CumulativeStarts(f, *starts);
  s.starts = starts;
  std::discrete_distribution<size_t> pick(f.begin(), f.end());
  for (size_t i = 0; i < n; ++i) s.symbols.push_back(static_cast<uint16_t>(pick(rng)));
  s.freqs = std::make_shared<const CheckedVector<uint32_t>>(std::move(f));
  return s;
}

TEST(Mc2RansEncoder, SectionsDecodeWithTheDecodersLoop) {
  // With no streams the section is just the eight starting states, each 0x00800000.
  const Bytes empty = mc2::RansEncode({});
  ASSERT_EQ(empty.size(), 32u);
  for (size_t i = 0; i < 32; i += 4) EXPECT_EQ(Bytes(empty.begin() + i, empty.begin() + i + 4), Bytes({0, 0x80, 0, 0}));

  // One bucket holding the whole total codes nothing.
  mc2::RansStream whole;
  // A frequency equal to the total of 4096 leaves a rANS state unchanged at every step. A thousand
  // such symbols therefore give the same 32 bytes as no stream at all.
  whole.freqs = std::make_shared<const CheckedVector<uint32_t>>(CheckedVector<uint32_t>{4096});
  whole.starts = std::make_shared<const CheckedVector<uint32_t>>(CheckedVector<uint32_t>{0});
  whole.symbols.assign(1000, 0);
  EXPECT_EQ(mc2::RansEncode({whole}), empty);

  std::mt19937_64 rng(5);
  for (int round = 0; round < 2; ++round) {
    CheckedVector<mc2::RansStream> streams;
    // The lengths lie on and beside multiples of the eight states and of 4096, and include an
    // empty stream. The table sizes run from 10 to 16 bits.
    for (size_t n : {0, 1, 7, 8, 9, 4095, 4096, 4097, 8200}) streams.push_back(random_stream(rng, n, 10 + n % 7));
    streams.push_back(random_stream(rng, 20000, 16));
    // Decoding each stream alone first shows which one fails. The joint section then tests the
    // states handed on between streams.
    for (size_t one = 0; one < streams.size(); ++one) {
      const CheckedVector<CheckedVector<uint16_t>> single = rans_round_trip({streams[one]});
      EXPECT_EQ(single[0], streams[one].symbols) << "alone " << one;
    }
    const CheckedVector<CheckedVector<uint16_t>> back = rans_round_trip(streams);
    for (size_t s = 0; s < streams.size(); ++s) EXPECT_EQ(back[s], streams[s].symbols) << "stream " << s;
  }
}

TEST(Mc2StreamRecords, RecordVectors) {
  mc2::StreamCoding constant;
  constant.mode = 1;
  constant.n = 3;
  constant.constant = -1;
  BitWriter w;
  mc2::WriteStreamRecord(w, constant, 0, false);
  w.Flush();
  EXPECT_EQ(w.Bytes(), Bytes({0x11, 0x06}));
  EXPECT_EQ(mc2::StreamRecordBits(constant, 0, false), 16.0);

  // Gaps that are all 1 get the special order 15. The gaps 3 and 97 get order 2.
  EXPECT_EQ(mc2::SymbolGapOrder({5, 6, 7}), 15u);
  EXPECT_EQ(mc2::SymbolGapOrder({0, 3, 100}), 2u);
  mc2::StreamCoding table;
  table.mode = 2;
  table.n = 10;
  table.table_bits = 12;
  table.symbols = {0, 3, 100};
  // Only the symbols differ between the two prices, so the subtraction cancels every other field.
  // At order 2 the gap of 3 takes 3 bits and the gap of 97 takes 11, which makes 14.
  const double with_gaps = mc2::StreamRecordBits(table, 0, true);
  table.symbols = {0, 1, 2};
  // The gap codes of order 2 take 14 bits; a table of unit gaps takes none.
  EXPECT_EQ(with_gaps - mc2::StreamRecordBits(table, 0, true), 14.0);
}

}  // namespace
