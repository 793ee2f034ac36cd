// Small or sparse crafted archives that once made the reader take gigabytes
// and minutes: packed tables, some padded with holes to meet the expansion
// rule, that decode
// to millions of tiny entries, empty streams or long names, a header copy or a packed
// envelope that claims most of a file with holes, columns of the tables
// codec far longer than their counts, a codec coding megabytes in a few
// bytes, and runs of empty block records in a hole.  Each is refused or
// listed within the reader's memory budget, and with work bounded by the
// file's size (counted, not timed).
//
// This program counts every allocation (support/alone/counting_allocator),
// so it holds only these tests.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "base/crc32c.hpp"
#include "base/varint.hpp"
#include "engine/layout/archive_layout.hpp"
#include "engine/archive/archive_messages.hpp"
#include "engine/archive/archive_reader.hpp"
#include "engine/codecs/codec.hpp"
#include "engine/codecs/tables_column_coder.hpp"
#include "engine/codecs/tables_format.hpp"
#include "support/alone/counting_allocator.hpp"
#include "support/archive_builder.hpp"
#include "support/sparse_source.hpp"

namespace kzel {
namespace {

using test::SparseSource;

constexpr uint64_t kMiB = 1ull << 20;
constexpr uint64_t kBudget = 192 * kMiB;  // what the reader may keep
constexpr int64_t kMostHeld = 256 * kMiB;  // what the whole read may hold at once

std::vector<uint8_t> Header(bool packed) {
  return {'K', 'Z', 'E', 'L', kArchiveVersion, static_cast<uint8_t>(packed ? kFlagPackedTables : 0), 1};
}

void Append(std::vector<uint8_t>* out, const std::vector<uint8_t>& more) {
  out->insert(out->end(), more.begin(), more.end());
}

// Plain tables of n folders named "a": four bytes each, the fewest an entry
// can take; no recipes, no streams.
std::vector<uint8_t> TinyFolders(uint64_t n) {
  std::vector<uint8_t> tables;
  PutVarint(&tables, n);
  for (uint64_t i = 0; i < n; ++i) Append(&tables, {kEntryFolder, 1, 'a', 0});
  Append(&tables, {0, 0});
  return tables;
}

// A sparse archive: `head` (header and envelope) at 0, the
// header CRC over [0, crc_at) at crc_at and the end byte after it.
SparseSource WithHeaderCrc(const std::vector<uint8_t>& head, uint64_t crc_at) {
  SparseSource source(crc_at + 4 + 1);
  source.Put(0, head);
  std::vector<uint8_t> tail;
  AppendLe32(&tail, source.Crc(0, crc_at));
  tail.push_back(kBlockListEnd);
  source.Put(crc_at, tail);
  return source;
}

// Packed tables: 3 million tiny folders coded with zstd in about 1 KB,
// padded with a skippable frame of zeros (a hole) so that the envelope
// meets the 1024-fold expansion rule and the file is longer than the
// count of entries.
SparseSource TinyEntries() {
  constexpr uint64_t kEntries = 3000000;
  const std::vector<uint8_t> plain = TinyFolders(kEntries);
  std::vector<uint8_t> frame;
  EXPECT_TRUE(MakeCodec("zstd-3")->Encode(plain.data(), plain.size(), nullptr, &frame));
  const uint64_t padding = kEntries;
  std::vector<uint8_t> head = Header(true);
  head.push_back(kCodecZstd);
  PutVarint(&head, plain.size());
  PutVarint(&head, frame.size() + 8 + padding);
  Append(&head, frame);
  AppendLe32(&head, 0x184D2A50);  // a skippable frame of `padding` bytes
  AppendLe32(&head, static_cast<uint32_t>(padding));
  return WithHeaderCrc(head, head.size() + padding);
}

// A file of 320 MiB whose first pass fails at once and whose trailer names
// a stored header copy at offset 1 that fills the file.
SparseSource CopyFillingTheFile() {
  const uint64_t size = 320 * kMiB;
  SparseSource source(size);
  const uint64_t length = size - kTrailerSize - 1;
  std::vector<uint8_t> copy = {kCodecStore};
  PutVarint(&copy, length - 1 - VarintLength(length));  // the rest of the copy, stored
  source.Put(1, copy);
  std::vector<uint8_t> trailer;
  AppendLe64(&trailer, 1);
  AppendLe32(&trailer, source.Crc(1, length));
  Append(&trailer, {'K', 'Z', 'E', 'T'});
  source.Put(size - kTrailerSize, trailer);
  return source;
}

// A packed envelope whose packed bytes (a hole) fill a 320 MiB file, with
// a matching header CRC.
SparseSource EnvelopeFillingTheFile() {
  const uint64_t size = 320 * kMiB;
  std::vector<uint8_t> head = Header(true);
  head.push_back(kCodecZstd);
  PutVarint(&head, 100);
  const uint64_t packed = size - head.size() - kMaxVarintBytes - 4 - 1;
  std::vector<uint8_t> length;
  PutVarint(&length, packed);
  Append(&head, length);
  return WithHeaderCrc(head, head.size() + packed);
}

// Plain tables with one empty stream, then a hole of 4 MiB where each
// eight zero bytes read as an empty block record of the stored codec.
SparseSource EmptyBlockRecords() {
  std::vector<uint8_t> head = Header(false);
  Append(&head, {0, 0, 1, 0, 0, 0});  // no entries, no recipes, one empty stream
  const uint64_t crc_at = head.size();
  SparseSource source(4 * kMiB);
  source.Put(0, head);
  std::vector<uint8_t> crc;
  AppendLe32(&crc, source.Crc(0, crc_at));
  source.Put(crc_at, crc);
  return source;
}

// Column containers of the tables codec's payload: a column of n copies of
// one byte, n raw bytes (their content follows), and empty columns.
void ConstantColumn(std::vector<uint8_t>* payload, uint64_t n, uint8_t byte) {
  payload->push_back(4);
  PutVarint(payload, n);
  payload->push_back(byte);
}
void RawColumnHead(std::vector<uint8_t>* payload, uint64_t n) {
  payload->push_back(0);
  PutVarint(payload, n);
}
void EmptyColumns(std::vector<uint8_t>* payload, int count) {
  for (int i = 0; i < count; ++i) Append(payload, {0, 0});
}

// The head of a payload of the tables codec without header, names coded by
// bytes: its counts and a divisor of 1.
std::vector<uint8_t> PayloadHead(uint64_t entries, uint64_t streams) {
  std::vector<uint8_t> payload = {1, 0};
  PutVarint(&payload, entries);
  PutVarint(&payload, 0);
  PutVarint(&payload, streams);
  PutVarint(&payload, 1);
  return payload;
}

// An archive whose tables are packed by the tables codec into `before`, a
// hole of `hole` zero bytes (the content of a raw column) and `after`: the
// hole pads the payload at no cost in data.
SparseSource TablesCodecWithHole(const std::vector<uint8_t>& before, uint64_t hole,
                                 const std::vector<uint8_t>& after, uint64_t plain_size) {
  std::vector<uint8_t> head = Header(true);
  head.push_back(kCodecTables);
  PutVarint(&head, plain_size);
  PutVarint(&head, before.size() + hole + after.size());
  Append(&head, before);
  const uint64_t after_at = head.size() + hole;
  const uint64_t crc_at = after_at + after.size();
  SparseSource source(crc_at + 4 + 1);
  source.Put(0, head);
  source.Put(after_at, after);
  std::vector<uint8_t> tail;
  AppendLe32(&tail, source.Crc(0, crc_at));
  tail.push_back(kBlockListEnd);
  source.Put(crc_at, tail);
  return source;
}

// 20 million folders named "a", all with time 0, in a 20 MB file of which
// some 150 bytes are data: the name prefixes (all 0) are a raw column in
// the hole, and each name's suffix "a" comes from an order-1 rANS column
// whose two contexts each hold one symbol, so its states never move.
constexpr uint64_t kCraftedEntries = 20000000;

SparseSource TinyEntriesByTheTablesCodec() {
  const uint64_t n = kCraftedEntries;
  std::vector<uint8_t> before = PayloadHead(n, 0);
  ConstantColumn(&before, n, kEntryFolder);  // flags
  RawColumnHead(&before, n);                 // name prefix: n zero tokens, the hole
  std::vector<uint8_t> after = {2};          // name suffix: "a" 0, n times
  PutVarint(&after, 2 * n);
  PutVarint(&after, 7 + 8 * 4);
  Append(&after, {1, 0, 0, 'a', 'a' - 1, 0, 0});  // two contexts: 0 -> 'a', 'a' -> 0
  for (int state = 0; state < 8; ++state) Append(&after, {0x00, 0x80, 0x00, 0x00});
  ConstantColumn(&after, n, 64);  // mtime token: a new time each
  ConstantColumn(&after, n, 0);   // mtime new: + 0
  EmptyColumns(&after, 23);
  return TablesCodecWithHole(before, n, after, VarintLength(n) + 4 * n + 2);
}

// 20 million empty streams, their class bytes raw in the hole.
SparseSource EmptyStreamsByTheTablesCodec() {
  const uint64_t n = kCraftedEntries;
  std::vector<uint8_t> before = PayloadHead(0, n);
  EmptyColumns(&before, 23);  // entries, recipes and segments: none
  RawColumnHead(&before, n);  // stream class, the hole
  std::vector<uint8_t> after;
  ConstantColumn(&after, n, 0);  // stream filter
  ConstantColumn(&after, n, 0);  // stream members: none
  EmptyColumns(&after, 2);
  return TablesCodecWithHole(before, n, after, 2 + VarintLength(n) + 3 * n);
}

// Tables of no records that claim 16 MiB of plain bytes, in some 60 bytes:
// four value columns of 16 MiB zero tokens each, one byte apiece (constant
// columns).  Each value stands for a varint of the plain tables, so no
// tables hold more values than bytes; without that bound the four columns
// took 512 MiB of values before the tables were found to hold nothing.
SparseSource ValuesBeyondTheTables() {
  constexpr uint64_t kPlain = 16 * kMiB;
  std::vector<uint8_t> payload = PayloadHead(0, 0);
  EmptyColumns(&payload, 1);                // flags
  ConstantColumn(&payload, kPlain, 0);      // name prefix
  EmptyColumns(&payload, 2);                // name suffix, mtime token
  for (int c = 0; c < 3; ++c) ConstantColumn(&payload, kPlain, 0);  // mtime new, far, mode
  return TablesCodecWithHole(payload, 0, {}, kPlain);
}

// Whether error is the refusal of tables too large, its figures ending in
// "vs <limit>)".
bool IsTooLarge(const std::string& error, const std::string& limit) {
  const std::string_view head = kMsgTablesTooLarge;
  const std::string tail = " vs " + limit + ")";
  return error.starts_with(head) && error.compare(head.size(), 2, ": ") == 0 &&
         error.ends_with(tail);
}

// Whether error is the refusal of a pass short of memory, the budget given
// as limit.
bool IsShortOfMemory(const std::string& error, const std::string& limit) {
  return error.starts_with(std::string(kMsgTablesNeedMemory) + ": they need at least ") &&
         error.ends_with(", more than the " + limit + " a reader may take here");
}

// A small sound archive with a hole before its header copy's trailer is
// not: the sane case, listed.
SparseSource SoundArchive() {
  const test::BuiltArchive built = test::SmallArchive().Build();
  SparseSource source(built.bytes.size());
  source.Put(0, built.bytes);
  return source;
}

TEST(ArchiveReaderBudget, CraftedFilesAreRefusedWithinTheBudget) {
  const struct {
    const char* what;
    SparseSource (*make)();
    std::string message;  // "" = listed
  } cases[] = {
      {"packed tables of millions of tiny entries", TinyEntries, kMsgTablesNeedMemory},
      {"tables codec: millions of tiny entries", TinyEntriesByTheTablesCodec, kMsgTablesTooLarge},
      {"tables codec: millions of empty streams", EmptyStreamsByTheTablesCodec, kMsgTablesTooLarge},
      {"tables codec: more values than the tables hold", ValuesBeyondTheTables, kMsgHeaderDamaged},
      {"a header copy filling the file", CopyFillingTheFile, kMsgNotAnArchive},
      {"a packed envelope filling the file", EnvelopeFillingTheFile, kMsgTablesNeedMemory},
      {"empty block records in a hole", EmptyBlockRecords, kMsgBadBlockTable},
      {"a sound archive", SoundArchive, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SparseSource source = c.make();
    source.reads = source.bytes_read = 0;  // count the reader's reads only
    ArchiveTables tables;
    std::string error;
    bool ok = false;
    EXPECT_LE(test::PeakDuring([&] { ok = ReadArchive(source, &tables, &error, kBudget); }), kMostHeld);
    EXPECT_EQ(ok, c.message.empty()) << error;
    if (!ok && c.message == kMsgTablesTooLarge) {
      EXPECT_TRUE(IsTooLarge(error, "512 MiB")) << error;
    } else if (!ok && c.message == kMsgTablesNeedMemory) {
      EXPECT_TRUE(IsShortOfMemory(error, "192 MiB")) << error;
    } else if (!ok) {
      EXPECT_EQ(error, c.message);
    }
    // Each byte is read at most twice (its checksum, then once to decode
    // it), in reads of at least 64 KiB where the ranges are that long.
    EXPECT_LE(source.bytes_read, 2 * source.Size() + kMiB);
    EXPECT_LE(source.reads, 2 * (source.Size() / (64 << 10)) + 16);
  }
}

// The budget the reader is given is the one it keeps to: the same tables
// are listed with enough and refused with too little.
TEST(ArchiveReaderBudget, TheTablesAreListedWhenTheBudgetCoversThem) {
  SparseSource source = TinyEntries();
  ArchiveTables tables;
  std::string error;
  EXPECT_FALSE(ReadArchive(source, &tables, &error, kBudget));
  tables = ArchiveTables();
  ASSERT_TRUE(ReadArchive(source, &tables, &error, 4096 * kMiB)) << error;
  EXPECT_EQ(tables.entries.size(), 3000000u);
}

// Names were once not charged to the tables' memory: 1,000,001 entries of
// 1,000-byte names, packed into 3.9 MB, took 22 s and 2.1 GB to list.  This
// is that archive in outline: a payload of the tables codec that announces
// as many entries and decodes to as many bytes, its packed length (a hole)
// a thousandth of that.  No tables the reader accepts decode
// to more than their records take, so it is refused from its envelope.
SparseSource MillionLongNames() {
  constexpr uint64_t kEntries = 1000001;
  const uint64_t plain = kEntries * 1006;
  return TablesCodecWithHole(PayloadHead(kEntries, 0), plain / 1024, {}, plain);
}

// Tables that announce more records than the tables may take, or decode to
// more than such records could, are refused from the head of their payload, whatever memory the read may use: before
// the packed bytes are read whole (which a budget of 8 MiB would refuse as
// damage) and before any record is allocated.
TEST(ArchiveReaderBudget, TablesTooLargeAreRefusedBeforeTheyAreRead) {
  const struct {
    const char* what;
    SparseSource (*make)();
  } archives[] = {
      {"tiny entries", TinyEntriesByTheTablesCodec},
      {"empty streams", EmptyStreamsByTheTablesCodec},
      {"a million long names", MillionLongNames},
  };
  const uint64_t budgets[] = {0, 8 * kMiB};  // 0: the default budget
  for (const auto& archive : archives) {
    SparseSource source = archive.make();
    for (const uint64_t budget : budgets) {
      SCOPED_TRACE(std::string(archive.what) + ", budget " + std::to_string(budget));
      ArchiveTables tables;
      std::string error;
      bool ok = false;
      const int64_t peak = test::PeakDuring([&] {
        ok = budget ? ReadArchive(source, &tables, &error, budget) : ReadArchive(source, &tables, &error);
      });
      EXPECT_FALSE(ok);
      EXPECT_TRUE(IsTooLarge(error, "512 MiB")) << error;
      EXPECT_LE(peak, static_cast<int64_t>(4 * kMiB));
    }
  }
}

// The head of a payload of the tables codec, names coded by bytes, with
// header (the header copy's form) or without: its counts, a divisor of 1
// and (with header) no block rows.
std::vector<uint8_t> HeadOf(bool with_header, uint64_t entries, uint64_t recipes, uint64_t streams) {
  std::vector<uint8_t> p = {1, static_cast<uint8_t>(with_header)};
  if (with_header) Append(&p, {kArchiveVersion, 0, 1});
  PutVarint(&p, entries);
  PutVarint(&p, recipes);
  PutVarint(&p, streams);
  PutVarint(&p, 1);
  if (with_header) PutVarint(&p, 0);
  return p;
}

// A value column of the given values, its tokens (and extra bits) raw.
void ValueColumn(std::vector<uint8_t>* payload, const std::vector<uint64_t>& values) {
  std::vector<uint8_t> tokens, bits;
  tables::SplitValues(values, &tokens, &bits);
  RawColumnHead(payload, tokens.size());
  Append(payload, tokens);
  if (bits.empty()) return;
  RawColumnHead(payload, bits.size());
  Append(payload, bits);
}

// The columns of the header copy's block rows, all empty.
void EmptyBlockColumns(std::vector<uint8_t>* payload, bool with_header) {
  if (with_header) EmptyColumns(payload, tables::kColumnCount - tables::kColumnsWithoutHeader);
}

// An archive whose front tables and header copy are both packed by the
// tables codec, from payload(false) and payload(true), claiming n bytes.
std::vector<uint8_t> FrontAndCopyByTheTablesCodec(uint64_t n,
                                                  std::vector<uint8_t> (*payload)(uint64_t, bool)) {
  std::vector<uint8_t> archive = Header(true);
  archive.push_back(kCodecTables);
  const std::vector<uint8_t> front = payload(n, false);
  PutVarint(&archive, n);
  PutVarint(&archive, front.size());
  Append(&archive, front);
  AppendLe32(&archive, Crc32c(archive.data(), archive.size()));
  archive.push_back(kBlockListEnd);
  const uint64_t copy_offset = archive.size();
  archive.push_back(kCodecTables);
  PutVarint(&archive, n);
  Append(&archive, payload(n, true));
  const uint32_t copy_crc = Crc32c(archive.data() + copy_offset, archive.size() - copy_offset);
  AppendLe64(&archive, copy_offset);
  AppendLe32(&archive, copy_crc);
  Append(&archive, {'K', 'Z', 'E', 'T'});
  return archive;
}

// Tables of no records claiming n bytes: four constant columns of n bytes
// each (flags, name prefix, name suffix, time tokens), three bytes apiece.
// These columns once took eleven times n before the tables were found to
// hold nothing, more than the budget was charged.
std::vector<uint8_t> NoRecordsInLongColumns(uint64_t n, bool with_header) {
  std::vector<uint8_t> p = HeadOf(with_header, 0, 0, 0);
  for (int c = 0; c < 4; ++c) ConstantColumn(&p, n, 0);
  EmptyColumns(&p, tables::kColumnsWithoutHeader - 4);
  EmptyBlockColumns(&p, with_header);
  return p;
}

std::vector<uint8_t> ColumnsBeyondTheCounts(uint64_t n) {
  return FrontAndCopyByTheTablesCodec(n, NoRecordsInLongColumns);
}

// Reading archive with a budget of 4 GiB refuses its header as damaged,
// holding no more than `most` bytes at any time.
void ExpectDamagedHeaderWithin(MemoryArchive& archive, uint64_t most) {
  ArchiveTables tables;
  std::string error;
  bool ok = true;
  const int64_t peak = test::PeakDuring([&] { ok = ReadArchive(archive, &tables, &error, 4096 * kMiB); });
  EXPECT_FALSE(ok);
  EXPECT_EQ(error, kMsgHeaderDamaged);
  EXPECT_LE(peak, static_cast<int64_t>(most));
}

// No column is allocated beyond what the counts of the payload's head
// allow: a file of some 200 bytes claiming 16 MiB of tables, read with a
// budget that would cover them, is refused holding no more than the
// decoded size it claims (whose pages are never written).
TEST(ArchiveReaderBudget, ColumnsBeyondTheHeadsCountsAreNotAllocated) {
  constexpr uint64_t kClaim = 16 * kMiB;
  MemoryArchive archive(ColumnsBeyondTheCounts(kClaim));
  ExpectDamagedHeaderWithin(archive, kClaim + kMiB);
}

// No entries and one stream of n - 1 members, their deltas a constant
// column.  Every member is an entry, each in one stream at most, so the
// members are no more than the entries; bounded by the plain size alone,
// the members' 8-byte values took eight times n.
std::vector<uint8_t> MoreMembersThanEntries(uint64_t n, bool with_header) {
  std::vector<uint8_t> p = HeadOf(with_header, 0, 0, 1);
  EmptyColumns(&p, tables::kStreamClass);
  RawColumnHead(&p, 1);                   // stream class
  p.push_back(0);
  RawColumnHead(&p, 1);                   // stream filter
  p.push_back(0);
  ValueColumn(&p, {n - 1});               // stream members
  ConstantColumn(&p, n - 1, 0);           // member deltas
  EmptyColumns(&p, 1);                    // filtered sizes
  EmptyBlockColumns(&p, with_header);
  return p;
}

// One recipe of n / 2 - 4 literal segments, their kinds, sizes and
// re-creation sizes constant columns: as many values as the plain size
// allows, whose 8 bytes each pass what the records of the tables take from
// their pool (a segment's record holds its values in fewer bytes than its
// own).
std::vector<uint8_t> SegmentValuesBeyondThePool(uint64_t n, bool with_header) {
  const uint64_t segments = n / 2 - 4;
  std::vector<uint8_t> p = HeadOf(with_header, 0, 1, 0);
  EmptyColumns(&p, tables::kRecipeEntry);
  ValueColumn(&p, {0});                   // recipe entry
  ValueColumn(&p, {0});                   // recipe skeleton
  ValueColumn(&p, {segments});            // recipe segments
  RawColumnHead(&p, 4);                   // recipe CRC
  Append(&p, {0, 0, 0, 0});
  ConstantColumn(&p, segments, kSegmentLiteral);  // segment kinds
  EmptyColumns(&p, 4);                    // levels, window, parts, part counts
  ConstantColumn(&p, segments, 0);        // re-creation sizes
  ConstantColumn(&p, segments, 1);        // sizes
  EmptyColumns(&p, tables::kColumnsWithoutHeader - tables::kSegDeflated);
  EmptyBlockColumns(&p, with_header);
  return p;
}

// The tables codec's value columns hold no more than the records they
// stand for could take: stream members no more than the entries, and all
// values together, at 8 bytes each, no more than the records' pool.  Each
// archive, its front tables and header copy claiming n bytes in a few
// hundred, is refused holding little beyond the decoded size it claims
// (whose pages are never written), with memory to spare.
TEST(ArchiveReaderBudget, ValueColumnsStayWithinTheRecordsTheyStandFor) {
  const struct {
    const char* what;
    std::vector<uint8_t> (*payload)(uint64_t, bool);
    uint64_t claim;
    uint64_t pool;
    const char* too_large;  // the pool in the message; nullptr: damaged
  } cases[] = {
      {"more stream members than entries", MoreMembersThanEntries, 16 * kMiB, kTablesMemory, nullptr},
      {"segment values beyond the pool", SegmentValuesBeyondThePool, 4 * kMiB, 4 * kMiB, "4 MiB"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    MemoryArchive archive(FrontAndCopyByTheTablesCodec(c.claim, c.payload));
    ASSERT_LT(archive.Size(), 1024u);
    ArchiveTables tables;
    std::string error;
    bool ok = true;
    const int64_t peak =
        test::PeakDuring([&] { ok = ReadArchive(archive, &tables, &error, 4096 * kMiB, c.pool); });
    EXPECT_FALSE(ok);
    if (c.too_large) {
      EXPECT_TRUE(IsTooLarge(error, c.too_large)) << error;
    } else {
      EXPECT_EQ(error, kMsgHeaderDamaged);
    }
    EXPECT_LE(peak, static_cast<int64_t>(c.claim + c.claim / 2 + kMiB));
  }
}

// One entry whose name suffix is a column coded by zstd or block-sorting
// of n zeros, a few hundred bytes: coded columns are held to the ratio to
// their packed length that tables packed by those codecs are held to, and
// refused before they are decoded (decoding a few hundred bytes claiming
// hundreds of MiB takes seconds).
std::vector<uint8_t> CodedSuffixBeyondTheRatio(uint64_t n, bool with_header, CodecId codec) {
  std::vector<uint8_t> zeros(n, 0), coded;
  EncodeHints hints;
  const bool bsc = codec == kCodecBsc;
  EXPECT_TRUE(MakeCodec(bsc ? "bsc-e2" : "zstd-15")->Encode(zeros.data(), n, &hints, &coded));
  std::vector<uint8_t> p = HeadOf(with_header, 1, 0, 0);
  RawColumnHead(&p, 1);  // flags: a file
  p.push_back(0);
  ValueColumn(&p, {0});  // name prefix
  p.push_back(static_cast<uint8_t>(bsc ? tables::ColumnMode::kBsc : tables::ColumnMode::kZstd));
  PutVarint(&p, n);
  PutVarint(&p, coded.size());
  Append(&p, coded);
  EmptyColumns(&p, tables::kColumnsWithoutHeader - tables::kMtimeToken);
  EmptyBlockColumns(&p, with_header);
  return p;
}
std::vector<uint8_t> BscSuffix(uint64_t n, bool with_header) {
  return CodedSuffixBeyondTheRatio(n, with_header, kCodecBsc);
}
std::vector<uint8_t> ZstdSuffix(uint64_t n, bool with_header) {
  return CodedSuffixBeyondTheRatio(n, with_header, kCodecZstd);
}

TEST(ArchiveReaderBudget, CodedColumnsBeyondTheRatioAreNotDecoded) {
  constexpr uint64_t kClaim = 16 * kMiB;
  for (const auto payload : {BscSuffix, ZstdSuffix}) {
    SCOPED_TRACE(payload == BscSuffix ? "block-sorting" : "zstd");
    MemoryArchive archive(FrontAndCopyByTheTablesCodec(kClaim, payload));
    ASSERT_LT(archive.Size(), 4096u);
    ExpectDamagedHeaderWithin(archive, kClaim + kMiB);
  }
}

// One symbolic link whose target column is a constant column of n bytes,
// three bytes of payload: a link's target is at most kMaxLinkLength bytes,
// so the column of a sound payload is at most that and its end byte per
// entry, and one longer is refused before it is allocated (it took three
// times the claim).
std::vector<uint8_t> LinkColumnPastItsTargets(uint64_t n, bool with_header) {
  std::vector<uint8_t> p = HeadOf(with_header, 1, 0, 0);
  RawColumnHead(&p, 1);  // flags: a link
  p.push_back(kEntryLink);
  ValueColumn(&p, {0});  // name prefix
  RawColumnHead(&p, 2);  // name suffix: "l"
  Append(&p, {'l', 0});
  EmptyColumns(&p, tables::kLink - tables::kMtimeToken);
  ConstantColumn(&p, n, 'x');
  EmptyColumns(&p, tables::kColumnsWithoutHeader - tables::kSize);
  EmptyBlockColumns(&p, with_header);
  return p;
}

TEST(ArchiveReaderBudget, ALinkColumnLongerThanItsTargetsCanBeIsNotAllocated) {
  constexpr uint64_t kClaim = 16 * kMiB;
  MemoryArchive archive(FrontAndCopyByTheTablesCodec(kClaim, LinkColumnPastItsTargets));
  ASSERT_LT(archive.Size(), 1024u);
  ExpectDamagedHeaderWithin(archive, kClaim + kMiB);  // the plain tables' room alone
}

// The smallest records' pool in which the archive reads, found by halving.
uint64_t SmallestPool(const std::vector<uint8_t>& bytes) {
  uint64_t refused = 0, read = 64 * kMiB;
  while (read - refused > 1) {
    const uint64_t pool = refused + (read - refused) / 2;
    MemoryArchive archive(bytes);
    ArchiveTables tables;
    std::string error;
    (ReadArchive(archive, &tables, &error, kBudget, pool) ? read : refused) = pool;
  }
  return read;
}

// Sound tables hold no more values than their records stand for, so they
// read packed by the tables codec in the same pool as plain: 3,000 files
// of their own sizes, times and modes in one stream, each in a block of
// its own, from the front tables and (the start damaged) from the header
// copy with its block rows.
TEST(ArchiveReaderBudget, PackedTablesReadInThePoolTheirPlainFormTakes) {
  test::ArchiveBuilder builder;
  builder.tables.streams.resize(1);
  for (uint32_t i = 0; i < 3000; ++i) {
    Entry e;
    e.name = "f" + std::to_string(i);
    e.size = 1 + i % 5;
    e.mtime = i * 1000000007ll;
    e.mode = static_cast<int32_t>(i % 512);
    builder.tables.entries.push_back(e);
    builder.tables.streams[0].members.push_back(i);
    builder.blocks.push_back(test::MakeBlock(kCodecStore, 0, std::vector<uint8_t>(e.size, 'x')));
  }
  for (const bool from_copy : {false, true}) {
    SCOPED_TRACE(from_copy ? "from the copy" : "from the front");
    uint64_t pools[2] = {0, 0};
    for (const bool packed : {false, true}) {
      builder.packed_codec = packed ? std::optional<uint8_t>(kCodecTables) : std::nullopt;
      builder.copy_codec = packed ? kCodecTables : kCodecStore;
      test::BuiltArchive built = builder.Build();
      if (from_copy) built.bytes[built.header_crc_offset] ^= 1;
      pools[packed] = SmallestPool(built.bytes);
    }
    EXPECT_GT(pools[0], 3000 * sizeof(Entry));
    EXPECT_EQ(pools[1], pools[0]);
  }
}

// Tables of a chain of 2,900 folders named "d", 8.4 MB of names, packed
// by the tables codec into a few kilobytes in front and in the header copy.
test::BuiltArchive DeepChainByTheTablesCodec() {
  test::ArchiveBuilder builder;
  builder.packed_codec = kCodecTables;
  builder.copy_codec = kCodecTables;
  std::string name;
  for (int level = 0; level < 2900; ++level) {
    name += level ? "/d" : "d";
    Entry folder;
    folder.name = name;
    folder.is_folder = 1;
    builder.tables.entries.push_back(folder);
  }
  return builder.Build();
}

// The budget pays for what decoding the tables codec's payload really
// holds, and a pass beyond it says so in words.  The chain's tables are
// listed within 64 MiB; charged nine times their size up front, as they
// once were, they were refused with that as a damaged header.  With too
// little the read holds no more than it was given.
TEST(ArchiveReaderBudget, TheTablesCodecsDecodeTakesFromTheBudgetWhatItHolds) {
  const test::BuiltArchive built = DeepChainByTheTablesCodec();
  MemoryArchive archive(built.bytes);
  for (const uint64_t budget : {64 * kMiB, 12 * kMiB}) {
    SCOPED_TRACE(budget >> 20);
    ArchiveTables tables;
    std::string error;
    bool ok = false;
    const int64_t peak = test::PeakDuring([&] { ok = ReadArchive(archive, &tables, &error, budget); });
    EXPECT_LE(peak, static_cast<int64_t>(budget));
    if (budget == 64 * kMiB) {
      ASSERT_TRUE(ok) << error;
      EXPECT_EQ(tables.entries.size(), 2900u);
    } else {
      EXPECT_FALSE(ok);
      EXPECT_TRUE(IsShortOfMemory(error, "12 MiB")) << error;
    }
  }
}

// Tables and a header copy of 16 MiB of zeros that zstd or block-sorting
// pack into a few hundred bytes are bounded by their ratio to the packed
// size, as they always were, and refused before anything is decoded (such
// a codec can take seconds to decode a few hundred bytes claiming hundreds
// of MiB).  Only the tables codec is read at any ratio.
TEST(ArchiveReaderBudget, TablesOfAnotherCodecBeyondTheRatioAreNotDecoded) {
  for (const CodecId codec : {kCodecZstd, kCodecBsc}) {
    SCOPED_TRACE(static_cast<int>(codec));
    test::ArchiveBuilder builder;
    builder.raw_tables = std::vector<uint8_t>(16 * kMiB, 0);
    builder.packed_codec = codec;
    builder.copy_codec = codec;
    MemoryArchive archive(builder.Build().bytes);
    ASSERT_LT(archive.Size(), 4096u);
    ExpectDamagedHeaderWithin(archive, kMiB);
  }
}

// Names and link targets come out of the records' pool, whose size the
// caller gives.  Archives as the writer makes them, of 2,000 empty files
// with 1,000-byte names (2 MB of names) or 2,000 links to 1,000-byte targets,
// their tables and header copy packed by the tables codec: with a pool of
// 1 MiB they are refused from the size their tables decode to, before they
// are decoded (the memory held stays far below that size); with 2 MiB they
// are decoded and refused once the names read pass the pool; with 3 MiB
// they are listed whole.
test::BuiltArchive LongNamesOrLinks(bool links) {
  test::ArchiveBuilder builder;
  builder.packed_codec = kCodecTables;
  builder.copy_codec = kCodecTables;
  for (int i = 0; i < 2000; ++i) {
    Entry e;
    e.name = "d" + std::to_string(i) + "/";
    e.name += std::string(links ? 10 : 1000, 'n');
    if (links) e.link = std::string(1000, 't');
    builder.tables.entries.push_back(std::move(e));
  }
  return builder.Build();
}

TEST(ArchiveReaderBudget, NamesAndLinksComeOutOfTheTablesMemory) {
  const struct {
    bool links;
    uint64_t pool;
    const char* limit;  // nullptr: listed
    bool decoded;
  } cases[] = {
      {false, 1 * kMiB, "1 MiB", false}, {false, 2 * kMiB, "2 MiB", true},
      {false, 3 * kMiB, nullptr, true},  {true, 1 * kMiB, "1 MiB", false},
      {true, 2 * kMiB, "2 MiB", true},   {true, 3 * kMiB, nullptr, true},
  };
  const test::BuiltArchive names = LongNamesOrLinks(false), links = LongNamesOrLinks(true);
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.links ? "links" : "names") + ", pool " + std::to_string(c.pool));
    MemoryArchive source((c.links ? links : names).bytes);
    ArchiveTables tables;
    std::string error;
    bool ok = false;
    const int64_t peak = test::PeakDuring([&] { ok = ReadArchive(source, &tables, &error, kBudget, c.pool); });
    if (!c.limit) {
      ASSERT_TRUE(ok) << error;
      ASSERT_EQ(tables.entries.size(), 2000u);
      EXPECT_EQ(tables.entries[1999].name.size(), c.links ? 16u : 1006u);
      EXPECT_EQ(tables.entries[1999].link.size(), c.links ? 1000u : 0u);
      continue;
    }
    EXPECT_FALSE(ok);
    EXPECT_TRUE(IsTooLarge(error, c.limit)) << error;
    if (!c.decoded) {
      EXPECT_LE(peak, static_cast<int64_t>(kMiB / 4));
    }
  }
}

// The bound holds for every reader of plain tables: one without a budget,
// and the compressor's check of the tables it is about to write, which
// leaves room for the block rows that follow them so that no archive is
// written that its readers refuse.  Tables of more entries than the bound
// holds are refused before the first entry is read.
TEST(ArchiveReaderBudget, PlainTablesTooLargeAreRefusedByEveryReader) {
  const struct {
    const char* what;
    uint64_t pool;
    bool writing;
  } readers[] = {
      {"a reader without a budget", kTablesMemory, false},
      {"the check before writing", kTablesMemory - kBlockRowsRoom, true},
  };
  for (const auto& r : readers) {
    SCOPED_TRACE(r.what);
    const uint64_t entries = r.pool / sizeof(Entry) + 1;
    SparseSource source(entries * kMinEntryBytes + 16);
    std::vector<uint8_t> count;
    PutVarint(&count, entries);
    source.Put(0, count);
    ReadBudget writing = ReadBudget::ForTablesToWrite(~0ull);
    ArchiveReader reader(&source, r.writing ? &writing : nullptr);
    ArchiveTables tables;
    std::string error;
    EXPECT_FALSE(ReadPlainTables(reader, reader.size(), &tables, &error));
    EXPECT_TRUE(IsTooLarge(error, std::to_string(r.pool >> 20) + " MiB")) << error;
    EXPECT_EQ(tables.entries.capacity(), 0u);
  }
}

// A header copy or a packed envelope claiming more than the largest tables
// a writer makes is refused without its bytes being read for their
// checksum: a sparse file of 64 GiB costs a few reads.
SparseSource CopyAtOffsetOneOfHoles() {
  const uint64_t size = 64ull << 30;
  SparseSource source(size);
  source.Put(1, {kCodecStore, 0x80, 0x80, 0x80, 0x80, 0x10});  // stored, raw size 2^32
  std::vector<uint8_t> trailer;
  AppendLe64(&trailer, 1);
  AppendLe32(&trailer, 0);
  Append(&trailer, {'K', 'Z', 'E', 'T'});
  source.Put(size - kTrailerSize, trailer);
  return source;
}

SparseSource EnvelopeOfHoles() {
  const uint64_t size = 64ull << 30;
  std::vector<uint8_t> head = Header(true);
  head.push_back(kCodecStore);
  PutVarint(&head, 100);
  PutVarint(&head, size - 64);
  SparseSource source(size);
  source.Put(0, head);
  return source;
}

TEST(ArchiveReaderBudget, ClaimsBeyondTheLargestTablesAreNotRead) {
  const struct {
    const char* what;
    SparseSource (*make)();
    const char* message;
  } cases[] = {
      {"a header copy at offset 1", CopyAtOffsetOneOfHoles, kMsgNotAnArchive},
      {"a packed envelope", EnvelopeOfHoles, kMsgHeaderDamaged},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SparseSource source = c.make();
    ArchiveTables tables;
    std::string error;
    EXPECT_FALSE(ReadArchive(source, &tables, &error, kBudget));
    EXPECT_EQ(error, c.message);
    EXPECT_LE(source.bytes_read, kMiB);
  }
}

}  // namespace
}  // namespace kzel
