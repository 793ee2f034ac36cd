// The reader's fallback to the header copy, and the packed-tables envelope.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>

#include "engine/layout/archive_layout.hpp"
#include "engine/archive/archive_messages.hpp"
#include "base/varint.hpp"
#include "tests/engine/archive/archive_reader_fixtures.hpp"

namespace kzel {
namespace {

using test::ArchiveBuilder;

// same_layout: the two archives also place their blocks alike.
void ExpectSameTables(const ArchiveTables& a, const ArchiveTables& b, bool same_layout = true) {
  // ASSERT rather than EXPECT, because the loop below indexes b with a's positions. A failed
  // ASSERT leaves only this helper, so the calling test runs on.
  ASSERT_EQ(a.entries.size(), b.entries.size());
  for (size_t i = 0; i < a.entries.size(); ++i) {
    EXPECT_EQ(a.entries[i].name, b.entries[i].name);
    EXPECT_EQ(a.entries[i].size, b.entries[i].size);
    EXPECT_EQ(a.entries[i].mtime, b.entries[i].mtime);
    EXPECT_EQ(a.entries[i].mode, b.entries[i].mode);
    EXPECT_EQ(a.entries[i].duplicate_of, b.entries[i].duplicate_of);
  }
  EXPECT_EQ(a.recipes.size(), b.recipes.size());
  ASSERT_EQ(a.streams.size(), b.streams.size());
  ASSERT_EQ(a.blocks.size(), b.blocks.size());
  for (size_t i = 0; i < a.blocks.size(); ++i) {
    // A block's data offset depends on how long the header before it is, so it is only comparable
    // when both archives store their tables the same way. The sizes, stream offsets and checksums
    // below do not depend on placement.
    if (same_layout) {
      EXPECT_EQ(a.blocks[i].data_offset, b.blocks[i].data_offset);
    }
    EXPECT_EQ(a.blocks[i].packed_size, b.blocks[i].packed_size);
    EXPECT_EQ(a.blocks[i].stream_offset, b.blocks[i].stream_offset);
    EXPECT_EQ(a.blocks[i].crc, b.blocks[i].crc);
  }
  EXPECT_EQ(a.total_size, b.total_size);
  EXPECT_EQ(a.tier, b.tier);
}

TEST(ArchiveReaderCopy, DamagedFirstHeaderOpensFromAnIntactCopy) {
  for (const uint8_t copy_codec : {kCodecStore, kCodecZstd}) {
    ArchiveBuilder b = test::PartsArchive();
    b.copy_codec = copy_codec;
    const test::BuiltArchive built = b.Build();
    ArchiveTables good;
    ASSERT_EQ(test::ReadMessage(built.bytes, &good), "");
    // The header's checksum covers the bytes before header_crc_offset, and the checksum itself
    // takes four. So the offsets reach into the checksummed header, the checksum, what follows two
    // bytes after it, and the end byte.
    const uint64_t damage_at[] = {0, 3, 5, 8, built.header_crc_offset, built.header_crc_offset + 6,
                                  built.end_byte_offset};
    for (const uint64_t at : damage_at) {
      SCOPED_TRACE(at);
      std::vector<uint8_t> bytes = built.bytes;
      // XOR with a non-zero value changes the byte whatever it held. The bytes are copied afresh
      // for each offset, so damage never adds up.
      bytes[at] ^= 0x5A;
      ArchiveTables tables;
      ASSERT_EQ(test::ReadMessage(bytes, &tables), "");
      // Success alone would not show which pass gave the tables.
      EXPECT_TRUE(tables.from_copy);
      ExpectSameTables(tables, good);
    }
  }
}

// Plain tables are counted against the budget before their checksum is
// taken: a damaged entry count asking for more memory than a pass has is a
// shortage that may be damage, so the copy is still read, in its own
// pass's budget.
TEST(ArchiveReaderCopy, AShortageBeforeTheChecksumStillOpensFromTheCopy) {
  constexpr uint64_t kBudget = 2048;
  const test::BuiltArchive built = test::SmallArchive().Build();
  ArchiveTables good;
  ASSERT_EQ(test::ReadMessage(built.bytes, &good), "");
  std::vector<uint8_t> bytes = built.bytes;
  // 127 is the largest count a one-byte varint can hold, so the byte after it keeps its meaning.
  // Dividing the bytes left by kMinEntryBytes keeps the count believable for the archive's length;
  // a larger one would be refused as truncated before the budget mattered.
  const uint64_t count = std::min<uint64_t>(127, (bytes.size() - built.tables_offset - 1) / kMinEntryBytes);
  // Guards the setup: with 127 entries this holds once an Entry takes 17 bytes (2159 against
  // 2048). Below that the damaged count would fit the budget and no shortage would arise.
  ASSERT_GT(count * sizeof(Entry), kBudget);
  bytes[built.tables_offset] = static_cast<uint8_t>(count);  // the entry count
  MemoryArchive archive(bytes);
  ArchiveTables tables;
  std::string error;
  ASSERT_TRUE(ReadArchive(archive, &tables, &error, kBudget)) << error;
  EXPECT_TRUE(tables.from_copy);
  ExpectSameTables(tables, good);
}

// A shortage before the checksum may come from a damaged count or from a
// sound one too large for the memory given: when the copy is damaged too,
// the reader cannot tell which, and says both.  Without a copy, and with
// tables packed (their checksum taken before they are decoded), the
// shortage is told alone.
TEST(ArchiveReaderCopy, AShortageBeforeTheChecksumWithADamagedCopyIsToldAsEither) {
  constexpr uint64_t kBudget = 2048;
  const std::string either = std::string(kMsgHeaderDamaged) + ", or " + kMsgTablesNeedMemory;
  const struct {
    const char* what;
    bool damage_count;
    // The total of 304 entries passes 2048 bytes as soon as an Entry takes 7 bytes.
    int more_folders;  // sound entries that take the tables past the budget
    std::optional<uint8_t> packed_codec;
    bool copy;
    std::string message;  // a prefix of it
  } cases[] = {
      {"damaged count, damaged copy", true, 0, std::nullopt, true, either},
      {"sound count past the budget, damaged copy", false, 300, std::nullopt, true, either},
      {"damaged count, no copy", true, 0, std::nullopt, false, kMsgTablesNeedMemory},
      {"packed tables, damaged copy", false, 0, kCodecZstd, true, kMsgTablesNeedMemory},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ArchiveBuilder b = test::SmallArchive();
    // Folders belong to no stream, so they can be added without touching the stream table.
    // Appending them keeps the index that the duplicate entry refers to.
    for (int k = 0; k < c.more_folders; ++k) {
      Entry folder;
      folder.name = "dir" + std::to_string(k);
      folder.is_folder = 1;
      b.tables.entries.push_back(folder);
    }
    // Set in one case only. Its shortage comes from reading the packed tables within kBudget, with
    // neither the count nor the number of entries changed.
    b.packed_codec = c.packed_codec;
    b.write_copy = b.write_trailer = c.copy;
    test::BuiltArchive built = b.Build();
    std::vector<uint8_t>& bytes = built.bytes;
    if (c.damage_count) {
      // With a copy present, only the bytes in front of it are counted as room for entries, which
      // gives a lower and still believable count.
      const uint64_t tables_end = c.copy ? built.copy_offset : bytes.size();
      const uint64_t count = std::min<uint64_t>(127, (tables_end - built.tables_offset - 1) / kMinEntryBytes);
      ASSERT_GT(count * sizeof(Entry), kBudget);
      bytes[built.tables_offset] = static_cast<uint8_t>(count);  // the entry count
    }
    // The byte at copy_offset is the copy's codec id. Damage lands past it, because a changed id
    // could draw a version message instead of a damage message.
    if (c.copy) bytes[built.copy_offset + 3] ^= 1;
    MemoryArchive archive(bytes);
    ArchiveTables tables;
    std::string error;
    EXPECT_FALSE(ReadArchive(archive, &tables, &error, kBudget));
    EXPECT_TRUE(error.starts_with(c.message)) << error;
  }
}

// The version is patched into the finished bytes, so it disagrees with the header's checksum.
// Version 2 is then told as damaged or later, since the reader cannot tell a newer archive from a
// hit version byte, while version 7 is still told as a test version.
TEST(ArchiveReaderCopy, WhenBothPassesFailTheBetterMessageIsKept) {
  struct Case {
    const char* what;
    uint8_t first_version;
    bool damage_copy;
    bool copy;
    std::string message;
  };
  const Case cases[] = {
      {"newer first header, damaged copy", 2, true, true, kMsgDamagedOrLater},
      {"newer first header, no copy", 2, false, false, kMsgDamagedOrLater},
      {"test-version header, no copy", 7, false, false, kMsgTestVersion},
      {"damaged first header, damaged copy", 1, true, true, kMsgHeaderDamaged},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ArchiveBuilder b = test::SmallArchive();
    b.write_copy = b.write_trailer = c.copy;
    test::BuiltArchive built = b.Build();
    built.bytes[kVersionOffset] = c.first_version;
    // Version 1 leaves nothing wrong in the version byte, so this case needs damage of its own.
    // Byte 10 lies in the plain tables, under the header's checksum.
    if (c.first_version == 1) built.bytes[10] ^= 1;
    if (c.damage_copy) built.bytes[built.copy_offset + 3] ^= 1;
    EXPECT_EQ(test::ReadMessage(built.bytes), c.message);
  }
}

TEST(ArchiveReaderCopy, VersionMessagesOfTheCopyWin) {
  for (const uint8_t version : {uint8_t(2), uint8_t(9)}) {
    ArchiveBuilder b = test::SmallArchive();
    // Set before Build, not patched in afterwards as in the test above, so the message is
    // definite: newer version, not damaged or later.
    b.version = version;
    EXPECT_EQ(test::ReadMessage(b.Build().bytes),
              version == 2 ? kMsgNewerVersion : kMsgTestVersion);
  }
  ArchiveBuilder b = test::SmallArchive();
  b.copy_codec = 6;  // a test version's codec id
  // The payload is never decoded to a table; the codec id in front of it settles the message.
  b.copy_payload = std::vector<uint8_t>{1, 2, 3};
  test::BuiltArchive built = b.Build();
  // Sends the reader to the copy, whose version message then replaces the one about a damaged
  // header.
  built.bytes[10] ^= 1;
  EXPECT_EQ(test::ReadMessage(built.bytes), kMsgTestVersion);
}

TEST(ArchiveReaderCopy, CopyRowsPointingPastTheEndByteAreRefused) {
  ArchiveBuilder b = test::SmallArchive();
  const test::BuiltArchive good = b.Build();
  ArchiveTables read;
  ASSERT_EQ(test::ReadMessage(good.bytes, &read), "");
  // Rebuild the copy by hand with the last row's data running onto the end
  // byte.
  std::vector<uint8_t> rows;
  // The fields must go out in the order in which the reader takes a copy row: codec, stream, raw
  // size, packed size, checksum, data offset. Only the last row's offset is falsified.
  for (size_t i = 0; i < read.blocks.size(); ++i) {
    const BlockRecord& r = read.blocks[i];
    PutByte(&rows, r.codec);
    PutVarint(&rows, r.stream);
    PutVarint(&rows, r.raw_size);
    PutVarint(&rows, r.packed_size);
    AppendLe32(&rows, r.crc);
    const bool last = i + 1 == read.blocks.size();
    // Moves the data so that its last byte is the end byte. With 5 packed bytes and the end byte
    // at 100, the start becomes 96 and the data covers 96 to 100; 95 is the last start that would
    // stay clear.
    PutVarint(&rows, last ? good.end_byte_offset - r.packed_size + 1 : r.data_offset);
  }
  // The copy carries the first header's checksum. Taking it from the good archive leaves the
  // falsified offset as the only thing wrong with the copy.
  b.copy_payload = b.DecodedCopy(LoadLe32(&good.bytes[good.header_crc_offset]), rows);
  test::BuiltArchive bad = b.Build();
  EXPECT_EQ(test::ReadMessage(bad.bytes), "");  // the first pass is intact
  bad.bytes[10] ^= 1;
  EXPECT_EQ(test::ReadMessage(bad.bytes), kMsgHeaderDamaged);
  // The control: the same damage with a sound copy opens, so the refusal above comes from the row
  // and not from the damaged byte.
  std::vector<uint8_t> fine = good.bytes;
  fine[10] ^= 1;
  EXPECT_EQ(test::ReadMessage(fine), "");
}

TEST(ArchiveReaderPacked, EnvelopeOfAnyCodecWithADecoderIsRead) {
  for (const uint8_t codec : {kCodecStore, kCodecZstd}) {
    ArchiveBuilder b = test::PartsArchive();
    b.packed_codec = codec;
    // Without a copy, success can only come from the packed tables; a fallback would hide a failed
    // decode.
    b.write_copy = b.write_trailer = false;
    ArchiveTables tables;
    // The cast makes the codec print as a number; a uint8_t would be streamed as a character.
    ASSERT_EQ(test::ReadMessage(b.Build().bytes, &tables), "") << int(codec);
    EXPECT_EQ(tables.entries.size(), 8u);
    EXPECT_EQ(tables.recipes.size(), 1u);
    EXPECT_FALSE(tables.from_copy);
  }
}

TEST(ArchiveReaderPacked, EnvelopeRefusals) {
  struct Case {
    const char* what;
    std::function<void(ArchiveBuilder&)> change;
    std::string message;
  };
  // The true length of the tables the loop builds below, so that one less is wrong by a single
  // byte.
  const uint64_t kStoredSize = test::SerializePlainTables(test::SmallArchive().tables).size();
  const Case cases[] = {
      {"test-version codec", [](ArchiveBuilder& b) { b.packed_codec = 3; b.packed_bytes = {{0}}; },
       kMsgTestVersion},
      {"unknown codec", [](ArchiveBuilder& b) { b.packed_codec = 200; b.packed_bytes = {{0}}; },
       kMsgDamagedOrLater},
      {"raw size above 1024 x (packed + 1024)", [](ArchiveBuilder& b) {
         b.packed_codec = kCodecZstd;
         b.packed_bytes = std::vector<uint8_t>(10, 0);
         // The limit for 10 packed bytes is 1034 x 1024 = 1058816, and this is one above it.
         b.packed_raw_size = (10 + 1024) * 1024 + 1;
       }, kMsgHeaderDamaged},
      {"raw size above 2^32", [](ArchiveBuilder& b) {
         b.packed_codec = kCodecStore;
         // Five MiB of packed bytes lift the ratio limit to 5369757696, above the 4294967297
         // stated below. Only the 2^32 limit is left to refuse it.
         b.packed_bytes = std::vector<uint8_t>(5 << 20, 0);
         b.packed_raw_size = (1ull << 32) + 1;
       }, kMsgHeaderDamaged},
      {"decoded tables not used up", [](ArchiveBuilder& b) {
         b.packed_codec = kCodecStore;
         b.raw_tables = test::SerializePlainTables(b.tables);
         // One byte more than the tables need: the envelope decodes, but parsing must end exactly
         // at its last byte.
         b.raw_tables->push_back(0);
       }, kMsgHeaderDamaged},
      {"wrong raw size", [=](ArchiveBuilder& b) {
         b.packed_codec = kCodecStore;
         b.packed_raw_size = kStoredSize - 1;
       }, kMsgHeaderDamaged},
      {"tables inside are bad", [](ArchiveBuilder& b) {
         b.packed_codec = kCodecZstd;
         // The highest mode accepted is 4095. The message about the entry must come through from
         // inside the envelope, not turn into a general one about damage.
         b.tables.entries[0].mode = 5000;
       }, kMsgBadPermissions},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ArchiveBuilder b = test::SmallArchive();
    b.write_copy = b.write_trailer = false;
    c.change(b);
    EXPECT_EQ(test::ReadMessage(b.Build().bytes), c.message);
  }
}

}  // namespace
}  // namespace kzel

namespace kzel {
namespace {

TEST(ArchiveReaderPacked, TablesCodecPacksTheTablesAndTheCopy) {
  ArchiveBuilder plain = test::PartsArchive();
  ArchiveTables expected;
  ASSERT_EQ(test::ReadMessage(plain.Build().bytes, &expected), "");

  ArchiveBuilder b = test::PartsArchive();
  b.packed_codec = kCodecTables;
  b.copy_codec = kCodecTables;
  const test::BuiltArchive built = b.Build();
  EXPECT_EQ(built.bytes[kFlagsOffset], kFlagPackedTables);
  // In packed form the tables open with a codec id, where plain tables have their entry count.
  EXPECT_EQ(built.bytes[built.tables_offset], kCodecTables);
  EXPECT_EQ(built.bytes[built.copy_offset], kCodecTables);
  ArchiveTables tables;
  ASSERT_EQ(test::ReadMessage(built.bytes, &tables), "");
  EXPECT_FALSE(tables.from_copy);
  ExpectSameTables(tables, expected, false);

  // Damage the packed tables: the packed copy takes over.
  std::vector<uint8_t> damaged = built.bytes;
  // Five bytes in, the codec id at tables_offset stays whole and only what follows it is hit.
  damaged[built.tables_offset + 5] ^= 0xFF;
  ArchiveTables from_copy;
  ASSERT_EQ(test::ReadMessage(damaged, &from_copy), "");
  EXPECT_TRUE(from_copy.from_copy);
  ExpectSameTables(from_copy, expected, false);
  // Both reads are of the same layout, so the offsets must agree here, though the comparison with
  // the plain archive had to leave them out.
  EXPECT_EQ(from_copy.blocks[0].data_offset, tables.blocks[0].data_offset);
}

}  // namespace
}  // namespace kzel
