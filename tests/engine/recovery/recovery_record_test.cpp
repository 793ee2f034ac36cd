// Tests of the recovery record: the plan's figures, the header, appending,
// and finding a record by its trailer or by the backward scan.
#include "engine/recovery/recovery_record.hpp"

#include <gtest/gtest.h>

#include <cstring>

#include "base/crc32c.hpp"
#include "engine/recovery/recovery_record_format.hpp"
#include "tests/engine/recovery/recovery_test_support.hpp"
#include "tests/support/test_support.hpp"

namespace kzel {
namespace {

// The record sizes add up as 128 bytes for two headers, 8 bytes per data or recovery piece for two
// tables of 4-byte entries, and the recovery pieces themselves. One byte at 5 percent gives 128 +
// 16 + 64 = 208.
TEST(RecoveryPlanTest, FiguresOfThePlan) {
  struct Case {
    uint64_t size;
    int percent;
    uint32_t piece;
    uint64_t n, groups, recovery, record;
  };
  const uint64_t mib = 1 << 20;
  // Recovery counts round up within each group: 5 percent of 20 pieces is exactly 1, but of 21
  // pieces it is 1.05 and becomes 2. The sizes sit on both sides of the steps, so 8191 bytes make
  // 128 pieces of 64 while 8192 make 64 pieces of 128.
  const Case cases[] = {
      {1, 5, 64, 1, 1, 1, 208},
      {8191, 5, 64, 128, 1, 7, 128 + 8 * 135 + 7 * 64},
      {8192, 5, 128, 64, 1, 4, 128 + 8 * 68 + 4 * 128},
      {262143, 5, 2048, 128, 1, 7, 128 + 8 * 135 + 7 * 2048},
      {262144, 5, 4096, 64, 1, 4, 128 + 8 * 68 + 4 * 4096},
      {64 * mib, 3, 4096, 16384, 1, 492, 2150368},
      {64 * mib, 5, 4096, 16384, 1, 820, 3496480},
      {64 * mib, 10, 4096, 16384, 1, 1639, 6857656},
      {64 * mib + 1, 5, 4096, 16385, 2, 410 + 410, 128 + 8 * (16385 + 820) + 820 * 4096},
      {1024 * mib, 5, 4096, 262144, 16, 13120, 55941760},
      {64 * 20, 5, 64, 20, 1, 1, 128 + 8 * 21 + 64},
      {64 * 21, 5, 64, 21, 1, 2, 128 + 8 * 23 + 2 * 64},
      {64 * 37, 100, 64, 37, 1, 37, 128 + 8 * 74 + 37 * 64},
  };
  for (const Case& c : cases) {
    RecoveryRecord plan;
    ASSERT_TRUE(PlanRecovery(c.size, c.percent, &plan));
    EXPECT_EQ(plan.piece_size, c.piece) << c.size;
    EXPECT_EQ(plan.piece_count, c.n) << c.size;
    EXPECT_EQ(plan.group_count(), c.groups) << c.size;
    EXPECT_EQ(plan.recovery_count, c.recovery) << c.size;
    EXPECT_EQ(plan.record_size(), c.record) << c.size;
    // The start lists hold one entry more than there are groups, and the last one is the total.
    // The range of group g therefore runs from entry g to entry g + 1.
    EXPECT_EQ(plan.recovery_starts.back(), c.recovery);
    EXPECT_EQ(plan.group_starts.back(), c.n);
  }
}

TEST(RecoveryPlanTest, GroupsSplitEvenlyWithTheLargerLast) {
  RecoveryRecord plan;
  // One byte over 64 MiB needs 16385 pieces, which no longer stay in one group. They split into
  // 8192 and 8193, and 5 percent of either rounds up to 410.
  PlanRecovery((64 << 20) + 1, 5, &plan);
  EXPECT_EQ(plan.group_starts, (std::vector<uint64_t>{0, 8192, 16385}));
  EXPECT_EQ(plan.recovery_starts, (std::vector<uint64_t>{0, 410, 820}));
  // The unchecked planner accepts an empty archive and yields no pieces and no groups. Refusing
  // that case is left to PlanRecoveryChecked.
  PlanRecovery(0, 5, &plan);
  EXPECT_EQ(plan.piece_count, 0u);
  EXPECT_EQ(plan.group_count(), 0u);
}

TEST(RecoveryPlanTest, CheckedPlanRefusesNothingToProtect) {
  RecoveryRecord plan;
  // The odd value acts as a marker: it has to survive the three refused calls, which shows that a
  // refusal leaves the caller's plan as it was.
  plan.percent = 77;
  EXPECT_FALSE(PlanRecoveryChecked(100, 0, &plan));
  EXPECT_FALSE(PlanRecoveryChecked(100, 101, &plan));
  EXPECT_FALSE(PlanRecoveryChecked(0, 5, &plan));
  EXPECT_EQ(plan.percent, 77);
  EXPECT_TRUE(PlanRecoveryChecked(100, 5, &plan));
  EXPECT_EQ(plan.percent, 5);
}

TEST(RecoveryRecordTest, OneByteArchiveGetsA208ByteRecord) {
  MemoryArchive file = test::ArchiveWithRecord({0x42}, 5);
  // After the archive byte come header A (64), table A (8), one recovery piece (64), table B (8)
  // and header B (64), which makes 209 in all. Each table has one entry for the data piece and one
  // for the recovery piece.
  ASSERT_EQ(file.Size(), 209u);
  const uint8_t* header = file.bytes().data() + 1;
  EXPECT_EQ(std::memcmp(header, "KZELRR\x00\x01", 8), 0);
  EXPECT_EQ(LoadLe64(header + 8), 1u);
  EXPECT_EQ(LoadLe32(header + 16), 64u);
  EXPECT_EQ(header[20], 5);
  EXPECT_EQ(LoadLe64(header + 24), 208u);
  // The checksum fills the last four bytes of the header and covers the 60 before it, so it never
  // includes itself.
  EXPECT_EQ(LoadLe32(header + 60), Crc32c(header, 60));
  // Header B equals header A, and tables A and B are equal.
  EXPECT_EQ(std::memcmp(header, file.bytes().data() + 209 - 64, 64), 0);
  // Table B starts at 1 + 64 + 8 + 64 = 137, just behind the recovery piece.
  EXPECT_EQ(std::memcmp(header + 64, file.bytes().data() + 1 + 64 + 8 + 64, 8), 0);
  RecoveryRecord record;
  ASSERT_TRUE(ReadRecoveryTrailer(file, file.Size(), &record));
  EXPECT_EQ(record.archive_size, 1u);
  EXPECT_EQ(record.table_crc, LoadLe32(header + 32));
  EXPECT_EQ(record.table_crc, Crc32c(header + 64, 8));
}

TEST(RecoveryRecordTest, NothingToProtectAppendsNothing) {
  for (const auto& [size, percent] : {std::pair<size_t, unsigned>{10, 0}, {10, 101}, {0, 5}}) {
    MemoryArchive sink(std::vector<uint8_t>(size, 7));
    std::string error;
    EXPECT_FALSE(AppendRecoveryRecord(sink, percent, &error));
    EXPECT_EQ(error, "nothing to protect");
    // The sink must keep its length, so the refusal has to come before anything is appended.
    EXPECT_EQ(sink.Size(), size);
  }
}

// A header with a correct CRC but a field the plan disagrees with.
std::vector<uint8_t> ResealedHeader(std::vector<uint8_t> header) {
  // Sealing the altered header again gets it past the checksum, so only the comparison of its
  // fields can refuse it.
  StoreLe32(header.data() + kHeaderCrc, Crc32c(header.data(), kHeaderCrc));
  return header;
}

TEST(RecoveryRecordTest, HeadersDisagreeingWithTheirPlanAreRefused) {
  const MemoryArchive file = test::ArchiveWithRecord(test::RandomBytes(5000, 2), 5);
  const std::vector<uint8_t> good(file.bytes().begin() + 5000, file.bytes().begin() + 5064);
  RecoveryRecord record;
  ASSERT_TRUE(ParseRecoveryHeader(good.data(), 5000, &record));
  struct Case {
    const char* what;
    size_t offset;
    uint8_t value;
    bool reseal;
  };
  // An archive of 5000 bytes is planned with 64-byte pieces, so 128 is a size used elsewhere but
  // wrong here. The last case is not sealed again and has to fail on the checksum alone.
  const Case cases[] = {
      {"percent 0", kHeaderPercent, 0, true},
      {"percent 101", kHeaderPercent, 101, true},
      {"piece size", kHeaderPieceSize, 128, true},
      {"record size", kHeaderRecordSize, 1, true},
      {"tag", 6, 2, true},
      {"header CRC", 40, 1, false},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> bad = good;
    bad[c.offset] = c.value;
    if (c.reseal) bad = ResealedHeader(bad);
    RecoveryRecord untouched;
    EXPECT_FALSE(ParseRecoveryHeader(bad.data(), 5000, &untouched)) << c.what;
    // A default record has piece size 0, and a refused header must not leave a partly filled one
    // behind.
    EXPECT_EQ(untouched.piece_size, 0u) << c.what;
  }
  // The same header where its fields do not put it.
  EXPECT_FALSE(ParseRecoveryHeader(good.data(), 4999, &record));
  EXPECT_FALSE(ParseRecoveryHeader(good.data(), 0, &record));
}

TEST(RecoveryRecordTest, CraftedHugeArchiveSizeIsRefusedBeforeAnyAllocation) {
  // A 64-byte file claiming an archive of nearly 2^64 bytes, every field
  // planned consistently and the CRC right: planning it would build
  // vectors of billions of entries, and its record size overflows.
  for (const uint64_t size : {~uint64_t{0} - 1000, uint64_t{1} << 50}) {
    RecoveryRecord plan;
    plan.archive_size = size;
    plan.piece_size = 4096;
    plan.percent = 5;
    // For 2^50 bytes this comes to 2^38 pieces. The counts are filled in by hand because calling
    // the planner would run into the very allocation the test is about.
    plan.piece_count = size / 4096;
    plan.recovery_count = plan.piece_count / 20;
    std::vector<uint8_t> header(64);
    FormatRecoveryHeader(plan, header.data());
    // The file is nothing but this header, so its last 64 bytes are also its first, and both the
    // trailer read and the scan come upon it.
    MemoryArchive file(header);
    RecoveryRecord record;
    EXPECT_FALSE(ReadRecoveryTrailer(file, file.Size(), &record));
    EXPECT_FALSE(FindRecoveryRecord(file, &record));
  }
}

TEST(RecoveryRecordTest, TrailerAndScanFindTheRecord) {
  const std::vector<uint8_t> archive = test::RandomBytes(3 << 20, 9);  // spans several scan windows
  MemoryArchive original = test::ArchiveWithRecord(archive, 3);
  RecoveryRecord expected;
  ASSERT_TRUE(ReadRecoveryTrailer(original, original.Size(), &expected));
  const uint64_t header_b = original.Size() - 64;

  struct Case {
    const char* what;
    std::vector<uint8_t> file;
    bool trailer, found;
  };
  std::vector<uint8_t> extra = original.bytes();
  extra.insert(extra.end(), {1, 2, 3});
  std::vector<uint8_t> no_b = original.bytes();
  // One flipped bit in the tag is enough to disqualify header B. The scan then has to reach header
  // A, which lies in front of the tables and recovery pieces.
  no_b[header_b + 3] ^= 1;
  std::vector<uint8_t> no_tail(original.bytes().begin(), original.bytes().begin() + header_b);
  std::vector<uint8_t> neither = no_b;
  // This copy starts from the one with header B already damaged and breaks the tag of header A
  // too, so no valid header is left to find.
  neither[archive.size() + 2] ^= 1;
  const Case cases[] = {
      {"whole", original.bytes(), true, true},
      {"extra bytes after header B", extra, false, true},
      {"header B destroyed", no_b, false, true},
      {"header B cut off", no_tail, false, true},
      {"both headers destroyed", neither, false, false},
      {"shorter than a header", std::vector<uint8_t>(63, 'K'), false, false},
  };
  for (const Case& c : cases) {
    MemoryArchive file(c.file);
    RecoveryRecord record;
    EXPECT_EQ(ReadRecoveryTrailer(file, file.Size(), &record), c.trailer) << c.what;
    RecoveryRecord found;
    ASSERT_EQ(FindRecoveryRecord(file, &found), c.found) << c.what;
    if (c.found) {
      // Whichever header survives, the record found must equal the one read from the undamaged
      // file.
      EXPECT_EQ(found.archive_size, expected.archive_size) << c.what;
      EXPECT_EQ(found.table_crc, expected.table_crc) << c.what;
      EXPECT_EQ(found.recovery_starts, expected.recovery_starts) << c.what;
    }
  }
}

TEST(RecoveryRecordTest, ScanIgnoresAHeaderStoredInsideTheArchive) {
  // An archive that carries another record-bearing file verbatim: its inner
  // header is valid but not where its own fields place it in this file.
  const MemoryArchive inner = test::ArchiveWithRecord(test::RandomBytes(1000, 4), 10);
  std::vector<uint8_t> outer = test::RandomBytes(500, 5);
  outer.insert(outer.end(), inner.bytes().begin(), inner.bytes().end());
  // The inner header A states an archive of 1000 bytes but sits at 1500 here. The 700 zero bytes
  // keep the inner header B away from the end of the file, where a trailer would be read.
  outer.resize(outer.size() + 700, 0);
  MemoryArchive file(outer);
  RecoveryRecord record;
  EXPECT_FALSE(FindRecoveryRecord(file, &record));
}

}  // namespace
}  // namespace kzel
