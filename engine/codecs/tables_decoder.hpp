// \file
// \brief The tables decoder: rebuilds the exact plain tables (with header:
// the whole header copy) from a packed tables payload.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/codecs/tables_format.hpp"

namespace kzel::tables {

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
  ColumnReader(const uint8_t* pos, const uint8_t* end, uint64_t limit, HeldMemory* memory);

  // Reads one stored column and decodes its content into *out; false, with
  // nothing allocated, when it claims more than `most` bytes or more
  // memory than the decode may still take.
  bool ReadColumn(std::vector<uint8_t>* out, uint64_t most);
  // Reads one value column of at most `most` values: its token column and,
  // when needed, its bits.
  bool ReadValues(std::vector<uint64_t>* out, uint64_t most);
  bool AtEnd() const { return cursor_.ok && cursor_.pos == cursor_.end; }
  uint64_t plain_size() const { return limit_ - 8; }

 private:
  Cursor cursor_;
  uint64_t limit_;       ///< plain size + 8: no column is longer
  uint64_t budget_;      ///< raw bytes all columns together may still claim
  uint64_t values_left_; ///< values all value columns together may still hold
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
// untouched, for any fault.  The decode holds at most `memory` bytes at
// once (its columns, their values, the rebuilt tables and the longest name);
// a payload that needs more fails, and *need (when given) receives what it
// asked to hold, else 0.
bool DecodeTables(const uint8_t* payload, size_t n, uint8_t* dst, size_t plain_size,
                  uint64_t memory = ~0ull, uint64_t* need = nullptr);

}  // namespace kzel::tables
