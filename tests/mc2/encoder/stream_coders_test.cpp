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

using m2::BitWriter;
using m2::mcvec;
using Bytes = mcvec<uint8_t>;
using mc2test::error_of;

// A reader over finished bytes with the 8 zero bytes every load may touch.
struct Readable {
  explicit Readable(Bytes b) : bytes(std::move(b)) { bytes.resize(bytes.size() + 8, 0); }
  m2::BitReader reader() const { return m2::BitReader{bytes.data(), 0, bytes.size(), false}; }
  Bytes bytes;
};

Readable finished(BitWriter& w) {
  w.flush();
  return Readable(w.bytes());
}

TEST(Mc2BitWriter, FieldsCodesAndFlush) {
  BitWriter len6;
  len6.put_len6(5);
  len6.flush();
  EXPECT_EQ(len6.bytes(), Bytes({0x43}));

  BitWriter words;
  words.put_bits(0xDEADBEEF, 32);
  words.put_bits(1, 1);
  EXPECT_EQ(words.bytes().size(), 4u);  // a whole word goes out at once
  words.flush();
  EXPECT_EQ(words.bytes(), Bytes({0xEF, 0xBE, 0xAD, 0xDE, 0x01}));
  EXPECT_EQ(words.bits(), 33u);

  struct Code {
    uint64_t value;
    unsigned order;
    const char* bits;  // in writing order
  };
  const Code codes[] = {{0, 0, "1"}, {1, 0, "010"}, {2, 0, "011"}, {0, 2, "100"}, {5, 1, "0111"}};
  for (const Code& c : codes) {
    BitWriter w;
    w.put_exp_golomb(c.value, c.order);
    ASSERT_EQ(w.bits(), std::string(c.bits).size());
    Readable r = finished(w);
    m2::BitReader br = r.reader();
    for (const char* p = c.bits; *p; ++p) EXPECT_EQ(br.read(1), static_cast<uint64_t>(*p - '0'));
    m2::BitReader again = r.reader();
    EXPECT_EQ(m2::read_exp_golomb(again, c.order), c.value);
    EXPECT_EQ(m2::exp_golomb_bits(c.value, c.order), std::string(c.bits).size());
  }

  // Long fields and len6 codes of every length read back.
  std::mt19937_64 rng(7);
  BitWriter mixed;
  mcvec<uint64_t> values;
  for (int i = 0; i < 2000; ++i) {
    const uint64_t v = rng() >> (rng() % 64);
    values.push_back(v >> 1);
    mixed.put_len6(v >> 1);
    mixed.put_long(v, 64);
    mixed.put_exp_golomb(v & 0xFFFFFF, static_cast<unsigned>(i % 15));
  }
  Readable r = finished(mixed);
  m2::BitReader br = r.reader();
  for (int i = 0; i < 2000; ++i) {
    EXPECT_EQ(m2::read_len6(br), values[i]);
    const uint64_t v = br.read_long(64);
    EXPECT_EQ(v >> 1, values[i]);
    EXPECT_EQ(m2::read_exp_golomb(br, static_cast<unsigned>(i % 15)), v & 0xFFFFFF);
  }
  EXPECT_EQ(br.pos, mixed.bits());
}

TEST(Mc2FreqTables, NormalisationVectors) {
  mcvec<uint32_t> f;
  const uint64_t ones[] = {1, 1, 1};
  m2::normalize_freqs(ones, 3, 12, f);
  EXPECT_EQ(f, mcvec<uint32_t>({1366, 1365, 1365}));
  const uint64_t skewed[] = {1000000, 1};
  m2::normalize_freqs(skewed, 2, 12, f);
  EXPECT_EQ(f, mcvec<uint32_t>({4095, 1}));
  const mcvec<uint64_t> too_many(4097, 1);
  EXPECT_EQ(error_of([&] { m2::normalize_freqs(too_many.data(), too_many.size(), 12, f); }),
            "alphabet too large for the table");
  const uint64_t none[] = {0, 0};
  EXPECT_EQ(error_of([&] { m2::normalize_freqs(none, 2, 12, f); }), "alphabet too large for the table");

  // Totals are exact, zero counts stay zero, others keep at least 1.
  std::mt19937_64 rng(3);
  for (int round = 0; round < 200; ++round) {
    const int bits = 10 + round % 7;
    const size_t k = 1 + rng() % std::min<uint64_t>(3000, uint64_t{1} << bits);
    mcvec<uint64_t> counts(k);
    for (uint64_t& c : counts) c = rng() % 3 == 0 ? 0 : 1 + (rng() >> (rng() % 64)) % 100000;
    counts[0] = 1;
    m2::normalize_freqs(counts.data(), k, bits, f);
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
  m2::write_freq_table(w, {4000, 96}, 0);
  EXPECT_EQ(m2::freq_table_bits({4000, 96}, 0), w.bits());
  Readable example = finished(w);
  EXPECT_EQ(Bytes(example.bytes.begin(), example.bytes.end() - 8), Bytes({0x40, 0x70, 0x1E}));
  m2::BitReader br = example.reader();
  mcvec<uint32_t> back;
  m2::read_freq_table(br, 2, back, 12, 0);
  EXPECT_EQ(back, mcvec<uint32_t>({4000, 96}));

  std::mt19937_64 rng(11);
  for (int round = 0; round < 300; ++round) {
    const int bits = 10 + round % 7;
    const int offset = round % 2;
    const size_t k = 2 + rng() % 400;
    mcvec<uint64_t> counts(k);
    for (uint64_t& c : counts) c = offset == 1 || rng() % 4 ? 1 + rng() % (1 + (rng() % 5000)) : 0;
    if (offset == 0) counts[rng() % k] = 7;
    mcvec<uint32_t> f;
    m2::normalize_freqs(counts.data(), k, bits, f);
    // Rounded tables (few significant bits) exercise the precision field.
    if (round % 3 == 0) {
      for (uint32_t& x : f) x = x > 64 ? x & ~31u : x;
      uint64_t sum = 0;
      for (uint32_t x : f) sum += x;
      f[0] += static_cast<uint32_t>((uint64_t{1} << bits) - sum);
    }
    BitWriter t;
    m2::write_freq_table(t, f, offset);
    EXPECT_EQ(m2::freq_table_bits(f, offset), t.bits());
    Readable r = finished(t);
    m2::BitReader tr = r.reader();
    m2::read_freq_table(tr, k, back, bits, offset);
    EXPECT_EQ(back, f);
    EXPECT_EQ(tr.pos, t.bits());
  }
}

// Decodes streams coded by rans_encode with the decoder's loop.
mcvec<mcvec<uint16_t>> rans_round_trip(const mcvec<m2::RansStream>& streams) {
  Bytes section = m2::rans_encode(streams);
  section.resize(section.size() + 8, 0);
  m2::RansCursor cursor;
  for (int k = 0; k < 8; ++k) {
    const uint8_t* q = section.data() + 4 * k;
    cursor.state[k] = uint32_t{q[0]} << 24 | uint32_t{q[1]} << 16 | uint32_t{q[2]} << 8 | q[3];
  }
  cursor.pos = section.data() + 32;
  cursor.end = section.data() + section.size() - 8;
  mcvec<mcvec<uint16_t>> out;
  for (const m2::RansStream& s : streams) {
    mcvec<uint64_t> table;
    m2::build_rans_decode_table(*s.freqs, s.table_bits, table);
    mcvec<uint16_t> symbols(s.symbols.size());
    m2::rans_decode(cursor, table.data(), s.table_bits, symbols.size(),
                    [&](size_t i, uint32_t sym) { symbols[i] = static_cast<uint16_t>(sym); });
    out.push_back(symbols);
  }
  EXPECT_EQ(cursor.pos, cursor.end);
  return out;
}

m2::RansStream random_stream(std::mt19937_64& rng, size_t n, int bits) {
  const size_t k = 2 + rng() % 200;
  mcvec<uint64_t> counts(k);
  for (uint64_t& c : counts) c = 1 + rng() % 1000;
  counts[0] = 100000;  // a skewed table renormalises rarely, others often
  mcvec<uint32_t> f;
  m2::normalize_freqs(counts.data(), k, bits, f);
  m2::RansStream s;
  s.table_bits = bits;
  auto starts = std::make_shared<mcvec<uint32_t>>();
  m2::cumulative_starts(f, *starts);
  s.starts = starts;
  std::discrete_distribution<size_t> pick(f.begin(), f.end());
  for (size_t i = 0; i < n; ++i) s.symbols.push_back(static_cast<uint16_t>(pick(rng)));
  s.freqs = std::make_shared<const mcvec<uint32_t>>(std::move(f));
  return s;
}

TEST(Mc2RansEncoder, SectionsDecodeWithTheDecodersLoop) {
  const Bytes empty = m2::rans_encode({});
  ASSERT_EQ(empty.size(), 32u);
  for (size_t i = 0; i < 32; i += 4) EXPECT_EQ(Bytes(empty.begin() + i, empty.begin() + i + 4), Bytes({0, 0x80, 0, 0}));

  // One bucket holding the whole total codes nothing.
  m2::RansStream whole;
  whole.freqs = std::make_shared<const mcvec<uint32_t>>(mcvec<uint32_t>{4096});
  whole.starts = std::make_shared<const mcvec<uint32_t>>(mcvec<uint32_t>{0});
  whole.symbols.assign(1000, 0);
  EXPECT_EQ(m2::rans_encode({whole}), empty);

  std::mt19937_64 rng(5);
  for (int round = 0; round < 2; ++round) {
    mcvec<m2::RansStream> streams;
    for (size_t n : {0, 1, 7, 8, 9, 4095, 4096, 4097, 8200}) streams.push_back(random_stream(rng, n, 10 + n % 7));
    streams.push_back(random_stream(rng, 20000, 16));
    for (size_t one = 0; one < streams.size(); ++one) {
      const mcvec<mcvec<uint16_t>> single = rans_round_trip({streams[one]});
      EXPECT_EQ(single[0], streams[one].symbols) << "alone " << one;
    }
    const mcvec<mcvec<uint16_t>> back = rans_round_trip(streams);
    for (size_t s = 0; s < streams.size(); ++s) EXPECT_EQ(back[s], streams[s].symbols) << "stream " << s;
  }
}

TEST(Mc2StreamRecords, RecordVectors) {
  m2::StreamCoding constant;
  constant.mode = 1;
  constant.n = 3;
  constant.constant = -1;
  BitWriter w;
  m2::write_stream_record(w, constant, 0, false);
  w.flush();
  EXPECT_EQ(w.bytes(), Bytes({0x11, 0x06}));
  EXPECT_EQ(m2::stream_record_bits(constant, 0, false), 16.0);

  EXPECT_EQ(m2::symbol_gap_order({5, 6, 7}), 15u);
  EXPECT_EQ(m2::symbol_gap_order({0, 3, 100}), 2u);
  m2::StreamCoding table;
  table.mode = 2;
  table.n = 10;
  table.table_bits = 12;
  table.symbols = {0, 3, 100};
  const double with_gaps = m2::stream_record_bits(table, 0, true);
  table.symbols = {0, 1, 2};
  // The gap codes of order 2 take 14 bits; a table of unit gaps takes none.
  EXPECT_EQ(with_gaps - m2::stream_record_bits(table, 0, true), 14.0);
}

}  // namespace
