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
// decoded tables and header copy (decoded packed tables are also bounded by
// 2^32 and by 1024 times their packed length plus 1 MiB).  The records have
// a bound of their own, kTablesMemory, checked against the counts packed
// tables announce before they are decoded.  Checksums of large ranges are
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
#include <string>
#include <vector>

#include "engine/archive/archive_records.hpp"
#include "base/byte_streams.hpp"
#include "engine/codecs/codec.hpp"

namespace kzel {

// The most memory the records of one archive's tables may take (entries,
// recipes and their segments, streams and their members, block rows),
// whatever memory the machine has: room for about four million entries,
// far below what a whole run may use, so that a small crafted file cannot
// claim gigabytes of records.  Tables beyond it are refused with
// kMsgTablesTooLarge, and the compressor never writes them.
constexpr uint64_t kTablesMemory = 512ull << 20;
// Of that, the room kept for block rows (a million of them) when tables are
// written.
constexpr uint64_t kBlockRowsRoom = 64ull << 20;

// The memory one pass of a read may still take for what it keeps: decoded
// tables, the header copy and the records read from them.  Shared by the
// readers of the pass.  The records also come out of a pool of their own,
// kTablesMemory.
class ReadBudget {
 public:
  explicit ReadBudget(uint64_t bytes) : left_(bytes) {}
  // The budget of the compressor's check of the tables it is about to write:
  // no limit on bytes, and a records' pool that leaves room for the block
  // rows, written after the tables, so that every archive written reads.
  static ReadBudget ForTablesToWrite();
  // Takes count x each bytes; throws std::bad_alloc, taking nothing, when
  // they are not left: the pass then fails as on any allocation failure,
  // before anything of that size is allocated.
  void Take(uint64_t count, uint64_t each);
  // Takes count x each bytes of records, from the records' pool and then as
  // Take does.  False, taking nothing, when the records' pool has not that
  // much left.
  bool TakeRecords(uint64_t count, uint64_t each);
  // Whether records of this many bytes would still fit in their pool.
  bool RecordsFit(uint64_t bytes) const { return bytes <= records_left_; }

 private:
  uint64_t left_;
  uint64_t records_left_ = kTablesMemory;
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
  // Takes count x each bytes of the read's budget for bytes about to be
  // kept (ReadBudget::Take).
  void Hold(uint64_t count, uint64_t each) { budget_->Take(count, each); }
  // The same for records (ReadBudget::TakeRecords): false when the tables
  // would be too large.
  bool HoldRecords(uint64_t count, uint64_t each) { return budget_->TakeRecords(count, each); }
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
// (DefaultMemoryBudget when not given); one that would need more fails like
// one that runs out of memory.
bool ReadArchive(ArchiveSource& source, ArchiveTables* tables, std::string* error);
bool ReadArchive(ArchiveSource& source, ArchiveTables* tables, std::string* error,
                 uint64_t memory);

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
