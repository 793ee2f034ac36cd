// \file
// \brief Stream records (see mc2_stream_records.hpp).
#include "mc2/encoder/mc2_stream_records.hpp"

#include "base/varint.hpp"
#include "mc2/encoder/mc2_freq_tables.hpp"

namespace m2 {

namespace {

constexpr uint64_t kHashMultiplier = 0x9E3779B97F4A7C15ull;

uint64_t gap_minus_one(const mcvec<int64_t>& symbols, size_t j) {
  return static_cast<uint64_t>(symbols[j]) - static_cast<uint64_t>(symbols[j - 1]) - 1;
}

}  // namespace

uint32_t ValueLookup::symbol_of(int64_t v) const {
  if (dense) return table[static_cast<uint64_t>(v) - static_cast<uint64_t>(base)];
  const uint64_t mask = slot_values.size() - 1;
  for (uint64_t slot = (static_cast<uint64_t>(v) * kHashMultiplier) >> shift;; slot = (slot + 1) & mask) {
    if (slot_counts[slot] == 0) raise_index_out_of_range();
    if (slot_values[slot] == v) return slot_symbols[slot];
  }
}

unsigned symbol_gap_order(const mcvec<int64_t>& symbols) {
  bool all_one = true;
  for (size_t j = 1; j < symbols.size() && all_one; ++j) all_one = gap_minus_one(symbols, j) == 0;
  if (all_one) return 15;
  unsigned best = 0;
  uint64_t best_bits = UINT64_MAX;
  for (unsigned z = 0; z <= 12; ++z) {
    uint64_t bits = 0;
    for (size_t j = 1; j < symbols.size(); ++j) bits += exp_golomb_bits(gap_minus_one(symbols, j), z);
    if (bits < best_bits) {
      best_bits = bits;
      best = z;
    }
  }
  return best;
}

void write_stream_record(BitWriter& out, const StreamCoding& c, unsigned width, bool skip_table) {
  out.put_bits(static_cast<uint64_t>(c.mode), 3);
  switch (c.mode) {
    case 0: return;
    case 5:
      out.put_bits(c.same_count, 1);
      if (!c.same_count) out.put_len6(c.n);
      return out.put_exp_golomb(static_cast<uint64_t>(c.plan), 0);
    default: break;
  }
  out.put_len6(c.n);
  switch (c.mode) {
    case 1: return out.put_len6(kzel::ZigZag(c.constant));
    case 4:
      out.put_len6(kzel::ZigZag(c.min_value));
      return out.put_bits(width, 6);
    case 2: {
      out.put_bits(static_cast<uint64_t>(c.table_bits - 10), 3);
      out.put_len6(c.symbols.size());
      out.put_len6(kzel::ZigZag(c.symbols[0]));
      const unsigned z = symbol_gap_order(c.symbols);
      out.put_bits(z, 4);
      if (z != 15) {
        for (size_t j = 1; j < c.symbols.size(); ++j) out.put_exp_golomb(gap_minus_one(c.symbols, j), z);
      }
      if (!skip_table) write_freq_table(out, *c.freqs, 1);
      return;
    }
    case 3:
      out.put_bits(static_cast<uint64_t>(c.lo), 7);
      out.put_bits(static_cast<uint64_t>(c.hi), 7);
      if (!skip_table) write_freq_table(out, *c.freqs, 0);
      return;
    default: raise_runtime_error("bad stream mode");
  }
}

double stream_record_bits(const StreamCoding& coding, unsigned width, bool skip_table) {
  BitWriter scratch;
  write_stream_record(scratch, coding, width, skip_table);
  return static_cast<double>(scratch.bits());
}

}  // namespace m2
