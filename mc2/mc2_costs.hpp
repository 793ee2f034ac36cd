// \file
// \brief Size estimates in bits behind every MC2 decision.
//
// Discovery and planning price every candidate with these; they never code
// anything.  Results are the same on every machine: logarithms come from
// DetLog2 and Log2Q16, never from the platform, and memo tables only keep
// values that would be recomputed identically.  The estimators' memo tables
// and buffers live in a CostScratch the caller owns (the encoder's context
// holds one per block); the fixed tables of Log2Q16 and of
// FreqTableCost's quantised counts are built once per process and only
// read afterwards.
#pragma once

#include <cstddef>
#include <cstdint>

#include "mc2/mc2_vec.hpp"

namespace mc2 {

// log2(n) in 16.16 fixed point, fraction truncated; 0 for n < 2.
uint32_t Log2Q16(uint64_t n);

// DetLog2 of 0..65536, filled as values are asked for.
struct Log2Memo {
  CheckedVector<double> values;
  CheckedVector<uint8_t> done;
  double Get(uint64_t c);
};

// An open-addressing table for counting distinct 64-bit values.
// A cell whose stamp differs from `epoch` is empty, so a new pass costs a
// constant, not a clear.
struct CountTable {
  CheckedVector<long> keys;
  CheckedVector<uint32_t> counts;
  CheckedVector<int32_t> stamps;
  int32_t epoch = 0;
  uint64_t size = 0;           ///< cells, a power of two >= 16
  uint64_t mask = 0;
  CheckedVector<unsigned long> used;  ///< cells claimed in this epoch, in order

  // Sets the table up for a pass over n values.
  void Prepare(uint64_t n);
  // Counts one value.
  void insert(long value);
};

// The estimators' reusable tables: memos of pure results and buffers that
// would otherwise be allocated per call.  None of them changes a result.
struct CostScratch {
  Log2Memo freq_log2;                      ///< FreqTableCost
  Log2Memo counts_log2;                    ///< CountsCostBits
  CheckedVector<uint32_t> bitlen_counts;   ///< BitlenCost: counts per class
  CheckedVector<uint32_t> entropy_counts;  ///< EntropyCost: counts per value
  CheckedVector<int32_t> dense_counts;     ///< EntropyCost: 65536 counters, zero between uses
  CheckedVector<uint32_t> dense_order;     ///< EntropyCost: values in order of first sight
  CountTable count_table;                  ///< distinct-value counting, shared with discovery
};

// Bits of coding n symbols (counts: one positive count per symbol present,
// any order) with a transmitted frequency table, for an alphabet of a + 1
// symbols (at least 256 when `wide`).
double FreqTableCost(CostScratch& scratch, const CheckedVector<uint32_t>& counts, uint64_t n, uint64_t a, bool wide);

// Bits of coding the counted symbols with normalised frequencies of total
// 2^precision: the sum of counts[i] * (precision - log2 freqs[i]).
double CountsCostBits(CostScratch& scratch, const uint64_t* counts, const CheckedVector<uint32_t>& freqs,
                      int precision);

uint64_t CountDistinct(CostScratch& scratch, const CheckedVector<long>& values);
double BitlenCost(CostScratch& scratch, const int64_t* values, size_t n);
double EntropyCost(CostScratch& scratch, const int64_t* values, size_t n, bool wide);
// 1 + min(BitlenCost, EntropyCost); 1 for an empty column.
double StreamCost(CostScratch& scratch, const int64_t* values, size_t n);
double StreamCostEx(CostScratch& scratch, const int64_t* values, size_t n, bool wide);

}  // namespace mc2
