// Tests of the archive records, the layout helpers and the test-support
// archive builder's byte form.
#include <gtest/gtest.h>

#include "engine/layout/archive_layout.hpp"
#include "engine/archive/archive_records.hpp"
#include "base/crc32c.hpp"
#include "base/varint.hpp"
#include "support/archive_builder.hpp"

namespace kzel {
namespace {

TEST(ArchiveRecords, NewEntryHasTheDefaults) {
  // Pins what an Entry holds before anything is set. Code that fills only some fields, such as the
  // test helpers that set just a name and a flag, relies on these values for the rest.
  const Entry e;
  EXPECT_EQ(e.content_class, 4);
  EXPECT_EQ(e.mode, -1);
  EXPECT_EQ(e.duplicate_of, -1);
  EXPECT_EQ(e.class_source, 2);
  EXPECT_FALSE(e.is_folder || e.is_part || e.has_parts);
  EXPECT_TRUE(e.name.empty() && e.link.empty());
  const DeflateParams p;
  EXPECT_EQ(p.level, 6);
  EXPECT_EQ(p.mem_level, 8);
  EXPECT_EQ(p.window_bits, 15);
  EXPECT_EQ(p.zlib_wrapper, 0);
}

TEST(ArchiveRecords, SegmentKindFollowsFlagsInTestedOrder) {
  for (uint8_t kind = 0; kind <= 5; ++kind) {
    Segment s = SegmentOfKind(kind);
    // Kind 5 is recognised by a non-empty parts list, so the list is filled before that kind is
    // read back.
    if (kind == 5) s.parts = {1, 2};
    EXPECT_EQ(SegmentKind(s), kind);
  }
  // All the marks are set at once and then taken away one by one, so each expectation shows which
  // mark is tested next: continuation, parts, other_stream, kit_recipe.
  Segment s;
  s.from_part = s.kit_recipe = s.other_stream = 1;
  s.continuation = 1;
  EXPECT_EQ(SegmentKind(s), 3);  // continuation wins over everything
  s.continuation = 0;
  s.parts = {4, 5};
  EXPECT_EQ(SegmentKind(s), 5);
  s.parts.clear();
  EXPECT_EQ(SegmentKind(s), 4);  // other_stream before kit_recipe
  s.other_stream = 0;
  // from_part is still 1 here, so 2 also shows that kit_recipe is tested before from_part.
  EXPECT_EQ(SegmentKind(s), 2);
}

// The padded form is 9 bytes long whatever the value. Each byte carries 7 bits, which gives 63 in
// all, so (1 << 63) - 1 is the largest value that fits.
TEST(ArchiveLayout, PaddedVarintReadsBackAsAnOrdinaryVarint) {
  std::vector<uint8_t> zero;
  PutPaddedVarint(&zero, 0);
  EXPECT_EQ(zero, (std::vector<uint8_t>{0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x00}));
  for (const uint64_t v : {1ull, 300ull, 1ull << 40, (1ull << 63) - 1}) {
    std::vector<uint8_t> bytes;
    PutPaddedVarint(&bytes, v);
    ASSERT_EQ(bytes.size(), kPaddedVarintSize);
    const uint8_t* p = bytes.data();
    uint64_t read = 0;
    ASSERT_TRUE(GetVarint(&p, bytes.data() + bytes.size(), &read));
    EXPECT_EQ(read, v);
  }
}

TEST(ArchiveLayout, ZigZagOfTimes) {
  EXPECT_EQ(ZigZagEncode(-1), 1u);
  EXPECT_EQ(ZigZagEncode(1), 2u);
  // The lowest value maps to the highest code: 2 * 2^63 - 1 has all 64 bits set.
  EXPECT_EQ(ZigZagEncode(INT64_MIN), ~0ull);
  for (const int64_t v : std::initializer_list<int64_t>{0, -1, 5, INT64_MIN, INT64_MAX}) EXPECT_EQ(ZigZagDecode(ZigZagEncode(v)), v);
}

TEST(ArchiveBuilder, EmptyTablesAreThreeZeroBytesCoveredByTheHeaderCrc) {
  test::ArchiveBuilder b;
  b.tier = 2;
  const test::BuiltArchive built = b.Build();
  const std::vector<uint8_t> expect_start = {'K', 'Z', 'E', 'L', 1, 0, 2, 0, 0, 0};
  ASSERT_GE(built.bytes.size(), 14u);
  EXPECT_TRUE(std::equal(expect_start.begin(), expect_start.end(), built.bytes.begin()));
  EXPECT_EQ(built.header_crc_offset, 10u);
  EXPECT_EQ(LoadLe32(&built.bytes[10]), Crc32c(built.bytes.data(), 10));
  EXPECT_EQ(built.bytes[14], 0xFF);  // no blocks: the end byte follows at once
  EXPECT_EQ(built.copy_offset, 15u);
  const size_t n = built.bytes.size();
  EXPECT_EQ(LoadLe64(&built.bytes[n - 16]), 15u);
  // The copy runs from byte 15 up to the last 16 bytes, which hold its offset (8), its CRC (4) and
  // the closing mark (4).
  EXPECT_EQ(LoadLe32(&built.bytes[n - 8]), Crc32c(&built.bytes[15], n - 16 - 15));
  EXPECT_EQ(std::string(built.bytes.end() - 4, built.bytes.end()), "KZET");
}

TEST(ArchiveBuilder, TimeBeforeTheEpochIsAnOddZigZagValue) {
  ArchiveTables tables;
  Entry folder;
  folder.name = "a";
  folder.is_folder = 1;
  folder.mtime = -1;
  tables.entries = {folder};
  // The bytes are one entry, its flags, a name length of 1, the name, the time -1 coded as 1, and
  // two zeros for the other tables, which are empty.
  EXPECT_EQ(test::SerializePlainTables(tables),
            (std::vector<uint8_t>{1, kEntryFolder, 1, 'a', 1, 0, 0}));
}

}  // namespace
}  // namespace kzel
