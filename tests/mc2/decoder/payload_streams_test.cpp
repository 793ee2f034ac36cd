// Every stream mode of a payload as value streams and as byte streams: the
// shared plans, the external layouts, the limits and the messages.
#include <gtest/gtest.h>

#include "stream_test_util.hpp"

namespace {

using m2::mcvec;
using mc2test::BitWriter;
using mc2test::Bytes;
using mc2test::error_of;
using mc2test::StreamSetWriter;
using mc2test::TestPayload;
using mc2test::Values;

Values as_values(const mcvec<long>& v) { return Values(v.begin(), v.end()); }
Bytes as_bytes(const mcvec<uint8_t>& v) { return Bytes(v.begin(), v.end()); }

TEST(Mc2PayloadStreams, EachModeAsValuesAndAsBytes) {
  StreamSetWriter w;
  w.empty();
  w.constant(3, -1);
  w.symbols({5, 6, 7, 5, 100, 5}, 10);
  w.buckets({0, 1, -1, 200, -70000, 1LL << 40, INT64_MIN, INT64_MAX});
  w.packed({7, 9, 8, 1000});
  w.packed({4, 4, 4});
  // The same streams again for the byte reader, within 0..255.
  w.empty();
  w.constant(2, 255);
  w.symbols({1, 2, 200, 2}, 12);
  w.buckets({0, 5, 255, 17});
  w.packed({250, 255, 0});
  TestPayload p(w.finish(), 1000);
  EXPECT_EQ(as_values(p.values()), Values{});
  EXPECT_EQ(as_values(p.values()), (Values{-1, -1, -1}));
  EXPECT_EQ(as_values(p.values()), (Values{5, 6, 7, 5, 100, 5}));
  EXPECT_EQ(as_values(p.values()), (Values{0, 1, -1, 200, -70000, 1LL << 40, INT64_MIN, INT64_MAX}));
  EXPECT_EQ(as_values(p.values()), (Values{7, 9, 8, 1000}));
  EXPECT_EQ(as_values(p.values()), (Values{4, 4, 4}));
  mcvec<uint8_t> bytes(5, 9);
  p.reader->read_bytes(bytes, "c0");
  EXPECT_TRUE(bytes.empty());
  EXPECT_EQ(as_bytes(p.bytes()), (Bytes{255, 255}));
  EXPECT_EQ(as_bytes(p.bytes()), (Bytes{1, 2, 200, 2}));
  EXPECT_EQ(as_bytes(p.bytes()), (Bytes{0, 5, 255, 17}));
  EXPECT_EQ(as_bytes(p.bytes()), (Bytes{250, 255, 0}));
  EXPECT_FALSE(p.reader->damaged());
}

TEST(Mc2PayloadStreams, ByteRangeChecks) {
  struct Case {
    void (*write)(StreamSetWriter&);
    const char* error;
  };
  const Case cases[] = {
      {[](StreamSetWriter& w) { w.constant(0, 300); }, ""},
      {[](StreamSetWriter& w) { w.constant(1, 300); }, "byte stream value out of range"},
      {[](StreamSetWriter& w) { w.constant(1, -1); }, "byte stream value out of range"},
      {[](StreamSetWriter& w) { w.buckets({1, 256}); }, "byte stream value out of range"},
      {[](StreamSetWriter& w) { w.symbols({3, 256, 3}); }, "byte stream value out of range"},
      {[](StreamSetWriter& w) { w.packed({0, 256}); }, "byte stream value out of range"},
      {[](StreamSetWriter& w) { w.external(0, 2, 2, {0, 256}); }, "byte stream value out of range"},
  };
  for (const Case& c : cases) {
    StreamSetWriter w;
    c.write(w);
    TestPayload p(w.finish(), 1000);
    EXPECT_EQ(error_of([&] { p.bytes(); }), c.error);
  }
  // A symbol table entry outside a byte is fine until a symbol uses it.
  StreamSetWriter w;
  w.symbols({1, 2, 300});
  w.reuse(0, {1, 2, 2, 1}, false);
  TestPayload p(w.finish(), 1000);
  EXPECT_EQ(error_of([&] { p.bytes(); }), "byte stream value out of range");
  EXPECT_EQ(as_bytes(p.bytes()), (Bytes{1, 2, 2, 1}));
}

TEST(Mc2PayloadStreams, SharedPlansAreMostRecentlyUsedFirst) {
  StreamSetWriter w;
  for (int i = 0; i < 17; ++i) w.constant(2, i);
  w.reuse(3, {13, 13, 13}, false);  // plan 3 (constant 13) moves to the front
  w.reuse(0, {13, 13, 13}, true);   // same count as its last use
  w.reuse(1, {16, 16}, true);       // constant 16 is now second
  TestPayload p(w.finish(), 1000);
  for (int i = 0; i < 17; ++i) EXPECT_EQ(as_values(p.values()), (Values{i, i}));
  EXPECT_EQ(as_values(p.values()), (Values{13, 13, 13}));
  EXPECT_EQ(as_values(p.values()), (Values{13, 13, 13}));
  EXPECT_EQ(as_values(p.values()), (Values{16, 16}));

  StreamSetWriter gone;
  for (int i = 0; i < 17; ++i) gone.constant(1, i);
  gone.header_bits().put(5, 3);
  gone.header_bits().put(1, 1);
  gone.header_bits().put_exp_golomb(16, 0);
  TestPayload q(gone.finish(), 1000);
  for (int i = 0; i < 17; ++i) q.values();
  EXPECT_EQ(error_of([&] { q.values(); }), "bad shared plan");

  // Table plans: symbols and buckets reused with their own tables.
  StreamSetWriter tables;
  tables.symbols({10, 20, 30, 20});
  tables.buckets({-5, 100, 3});
  tables.reuse(1, {30, 30, 10}, false);
  tables.reuse(1, {100, 100, -5, 3}, false);
  TestPayload t(tables.finish(), 1000);
  t.values();
  t.values();
  EXPECT_EQ(as_values(t.values()), (Values{30, 30, 10}));
  EXPECT_EQ(as_values(t.values()), (Values{100, 100, -5, 3}));
}

// A bucket stream whose classes are given by hand.
void bucket_header(StreamSetWriter& w, uint64_t n, uint32_t lo, uint32_t hi, const std::vector<uint32_t>& freqs) {
  BitWriter& h = w.header_bits();
  h.put(3, 3);
  h.put_len6(n);
  h.put(lo, 7);
  h.put(hi, 7);
  mc2test::write_freq_table(h, freqs, 0);
}

TEST(Mc2PayloadStreams, HeaderLimits) {
  auto header_error = [](void (*craft)(StreamSetWriter&)) {
    StreamSetWriter w;
    craft(w);
    TestPayload p(w.finish(), 1000);
    return error_of([&] { p.values(); });
  };
  // Symbol tables: B = 10 takes 1024 symbols, not 1025; B = 17 and one
  // symbol are refused.
  EXPECT_EQ(header_error([](StreamSetWriter& w) {
              Values v(1024);
              for (size_t i = 0; i < v.size(); ++i) v[i] = static_cast<int64_t>(i);
              w.symbols(v, 10);
            }),
            "");
  EXPECT_EQ(header_error([](StreamSetWriter& w) {
              BitWriter& h = w.header_bits();
              h.put(2, 3);
              h.put_len6(0);
              h.put(0, 3);
              h.put_len6(1025);
            }),
            "bad sym header");
  EXPECT_EQ(header_error([](StreamSetWriter& w) {
              BitWriter& h = w.header_bits();
              h.put(2, 3);
              h.put_len6(0);
              h.put(7, 3);
              h.put_len6(4);
            }),
            "bad sym header");
  EXPECT_EQ(header_error([](StreamSetWriter& w) {
              BitWriter& h = w.header_bits();
              h.put(2, 3);
              h.put_len6(0);
              h.put(0, 3);
              h.put_len6(1);
            }),
            "bad sym header");
  EXPECT_EQ(header_error([](StreamSetWriter& w) { bucket_header(w, 0, 5, 4, {4096}); }), "bad bucket header");
  EXPECT_EQ(header_error([](StreamSetWriter& w) { bucket_header(w, 0, 80, 81, {2048, 2048}); }),
            "bad bucket header");
  EXPECT_EQ(header_error([](StreamSetWriter& w) { bucket_header(w, 0, 80, 80, {4096}); }), "");
  // Class 16 stands for no value: a table giving it a frequency is refused.
  EXPECT_EQ(header_error([](StreamSetWriter& w) { bucket_header(w, 0, 15, 17, {2000, 96, 2000}); }),
            "bad frequency table");
  EXPECT_EQ(header_error([](StreamSetWriter& w) { w.header_bits().put(7, 3), w.header_bits().put_len6(2); }),
            "bad stream mode");
}

TEST(Mc2PayloadStreams, BucketClassesAndEscapeBits) {
  // Class 17 reads no escape bit (code 1, value -1); class 21 reads four
  // (code 16 + b); classes up to 15 are the zigzag code itself.
  StreamSetWriter w;
  bucket_header(w, 4, 3, 21, [] {
    std::vector<uint32_t> f(19, 0);
    f[0] = 1000;      // class 3
    f[14] = 1000;     // class 17
    f[18] = 2096;     // class 21
    return f;
  }());
  w.rans_symbols({{14, 18, 0, 18}, [] {
                    std::vector<uint32_t> f(19, 0);
                    f[0] = 1000;
                    f[14] = 1000;
                    f[18] = 2096;
                    return f;
                  }(), 12});
  w.extra_bits().put(5, 4);
  w.extra_bits().put(0, 4);
  TestPayload p(w.finish(), 1000);
  // zigzag codes 1, 21, 3, 16 -> -1, -11, -2, 8
  EXPECT_EQ(as_values(p.values()), (Values{-1, -11, -2, 8}));
}

TEST(Mc2PayloadStreams, LoneBucketAndPackedWithoutBits) {
  StreamSetWriter w;
  w.buckets({7, 7, 7});  // one bucket holds the whole table
  w.packed({-3, -3});    // width 0: no extra bit taken
  w.packed({1, 2});
  TestPayload p(w.finish(), 1000);
  EXPECT_EQ(as_values(p.values()), (Values{7, 7, 7}));
  EXPECT_EQ(as_values(p.values()), (Values{-3, -3}));
  EXPECT_EQ(as_values(p.values()), (Values{1, 2}));
}

TEST(Mc2PayloadStreams, ExternalLayouts) {
  StreamSetWriter w;
  w.external(0, 0, 1, {0, 200, 255});
  w.external(0, 1, 1, {-1, 300, INT64_MIN});
  w.external(1, 2, 3, {5, -70000});
  w.external(1, 3, 2, {0x0102 >> 1, 0x0304 >> 1, 0x0506 >> 1});
  w.external(1, 4, 8, {INT64_MAX, -2});
  mc2test::StreamSections s = w.finish();
  // Planes: byte k of value i at k * n + i.
  const Bytes planes(s.external[1].begin() + 6, s.external[1].begin() + 12);
  EXPECT_EQ(planes, (Bytes{0x02, 0x04, 0x06, 0x01, 0x03, 0x05}));
  TestPayload p(s, 1000);
  EXPECT_EQ(as_values(p.values()), (Values{0, 200, 255}));
  EXPECT_EQ(as_values(p.values()), (Values{-1, 300, INT64_MIN}));
  EXPECT_EQ(as_values(p.values()), (Values{5, -70000}));
  EXPECT_EQ(as_values(p.values()), (Values{0x0102 >> 1, 0x0304 >> 1, 0x0506 >> 1}));
  EXPECT_EQ(as_values(p.values()), (Values{INT64_MAX, -2}));
  EXPECT_TRUE(p.reader->external_blocks_consumed());

  struct Case {
    int layout;
    int width;
    Bytes block;
    uint64_t n;
    const char* error;
  };
  Bytes bad_varint(9, 0xFF);
  bad_varint.push_back(0x80);
  const Case cases[] = {
      {0, 1, {1, 2}, 3, "external block too short"},
      {2, 4, {1, 2, 3, 4, 5, 6, 7}, 2, "external block too short"},
      {1, 1, {0x80}, 1, "external block too short"},
      {1, 1, bad_varint, 1, "bad external varint"},
      {5, 1, {}, 0, "bad external form"},
  };
  for (const Case& c : cases) {
    StreamSetWriter e;
    BitWriter& h = e.header_bits();
    h.put(6, 3);
    h.put(0, 1);
    h.put(static_cast<uint64_t>(c.layout), 3);
    if (c.layout >= 2 && c.layout <= 4) h.put(static_cast<uint64_t>(c.width - 1), 3);
    h.put_len6(c.n);
    mc2test::StreamSections es = e.finish();
    es.external[0] = c.block;
    TestPayload q(es, 1000);
    EXPECT_EQ(error_of([&] { q.values(); }), c.error);
  }
}

TEST(Mc2PayloadStreams, DeclaredCountsAndMemoryAreBounded) {
  // 8 x raw + 2^20 values in all, counted even for streams without data.
  StreamSetWriter w;
  w.constant(600000, 1);
  w.constant(448576, 1);
  w.constant(1, 1);
  TestPayload p(w.finish(), 0);
  p.values();
  p.values();
  EXPECT_EQ(error_of([&] { p.values(); }), "stream longer than the block allows");

  // The streams of one region stay within the block's decode estimate
  // (12 x raw + 32 MiB); a new region starts afresh.
  StreamSetWriter big;
  for (int i = 0; i < 3; ++i) big.constant(6000000, 1);
  TestPayload q(big.finish(), 4000000);
  EXPECT_EQ(q.values().size(), 6000000u);
  q.reader->begin_region();
  EXPECT_EQ(q.values().size(), 6000000u);
  EXPECT_EQ(error_of([&] { q.values(); }), "decode needs more memory than the block allows");
}

TEST(Mc2PayloadStreams, DamageEndsValueStreamsAtOnceAndByteStreamsLater) {
  // A header that reads past the bit section.
  auto cut = [] {
    StreamSetWriter w;
    w.constant(300, 2);
    mc2test::StreamSections s = w.finish();
    s.bits.resize(1);
    return s;
  };
  TestPayload values(cut(), 1000);
  EXPECT_EQ(error_of([&] { values.values(); }), "damaged streams");
  TestPayload bytes(cut(), 1000);
  EXPECT_EQ(error_of([&] { bytes.bytes(); }), "");
  EXPECT_TRUE(bytes.reader->damaged());
  // Extra bits past their section.
  StreamSetWriter w;
  w.packed({0, 1000});
  mc2test::StreamSections s = w.finish();
  s.extra.pop_back();
  TestPayload extra(s, 1000);
  EXPECT_EQ(error_of([&] { extra.values(); }), "damaged streams");
}

}  // namespace
