// \file
// \brief Stream records (see mc2_stream_records.hpp).
#include "mc2/encoder/mc2_stream_records.hpp"

#include "base/varint.hpp"
#include "mc2/encoder/mc2_freq_tables.hpp"

namespace mc2 {

namespace {

// Writes the record that announces a stream's coding and maps stream values to symbol indices.
// StreamRecordBits prices a record by running WriteStreamRecord on a scratch writer, so prices and
// written records share one layout. SymbolOf probes the hash laid out by FillValueHistogram, so
// multiplier, shift and slot stepping must agree with that function.
constexpr uint64_t kHashMultiplier = 0x9E3779B97F4A7C15ull;

// The list must strictly increase: two equal neighbours would wrap to 2^64 - 1.
uint64_t GapMinusOne(const CheckedVector<int64_t>& symbols, size_t j) {
  return static_cast<uint64_t>(symbols[j]) - static_cast<uint64_t>(symbols[j - 1]) - 1;
}

}  // namespace

uint32_t ValueLookup::SymbolOf(int64_t v) const {
  // A value inside the range that does not occur yields 0, the same as the first symbol, so ask
  // only for values of the stream.
  if (dense) return table[static_cast<uint64_t>(v) - static_cast<uint64_t>(base)];
  const uint64_t mask = slot_values.size() - 1;
  for (uint64_t slot = (static_cast<uint64_t>(v) * kHashMultiplier) >> shift;; slot = (slot + 1) & mask) {
    // An empty slot ends the probe and proves the value was not stored.
    if (slot_counts[slot] == 0) RaiseIndexOutOfRange();
    if (slot_values[slot] == v) return slot_symbols[slot];
  }
}

unsigned SymbolGapOrder(const CheckedVector<int64_t>& symbols) {
  bool all_one = true;
  // A single symbol has no gaps and so also returns 15.
  for (size_t j = 1; j < symbols.size() && all_one; ++j) all_one = GapMinusOne(symbols, j) == 0;
  if (all_one) return 15;
  unsigned best = 0;
  uint64_t best_bits = UINT64_MAX;
  for (unsigned z = 0; z <= 12; ++z) {
    uint64_t bits = 0;
    for (size_t j = 1; j < symbols.size(); ++j) bits += ExpGolombBits(GapMinusOne(symbols, j), z);
    if (bits < best_bits) {
      best_bits = bits;
      best = z;
    }
  }
  return best;
}

void WriteStreamRecord(BitWriter& out, const StreamCoding& c, unsigned width, bool skip_table) {
  out.PutBits(static_cast<uint64_t>(c.mode), 3);
  switch (c.mode) {
    case 0: return;
    case 5:
      out.PutBits(c.same_count, 1);
      if (!c.same_count) out.PutLen6(c.n);
      return out.PutExpGolomb(static_cast<uint64_t>(c.plan), 0);
    default: break;
  }
  out.PutLen6(c.n);
  switch (c.mode) {
    case 1:
      return out.PutLen6(kzel::ZigZag(c.constant));
    case 4:
      out.PutLen6(kzel::ZigZag(c.min_value));
      return out.PutBits(width, 6);
    case 2: {
      // Sizes 10 to 16 become 0 to 6, which fit the 3 bits.
      out.PutBits(static_cast<uint64_t>(c.table_bits - 10), 3);
      out.PutLen6(c.symbols.size());
      out.PutLen6(kzel::ZigZag(c.symbols[0]));
      const unsigned z = SymbolGapOrder(c.symbols);
      out.PutBits(z, 4);
      if (z != 15) {
        for (size_t j = 1; j < c.symbols.size(); ++j) out.PutExpGolomb(GapMinusOne(c.symbols, j), z);
      }
      // `freqs` may be null when the table is skipped, which the stream choice relies on when
      // pricing.
      if (!skip_table) WriteFreqTable(out, *c.freqs, 1);
      return;
    }
    case 3:
      out.PutBits(static_cast<uint64_t>(c.lo), 7);
      out.PutBits(static_cast<uint64_t>(c.hi), 7);
      if (!skip_table) WriteFreqTable(out, *c.freqs, 0);
      return;
    default:
      RaiseRuntimeError("bad stream mode");
  }
}

double StreamRecordBits(const StreamCoding& coding, unsigned width, bool skip_table) {
  BitWriter scratch;
  WriteStreamRecord(scratch, coding, width, skip_table);
  return static_cast<double>(scratch.Bits());
}

}  // namespace mc2
