// \file
// \brief The tables decoder: rebuilds the exact plain tables (with header:
// the whole header copy) from a packed tables payload.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/codecs/tables_format.hpp"

namespace kzel::tables {

// The bytes of the records' pool that rebuilt tables take, at the least,
// for each value of their payload's value columns: every record is held in
// at least this many bytes for each value it is packed into (the tables
// reader checks the record sizes this rests on).  So no value columns of
// tables a reader accepts hold more values than the pool divided by this.
constexpr uint64_t kRecordBytesPerValue = sizeof(uint64_t);

// What one decode keeps to: the memory it may hold at once, and the
// records' pool the tables it rebuilds are to be read into.
struct DecodeLimits {
  uint64_t memory = ~0ull;
  uint64_t records = ~0ull;
};

// What a decode refused for its limits asked for in all: memory to hold,
// or bytes of the records' pool for its values; 0 for a limit it kept to.
struct DecodeNeeds {
  uint64_t memory = 0;
  uint64_t records = 0;
};

// The memory one decode holds, counted before it is allocated against the
// most it may hold at once.  A need beyond that is refused, and the most
// the decode asked to hold is kept for the caller's message.
class HeldMemory {
 public:
  explicit HeldMemory(uint64_t limit) : limit_(limit) {}
  // Counts n more bytes held; false, counting nothing, when they would
  // pass the limit.
  bool Take(uint64_t n);
  void Give(uint64_t n) { held_ -= n; }
  // What the refused Take would have held in all; 0 when none was refused.
  uint64_t refused_need() const { return refused_need_; }

 private:
  uint64_t limit_;
  uint64_t held_ = 0;
  uint64_t refused_need_ = 0;
};

// The cursor over a payload's columns, with the largest raw length a column
// may claim.
class ColumnReader {
 public:
  ColumnReader(const uint8_t* pos, const uint8_t* end, uint64_t limit, uint64_t records,
               HeldMemory* memory);

  // Reads one stored column and decodes its content into *out; false, with
  // nothing allocated, when it claims more than `most` bytes or more
  // memory than the decode may still take.
  bool ReadColumn(std::vector<uint8_t>* out, uint64_t most);
  // Reads one value column of at most `most` values: its token column and,
  // when needed, its bits.  False, with nothing allocated, when its values
  // stand for more records than the pool has left (records_need() tells).
  bool ReadValues(std::vector<uint64_t>* out, uint64_t most);
  bool AtEnd() const { return cursor_.ok && cursor_.pos == cursor_.end; }
  uint64_t plain_size() const { return limit_ - 8; }
  // The bytes of the records' pool the values read and refused would
  // take; 0 when no column was refused for them.
  uint64_t records_need() const { return records_need_; }

 private:
  // ReadColumn, its length also held to in_pool (past which the records'
  // need is noted).
  bool ReadColumn(std::vector<uint8_t>* out, uint64_t most, uint64_t in_pool);

  Cursor cursor_;
  uint64_t limit_;       ///< plain size + 8: no column is longer
  uint64_t budget_;      ///< raw bytes all columns together may still claim
  uint64_t values_left_; ///< values all value columns together may still hold
  uint64_t values_in_pool_;  ///< values the records' pool may still stand for
  uint64_t values_read_ = 0;
  uint64_t records_need_ = 0;
  HeldMemory* memory_;   ///< what the decode holds (not owned)
};

// Reads the stored columns in payload order (columns 29 to 35 only with
// header); stops at the first failure.  No column is allocated beyond what
// the counts of the payload's head (checked against the plain size first:
// CountsFit) and of the columns before it allow.
bool ReadColumns(ColumnReader* reader, Columns* columns);

// Reads a payload's head (version, flags, the header bytes, the counts and
// the divisor) into *columns, leaving *in at the first column; false when
// it does not parse.
bool ReadPayloadHead(Cursor* in, Columns* columns);

// Whether the head's counts fit in tables of plain_size bytes, each record
// taking at least its smallest plain form.
bool CountsFit(const Columns& columns, uint64_t plain_size);

// Decodes the payload into exactly plain_size bytes at dst.  False, with dst
// untouched, for any fault.  The decode holds at most limits.memory bytes
// at once (its columns, their values, the rebuilt tables and the longest
// name), and its values stand for no more than limits.records bytes of
// records (kRecordBytesPerValue each); a payload that needs more of either
// fails, and *needs (when given) receives what it asked for.
bool DecodeTables(const uint8_t* payload, size_t n, uint8_t* dst, size_t plain_size,
                  const DecodeLimits& limits = {}, DecodeNeeds* needs = nullptr);

}  // namespace kzel::tables
