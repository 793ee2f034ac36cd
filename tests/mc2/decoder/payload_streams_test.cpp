// Every stream mode of a payload as value streams and as byte streams: the
// shared plans, the external layouts, the limits and the messages.
#include <gtest/gtest.h>

#include "stream_test_util.hpp"

namespace {

using mc2::CheckedVector;
using mc2test::BitWriter;
using mc2test::Bytes;
using mc2test::ErrorOf;
using mc2test::StreamSetWriter;
using mc2test::TestPayload;
using mc2test::Values;

// Copies the reader's vector into the plain Values type, so a result can be compared with a braced
// list of expected numbers.
Values as_values(const CheckedVector<long>& v) { return Values(v.begin(), v.end()); }
Bytes as_bytes(const CheckedVector<uint8_t>& v) { return Bytes(v.begin(), v.end()); }

// One reader serves all eleven streams. It takes them strictly in the order written, so the calls
// below must follow the writer's calls one for one; the first six go through values() and the
// other five through the byte reader.
TEST(Mc2PayloadStreams, EachModeAsValuesAndAsBytes) {
  StreamSetWriter w;
  w.empty();
  w.Constant(3, -1);
  w.Symbols({5, 6, 7, 5, 100, 5}, 10);
  // The last two have the zigzag codes 2^64 - 1 and 2^64 - 2, so both fill all 64 bits and land in
  // the highest bucket class, 80.
  w.Buckets({0, 1, -1, 200, -70000, 1LL << 40, INT64_MIN, INT64_MAX});
  w.Packed({7, 9, 8, 1000});
  w.Packed({4, 4, 4});
  // The same streams again for the byte reader, within 0..255.
  w.empty();
  w.Constant(2, 255);
  w.Symbols({1, 2, 200, 2}, 12);
  w.Buckets({0, 5, 255, 17});
  w.Packed({250, 255, 0});
  TestPayload p(w.Finish(), 1000);
  EXPECT_EQ(as_values(p.values()), Values{});
  EXPECT_EQ(as_values(p.values()), (Values{-1, -1, -1}));
  EXPECT_EQ(as_values(p.values()), (Values{5, 6, 7, 5, 100, 5}));
  EXPECT_EQ(as_values(p.values()), (Values{0, 1, -1, 200, -70000, 1LL << 40, INT64_MIN, INT64_MAX}));
  EXPECT_EQ(as_values(p.values()), (Values{7, 9, 8, 1000}));
  EXPECT_EQ(as_values(p.values()), (Values{4, 4, 4}));
  // Starts with five nines, so the empty stream must clear what the vector held and not merely add
  // nothing to it.
  CheckedVector<uint8_t> bytes(5, 9);
  p.reader->ReadBytes(bytes, "c0");
  EXPECT_TRUE(bytes.empty());
  EXPECT_EQ(as_bytes(p.bytes()), (Bytes{255, 255}));
  EXPECT_EQ(as_bytes(p.bytes()), (Bytes{1, 2, 200, 2}));
  EXPECT_EQ(as_bytes(p.bytes()), (Bytes{0, 5, 255, 17}));
  EXPECT_EQ(as_bytes(p.bytes()), (Bytes{250, 255, 0}));
  // Byte reads report an overrun through this flag and not by an error, so the five byte results
  // only count once it is known to be unset.
  EXPECT_FALSE(p.reader->Damaged());
}

TEST(Mc2PayloadStreams, ByteRangeChecks) {
  struct Case {
    void (*write)(StreamSetWriter&);
    const char* error;
  };
  // A count of 0 passes although its constant is 300, because no value is delivered. The other
  // rows put a value below 0 or above 255 into each mode in turn.
  const Case cases[] = {
      {[](StreamSetWriter& w) { w.Constant(0, 300); }, ""},
      {[](StreamSetWriter& w) { w.Constant(1, 300); }, "byte stream value out of range"},
      {[](StreamSetWriter& w) { w.Constant(1, -1); }, "byte stream value out of range"},
      {[](StreamSetWriter& w) {
         w.Buckets({1, 256});
       },
       "byte stream value out of range"},
      {[](StreamSetWriter& w) {
         w.Symbols({3, 256, 3});
       },
       "byte stream value out of range"},
      {[](StreamSetWriter& w) {
         w.Packed({0, 256});
       },
       "byte stream value out of range"},
      {[](StreamSetWriter& w) {
         // Width 2 lets 256 fit into the block, so the failure comes from the byte range check and
         // not from the layout.
         w.External(0, 2, 2, {0, 256});
       },
       "byte stream value out of range"},
  };
  for (const Case& c : cases) {
    StreamSetWriter w;
    c.write(w);
    TestPayload p(w.Finish(), 1000);
    EXPECT_EQ(ErrorOf([&] { p.bytes(); }), c.error);
  }
  // A symbol table entry outside a byte is fine until a symbol uses it.
  StreamSetWriter w;
  w.Symbols({1, 2, 300});
  // Index 0 is the symbol table just read, entry 300 included. The stream that failed must still
  // have left its plan in the list and the reader at the start of this one. The flag is false
  // because four values follow a use with three.
  w.Reuse(0, {1, 2, 2, 1}, false);
  TestPayload p(w.Finish(), 1000);
  EXPECT_EQ(ErrorOf([&] { p.bytes(); }), "byte stream value out of range");
  EXPECT_EQ(as_bytes(p.bytes()), (Bytes{1, 2, 2, 1}));
}

TEST(Mc2PayloadStreams, SharedPlansAreMostRecentlyUsedFirst) {
  StreamSetWriter w;
  // Seventeen plans for the constants 0 to 16. The newest has index 0, so index 3 is 16 - 3 = 13.
  for (int i = 0; i < 17; ++i) w.Constant(2, i);
  w.Reuse(3, {13, 13, 13}, false);  // plan 3 (constant 13) moves to the front
  w.Reuse(0, {13, 13, 13}, true);   // same count as its last use
  // After the move the order is 13, 16, 15, 14, 12 and so on. The count is remembered per plan: 16
  // was last used with two values, so two are read here although the stream before had three.
  w.Reuse(1, {16, 16}, true);       // constant 16 is now second
  TestPayload p(w.Finish(), 1000);
  for (int i = 0; i < 17; ++i) EXPECT_EQ(as_values(p.values()), (Values{i, i}));
  EXPECT_EQ(as_values(p.values()), (Values{13, 13, 13}));
  EXPECT_EQ(as_values(p.values()), (Values{13, 13, 13}));
  EXPECT_EQ(as_values(p.values()), (Values{16, 16}));

  StreamSetWriter gone;
  for (int i = 0; i < 17; ++i) gone.Constant(1, i);
  // A reuse header written by hand: mode 5, the flag for "same count", then the index. Index 16
  // would be the seventeenth plan, the constant 0, and the reader refuses it.
  gone.HeaderBits().Put(5, 3);
  gone.HeaderBits().Put(1, 1);
  gone.HeaderBits().PutExpGolomb(16, 0);
  TestPayload q(gone.Finish(), 1000);
  // Plans enter the list as their streams are read, so all seventeen must be taken before the bad
  // reuse is reached.
  for (int i = 0; i < 17; ++i) q.values();
  EXPECT_EQ(ErrorOf([&] { q.values(); }), "bad shared plan");

  // Table plans: symbols and buckets reused with their own tables.
  StreamSetWriter tables;
  tables.Symbols({10, 20, 30, 20});
  tables.Buckets({-5, 100, 3});
  tables.Reuse(1, {30, 30, 10}, false);
  // Index 1 again, but another plan: reusing the symbol table moved it to the front and pushed the
  // bucket table back to second place.
  tables.Reuse(1, {100, 100, -5, 3}, false);
  TestPayload t(tables.Finish(), 1000);
  t.values();
  t.values();
  EXPECT_EQ(as_values(t.values()), (Values{30, 30, 10}));
  EXPECT_EQ(as_values(t.values()), (Values{100, 100, -5, 3}));
}

// A bucket stream whose classes are given by hand.
void bucket_header(StreamSetWriter& w, uint64_t n, uint32_t lo, uint32_t hi, const std::vector<uint32_t>& freqs) {
  // Writes only the header: mode 3, the count, the lowest and highest class in seven bits each,
  // and one frequency per class from lo to hi. A caller with a count above 0 must add the symbols
  // and escape bits itself.
  BitWriter& h = w.HeaderBits();
  h.Put(3, 3);
  h.PutLen6(n);
  h.Put(lo, 7);
  h.Put(hi, 7);
  mc2test::WriteFreqTable(h, freqs, 0);
}

TEST(Mc2PayloadStreams, HeaderLimits) {
  // Reads one crafted stream as values and returns the message, or an empty string if it was
  // accepted. Most cases declare 0 values, so the header alone has to cause the refusal.
  auto header_error = [](void (*craft)(StreamSetWriter&)) {
    StreamSetWriter w;
    craft(w);
    TestPayload p(w.Finish(), 1000);
    return ErrorOf([&] { p.values(); });
  };
  // Symbol tables: B = 10 takes 1024 symbols, not 1025; B = 17 and one
  // symbol are refused.
  EXPECT_EQ(header_error([](StreamSetWriter& w) {
              Values v(1024);
              for (size_t i = 0; i < v.size(); ++i) v[i] = static_cast<int64_t>(i);
              w.Symbols(v, 10);
            }),
            "");
  EXPECT_EQ(header_error([](StreamSetWriter& w) {
              BitWriter& h = w.HeaderBits();
              h.Put(2, 3);
              h.PutLen6(0);
              h.Put(0, 3);
              h.PutLen6(1025);
            }),
            "bad sym header");
  EXPECT_EQ(header_error([](StreamSetWriter& w) {
              BitWriter& h = w.HeaderBits();
              h.Put(2, 3);
              h.PutLen6(0);
              // These three bits hold B - 10, so 7 asks for B = 17 while the 0 in the case above
              // asks for B = 10.
              h.Put(7, 3);
              h.PutLen6(4);
            }),
            "bad sym header");
  EXPECT_EQ(header_error([](StreamSetWriter& w) {
              BitWriter& h = w.HeaderBits();
              h.Put(2, 3);
              h.PutLen6(0);
              h.Put(0, 3);
              h.PutLen6(1);
            }),
            "bad sym header");
  EXPECT_EQ(header_error([](StreamSetWriter& w) { bucket_header(w, 0, 5, 4, {4096}); }), "bad bucket header");
  // Class 16 + k covers codes with k significant bits. A 64-bit code has at most 64 of them, so 80
  // is the last class and 81 is refused.
  EXPECT_EQ(header_error([](StreamSetWriter& w) { bucket_header(w, 0, 80, 81, {2048, 2048}); }),
            "bad bucket header");
  EXPECT_EQ(header_error([](StreamSetWriter& w) { bucket_header(w, 0, 80, 80, {4096}); }), "");
  // Class 16 stands for no value: a table giving it a frequency is refused.
  EXPECT_EQ(header_error([](StreamSetWriter& w) { bucket_header(w, 0, 15, 17, {2000, 96, 2000}); }),
            "bad frequency table");
  EXPECT_EQ(header_error([](StreamSetWriter& w) { w.HeaderBits().Put(7, 3), w.HeaderBits().PutLen6(2); }),
            "bad stream mode");
}

TEST(Mc2PayloadStreams, BucketClassesAndEscapeBits) {
  // Class 17 reads no escape bit (code 1, value -1); class 21 reads four
  // (code 16 + b); classes up to 15 are the zigzag code itself.
  StreamSetWriter w;
  // Entry i belongs to class 3 + i, so classes 3 to 21 need 19 entries. The three that are set add
  // up to 4096, and the rest stay 0.
  bucket_header(w, 4, 3, 21, [] {
    std::vector<uint32_t> f(19, 0);
    f[0] = 1000;      // class 3
    f[14] = 1000;     // class 17
    f[18] = 2096;     // class 21
    return f;
  }());
  // The symbols are entry numbers, not classes: 14, 18, 0, 18 mean classes 17, 21, 3, 21. The
  // frequencies must equal those in the header, or the reader would decode other symbols.
  w.RansSymbols({{14, 18, 0, 18},
                 [] {
                   std::vector<uint32_t> f(19, 0);
                   f[0] = 1000;
                   f[14] = 1000;
                   f[18] = 2096;
                   return f;
                 }(),
                 12});
  // Only the two class 21 symbols take escape bits, in stream order: 16 + 5 = 21 and 16 + 0 = 16.
  w.ExtraBits().Put(5, 4);
  w.ExtraBits().Put(0, 4);
  TestPayload p(w.Finish(), 1000);
  // zigzag codes 1, 21, 3, 16 -> -1, -11, -2, 8
  EXPECT_EQ(as_values(p.values()), (Values{-1, -11, -2, 8}));
}

TEST(Mc2PayloadStreams, LoneBucketAndPackedWithoutBits) {
  StreamSetWriter w;
  w.Buckets({7, 7, 7});  // one bucket holds the whole table
  w.Packed({-3, -3});    // width 0: no extra bit taken
  // Takes its bits from the section the stream before left untouched; had width 0 consumed
  // anything, these values would come out wrong.
  w.Packed({1, 2});
  TestPayload p(w.Finish(), 1000);
  EXPECT_EQ(as_values(p.values()), (Values{7, 7, 7}));
  EXPECT_EQ(as_values(p.values()), (Values{-3, -3}));
  EXPECT_EQ(as_values(p.values()), (Values{1, 2}));
}

TEST(Mc2PayloadStreams, ExternalLayouts) {
  StreamSetWriter w;
  w.External(0, 0, 1, {0, 200, 255});
  w.External(0, 1, 1, {-1, 300, INT64_MIN});
  // Two values of three bytes fill the first 6 bytes of block 1, which is where the planes checked
  // below begin.
  w.External(1, 2, 3, {5, -70000});
  // The block holds zigzag codes, so each value is half of the code wanted: 0x0102 >> 1 is 129,
  // whose code 0x0102 puts 0x02 into plane 0 and 0x01 into plane 1.
  w.External(1, 3, 2, {0x0102 >> 1, 0x0304 >> 1, 0x0506 >> 1});
  w.External(1, 4, 8, {INT64_MAX, -2});
  mc2test::StreamSections s = w.Finish();
  // Planes: byte k of value i at k * n + i.
  const Bytes planes(s.external[1].begin() + 6, s.external[1].begin() + 12);
  EXPECT_EQ(planes, (Bytes{0x02, 0x04, 0x06, 0x01, 0x03, 0x05}));
  TestPayload p(s, 1000);
  EXPECT_EQ(as_values(p.values()), (Values{0, 200, 255}));
  EXPECT_EQ(as_values(p.values()), (Values{-1, 300, INT64_MIN}));
  EXPECT_EQ(as_values(p.values()), (Values{5, -70000}));
  EXPECT_EQ(as_values(p.values()), (Values{0x0102 >> 1, 0x0304 >> 1, 0x0506 >> 1}));
  EXPECT_EQ(as_values(p.values()), (Values{INT64_MAX, -2}));
  EXPECT_TRUE(p.reader->ExternalBlocksConsumed());

  struct Case {
    int layout;
    int width;
    Bytes block;
    uint64_t n;
    const char* error;
  };
  Bytes bad_varint(9, 0xFF);
  bad_varint.push_back(0x80);
  // Three one-byte values need 3 bytes and find 2; two of width 4 need 8 and find 7. Layout 5 is
  // refused even with no values to read.
  const Case cases[] = {
      {0, 1, {1, 2}, 3, "external block too short"},
      {2, 4, {1, 2, 3, 4, 5, 6, 7}, 2, "external block too short"},
      {1, 1, {0x80}, 1, "external block too short"},
      {1, 1, bad_varint, 1, "bad external varint"},
      {5, 1, {}, 0, "bad external form"},
  };
  for (const Case& c : cases) {
    StreamSetWriter e;
    BitWriter& h = e.HeaderBits();
    h.Put(6, 3);
    h.Put(0, 1);
    h.Put(static_cast<uint64_t>(c.layout), 3);
    // Only layouts 2 to 4 carry a width, stored as width - 1 so that three bits cover 1 to 8.
    if (c.layout >= 2 && c.layout <= 4) h.Put(static_cast<uint64_t>(c.width - 1), 3);
    h.PutLen6(c.n);
    mc2test::StreamSections es = e.Finish();
    // The block is planted after Finish(), so the header can promise more than the block holds.
    es.external[0] = c.block;
    TestPayload q(es, 1000);
    EXPECT_EQ(ErrorOf([&] { q.values(); }), c.error);
  }
}

TEST(Mc2PayloadStreams, DeclaredCountsAndMemoryAreBounded) {
  // 8 x raw + 2^20 values in all, counted even for streams without data.
  StreamSetWriter w;
  // With a raw size of 0 the limit is 2^20 = 1048576, which 600000 + 448576 meets exactly; the
  // single value after them is one too many.
  w.Constant(600000, 1);
  w.Constant(448576, 1);
  w.Constant(1, 1);
  TestPayload p(w.Finish(), 0);
  p.values();
  p.values();
  EXPECT_EQ(ErrorOf([&] { p.values(); }), "stream longer than the block allows");

  // The streams of one region stay within the block's decode estimate
  // (12 x raw + 32 MiB); a new region starts afresh.
  StreamSetWriter big;
  // Each stream decodes to 6000000 x 8 = 48 million bytes. The estimate for 4000000 raw bytes is
  // about 81.5 million, so one stream per region fits and two do not. The 18 million values stay
  // below the count limit of about 33 million.
  for (int i = 0; i < 3; ++i) big.Constant(6000000, 1);
  TestPayload q(big.Finish(), 4000000);
  EXPECT_EQ(q.values().size(), 6000000u);
  q.reader->BeginRegion();
  EXPECT_EQ(q.values().size(), 6000000u);
  EXPECT_EQ(ErrorOf([&] { q.values(); }), "decode needs more memory than the block allows");
}

TEST(Mc2PayloadStreams, DamageEndsValueStreamsAtOnceAndByteStreamsLater) {
  // A header that reads past the bit section.
  auto cut = [] {
    StreamSetWriter w;
    // The count 300 alone needs nine bits, so the header cannot fit into the one byte kept.
    w.Constant(300, 2);
    mc2test::StreamSections s = w.Finish();
    s.bits.resize(1);
    return s;
  };
  TestPayload values(cut(), 1000);
  EXPECT_EQ(ErrorOf([&] { values.values(); }), "damaged streams");
  TestPayload bytes(cut(), 1000);
  // The read itself succeeds on a damaged header. A caller of the byte reader therefore has to ask
  // Damaged() before using the result.
  EXPECT_EQ(ErrorOf([&] { bytes.bytes(); }), "");
  EXPECT_TRUE(bytes.reader->Damaged());
  // Extra bits past their section.
  StreamSetWriter w;
  w.Packed({0, 1000});
  mc2test::StreamSections s = w.Finish();
  // The header stays whole here; only the packed offsets run out of bits.
  s.extra.pop_back();
  TestPayload extra(s, 1000);
  EXPECT_EQ(ErrorOf([&] { extra.values(); }), "damaged streams");
}

}  // namespace
