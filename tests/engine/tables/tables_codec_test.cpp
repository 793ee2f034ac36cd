// The column coder, the tables encoder and decoder, and the tables codec.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>

#include "engine/layout/archive_layout.hpp"
#include "engine/codecs/codec.hpp"
#include "engine/codecs/tables_column_coder.hpp"
#include "engine/codecs/tables_columns.hpp"
#include "engine/codecs/tables_decoder.hpp"
#include "engine/codecs/tables_encoder.hpp"
#include "support/test_support.hpp"
#include "tests/engine/tables/tables_random.hpp"

namespace kzel::tables {
namespace {

using Bytes = std::vector<uint8_t>;

// The payload reads: symbol count less one (1), first symbol 0x61, gap 0 to 0x62, then 0xFF 0x0F =
// 127 + 15 * 128 = 2047, the frequency 2048 less one. The last symbol gets the rest of 4096
// unwritten. Coding runs backwards from state 0x800000: 0x62 gives 0x1000800, then 0x61 gives
// 0x2001000, stored with its high byte first.
TEST(TablesRans, TwoSymbolExampleIsExact) {
  const Bytes data = {0x61, 0x62};
  Bytes payload;
  RansEncode(data.data(), data.size(), false, &payload);
  EXPECT_EQ(payload, (Bytes{0x01, 0x61, 0x00, 0xFF, 0x0F, 0x02, 0x00, 0x10, 0x00}));
  Bytes back(2);
  ASSERT_TRUE(RansDecode(payload.data(), payload.size(), false, back.data(), 2));
  EXPECT_EQ(back, data);
  Column column;
  column.raw = data;
  EncodeColumn(CoderSettings(), &column);
  EXPECT_EQ(column.mode, ColumnMode::kRaw);  // 1,000 against 200
}

TEST(TablesRans, RoundTripsAcrossTheStateCountThresholds) {
  // The pairs 15 and 16, 511 and 512, and 4095 and 4096 lie on both sides of a size limit; a
  // column of one byte is covered as well.
  for (const size_t n : {1, 2, 15, 16, 511, 512, 4095, 4096, 5000}) {
    for (const bool order1 : {false, true}) {
      for (const bool skewed : {false, true}) {
        // Text has a skewed spread of byte values and random bytes a nearly even one, so the
        // frequency tables differ in shape. The size doubles as the seed.
        Bytes data = skewed ? test::TextBytes(n, n) : test::RandomBytes(n, n);
        Bytes payload;
        RansEncode(data.data(), n, order1, &payload);
        Bytes back(n);
        ASSERT_TRUE(RansDecode(payload.data(), payload.size(), order1, back.data(), n))
            << n << " " << order1 << " " << skewed;
        EXPECT_EQ(back, data);
      }
    }
  }
}

TEST(TablesRans, RareSymbolKeepsFrequencyOne) {
  Bytes data(1000000, 'a');
  // One in a million of 4096 slots rounds to zero, and a symbol of frequency zero could not be
  // coded. It is given one slot and 'a' the other 4095; 0xFE 0x1F is 126 + 31 * 128 = 4094, that
  // frequency less one.
  data[123456] = 'b';
  Bytes payload;
  RansEncode(data.data(), data.size(), false, &payload);
  // count 1, first symbol 'a', gap 0, then frequency - 1 of 'a': 4094.
  EXPECT_EQ((Bytes{payload.begin(), payload.begin() + 5}), (Bytes{0x01, 'a', 0x00, 0xFE, 0x1F}));
  Bytes back(data.size());
  ASSERT_TRUE(RansDecode(payload.data(), payload.size(), false, back.data(), back.size()));
  EXPECT_EQ(back, data);
}

TEST(TablesRans, DecoderRefusals) {
  // The payload of the two-symbol example, which decodes to two bytes; some refusals below differ
  // from it in a single byte.
  const Bytes good = {0x01, 0x61, 0x00, 0xFF, 0x0F, 0x02, 0x00, 0x10, 0x00};
  Bytes out(2);
  struct Case {
    const char* what;
    Bytes payload;
    bool order1;
    size_t n;
  };
  Bytes trailing = good;
  trailing.push_back(0);
  Bytes wrong_state = good;
  // This is the low byte of the stored state. Starting from 0x2001001, decoding still yields both
  // symbols but ends at 0x800001 instead of 0x800000, so the final state works as a check on the
  // data.
  wrong_state[8] = 0x01;
  // A table of one symbol stores no frequency, so its state follows at once: 0x007FFFFF is one
  // below the lower limit, 0x80000000 is the first value past the upper one. First symbol 0xFF
  // with gap 0 would make the second 256. In the order-1 cases, one payload has a table for
  // context 5 alone, and 0x80 0x02 is 256, a count less one, hence 257 contexts.
  const Case cases[] = {
      {"one trailing byte", trailing, false, 2},
      {"final state not 0x800000", wrong_state, false, 2},
      {"state below 0x800000", {0x00, 0x61, 0x00, 0x7F, 0xFF, 0xFF}, false, 1},
      {"state at 0x80000000", {0x00, 0x61, 0x80, 0x00, 0x00, 0x00}, false, 1},
      {"frequencies above 4095 before the last", {0x01, 0x61, 0x00, 0x80, 0x20, 0, 0x80, 0, 0}, false, 2},
      {"symbol past 255", {0x01, 0xFF, 0x00, 0x00, 0x00, 0x80, 0, 0}, false, 2},
      {"context without a table", {0x00, 0x05, 0x00, 0x61, 0x00, 0x80, 0x00, 0x00}, true, 1},
      {"more than 256 contexts", {0x80, 0x02}, true, 1},
      {"nothing to decode but bytes", {0x00}, false, 0},
  };
  for (const Case& c : cases) {
    EXPECT_FALSE(RansDecode(c.payload.data(), c.payload.size(), c.order1, out.data(), c.n)) << c.what;
  }
  // Zero symbols take zero payload bytes, so a null payload is accepted here, while the last case
  // above shows that a leftover byte is not.
  EXPECT_TRUE(RansDecode(nullptr, 0, false, out.data(), 0));
}

TEST(TablesColumnCoder, ChoosesByCost) {
  Column constant;
  // A constant column stores its byte once, whatever its length.
  constant.raw = Bytes(100, 7);
  EncodeColumn(CoderSettings(), &constant);
  EXPECT_EQ(constant.mode, ColumnMode::kConstant);
  EXPECT_EQ(constant.payload, Bytes{7});
  Column single;
  // One byte is constant too, but the constant form would save nothing, so raw is kept.
  single.raw = Bytes{7};
  EncodeColumn(CoderSettings(), &single);
  EXPECT_EQ(single.mode, ColumnMode::kRaw);
  Column skewed;
  skewed.raw = test::TextBytes(3000, 3);
  EncodeColumn(CoderSettings(), &skewed);
  // Which coder wins is left open; it just has to beat raw.
  EXPECT_NE(skewed.mode, ColumnMode::kRaw);
  EXPECT_LT(skewed.payload.size(), skewed.raw.size());
  Column noise;
  noise.raw = test::RandomBytes(3000, 3);
  // Random bytes don't shrink, so the cost of a frequency table can't be earned back.
  EncodeColumn(CoderSettings(), &noise);
  EXPECT_EQ(noise.mode, ColumnMode::kRaw);
}

// A column that zstd or block-sorting packs smaller than readers take
// from them (beyond the ratio tables packed by those codecs are held to,
// PackedRawSizeAllowed) is coded another way: 4 MiB of zeros but one,
// which block-sorting packs into about a hundred bytes.
TEST(TablesColumnCoder, CodedColumnsStayWithinTheRatio) {
  Column column;
  column.raw = Bytes(4u << 20, 0);
  // The differing last byte keeps the column from being stored as a constant.
  column.raw.back() = 1;
  EncodeColumn(CoderSettings(), &column);
  // The ratio binds these two modes alone. Another mode may pack the column as small as it can,
  // but falling back to raw would fail the last check.
  if (column.mode == ColumnMode::kBsc || column.mode == ColumnMode::kZstd) {
    EXPECT_TRUE(PackedRawSizeAllowed(column.raw.size(), column.payload.size(), true))
        << static_cast<int>(column.mode) << ": " << column.payload.size();
  }
  EXPECT_NE(column.mode, ColumnMode::kRaw);
}

// Packs plain tables through the parse and the payload writer in the given
// name mode, then decodes.
Bytes RoundTrip(const Bytes& plain, bool with_header, bool components, int workers = 6) {
  Columns columns;
  // EXPECT is used because the helper returns a value, which GoogleTest's ASSERT macros don't
  // allow. If parsing fails, the comparison in the caller fails too.
  EXPECT_TRUE(ParseTables(plain.data(), plain.size(), with_header, components, &columns));
  Bytes payload;
  WritePayload(columns, false, nullptr, workers, &payload);
  // The payload does not tell the decoder how long its output is. The caller must give the exact
  // plain size, as one byte more or less is refused.
  Bytes back(plain.size());
  EXPECT_TRUE(DecodeTables(payload.data(), payload.size(), back.data(), back.size()));
  return back;
}

TEST(TablesCodec, RandomTablesRoundTripInBothFormsAndNameModes) {
  for (uint64_t seed = 1; seed <= 60; ++seed) {
    test::RandomTables random(seed);
    // Seeds 1 to 49 make small tables and 50 to 60 large ones, so odd shapes and long columns both
    // occur.
    const Bytes plain = test::SerializePlainTables(random.Make(seed < 50 ? 80 : 2000));
    const Bytes copy = random.MakeHeaderCopy(seed < 50 ? 80 : 500);
    for (const bool components : {true, false}) {
      EXPECT_EQ(RoundTrip(plain, false, components), plain) << seed;
      EXPECT_EQ(RoundTrip(copy, true, components), copy) << seed;
    }
    Bytes payload;
    // Just success is asked for here, yet that says more than it seems: EncodeTables also fails
    // when a column's payload does not decode, as the poisoned cache test at the end shows.
    ASSERT_TRUE(EncodeTables(plain.data(), plain.size(), false, true, &payload, nullptr)) << seed;
    ASSERT_TRUE(EncodeTables(copy.data(), copy.size(), true, false, &payload, nullptr)) << seed;
  }
}

TEST(TablesCodec, PayloadDoesNotDependOnTheWorkerCount) {
  test::RandomTables random(77);
  const Bytes plain = test::SerializePlainTables(random.Make(20000));
  Bytes one, six;
  // Workers may finish columns in any order, but the bytes written must not depend on it.
  ASSERT_TRUE(EncodeTablesWithWorkers(plain.data(), plain.size(), false, true, &one, nullptr, 1));
  ASSERT_TRUE(EncodeTablesWithWorkers(plain.data(), plain.size(), false, true, &six, nullptr, 6));
  EXPECT_EQ(one, six);
  Bytes again;
  ASSERT_TRUE(EncodeTables(plain.data(), plain.size(), false, true, &again, nullptr));
  EXPECT_EQ(again, six);  // the second time the cache serves large columns
}

TEST(TablesCodec, EncoderRefusals) {
  // A marker value: a refused encode must leave the caller's vector as it was, which is checked at
  // the end.
  Bytes out = {42};
  EXPECT_FALSE(EncodeTables(nullptr, 0, false, false, &out, nullptr));
  // The magic is right but the header ends after six bytes.
  const Bytes short_copy = {'K', 'Z', 'E', 'L', 1, 0};
  EXPECT_FALSE(EncodeTables(short_copy.data(), short_copy.size(), true, false, &out, nullptr));
  // Long enough to get past the length, but the fourth byte of the magic is wrong.
  const Bytes bad_magic = {'K', 'Z', 'E', 'X', 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_FALSE(EncodeTables(bad_magic.data(), bad_magic.size(), true, false, &out, nullptr));
  EXPECT_EQ(out, Bytes{42});
}

TEST(TablesCodec, ReportHasOneRowPerStoredColumn) {
  // One entry with flags 1, a folder, named with one byte 'a' and at time 0, followed by zero
  // recipes and zero streams.
  const Bytes plain = {0x01, 0x01, 0x01, 0x61, 0x00, 0x00, 0x00};
  Bytes out;
  std::vector<ColumnStat> report;
  ASSERT_TRUE(EncodeTables(plain.data(), plain.size(), false, false, &out, &report));
  // All columns get a row, also the many that are empty for a single folder.
  ASSERT_EQ(report.size(), 28u);
  EXPECT_EQ(report[0].name, "flags");
  EXPECT_EQ(report[2].name, "name suffix");
  // The raw column is 'a' and its closing zero, two bytes; the mode and the length add one byte
  // each.
  EXPECT_EQ(report[2].stored_bytes, 4u);
}

// Columns of a small table for crafting payloads: folders and files.
struct Crafted {
  Columns c;
  explicit Crafted(bool components = true) {
    c.component_names = components;
  }
  // Appends one entry to the columns, the way the parser would split it. The suffix "-" means that
  // none is stored, which differs from an empty suffix: that would still add its closing zero.
  // Values that depend on the kind of entry, such as size, class or link target, must be added by
  // the caller.
  void Entry(uint8_t flags, uint64_t prefix, const std::string& suffix, uint8_t token) {
    c.entries++;
    c.bytes[kFlags].push_back(flags);
    c.values[kNamePrefix].push_back(prefix);
    if (suffix != "-") {
      c.bytes[kNameSuffix].insert(c.bytes[kNameSuffix].end(), suffix.begin(), suffix.end());
      c.bytes[kNameSuffix].push_back(0);
    }
    c.bytes[kMtimeToken].push_back(token);
    // Only a new time has a value of its own; the other tokens refer to times already seen. The
    // value 2 is zigzag for +1.
    if (token == kTimeNew) c.values[kMtimeNew].push_back(2);
  }
  // The rebuilt plain tables, or "FAIL" when no plain size decodes.
  std::string Decode() const {
    Bytes payload;
    // Goes straight to the payload writer, because EncodeTables starts from plain tables and could
    // not produce columns that contradict each other.
    WritePayload(c, false, nullptr, 1, &payload);
    // The decoder accepts nothing but the exact plain size, so the sizes are tried in turn. Tables
    // of 400 bytes or more would come out as "FAIL", so crafted ones must stay small.
    for (size_t size = 1; size < 400; ++size) {
      Bytes out(size);
      if (DecodeTables(payload.data(), payload.size(), out.data(), size)) {
        return std::string(out.begin(), out.end());
      }
    }
    return "FAIL";
  }
};

TEST(TablesDecoder, ComponentNamesAfterABCTxt) {
  struct Case {
    uint64_t value;
    std::string suffix;
    std::string name;  // "FAIL" when refused
  };
  // The name before has three components. Values 0 to 3 drop that many from its end and add the
  // suffix: 1 drops c.txt and gives a/b/d.txt, 0 puts x below the whole name. From 4 on there is
  // no suffix and value - 4 components are dropped: 6 drops two and leaves a. 7 would drop all
  // three and leave an empty name, so it is refused.
  const Case cases[] = {
      {0, "x", "a/b/c.txt/x"}, {3, "y", "y"}, {4, "-", "a/b/c.txt"}, {6, "-", "a"},
      {7, "-", "FAIL"},        {1, "d.txt", "a/b/d.txt"},
  };
  for (const Case& k : cases) {
    Crafted t;
    t.Entry(1, 0, "a/b/c.txt", kTimeNew);
    // Token 0 stores no time and repeats the one before, which is why both folders end up at time
    // 1.
    t.Entry(1, k.value, k.suffix, 0);
    const std::string plain = t.Decode();
    if (k.name == "FAIL") {
      EXPECT_EQ(plain, "FAIL") << k.value;
      continue;
    }
    // Two folders, both at time 1 (zigzag 2 / divisor 1), no recipes or streams.
    const std::string expect = std::string("\x02\x01\x09") + "a/b/c.txt" + "\x01" + "\x01" +
                               char(k.name.size()) + k.name + std::string("\x01\0\0", 3);
    EXPECT_EQ(plain, expect) << k.value;
  }
}

TEST(TablesDecoder, Refusals) {
  // Starts a table with a valid file f of size 5 and class 4, then lets the caller add a second
  // entry, so a refusal can only come from that entry.
  auto file_then = [](std::function<void(Crafted&)> second) {
    Crafted t;
    t.Entry(0, 0, "f", kTimeNew);
    t.c.values[kSize].push_back(5);
    t.c.bytes[kClass].push_back(4);
    second(t);
    return t;
  };
  struct Case {
    const char* what;
    Crafted table;
  };
  Crafted byte_mode(false);
  byte_mode.Entry(1, 0, "a/b/c.txt", kTimeNew);
  // In byte mode the prefix counts bytes, and a/b/c.txt has nine, so 10 reaches past its end.
  byte_mode.Entry(1, 10, "x", 0);
  Crafted recent;
  for (int i = 0; i < 3; ++i) recent.Entry(1, 0, "a" + std::to_string(i), kTimeNew);
  // Three entries have brought three times, too few for token 5 to refer to one.
  recent.Entry(1, 0, "b", 5);
  Crafted empty_slot;
  empty_slot.Entry(0, 0, "f", kTimeNew);
  empty_slot.c.values[kSize].push_back(5);
  // The very first file asks for the class of an earlier one, but there is none yet.
  empty_slot.c.bytes[kClass].push_back(kSameClass);
  Crafted zero_divisor;
  zero_divisor.Entry(1, 0, "a", 0);
  // Set directly on the columns, since parsing real tables would not give a zero here.
  zero_divisor.c.divisor = 0;
  const Case cases[] = {
      {"byte-mode prefix past the previous name", byte_mode},
      {"mtime token 5 with 3 recent times", recent},
      {"class of an empty slot", empty_slot},
      {"divisor 0", zero_divisor},
      {"dup 0", file_then([](Crafted& t) {
         t.Entry(kEntryDuplicate, 0, "g", 0);
         // The value 1 names the file f, as in the valid table at the end; 0 names no earlier
         // entry. A duplicate stores a class but no size of its own.
         t.c.values[kDup].push_back(0);
         t.c.bytes[kClass].push_back(4);
       })},
      {"dup of a folder", [] {
         Crafted t;
         t.Entry(1, 0, "d", kTimeNew);
         t.Entry(kEntryDuplicate, 0, "g", 0);
         t.c.values[kDup].push_back(1);
         t.c.bytes[kClass].push_back(4);
         return t;
       }()},
      {"dup of a link", [] {
         Crafted t;
         t.Entry(kEntryLink, 0, "l", kTimeNew);
         // The link target is text with a closing zero, like a name suffix. The entry itself is
         // valid, so the refusal comes from the duplicate, which must refer to a file.
         t.c.bytes[kLink] = {'x', 0};
         t.Entry(kEntryDuplicate, 0, "g", 0);
         t.c.values[kDup].push_back(1);
         t.c.bytes[kClass].push_back(4);
         return t;
       }()},
  };
  for (const Case& c : cases) EXPECT_EQ(c.table.Decode(), "FAIL") << c.what;
  // The same shape with a valid duplicate decodes.
  const Crafted dup = file_then([](Crafted& t) {
    t.Entry(kEntryDuplicate, 0, "g", 0);
    t.c.values[kDup].push_back(1);
    // Asking for the same class works here because f has set one.
    t.c.bytes[kClass].push_back(kSameClass);
  });
  // Without this check, a mistake in the crafted tables themselves could make all the refusals
  // above pass.
  EXPECT_NE(dup.Decode(), "FAIL");
}

TEST(TablesDecoder, PayloadLevelRefusals) {
  const Bytes plain = {0x01, 0x01, 0x01, 0x61, 0x00, 0x00, 0x00};
  Bytes good;
  ASSERT_TRUE(EncodeTables(plain.data(), plain.size(), false, false, &good, nullptr));
  // One byte longer than the plain tables, so the case that claims 8 bytes stays within the
  // buffer.
  Bytes out(plain.size() + 1);
  ASSERT_TRUE(DecodeTables(good.data(), good.size(), out.data(), plain.size()));
  struct Case {
    const char* what;
    std::function<void(Bytes&)> damage;
    size_t plain_size;
  };
  // Offsets in the good payload: 0 is the version, 1 the flags, 5 the divisor and 6 the mode of
  // the first column. The last column is empty and takes two bytes, mode and length.
  const Case cases[] = {
      {"version 2", [](Bytes& p) { p[0] = 2; }, 7},
      {"flags 4", [](Bytes& p) { p[1] = 4; }, 7},
      {"with-header payload of 4 bytes", [](Bytes& p) { p = {1, 1, 0, 0}; }, 7},
      {"one extra byte", [](Bytes& p) { p.push_back(0); }, 7},
      {"divisor 0", [](Bytes& p) { p[5] = 0; }, 7},
      {"plain size one short", [](Bytes&) {}, 6},
      {"plain size one long", [](Bytes&) {}, 8},
      {"column mode 6", [](Bytes& p) { p[6] = 6; }, 7},
      {"constant column of length 0", [](Bytes& p) {
         // Replaces the empty last column with one of mode 4, constant, whose length is 0 although
         // it carries a byte.
         p.resize(p.size() - 2);
         p.insert(p.end(), {4, 0, 0});
       }, 7},
      {"column longer than the plain size + 8", [](Bytes& p) {
         p.resize(p.size() - 2);
         // Length 16 is one above the limit, 7 plain bytes + 8 = 15.
         p.insert(p.end(), {4, 16, 0});
       }, 7},
      {"cut payload", [](Bytes& p) { p.pop_back(); }, 7},
  };
  for (const Case& c : cases) {
    Bytes payload = good;
    c.damage(payload);
    // The plain tables begin with 0x01, so a decoder that wrote even the first byte before
    // refusing would be noticed.
    std::fill(out.begin(), out.end(), 0xAA);
    EXPECT_FALSE(DecodeTables(payload.data(), payload.size(), out.data(), c.plain_size)) << c.what;
    EXPECT_EQ(out[0], 0xAA) << c.what;  // the output is untouched
  }
}

TEST(TablesCodec, RegistryDecodesTablesButMakesNoneByName) {
  const Codec* codec = CodecForId(kCodecTables);
  ASSERT_NE(codec, nullptr);
  EXPECT_EQ(codec->Name(), "tables");
  // The codec can be looked up by its id for reading, but it can't be chosen by name for packing,
  // because it takes nothing but tables.
  EXPECT_EQ(MakeCodec("tables"), nullptr);
  test::RandomTables random(5);
  const Bytes copy = random.MakeHeaderCopy(50);
  Bytes payload;
  ASSERT_TRUE(EncodeTables(copy.data(), copy.size(), true, false, &payload, nullptr));
  Bytes back(copy.size());
  ASSERT_TRUE(codec->Decode(payload.data(), payload.size(), back.data(), back.size()));
  EXPECT_EQ(back, copy);
}

// A reader learns what packed tables hold from the head of their payload
// alone, before it decides to decode them.
TEST(TablesCodec, PeekTableCountsReadsThePayloadHead) {
  const Codec* codec = CodecForId(kCodecTables);
  ASSERT_NE(codec, nullptr);
  for (uint64_t seed = 1; seed <= 8; ++seed) {
    test::RandomTables random(seed);
    const Bytes plain = test::SerializePlainTables(random.Make(3000));
    const Bytes copy = random.MakeHeaderCopy(300);
    for (const bool with_header : {false, true}) {
      SCOPED_TRACE(std::to_string(seed) + (with_header ? " with header" : " without header"));
      const Bytes& input = with_header ? copy : plain;
      Columns expected;
      // The expected counts come from parsing the input itself, so they don't depend on the
      // payload that is being tested.
      ASSERT_TRUE(ParseTables(input.data(), input.size(), with_header, true, &expected));
      Bytes payload;
      ASSERT_TRUE(EncodeTables(input.data(), input.size(), with_header, false, &payload, nullptr));
      // A small payload can be shorter than the head, and the codec must not be told that more
      // bytes exist than there are.
      const size_t head = std::min<size_t>(payload.size(), Codec::kTableCountsHead);
      TableCounts counts;
      ASSERT_TRUE(codec->PeekTableCounts(payload.data(), head, &counts));
      EXPECT_EQ(counts.entries, expected.entries);
      EXPECT_EQ(counts.recipes, expected.recipes);
      EXPECT_EQ(counts.streams, expected.streams);
      EXPECT_EQ(counts.blocks, expected.blocks);
      // A head cut inside its counts, a payload of another version, and any
      // other codec tell nothing.
      EXPECT_FALSE(codec->PeekTableCounts(payload.data(), 3, &counts));
      Bytes other = payload;
      other[0] = 2;
      EXPECT_FALSE(codec->PeekTableCounts(other.data(), head, &counts));
      EXPECT_FALSE(CodecForId(kCodecZstd)->PeekTableCounts(payload.data(), head, &counts));
    }
  }
}

}  // namespace
}  // namespace kzel::tables

namespace kzel::tables {
namespace {

// A codec that counts its encodes and answers with `size` copies of a byte.
class CountingCodec final : public Codec {
 public:
  explicit CountingCodec(size_t size) : size_(size) {}
  CodecId Id() const override { return kCodecZstd; }
  const std::string& Name() const override { return name_; }
  // Ignores its input and replaces the output, so the answer is the same whether it comes from a
  // call or from the cache. The counter is what tells the two apart.
  bool Encode(const uint8_t*, uint64_t, const EncodeHints*, std::vector<uint8_t>* out) const override {
    ++encodes;
    out->assign(size_, 0x5A);
    return true;
  }
  bool Decode(const uint8_t*, uint64_t, uint8_t*, uint64_t, const Progress*) const override {
    return false;
  }
  // Mutable because Encode is const. It is a plain int, so the codec must be used from one thread
  // at a time.
  mutable int encodes = 0;

 private:
  size_t size_;
  std::string name_ = "counting";
};

TEST(TablesEncodeCache, OnlyColumnsOf4096BytesOrMoreAreCached) {
  const CountingCodec codec(10);
  const EncodeHints hints;
  for (const size_t n : {4095, 4096}) {
    // The seed depends on the size, so the two columns have different contents and neither can be
    // served from the other's entry.
    const Bytes raw = test::RandomBytes(n, 900 + n);
    codec.encodes = 0;
    for (int i = 0; i < 2; ++i) {
      Bytes out;
      ASSERT_TRUE(EncodeCached(&codec, 77, raw, &hints, &out));
      EXPECT_EQ(out, Bytes(10, 0x5A));
    }
    // At 4095 bytes both calls reach the codec; at 4096 the second call is answered from the
    // cache.
    EXPECT_EQ(codec.encodes, n == 4095 ? 2 : 1) << n;
  }
}

TEST(TablesEncodeCache, PassingEightMiBEmptiesTheCache) {
  // A payload of 5 MiB fits under the limit once, but two of them make 10 MiB and pass it.
  const CountingCodec big(5u << 20);
  const EncodeHints hints;
  // 5000 bytes are above the 4096 needed for caching, and too few to matter next to the 5 MiB
  // payloads.
  const Bytes a = test::RandomBytes(5000, 31), b = test::RandomBytes(5000, 32);
  Bytes out;
  ASSERT_TRUE(EncodeCached(&big, 78, a, &hints, &out));
  out.clear();
  ASSERT_TRUE(EncodeCached(&big, 78, b, &hints, &out));  // 10 MiB: everything before goes
  big.encodes = 0;
  out.clear();
  // b has to be looked up before a: a is encoded again and stored, which passes the limit once
  // more and would drop b.
  ASSERT_TRUE(EncodeCached(&big, 78, b, &hints, &out));
  EXPECT_EQ(big.encodes, 0);  // b was kept
  out.clear();
  ASSERT_TRUE(EncodeCached(&big, 78, a, &hints, &out));
  EXPECT_EQ(big.encodes, 1);  // a was dropped
}

TEST(TablesEncodeCache, AWrongCachedPayloadMakesTheEncoderFailNotLie) {
  // One folder whose name makes a 6001-byte "name suffix" column; poison the
  // zstd trial's cache entry for exactly that column with a tiny bogus frame.
  std::string name;
  const Bytes text = test::TextBytes(6000, 4);
  // Characters are replaced one for one, so the name keeps its 6000 bytes and has no spaces or
  // line breaks.
  for (const uint8_t c : text) name.push_back(c == '\n' || c == ' ' ? '_' : static_cast<char>(c));
  ArchiveTables t;
  Entry folder;
  folder.name = name;
  folder.is_folder = 1;
  t.entries = {folder};
  const Bytes plain = SerializePlainTables(t);
  // The entry is found by the column's bytes, so this must match the real column exactly,
  // including the closing zero. At 6001 bytes it is long enough to be cached.
  Bytes suffix(name.begin(), name.end());
  suffix.push_back(0);
  const CountingCodec liar(3);
  Bytes out;
  // Stored under the number of the zstd mode, where the encoder's own trial will look. Three bytes
  // for 6001 beat any honest coding, so the encoder is bound to pick this payload.
  ASSERT_TRUE(EncodeCached(&liar, static_cast<int>(ColumnMode::kZstd), suffix, nullptr, &out));
  Bytes payload = {42};
  // The false payload does not decode, and the encoder must find that out before it hands anything
  // over. The output keeps its marker.
  EXPECT_FALSE(EncodeTables(plain.data(), plain.size(), false, false, &payload, nullptr));
  EXPECT_EQ(payload, Bytes{42});
}

}  // namespace
}  // namespace kzel::tables
