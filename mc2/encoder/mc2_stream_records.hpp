// \file
// \brief StreamCoding, the writer's description of how one value stream
// is coded, and the stream record that announces it in the bit section.
//
// Record, behind a 3-bit mode:
//   0 empty        nothing
//   1 constant     n (len6), zigzag of the value (len6)
//   2 symbols      n, table bits - 10 (3 bits), symbol count t (len6),
//                  zigzag of the first symbol (len6), gap order Z (4 bits,
//                  15: all gaps 1) and t - 1 Exp-Golomb gaps, the table
//   3 buckets      n, first and last bucket (7 bits each), the table
//   4 raw bits     n, zigzag of the base (len6), field width (6 bits)
//   5 shared plan  same-count bit, n unless set, plan index (Exp-Golomb 0)
//   6 external     written by the packer itself (mc2_payload_writer.cpp)
#pragma once

#include <cstdint>
#include <memory>

#include "mc2/encoder/mc2_bit_writer.hpp"
#include "mc2/mc2_vec.hpp"

namespace mc2 {

// Value to symbol index of a symbol-table stream: a table over the value
// range when it is compact, else an open-addressed hash of the values.
struct ValueLookup {
  bool dense = true;
  int64_t base = 0;               ///< dense: the smallest value
  CheckedVector<uint32_t> table;  ///< dense: symbol of value base + i
  unsigned shift = 63;            ///< hashed: 64 - log2(slots)
  CheckedVector<int64_t> slot_values;
  CheckedVector<uint64_t> slot_counts;
  CheckedVector<uint32_t> slot_symbols;

  uint32_t SymbolOf(int64_t v) const;
};

struct StreamCoding {
  int32_t mode = 0;
  uint64_t n = 0;
  int64_t constant = 0;                                   ///< mode 1
  int32_t table_bits = 12;                                ///< mode 2: 10..16; mode 3: 12
  int32_t lo = 0;                                         ///< mode 3: first bucket
  int32_t hi = 0;                                         ///< mode 3: last bucket
  std::shared_ptr<const CheckedVector<uint32_t>> freqs;   ///< modes 2, 3
  std::shared_ptr<const CheckedVector<uint32_t>> starts;  ///< modes 2, 3
  CheckedVector<int64_t> symbols;                         ///< mode 2: increasing
  CheckedVector<uint64_t> counts;                         ///< mode 2: count of each symbol
  int32_t own_mode = 0;                                   ///< mode 5: the mode the stream had before it took the plan
  ValueLookup lookup;                                     ///< mode 2
  int64_t min_value = 0;                                  ///< the smallest value: mode 4's base
  int64_t max_value = 0;
  int32_t plan = -1;                     ///< mode 5: the plan's index
  int32_t plan_mode = 0;                 ///< mode 5: the plan's own mode (1, 2, 3)
  uint8_t same_count = 0;                ///< mode 5: n is the plan's count
  CheckedVector<uint32_t> plan_symbols;  ///< mode 5 over a symbol table: own symbol -> plan symbol
};

// The gap order of an increasing symbol list: 15 when every gap is 1, else
// the order 0..12 of the fewest code bits (the smaller on ties).
unsigned SymbolGapOrder(const CheckedVector<int64_t>& symbols);

// Appends the record of a stream of mode 0 to 5; `width` is mode 4's field
// width.  With skip_table the frequency table of modes 2 and 3 is left out
// (for measuring only).
void WriteStreamRecord(BitWriter& out, const StreamCoding& coding, unsigned width, bool skip_table);

// The bits of that record.
double StreamRecordBits(const StreamCoding& coding, unsigned width, bool skip_table);

}  // namespace mc2
