// \file
// \brief Reads an archive's header, tables and block records into
// ArchiveTables, falling back to the header copy at the end of the archive
// when anything in the first pass is wrong.
//
// Every refusal gives one message from archive_messages.hpp.  Counts and
// lengths read from the tables are bounded by the length of what is being
// read before they are used: a count never exceeds what the bytes left
// could hold at the smallest size of its record, and the memory of the
// records is taken from a budget before they are read, as is that of the
// decoded tables and header copy and of their decoding (decoded packed
// tables are also bounded by 2^32 and, unless packed by the tables codec,
// by their ratio to the packed length: see
// PackedRawSizeAllowed).  A pass whose needs pass its budget fails with
// ReadMemoryMessage, never as damage.  The records, with
// the names and link targets of the entries, have a bound of their own,
// kTablesMemory, checked against the counts packed tables announce and
// against their decoded size before they are decoded.  Checksums of large ranges are
// taken in pieces, and no range claimed for tables is longer than the
// largest tables accepted.  Block data is skipped, never read; the
// reader decodes only packed tables and the header copy.
//
// Accepted tables satisfy these invariants (each refused otherwise):
//  - part entries come after all others; flag combinations are consistent;
//    names are safe relative names; modes are at most 4095; links hold 1 to
//    4096 bytes and no 0 byte;
//  - a duplicate names an earlier, non-empty, non-folder, non-duplicate entry
//    of the same size;
//  - every entry made from parts has exactly one recipe; every part is used
//    exactly once; a recipe's runs add up to its entry and consume its
//    skeleton exactly;
//  - every stored file is in exactly one stream; blocks follow their streams
//    in order without gaps and add up to them.
#pragma once

#include <cstdint>
#include <new>
#include <string>
#include <vector>

#include "engine/archive/archive_records.hpp"
#include "base/byte_streams.hpp"
#include "engine/codecs/codec.hpp"

namespace kzel {

// The most memory the records of one archive's tables may take (entries
// with their names and link targets, recipes and their segments, streams
// and their members, block rows), whatever memory the machine has: room for
// about three million entries of short names, far below what a whole run
// may use, so that a small crafted file cannot claim gigabytes of records.
// Tables beyond it are refused with TablesTooLargeMessage, and the
// compressor never writes them.  Readers are given it by their caller
// (ReadArchive, ReadBudget); this is what every caller but a test gives.
constexpr uint64_t kTablesMemory = 512ull << 20;
// The part of a records' pool the compressor lets the tables it writes take:
// the rest, an eighth, is room for the block rows (a million of them in the
// default pool) written after the tables, so that every archive written reads.
constexpr uint64_t TablesMemoryToWrite(uint64_t tables_memory) {
  return tables_memory - tables_memory / 8;
}
constexpr uint64_t kBlockRowsRoom = kTablesMemory - TablesMemoryToWrite(kTablesMemory);

// Decoded tables (plain tables, or a whole header copy) that a reader
// accepts are never longer than what their records take from the pool and
// this: every record is held in at least as many bytes as its largest
// written form (varints of ten bytes included), an entry's name and link
// target in as many bytes as they are long, and only the header, the
// section counts and the copy's count of rows are held in nothing.  The
// tables reader checks the record sizes this rests on.
constexpr uint64_t kDecodedTablesSlack = 64;

// What one entry of read tables takes from the records' pool: its record and
// the bytes of its name and link target.  The compressor charges the
// entries it is given the same before any work, so that what the reader
// would refuse is refused at once.
uint64_t EntryTablesBytes(uint64_t name_length, uint64_t link_length);

// kMsgTablesTooLarge with the reason and the figures: "...: ... (at least
// 530 MiB vs 512 MiB)".  need is rounded up, limit down; at_least when need
// is only what was counted before the refusal.
std::string TablesTooLargeMessage(uint64_t need, bool at_least, uint64_t limit);
// The figures alone, "(at least 530 MiB vs 512 MiB)", for callers that word
// their own refusal of the same limit.
std::string TablesNeedText(uint64_t need, bool at_least, uint64_t limit);

// "not enough memory to read the archive's tables: they need at least
// 530 MiB, more than the 256 MiB a reader may take here": the refusal of a
// pass whose needs pass its memory budget.
std::string ReadMemoryMessage(uint64_t need, uint64_t limit);

// The memory one pass of a read may still take: decoded tables, the header
// copy, the records read from them, and what decoding takes while it runs.
// Shared by the readers of the pass.  The records also come out of a pool
// of their own, tables_memory (kTablesMemory unless a test lowers it).
class ReadBudget {
 public:
  // What Take throws: the pass's need in all, at least, and its budget.
  struct Shortfall : std::bad_alloc {
    Shortfall(uint64_t need_in_all, uint64_t budget) : need(need_in_all), limit(budget) {}
    uint64_t need;
    uint64_t limit;
  };

  explicit ReadBudget(uint64_t bytes, uint64_t tables_memory = kTablesMemory)
      : limit_(bytes), left_(bytes), records_limit_(tables_memory), records_left_(tables_memory) {}
  // The budget of the compressor's check of the tables it is about to write:
  // the bytes a reader gets, and a records' pool that leaves room for the
  // block rows, written after the tables, so that every archive written
  // reads with a pool of tables_memory.
  static ReadBudget ForTablesToWrite(uint64_t bytes, uint64_t tables_memory = kTablesMemory);
  // Takes count x each bytes; throws Shortfall, taking nothing, when they
  // are not left: the pass then fails for lack of memory, before anything
  // of that size is allocated.
  void Take(uint64_t count, uint64_t each);
  uint64_t left() const { return left_; }
  // What is left of the records' pool.
  uint64_t records_left() const { return records_left_; }
  // Takes count x each bytes of records, from the records' pool and then as
  // Take does.  False, taking nothing, with TablesTooLargeMessage in *error
  // when the records' pool has not that much left.
  bool TakeRecords(uint64_t count, uint64_t each, std::string* error);
  // Whether records of this many bytes would still fit in their pool; false
  // with TablesTooLargeMessage in *error otherwise.
  bool RecordsFit(uint64_t bytes, std::string* error) const;
  // Whether tables that decode to raw_size bytes may still be read: no
  // tables the reader accepts decode to more than their records take from
  // the pool and kDecodedTablesSlack, so larger ones are refused, with
  // TablesTooLargeMessage in *error, before they are decoded.
  bool DecodedTablesFit(uint64_t raw_size, std::string* error) const;

 private:
  uint64_t limit_;          ///< the bytes as given
  uint64_t left_;
  uint64_t records_limit_;  ///< the records' pool as given
  uint64_t records_left_;   ///< what is left of it
};

// The memory the records of tables with these counts take at the least
// (their segments and stream members come on top).
uint64_t TableRecordBytes(const TableCounts& counts);

// A buffered, sticky-failing reader over an archive source.  Once a read
// runs past the end, the source fails or a varint is invalid, ok() stays
// false and every later read yields 0.
class ArchiveReader {
 public:
  static constexpr size_t kBufferSize = 65536;

  // Without a budget the reader keeps its own: no limit on bytes, the
  // records' pool as always.
  explicit ArchiveReader(ArchiveSource* source, ReadBudget* budget = nullptr);
  ArchiveReader(const ArchiveReader&) = delete;
  ArchiveReader& operator=(const ArchiveReader&) = delete;

  bool ok() const { return ok_; }
  uint64_t size() const { return size_; }
  uint64_t Position() const { return base_ + pos_; }
  // Bytes between the position and the end (0 once not ok).
  uint64_t Remaining() const { return ok_ ? size_ - Position() : 0; }

  uint8_t ReadByte();
  uint64_t ReadVarint();
  uint32_t ReadU32();
  // Moves n bytes on without reading them; clears ok when fewer remain.
  void Skip(uint64_t n);
  // Reads n bytes into *out; clears ok (and leaves *out empty) when fewer
  // remain.
  void ReadBytes(uint64_t n, std::string* out);
  // Takes count x each bytes of records, and of the read's budget, for
  // records about to be kept (ReadBudget::TakeRecords): false, with the
  // message in *error, when the tables would be too large.
  bool HoldRecords(uint64_t count, uint64_t each, std::string* error) {
    return budget_->TakeRecords(count, each, error);
  }
  ReadBudget* budget() const { return budget_; }

 private:
  bool Refill();

  bool ok_ = true;                ///< no read has failed yet
  ArchiveSource* source_;         ///< not owned
  ReadBudget own_budget_{~0ull};  ///< the budget when the caller gives none
  ReadBudget* budget_;            ///< the caller's (not owned) or own_budget_
  uint64_t size_;                 ///< the source's size at construction
  std::vector<uint8_t> buffer_;   ///< kBufferSize bytes
  uint64_t base_ = 0;             ///< archive offset of buffer_[0]
  uint64_t pos_ = 0;              ///< next byte's index in buffer_
  uint64_t filled_ = 0;           ///< valid bytes in buffer_
};

// Reads the 7-byte header (its tier into tables->tier) and then the plain
// tables.  When packed is not null and the header says the tables are
// packed, sets *packed and stops right after the header instead.  limit
// bounds every count in the tables.
bool ReadHeader(ArchiveReader& reader, uint64_t limit, ArchiveTables* tables, std::string* error,
                bool* packed);

// Reads the three sections of plain tables (entries, recipes, streams),
// checking every invariant above but the block ones, and adds to
// tables->total_size.
bool ReadPlainTables(ArchiveReader& reader, uint64_t limit, ArchiveTables* tables,
                     std::string* error);

// Reads a whole archive into tables (which the caller passes empty).  On
// failure the tables may hold part of what was read.  Tables read from the
// start note whether the header copy and trailer are missing (end_missing)
// or the copy fails the trailer's CRC (copy_damaged): the archive still
// reads, but has lost what saves it once its start is damaged.  Each pass
// keeps what it decodes and reads within `memory` bytes
// (DefaultMemoryBudget when not given); one that would need more fails with
// ReadMemoryMessage (plain tables are counted before their checksum is
// taken, so the copy is still tried, and the first pass's message kept
// when it fails too, unless the copy is damaged: a shortage before the
// checksum then is damage).  Its records come out of a pool of
// tables_memory bytes.
bool ReadArchive(ArchiveSource& source, ArchiveTables* tables, std::string* error);
bool ReadArchive(ArchiveSource& source, ArchiveTables* tables, std::string* error,
                 uint64_t memory, uint64_t tables_memory = kTablesMemory);

// The header and the tables after it (plain or packed, their CRC checked),
// read as ReadArchive's first pass reads them, for the compressor to read
// back what it is about to write; *end is where the block records begin.
bool ReadArchiveStart(ArchiveSource& source, ReadBudget* budget, ArchiveTables* tables,
                      std::string* error, uint64_t* end);
// The tables and block rows of the header copy the trailer names, reading
// nothing before the copy: ReadArchive's pass once the start fails, and
// the compressor's read-back of the copy it is about to write.
bool ReadArchiveCopy(ArchiveSource& source, ReadBudget* budget, ArchiveTables* tables,
                     std::string* error);

// Whether the CRC-32C of [offset, offset + n) of the source is `stored`,
// read in pieces: a crafted length costs reading time, never an allocation
// of its size.  *read_failed is set when a read fails.
bool RangeCrcMatches(ArchiveSource& source, uint64_t offset, uint64_t n, uint32_t stored, bool* read_failed);

// ReadArchive, then the report for listing: tier name, entries, recipes,
// streams with the codec name of their first block, one row per block.
bool ReadInfo(ArchiveSource& source, ArchiveInfo* info, std::string* error);

// The report for listing made of tables that were read (taken by value: a
// caller that keeps no tables moves them in).
void FillListingInfo(ArchiveTables tables, ArchiveInfo* info);

// The report row of a stored block: its place, sizes and codec short name
// (coding time, CRC and data offset are left 0, as a reader reports them).
BlockInfo BlockInfoOf(const BlockRecord& block);

}  // namespace kzel
