// \file
// \brief Size estimates in bits behind every MC2 decision.
//
// Discovery and planning price every candidate with these; they never code
// anything.  Results are the same on every machine: logarithms come from
// det_log2 and log2_q16, never from the platform, and memo tables only keep
// values that would be recomputed identically.  The memo tables are
// thread-local and freed by reset_thread_caches, except the 4097-entry table
// of freq_table_cost, which a thread builds once and keeps.
#pragma once

#include <cstddef>
#include <cstdint>

#include "mc2/mc2_vec.hpp"

namespace m2 {

// log2(n) in 16.16 fixed point, fraction truncated; 0 for n < 2.
uint32_t log2_q16(uint64_t n);

// Bits of coding n symbols (counts: one positive count per symbol present,
// any order) with a transmitted frequency table, for an alphabet of a + 1
// symbols (at least 256 when `wide`).
double freq_table_cost(const mcvec<uint32_t>& counts, uint64_t n, uint64_t a, bool wide);

// Bits of coding the counted symbols with normalised frequencies of total
// 2^precision: the sum of counts[i] * (precision - log2 freqs[i]).
double counts_cost_bits(const uint64_t* counts, const mcvec<uint32_t>& freqs, int precision);

// The thread's open-addressing table for counting distinct 64-bit values.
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

uint64_t count_distinct(const mcvec<long>& values);
double bitlen_cost(const int64_t* values, size_t n);
double entropy_cost(const int64_t* values, size_t n, bool wide);
// 1 + min(bitlen_cost, entropy_cost); 1 for an empty column.
double stream_cost(const int64_t* values, size_t n);
double stream_cost_ex(const int64_t* values, size_t n, bool wide);

}  // namespace m2
