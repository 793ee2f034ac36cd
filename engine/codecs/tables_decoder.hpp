// \file
// \brief The tables decoder: rebuilds the exact plain tables (with header:
// the whole header copy) from a packed tables payload.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/codecs/tables_format.hpp"

namespace kzel::tables {

// The cursor over a payload's columns, with the largest raw length a column
// may claim.
class ColumnReader {
 public:
  ColumnReader(const uint8_t* pos, const uint8_t* end, uint64_t limit);

  // Reads one stored column and decodes its content into *out; false, with
  // nothing allocated, when it claims more than `most` bytes.
  bool ReadColumn(std::vector<uint8_t>* out, uint64_t most = ~0ull);
  // Reads one value column: its token column and, when needed, its bits.
  bool ReadValues(std::vector<uint64_t>* out);
  bool AtEnd() const { return cursor_.ok && cursor_.pos == cursor_.end; }

 private:
  Cursor cursor_;
  uint64_t limit_;       ///< plain size + 8: no column is longer
  uint64_t budget_;      ///< raw bytes all columns together may still claim
  uint64_t values_left_; ///< values all value columns together may still hold
};

// Reads the stored columns in payload order (columns 29 to 35 only with
// header); stops at the first failure.
bool ReadColumns(ColumnReader* reader, Columns* columns);

// Reads a payload's head (version, flags, the header bytes, the counts and
// the divisor) into *columns, leaving *in at the first column; false when
// it does not parse.
bool ReadPayloadHead(Cursor* in, Columns* columns);

// Decodes the payload into exactly plain_size bytes at dst.  False, with dst
// untouched, for any fault.
bool DecodeTables(const uint8_t* payload, size_t n, uint8_t* dst, size_t plain_size);

}  // namespace kzel::tables
