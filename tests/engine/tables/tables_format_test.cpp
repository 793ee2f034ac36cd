// The packed tables format: exact payloads, tokens, names, times, classes,
// and the column parse's refusals.
#include <gtest/gtest.h>

#include "engine/codecs/tables_columns.hpp"
#include "engine/codecs/tables_encoder.hpp"
#include "engine/codecs/tables_format.hpp"
#include "support/archive_builder.hpp"

namespace kzel::tables {
namespace {

using Bytes = std::vector<uint8_t>;

// EXPECT instead of ASSERT, because a gtest ASSERT needs a void function; after a refused parse
// the test goes on with whatever c holds.
Columns Parse(const Bytes& plain, bool components = true, bool with_header = false) {
  Columns c;
  EXPECT_TRUE(ParseTables(plain.data(), plain.size(), with_header, components, &c));
  return c;
}

Entry Folder(const std::string& name, int64_t mtime = 0) {
  Entry e;
  e.name = name;
  e.is_folder = 1;
  e.mtime = mtime;
  return e;
}

Bytes PlainOf(const std::vector<Entry>& entries) {
  ArchiveTables t;
  t.entries = entries;
  return test::SerializePlainTables(t);
}

TEST(TablesFormat, OneFolderPacksIntoTheKnown68Bytes) {
  const Bytes plain = {0x01, 0x01, 0x01, 0x61, 0x00, 0x00, 0x00};
  Bytes payload;
  ASSERT_TRUE(EncodeTables(plain.data(), plain.size(), false, true, &payload, nullptr));
  Bytes expect = {0x01, 0x02, 0x01, 0x00, 0x00, 0x01, 0x00, 0x01, 0x01, 0x00, 0x01, 0x00,
                  0x00, 0x02, 0x61, 0x00, 0x00, 0x01, 0x40, 0x00, 0x01, 0x00};
  // Six lead bytes and five filled columns make the 22 bytes above; the other 23 of the 28 columns
  // are empty and take two zero bytes each: 22 + 46 = 68.
  for (int i = 0; i < 23; ++i) expect.insert(expect.end(), {0x00, 0x00});
  EXPECT_EQ(payload.size(), 68u);
  EXPECT_EQ(payload, expect);
}

TEST(TablesFormat, EmptyTablesGiveOneEmptyColumnPerStoredColumn) {
  const Bytes plain = {0, 0, 0};
  Bytes payload;
  ASSERT_TRUE(EncodeTables(plain.data(), plain.size(), false, false, &payload, nullptr));
  Bytes expect = {1, 2, 0, 0, 0, 1};
  for (int i = 0; i < 28; ++i) expect.insert(expect.end(), {0, 0});
  EXPECT_EQ(payload, expect);

  // Eight header bytes, the three zero counts, four CRC bytes and an empty block list. With the
  // header copy the payload has seven more columns, 35 in place of 28.
  Bytes copy = {'K', 'Z', 'E', 'L', 1, 2, 3, 0, 0, 0, 9, 9, 9, 9, 0};
  payload.clear();
  ASSERT_TRUE(EncodeTables(copy.data(), copy.size(), true, false, &payload, nullptr));
  expect = {1, 3, 1, 2, 3, 0, 0, 0, 1, 0};
  for (int i = 0; i < 35; ++i) expect.insert(expect.end(), {0, 0});
  const size_t crc_column = 10 + 28 * 2;  // the tables crc column: constant 9, four times
  expect[crc_column] = 4;
  expect[crc_column + 1] = 4;
  // The insert comes last: it moves the six columns behind the CRC by one byte, so offsets worked
  // out earlier no longer hold for them.
  expect.insert(expect.begin() + crc_column + 2, 9);
  EXPECT_EQ(payload, expect);
}

TEST(TablesFormat, ValueTokensAndExtraBits) {
  Bytes tokens, bits;
  // From 16 up, a token holds the position of the top bit and the two bits below it; the rest goes
  // to the extra bits. 1000 is 1111101000 in binary: top bit 9, next bits 11, so 16 + (9 - 4) * 4
  // + 3 = 39, with 1000 - 896 = 104 left in 7 bits.
  SplitValues({1000}, &tokens, &bits);
  EXPECT_EQ(tokens, Bytes{39});
  EXPECT_EQ(bits, Bytes{104});
  SplitValues({~0ull}, &tokens, &bits);
  EXPECT_EQ(tokens, Bytes{255});
  EXPECT_EQ(bits.size(), 8u);  // 61 bits
  // Values below 16 are their own token and need no extra bits. The vectors still hold the last
  // result here, so SplitValues has to replace what they contain.
  SplitValues({3, 15, 0}, &tokens, &bits);
  EXPECT_TRUE(bits.empty());
  // Bits run on least significant first: 16 (token 16, bits 00) then 23
  // (token 17, bits 11) then 1000 (7 bits 1101000).
  SplitValues({16, 23, 1000}, &tokens, &bits);
  EXPECT_EQ(tokens, (Bytes{16, 17, 39}));
  EXPECT_EQ(bits, (Bytes{0b10001100, 0b110}));
  std::vector<uint64_t> values = {0, 15, 16, 17, 1000, 1ull << 40, ~0ull, 123456789};
  SplitValues(values, &tokens, &bits);
  std::vector<uint64_t> back;
  JoinValues(tokens, bits, &back);
  EXPECT_EQ(back, values);
}

TEST(TablesFormat, ClassSlotsOfExtensions) {
  auto slot = [](const std::string& s) {
    return ClassSlot(reinterpret_cast<const uint8_t*>(s.data()), s.size());
  };
  EXPECT_EQ(slot("a/b.txt"), 2741u);
  EXPECT_EQ(slot("pic.png"), 448u);
  // Names without an extension share one slot: no dot at all, nothing behind the last dot, or a
  // dot only in a folder's name.
  EXPECT_EQ(slot("Makefile"), 3084u);
  EXPECT_EQ(slot("ends.with.dot."), 3084u);
  EXPECT_EQ(slot("a.txt/noext"), 3084u);
  EXPECT_EQ(slot(".txt"), 2741u);
}

TEST(TablesFormat, NamesByComponentsAndByBytes) {
  struct Case {
    std::string previous, name;
    bool components;
    uint64_t value;
    std::string suffix;  // without its 0 byte; "-" for none
  };
  // By components, the value in these cases counts the parts dropped from the end of the previous
  // name, plus 4 when nothing is added: a/b/c.txt to a/b drops one and adds none, so 5. By bytes,
  // it is the length of the shared start: "a/b/" gives 4.
  const Case cases[] = {
      {"a/b/c.txt", "a/b/d.txt", true, 1, "d.txt"},
      {"a/b/c.txt", "a/b", true, 5, "-"},
      {"a/b/c.txt", "a/b/c.txt", true, 4, "-"},
      {"a/b/c.txt", "a/b/d.txt", false, 4, "d.txt"},
      {"a/b", "a/b/c.txt", true, 0, "c.txt"},
      {"a/b/c.txt", "a/b/c.txt", false, 9, ""},
      {"p", std::string(1000, 'n'), true, 1, std::string(1000, 'n')},
      {"p", std::string(1000, 'n'), false, 0, std::string(1000, 'n')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Columns cols = Parse(PlainOf({Folder(c.previous), Folder(c.name)}), c.components);
    ASSERT_EQ(cols.values[kNamePrefix].size(), 2u);
    EXPECT_EQ(cols.values[kNamePrefix][1], c.value);
    const Bytes& suffix = cols.bytes[kNameSuffix];
    // The first entry has no name before it, so its whole name and a 0 byte open the column; the
    // second suffix starts behind them.
    const std::string second(suffix.begin() + c.previous.size() + 1, suffix.end());
    EXPECT_EQ(second, c.suffix == "-" ? "" : c.suffix + std::string(1, '\0'));
  }
}

TEST(TablesFormat, TimesUseTheRecentListThenTheDistantOnes) {
  // A time, then k new distinct times, then the first again.
  for (const int k : {63, 64}) {
    // After k newer times the first one is at position k, counted from 0 for the latest. The
    // recent list reaches position 63, so 63 is its own token and 64 goes to the distant column.
    std::vector<Entry> entries = {Folder("a", 5)};
    for (int i = 0; i < k; ++i) entries.push_back(Folder("a", 1000 + i));
    entries.push_back(Folder("a", 5));
    const Columns c = Parse(PlainOf(entries));
    EXPECT_EQ(c.bytes[kMtimeToken].back(), k == 63 ? 63 : kTimeFar) << k;
    if (k == 64) {
      EXPECT_EQ(c.values[kMtimeFar], std::vector<uint64_t>{64});
    }
  }
  // Whole seconds after the epoch: the divisor is a multiple of 2e9.
  const Columns c = Parse(PlainOf({Folder("a", 3000000000), Folder("b", 7000000000),
                                   Folder("c", 19000000000)}));
  // Stored (zigzag) times 6e9, 14e9, 38e9: differences 6e9, 8e9, 24e9.
  EXPECT_EQ(c.divisor, 2000000000u);
  // Dividing by 2e9 gives 3, 4 and 12, and the zigzag step doubles these non-negative numbers to
  // 6, 8 and 24.
  EXPECT_EQ(c.values[kMtimeNew], (std::vector<uint64_t>{6, 8, 24}));
}

TEST(TablesFormat, ParseRefusals) {
  const Bytes ok = {0x01, 0x00, 0x01, 'a', 0x00, 0x05, 0x04, 0x00, 0x00};
  Columns accepted;
  ASSERT_TRUE(ParseTables(ok.data(), ok.size(), false, true, &accepted));
  struct Case {
    const char* what;
    Bytes plain;
    bool with_header;
  };
  // The bytes 80 00 spell 0 as a varint in two bytes where one is enough. Stored name suffixes end
  // with a 0 byte, so a 0 inside a name would cut it in two.
  const Case cases[] = {
      {"non-minimal varint", {0x80, 0x00, 0x00, 0x00}, false},
      {"flags 64", {0x01, 0x40, 0x01, 'a', 0x00, 0x00, 0x00}, false},
      {"0 byte in a name", {0x01, 0x01, 0x02, 'a', 0x00, 0x00, 0x00, 0x00}, false},
      {"0 byte in a link", {0x01, 0x20, 0x01, 'a', 0x00, 0x01, 0x00, 0x00, 0x00}, false},
      {"class 255", {0x01, 0x00, 0x01, 'a', 0x00, 0x05, 0xFF, 0x00, 0x00}, false},
      {"duplicate of itself", {0x01, 0x02, 0x01, 'a', 0x00, 0x05, 0x04, 0x00, 0x00, 0x00}, false},
      {"duplicate of a folder",
       {0x02, 0x01, 0x01, 'a', 0x00, 0x02, 0x01, 'b', 0x00, 0x00, 0x04, 0x00, 0x00, 0x00}, false},
      {"segment kind 6", {0x00, 0x01, 0x00, 0x00, 1, 2, 3, 4, 0x01, 0x06, 0x00}, false},
      {"cut recipe crc", {0x00, 0x01, 0x00, 0x00, 1, 2}, false},
      {"trailing byte", {0x00, 0x00, 0x00, 0x00}, false},
      {"six-byte header copy", {'K', 'Z', 'E', 'L', 1, 0}, true},
      {"wrong magic", {'K', 'Z', 'E', 'X', 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, true},
      {"name longer than the input", {0x01, 0x01, 0x7F, 'a'}, false},
  };
  for (const Case& c : cases) {
    Columns cols;
    EXPECT_FALSE(ParseTables(c.plain.data(), c.plain.size(), c.with_header, true, &cols)) << c.what;
  }
  // A duplicate of a duplicate is fine when the sizes match.
  const Bytes dup2 = {0x03, 0x00, 0x01, 'a', 0x00, 0x05, 0x04, 0x02, 0x01, 'b', 0x00, 0x05,
                      0x04, 0x00, 0x02, 0x01, 'c', 0x00, 0x05, 0x04, 0x01, 0x00, 0x00};
  Columns cols;
  EXPECT_TRUE(ParseTables(dup2.data(), dup2.size(), false, true, &cols));
  // The column holds how far back the target lies: entry 1 points to 0 and entry 2 to 1, so both
  // give 1.
  EXPECT_EQ(cols.values[kDup], (std::vector<uint64_t>{1, 1}));
}

TEST(TablesFormat, TransformedStreamsAddFilteredValues) {
  ArchiveTables t;
  t.entries = {Folder("a")};
  StreamRecord s12, s11;
  s12.filter = 12;
  s12.members = {0, 0, 0};
  s12.member_sizes = {1, 2, 3};
  s11.filter = 11;
  s11.members = {0};
  t.streams = {s12, s11};
  const Columns c = Parse(test::SerializePlainTables(t));
  // Members of both streams reach kMemberDelta, 3 + 1 = 4, but only the filter 12 stream puts
  // values into kFiltered.
  EXPECT_EQ(c.values[kMemberDelta].size(), 4u);
  EXPECT_EQ(c.values[kFiltered], (std::vector<uint64_t>{1, 2, 3}));
}

}  // namespace
}  // namespace kzel::tables
