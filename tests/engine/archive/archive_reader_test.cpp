// The archive reader's messages, each produced by a small built archive.
#include <gtest/gtest.h>

#include <functional>

#include "engine/layout/archive_layout.hpp"
#include "engine/archive/archive_messages.hpp"
#include "tests/engine/archive/archive_reader_fixtures.hpp"

namespace kzel {
namespace {

using test::ArchiveBuilder;
using test::MakeBlock;

// Offset in the serialised tables of the first segment's kind byte.
size_t FirstSegmentKindOffset(const ArchiveBuilder& b) {
  // With recipes and streams cleared, the tables end in two zero count bytes, which the - 2 below
  // takes off. If they serialise to 82 bytes, the entries end at 80, the recipe count is at 80,
  // entry at 81, skeleton at 82, CRC at 83 to 86, segment count at 87 and the kind at 88. This
  // holds while those numbers stay below 128, one varint byte each.
  ArchiveTables entries_only = b.tables;
  entries_only.recipes.clear();
  entries_only.streams.clear();
  // entries, then: recipe count, entry, skeleton, 4 CRC bytes, segment count.
  return test::SerializePlainTables(entries_only).size() - 2 + 1 + 1 + 1 + 4 + 1;
}

// make returns a builder and the test calls Build itself, so a case can break the archive before
// it is serialised, afterwards through damage, or both.
struct MessageCase {
  const char* what;
  std::function<ArchiveBuilder()> make;
  std::string message;
  // Empty for most rows; the test checks it before calling, as calling an empty std::function
  // throws.
  std::function<void(std::vector<uint8_t>&)> damage = nullptr;  // applied to the built bytes
};

ArchiveBuilder Small(std::function<void(ArchiveBuilder&)> change) {
  ArchiveBuilder b = test::SmallArchive();
  change(b);
  return b;
}
ArchiveBuilder Parts(std::function<void(ArchiveBuilder&)> change) {
  ArchiveBuilder b = test::PartsArchive();
  change(b);
  return b;
}
// An archive whose plain tables are the given bytes, without blocks.
ArchiveBuilder RawTables(std::vector<uint8_t> tables) {
  // The bytes are written in place of b.tables, so they can hold flags, counts and lengths that
  // the table structs would not produce.
  ArchiveBuilder b;
  b.raw_tables = std::move(tables);
  return b;
}
Entry File(const char* name, uint64_t size) {
  Entry e;
  e.name = name;
  e.size = size;
  return e;
}

const std::string kNewer = kMsgNewerVersion;
const std::string kTest = kMsgTestVersion;

// The makers run after this function has returned. They therefore hold copies: small_with and
// parts_with capture the change by value, and the rows that use entries or segs capture with [=].
// A capture by reference would dangle.
std::vector<MessageCase> Cases() {
  auto small_with = [](std::function<void(ArchiveBuilder&)> f) { return [f] { return Small(f); }; };
  auto parts_with = [](std::function<void(ArchiveBuilder&)> f) { return [f] { return Parts(f); }; };
  // The return type must be spelled out: without it the lambda would return a copy and the edits
  // would never reach the builder.
  auto entries = [](ArchiveBuilder& b) -> std::vector<Entry>& { return b.tables.entries; };
  // Only for parts archives, since recipes[0] has to exist.
  auto segs = [](ArchiveBuilder& b) -> std::vector<Segment>& { return b.tables.recipes[0].segments; };
  // In the small archive, entry 0 is a folder, entries 1 and 2 are files of 5 and 7 bytes, and
  // entry 3 duplicates entry 1. The one stream holds files 1 and 2, 12 bytes in total, cut into
  // blocks of 7 and 5 bytes, so block and file borders differ.
  return {
      // --- Header ---
      {"empty source", [] { return ArchiveBuilder(); }, kMsgNotAnArchive,
       [](std::vector<uint8_t>& v) { v.clear(); }},
      {"three bytes", [] { return ArchiveBuilder(); }, kMsgNotAnArchive,
       [](std::vector<uint8_t>& v) { v.resize(3); }},
      {"cut after the magic", [] { return ArchiveBuilder(); }, kMsgTruncated,
       [](std::vector<uint8_t>& v) { v.resize(4); }},
      {"cut inside the tables", [] { return test::SmallArchive(); }, kMsgTruncated,
       [](std::vector<uint8_t>& v) { v.resize(12); }},
      {"cut inside the block records",
       small_with([](ArchiveBuilder& b) { b.write_copy = b.write_trailer = false; }), kMsgTruncated,
       [](std::vector<uint8_t>& v) { v.resize(v.size() > 3 ? v.size() - 3 : 0); }},
      {"test version 7", small_with([](ArchiveBuilder& b) { b.version = 7; }), kTest},
      {"test version 12", small_with([](ArchiveBuilder& b) { b.version = 12; }), kTest},
      {"newer version 2", small_with([](ArchiveBuilder& b) { b.version = 2; }), kNewer},
      {"unknown header flag", small_with([](ArchiveBuilder& b) { b.flags = 1; }), kNewer},
      {"damaged tables, no copy",
       small_with([](ArchiveBuilder& b) { b.write_copy = b.write_trailer = false; }),
       kMsgHeaderDamaged, [](std::vector<uint8_t>& v) { v[10] ^= 1; }},
      {"entry count beyond the archive's length",
       [] { return RawTables({0x80, 0x80, 0x80, 0x80, 0x10, 0, 0}); }, kMsgTruncated},
      {"entry count of ten bytes with the top bit set",
       [] { return RawTables({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x81}); },
       kMsgTruncated},
      {"name longer than the rest of the archive",
       [] { return RawTables({1, 0, 0xFF, 0x7F, 'a', 0, 0}); }, kMsgTruncated},
      // --- Entries ---
      {"entry flag bit 6", [] { return RawTables({1, 0x41, 1, 'a', 0, 0, 0}); }, kNewer},
      {"link and folder", small_with([=](ArchiveBuilder& b) { entries(b)[0].link = "x"; }),
       kMsgBadEntryFlags},
      {"link and duplicate",
       small_with([=](ArchiveBuilder& b) { entries(b)[3].link = "x"; }), kMsgBadEntryFlags},
      {"part and folder", small_with([=](ArchiveBuilder& b) { entries(b)[0].is_part = 1; }),
       kMsgBadEntryFlags},
      {"part made from parts", parts_with([=](ArchiveBuilder& b) { entries(b)[2].has_parts = 1; }),
       kMsgBadEntryFlags},
      {"made from parts and folder",
       small_with([=](ArchiveBuilder& b) { entries(b)[0].has_parts = 1; }), kMsgBadEntryFlags},
      {"made from parts and duplicate",
       small_with([=](ArchiveBuilder& b) { entries(b)[3].has_parts = 1; }), kMsgBadEntryFlags},
      {"non-part after a part",
       parts_with([=](ArchiveBuilder& b) { entries(b).push_back(File("late", 0)); }),
       kMsgBadEntryFlags},
      {"climbing name", small_with([=](ArchiveBuilder& b) { entries(b)[1].name = "../x"; }),
       std::string(kMsgUnsafeName) + "../x"},
      {"name with a 0 byte",
       small_with([=](ArchiveBuilder& b) { entries(b)[1].name = std::string("..\0x", 4); }),
       std::string(kMsgUnsafeName) + "..\\x00x"},  // shown escaped
      {"a name that would start a line of its own",
       small_with([=](ArchiveBuilder& b) { entries(b)[1].name = "../x\nError: forged\xff"; }),
       std::string(kMsgUnsafeName) + "../x\\x0AError: forged\\xFF"},
      {"mode 4096", small_with([=](ArchiveBuilder& b) { entries(b)[0].mode = 4096; }),
       kMsgBadPermissions},
      {"link of 0 bytes", [] { return RawTables({1, 0x20, 1, 'l', 0, 0, 0, 0}); }, kMsgBadLink},
      {"link of 4097 bytes", small_with([=](ArchiveBuilder& b) {
         Entry link;
         link.name = "l";
         // One byte over the longest link accepted, which AcceptsLimitsAtTheirEdge reads with
         // 4096.
         link.link = std::string(4097, 'x');
         entries(b).push_back(link);
       }), kMsgBadLink},
      {"link with a 0 byte", small_with([=](ArchiveBuilder& b) {
         Entry link;
         link.name = "l";
         // The length is passed because a plain literal would end at its zero byte and give the
         // valid link "a".
         link.link = std::string("a\0b", 3);
         entries(b).push_back(link);
       }), kMsgBadLink},
      {"duplicate of itself", small_with([=](ArchiveBuilder& b) { entries(b)[3].duplicate_of = 3; }),
       kMsgBadDuplicate},
      {"duplicate of a later entry", small_with([=](ArchiveBuilder& b) {
         entries(b)[1].duplicate_of = 3;
         // Entry 3 must stop being a duplicate, or the row would test a duplicate of a duplicate
         // instead of a forward reference.
         entries(b)[3].duplicate_of = -1;
       }), kMsgBadDuplicate},
      {"duplicate of a folder", small_with([=](ArchiveBuilder& b) { entries(b)[3].duplicate_of = 0; }),
       kMsgBadDuplicate},
      {"duplicate of a duplicate", small_with([=](ArchiveBuilder& b) {
         // The copy keeps the matching size, so the chain from 4 to 3 to 1 is the only thing
         // wrong.
         Entry again = entries(b)[3];
         again.duplicate_of = 3;
         entries(b).push_back(again);
       }), kMsgBadDuplicate},
      {"duplicate of another size", small_with([=](ArchiveBuilder& b) { entries(b)[3].size = 6; }),
       kMsgBadDuplicate},
      {"empty duplicate", small_with([=](ArchiveBuilder& b) {
         entries(b).push_back(File("empty", 0));
         Entry dup = File("empty2", 0);
         // The small archive has four entries, so "empty" is entry 4. It comes earlier and has the
         // same size, which leaves the size of 0 as the reason for refusal.
         dup.duplicate_of = 4;
         entries(b).push_back(dup);
       }), kMsgBadDuplicate},
      // --- Recipes ---
      {"runs one byte short", parts_with([=](ArchiveBuilder& b) { entries(b)[1].size = 11; }),
       kMsgBadRecipe},
      {"continuation first",
       parts_with([=](ArchiveBuilder& b) { std::swap(segs(b)[0], segs(b)[2]); }), kMsgBadRecipe},
      {"part used twice", parts_with([=](ArchiveBuilder& b) { segs(b)[1].part = 2; }),
       kMsgBadRecipe},
      {"multi-part run of one part", parts_with([=](ArchiveBuilder& b) { segs(b)[4].parts = {5}; }),
       kMsgBadRecipe},
      {"skeleton not a part", parts_with([=](ArchiveBuilder& b) { b.tables.recipes[0].skeleton = 0; }),
       kMsgBadRecipe},
      {"recipe for a plain file", parts_with([=](ArchiveBuilder& b) { b.tables.recipes[0].entry = 0; }),
       kMsgBadRecipe},
      {"file made from parts without recipe",
       parts_with([=](ArchiveBuilder& b) { b.tables.recipes.clear(); }), kMsgBadRecipe},
      {"deflate level 0", parts_with([=](ArchiveBuilder& b) { segs(b)[1].deflate.level = 0; }),
       kMsgBadRecipe},
      {"window bits 16", parts_with([=](ArchiveBuilder& b) { segs(b)[1].deflate.window_bits = 16; }),
       kMsgBadRecipe},
      {"diff beyond the skeleton", parts_with([=](ArchiveBuilder& b) { segs(b)[3].diff_size = 5; }),
       kMsgBadRecipe},
      {"segment kind 6", [] {
         ArchiveBuilder b = test::PartsArchive();
         // Kinds 0 to 5 are the ones PartsArchive uses. Kind 6 is patched into the serialised
         // bytes, leaving the rest of the tables as the serialiser wrote them.
         b.raw_tables = test::SerializePlainTables(b.tables);
         (*b.raw_tables)[FirstSegmentKindOffset(b)] = 6;
         return b;
       }, kNewer},
      // --- Streams ---
      {"file in no stream", small_with([](ArchiveBuilder& b) { b.tables.streams[0].members = {1}; }),
       kMsgFileInNoStream},
      {"folder in a stream",
       small_with([](ArchiveBuilder& b) { b.tables.streams[0].members.push_back(0); }),
       kMsgBadStreamTable},
      {"member twice", small_with([](ArchiveBuilder& b) { b.tables.streams[0].members.push_back(1); }),
       kMsgBadStreamTable},
      {"duplicate in a stream",
       small_with([](ArchiveBuilder& b) { b.tables.streams[0].members.push_back(3); }),
       kMsgBadStreamTable},
      {"transformed member of size 0", small_with([](ArchiveBuilder& b) {
         b.tables.streams[0].filter = 12;
         // The sizes still add up to the 12 bytes that the blocks hold, so only the zero can be
         // refused.
         b.tables.streams[0].member_sizes = {0, 12};
       }), kMsgBadStreamTable},
      {"transformed member too large", small_with([](ArchiveBuilder& b) {
         b.tables.streams[0].filter = 13;
         // A transformed member may take up to 4 times its file's size plus 4096. For the 5-byte
         // file that is 4116, and this asks for 4117.
         b.tables.streams[0].member_sizes = {4 * 5 + 4097, 1};
       }), kMsgBadStreamTable},
      {"filter 15", small_with([](ArchiveBuilder& b) { b.tables.streams[0].filter = 15; }), kNewer},
      // --- Blocks ---
      {"block coded by the tables codec",
       small_with([](ArchiveBuilder& b) { b.blocks[0].codec = kCodecTables; b.blocks[0].packed = {{1}}; }),
       kMsgBadBlockTable},
      {"block of an unknown codec",
       small_with([](ArchiveBuilder& b) { b.blocks[0].codec = 3; b.blocks[0].packed = {{1}}; }), kNewer},
      {"stream index going back", small_with([](ArchiveBuilder& b) {
         // Each stream gets one file and a block of exactly its size, 5 bytes for stream 0 and 7
         // for stream 1. Only the order of the blocks, stream 1 before stream 0, is wrong.
         b.tables.streams[0].members = {1};
         StreamRecord second;
         second.members = {2};
         b.tables.streams.push_back(second);
         b.blocks = {MakeBlock(kCodecStore, 1, std::vector<uint8_t>(7, 'c')),
                     MakeBlock(kCodecStore, 0, std::vector<uint8_t>(5, 'a'))};
       }), kMsgBadBlockTable},
      {"stream index out of range", small_with([](ArchiveBuilder& b) { b.blocks[1].stream = 1; }),
       kMsgBadBlockTable},
      {"block larger than its stream's rest",
       small_with([](ArchiveBuilder& b) { b.blocks[1].raw.push_back('!'); }), kMsgBadBlockTable},
      {"limited codec over 1 GiB", small_with([=](ArchiveBuilder& b) {
         // Makes the stream 2^30 + 105 bytes long, so a block of 2^30 + 1 fits into it and the
         // codec's own limit is what refuses it. The size is only declared; no such data is built.
         entries(b)[2].size = (1ull << 30) + 100;
         b.blocks[0].raw_size = (1ull << 30) + 1;
       }), kMsgBadBlockTable},
      {"blocks short of their stream", small_with([](ArchiveBuilder& b) { b.blocks.pop_back(); }),
       kMsgBlocksDoNotAddUp},
  };
}

TEST(ArchiveReaderMessages, EachRefusalGivesItsMessage) {
  for (const MessageCase& c : Cases()) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> bytes = c.make().Build().bytes;
    // Runs on the finished bytes, where a sound copy could rescue the archive. The rows that use
    // it therefore either cut the end off or are built without a copy.
    if (c.damage) c.damage(bytes);
    EXPECT_EQ(test::ReadMessage(bytes), c.message);
  }
}

TEST(ArchiveReader, ReadsTheSmallArchive) {
  ArchiveTables tables;
  ASSERT_EQ(test::ReadMessage(test::SmallArchive().Build().bytes, &tables), "");
  ASSERT_EQ(tables.entries.size(), 4u);
  EXPECT_EQ(tables.tier, 1);
  EXPECT_FALSE(tables.from_copy);
  EXPECT_EQ(tables.entries[0].mode, 0755);
  EXPECT_EQ(tables.entries[2].mtime, -1);
  EXPECT_EQ(tables.entries[3].duplicate_of, 1);
  // A duplicate counts with its full size, 17 bytes in all, although the stream below stores only
  // 12.
  EXPECT_EQ(tables.total_size, 5u + 7u + 5u);
  ASSERT_EQ(tables.streams.size(), 1u);
  EXPECT_EQ(tables.streams[0].size, 12u);
  ASSERT_EQ(tables.blocks.size(), 2u);
  // The running sum of raw sizes: block 0 holds the stream's first 7 bytes.
  EXPECT_EQ(tables.blocks[1].stream_offset, 7u);
  EXPECT_EQ(tables.blocks[1].codec, kCodecStore);
  EXPECT_EQ(tables.blocks[1].packed_size, 5u);
}

TEST(ArchiveReader, ReadsEverySegmentKindAndCountsNoParts) {
  ArchiveTables tables;
  ASSERT_EQ(test::ReadMessage(test::PartsArchive().Build().bytes, &tables), "");
  const std::vector<Segment>& segs = tables.recipes.at(0).segments;
  ASSERT_EQ(segs.size(), 6u);
  // In the order of the recipe's segments in PartsArchive, which is not numeric order.
  const uint8_t kinds[] = {0, 1, 3, 2, 5, 4};
  for (size_t i = 0; i < segs.size(); ++i) EXPECT_EQ(SegmentKind(segs[i]), kinds[i]) << i;
  EXPECT_EQ(segs[1].deflate.zlib_wrapper, 1);
  EXPECT_EQ(segs[4].parts, (std::vector<uint32_t>{5, 6}));
  // For a run over several parts, part repeats the first of them.
  EXPECT_EQ(segs[4].part, 5u);
  EXPECT_EQ(tables.recipes[0].crc, 0x12345678u);
  EXPECT_EQ(tables.total_size, 15u);  // the file and the rebuilt file, no part
}

TEST(ArchiveReader, AcceptsLimitsAtTheirEdge) {
  ArchiveBuilder b = test::SmallArchive();
  Entry link;
  link.name = "l";
  // This link and the mode below sit on the last accepted values; the refusal table takes both one
  // step further, to 4097 and 4096.
  link.link = std::string(4096, 'x');
  b.tables.entries.push_back(link);
  b.tables.entries[0].mode = 4095;
  b.blocks[0].padded_size = true;  // a placeholder size rewritten in place
  StreamRecord empty;              // a stream with no members and no blocks
  // Appended behind the filled stream. With a size of 0 it needs no block, so the block table
  // still adds up.
  b.tables.streams.push_back(empty);
  ArchiveTables tables;
  ASSERT_EQ(test::ReadMessage(b.Build().bytes, &tables), "");
  EXPECT_EQ(tables.entries[4].link.size(), 4096u);
  EXPECT_EQ(tables.streams[1].size, 0u);
}

TEST(ArchiveReader, TransformedStreamsSumTheirMemberSizes) {
  ArchiveBuilder b = test::SmallArchive();
  b.tables.streams[0].filter = 12;
  // These replace the file sizes of 5 and 7 when the stream is summed. The second is exactly at
  // its limit, 4 x 7 + 4096 = 4124, and the sum of 4130 is what the single block below must hold.
  b.tables.streams[0].member_sizes = {6, 7 * 4 + 4096};
  b.blocks = {MakeBlock(kCodecStore, 0, std::vector<uint8_t>(6 + 7 * 4 + 4096, 'z'))};
  ArchiveTables tables;
  ASSERT_EQ(test::ReadMessage(b.Build().bytes, &tables), "");
  EXPECT_EQ(tables.streams[0].size, 6u + 7 * 4 + 4096);
}

// Counts ReadAt calls and the bytes they ask for.
class CountingSource final : public ArchiveSource {
 public:
  explicit CountingSource(std::vector<uint8_t> bytes) : inner_(std::move(bytes)) {}
  uint64_t Size() override { return inner_.Size(); }
  bool ReadAt(uint64_t offset, void* dst, size_t n) override {
    // Logged before the read is passed on, so a read that fails is counted too.
    reads.push_back({offset, n});
    return inner_.ReadAt(offset, dst, n);
  }
  // Offset and length of the reads, in call order; the test checks them by position.
  std::vector<std::pair<uint64_t, size_t>> reads;

 private:
  MemoryArchive inner_;
};

TEST(ArchiveReader, ReadsTheHeaderAgainOnceAndSkipsBlockData) {
  ArchiveBuilder b = test::SmallArchive();
  b.blocks[1].raw = std::vector<uint8_t>(200000, 'q');  // skipped, never read
  // Keeps the table consistent with the larger block: the files are now 5 and 200002 bytes, and
  // the blocks 7 and 200000, 200007 either way.
  b.tables.entries[2].size = 200000 + 7 - 5;
  const test::BuiltArchive built = b.Build();
  CountingSource source(built.bytes);
  ArchiveTables tables;
  std::string error;
  ASSERT_TRUE(ReadArchive(source, &tables, &error)) << error;
  // One buffered read at 0, the header re-read for its CRC, then a buffered
  // read after the skipped data of block 1 (block 0's data lies inside the
  // first buffer, which its skip keeps), the trailer, to see that the
  // archive's end is there, and the header copy for the trailer's CRC.
  ASSERT_EQ(source.reads.size(), 5u);
  EXPECT_EQ(source.reads[1], (std::pair<uint64_t, size_t>{0, built.header_crc_offset}));
  // The third read starts where block 1's data ends, which shows that the 200000 bytes were
  // stepped over.
  EXPECT_EQ(source.reads[2].first, tables.blocks[1].data_offset + tables.blocks[1].packed_size);
  EXPECT_EQ(source.reads[3], (std::pair<uint64_t, size_t>{built.bytes.size() - kTrailerSize, kTrailerSize}));
  EXPECT_EQ(source.reads[4], (std::pair<uint64_t, size_t>{built.copy_offset,
                                                          built.bytes.size() - kTrailerSize - built.copy_offset}));
  EXPECT_FALSE(tables.end_missing);
  EXPECT_FALSE(tables.copy_damaged);
}

TEST(ArchiveReader, TenByteVarintWithItsTopBitSetStopsTheReader) {
  // Ten groups of 7 bits are enough for 64 bits, so a tenth byte that still asks for another
  // cannot belong to a valid number.
  std::vector<uint8_t> bytes(10, 0xFF);
  bytes.push_back(0x01);
  MemoryArchive archive(bytes);
  ArchiveReader reader(&archive);
  EXPECT_EQ(reader.ReadVarint(), 0u);
  EXPECT_FALSE(reader.ok());
  // The 0x01 is still there to be read; getting 0 shows that a failed reader stays failed and
  // hands out zeros.
  EXPECT_EQ(reader.ReadByte(), 0);
}

TEST(ArchiveReader, ReadInfoReportsTierBlocksAndStreamCodecs) {
  ArchiveBuilder b = test::SmallArchive();
  // A tier without a name of its own does not stop the archive from opening; it only changes the
  // name reported.
  b.tier = 4;
  b.tables.streams.push_back(StreamRecord());
  MemoryArchive archive(b.Build().bytes);
  ArchiveInfo info;
  std::string error;
  ASSERT_TRUE(ReadInfo(archive, &info, &error)) << error;
  EXPECT_EQ(info.tier_name, "a newer tier");
  EXPECT_EQ(info.entries.size(), 4u);
  ASSERT_EQ(info.blocks.size(), 2u);
  EXPECT_EQ(info.blocks[0].codec_name, "zstd");
  EXPECT_EQ(info.blocks[1].codec_name, "store");
  EXPECT_EQ(info.blocks[1].stream_offset, 7u);
  EXPECT_EQ(info.blocks[1].raw_size, 5u);
  EXPECT_EQ(info.blocks[1].data_offset, 0u);
  // The stream is named zstd although its second block is stored. The stream added above has no
  // blocks and so reports an empty name.
  EXPECT_EQ(info.streams[0].codec_name, "zstd");
  EXPECT_EQ(info.streams[1].codec_name, "");
}

}  // namespace
}  // namespace kzel
