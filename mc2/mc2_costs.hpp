// \file
// \brief Size estimates in bits behind every MC2 decision.
//
// Discovery and planning price every candidate with these; they never code
// anything.  Results are the same on every machine: logarithms come from
// det_log2 and log2_q16, never from the platform, and memo tables only keep
// values that would be recomputed identically.  The estimators' memo tables
// and buffers live in a CostScratch the caller owns (the encoder's context
// holds one per block); the fixed tables of log2_q16 and of
// freq_table_cost's quantised counts are built once per process and only
// read afterwards.
#pragma once

#include <cstddef>
#include <cstdint>

#include "mc2/mc2_vec.hpp"

namespace m2 {

// log2(n) in 16.16 fixed point, fraction truncated; 0 for n < 2.
uint32_t log2_q16(uint64_t n);

// det_log2 of 0..65536, filled as values are asked for.
struct Log2Memo {
  mcvec<double> values;
  mcvec<uint8_t> done;
  double get(uint64_t c);
};

// An open-addressing table for counting distinct 64-bit values.
// A cell whose stamp differs from `epoch` is empty, so a new pass costs a
// constant, not a clear.
struct CountTable {
  mcvec<long> keys;
  mcvec<uint32_t> counts;
  mcvec<int32_t> stamps;
  int32_t epoch = 0;
  uint64_t size = 0;           ///< cells, a power of two >= 16
  uint64_t mask = 0;
  mcvec<unsigned long> used;   ///< cells claimed in this epoch, in order

  // Sets the table up for a pass over n values.
  void prepare(uint64_t n);
  // Counts one value.
  void insert(long value);
};

// The estimators' reusable tables: memos of pure results and buffers that
// would otherwise be allocated per call.  None of them changes a result.
struct CostScratch {
  Log2Memo freq_log2;              ///< freq_table_cost
  Log2Memo counts_log2;            ///< counts_cost_bits
  mcvec<uint32_t> bitlen_counts;   ///< bitlen_cost: counts per class
  mcvec<uint32_t> entropy_counts;  ///< entropy_cost: counts per value
  mcvec<int32_t> dense_counts;     ///< entropy_cost: 65536 counters, zero between uses
  mcvec<uint32_t> dense_order;     ///< entropy_cost: values in order of first sight
  CountTable count_table;          ///< distinct-value counting, shared with discovery
};

// Bits of coding n symbols (counts: one positive count per symbol present,
// any order) with a transmitted frequency table, for an alphabet of a + 1
// symbols (at least 256 when `wide`).
double freq_table_cost(CostScratch& scratch, const mcvec<uint32_t>& counts, uint64_t n, uint64_t a, bool wide);

// Bits of coding the counted symbols with normalised frequencies of total
// 2^precision: the sum of counts[i] * (precision - log2 freqs[i]).
double counts_cost_bits(CostScratch& scratch, const uint64_t* counts, const mcvec<uint32_t>& freqs, int precision);

uint64_t count_distinct(CostScratch& scratch, const mcvec<long>& values);
double bitlen_cost(CostScratch& scratch, const int64_t* values, size_t n);
double entropy_cost(CostScratch& scratch, const int64_t* values, size_t n, bool wide);
// 1 + min(bitlen_cost, entropy_cost); 1 for an empty column.
double stream_cost(CostScratch& scratch, const int64_t* values, size_t n);
double stream_cost_ex(CostScratch& scratch, const int64_t* values, size_t n, bool wide);

}  // namespace m2
