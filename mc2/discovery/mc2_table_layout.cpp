// \file
// \brief Table class layout and column entropy measures (see
// mc2_table_layout.hpp).
#include "mc2/discovery/mc2_table_layout.hpp"

#include <algorithm>
#include <bit>
#include <string>
#include <unordered_map>

#include "mc2/mc2_costs.hpp"
#include "mc2/encoder/mc2_encoder_context.hpp"

namespace mc2 {

namespace {

// Builds the class list of a table program and estimates in bits what coding a column would cost.
// The estimates rest on n log2 n less the sum of c log2 c over the counts c, summed as integers
// and then scaled by kQ16. HashTableColumns counts into two scratch tables owned by the encoder,
// so two calls on one encoder must not overlap. StartPass has to come before a table's CountKey
// calls, and SumCLogC after them.
constexpr double kQ16 = 1.0 / 65536.0;

// Counts of 2 and 2 among 4 symbols give 4 * 2 - 2 * 1 - 2 * 1 = 4 bits. A count of 0 adds
// nothing, as the product has a zero factor.
int64_t CLogC(uint64_t c) { return static_cast<int64_t>(c) * static_cast<int64_t>(Log2Q16(c)); }

Slot IntegerSlot() {
  Slot s;
  s.lead_zero = true;
  return s;
}

SegmentList IntegerSlots(size_t n) {
  SegmentList list;
  for (size_t i = 0; i < n; ++i) PushSlotSegment(list, IntegerSlot());
  return list;
}

// Starts a counting pass over a table of at least `capacity` cells.
void StartPass(HashScratch& t, uint64_t capacity) {
  if (t.keys.size() < capacity) {
    t.keys.assign(capacity, 0);
    t.counts.assign(capacity, 0);
    t.stamps.assign(capacity, 0);
    t.epoch = 0;
  }
  t.mask = capacity - 1;
  t.used.clear();
  // A slot is free when its stamp differs from the current epoch, so a pass starts without
  // clearing the table. Before the epoch outgrows the 32-bit stamps they are zeroed and it
  // restarts at 1, which no zero stamp matches.
  if (++t.epoch > INT32_MAX) {
    std::fill(t.stamps.begin(), t.stamps.end(), 0);
    t.epoch = 1;
  }
}

void CountKey(HashScratch& t, uint64_t key) {
  uint64_t slot = ((key * 0x9e3779b97f4a7c15ull) >> 40) & t.mask;
  const int32_t epoch = static_cast<int32_t>(t.epoch);
  while (t.stamps[slot] == epoch) {
    if (static_cast<uint64_t>(t.keys[slot]) == key) {
      ++t.counts[slot];
      return;
    }
    slot = (slot + 1) & t.mask;
  }
  t.stamps[slot] = epoch;
  t.keys[slot] = static_cast<long>(key);
  t.counts[slot] = 1;
  t.used.push_back(slot);
}

int64_t SumCLogC(const HashScratch& t) {
  int64_t sum = 0;
  for (unsigned long slot : t.used) sum += CLogC(t.counts[slot]);
  return sum;
}

}  // namespace

TokenClass MakeLayoutClass(const SegmentList& layout, size_t index) {
  TokenClass cls;
  cls.structured = true;
  cls.ref = -1;
  cls.items = layout;
  for (size_t i = 0; i < layout.size(); ++i) {
    if (!layout[i].is_literal) cls.column_items.push_back(static_cast<int32_t>(i));
  }
  cls.slot_count = static_cast<int32_t>(cls.column_items.size());
  cls.name = "L" + std::to_string(index);
  return cls;
}

void BuildTableClasses(TableProgram& table, const CheckedVector<SegmentList>& layouts) {
  const size_t n = static_cast<size_t>(table.columns);
  TokenProgram program;
  program.delimiter = 0;
  program.group_end_class = -1;
  program.class_count = static_cast<int32_t>(n + 3);
  program.structured_count = static_cast<uint32_t>(n + 3);
  program.source_lines = 0;
  program.classes.resize(n + 3);
  program.classes[0] = MakeLayoutClass(IntegerSlots(2), 0);
  program.classes[1] = MakeLayoutClass(IntegerSlots(n), 1);
  SegmentList raw;
  PushSlotSegment(raw, TokenFormat());
  program.classes[2] = MakeLayoutClass(raw, 2);
  for (size_t c = 0; c < n; ++c) program.classes[3 + c] = MakeLayoutClass(layouts[c], 3 + c);
  table.program = std::move(program);
}

double TableColumnStats(const CheckedVector<uint64_t>& symbols, uint64_t max_symbol) {
  if (symbols.empty()) return 0.0;
  CheckedVector<uint64_t> counts(static_cast<size_t>(max_symbol) + 1, 0);
  for (uint64_t s : symbols) ++counts[static_cast<size_t>(s)];
  int64_t bits = CLogC(symbols.size());
  for (uint64_t c : counts) bits -= CLogC(c);
  return static_cast<double>(bits) * kQ16;
}

double HashTableColumns(EncoderContext& encoder, const SymbolColumn& column, const CheckedVector<uint64_t>& context,
                        const CheckedVector<uint64_t>* second) {
  const size_t m = column.symbols.size();
  if (m == 0) return 0.0;
  // CountKey's probing ends at a free slot, so the tables must not fill up: 100 symbols get
  // bit_ceil(400) = 512 slots. The power of two is what lets StartPass use capacity - 1 as a mask.
  const uint64_t capacity = std::max<uint64_t>(64, std::bit_ceil(4 * static_cast<uint64_t>(m)));
  HashScratch& contexts = encoder.context_table;
  HashScratch& pairs = encoder.pair_table;
  StartPass(contexts, capacity);
  StartPass(pairs, capacity);
  for (size_t i = 0; i < m; ++i) {
    const size_t r = column.rows[i];
    uint64_t h = second ? (*second)[r] * 0xc2b2ae3d27d4eb4full : 0;
    h -= context[r] * 0x61c8864680b583ebull;
    CountKey(contexts, h >> 20);
    // The pair key keeps the upper 44 bits of h, the same bits that form the context key, and puts
    // the symbol in the lower 20, so symbols that differ only above those 20 bits count as one.
    CountKey(pairs, (column.symbols[i] & 0xfffff) | (h & ~uint64_t{0xfffff}));
  }
  // 65536 is one bit in these units: with 255 symbols a distinct pair costs 8 + 1 = 9 bits, which
  // penalises a context that splits the column into many rare pairs.
  const int64_t per_pair = static_cast<int64_t>(Log2Q16(column.symbol_count + 1)) + 65536;
  const int64_t bits = SumCLogC(contexts) - SumCLogC(pairs) + static_cast<int64_t>(pairs.used.size()) * per_pair;
  return static_cast<double>(bits) * kQ16;
}

double SplitFixedCells(const CheckedVector<std::string_view>& cells, size_t start, size_t end,
                       CheckedVector<int64_t>& splits, double& one_field_cost) {
  const size_t w = end - start;
  const uint64_t n = cells.size();
  // Cost(i, k) of the sub-field [i, k): its entropy, 6 bits per byte and per
  // value of every distinct value, and 64 bits per field.
  auto cost = [&](size_t i, size_t k) {
    std::unordered_map<std::string_view, uint64_t> counts;
    for (std::string_view c : cells) ++counts[c.substr(start + i, k - i)];
    int64_t bits = CLogC(n);
    for (const auto& [value, count] : counts) bits -= CLogC(count);
    return static_cast<double>(bits) * kQ16 + static_cast<double>(k - i + 1) * 6.0 * static_cast<double>(counts.size()) +
           64.0;
  };
  CheckedVector<double> best(w + 1, 1e300);
  CheckedVector<size_t> from(w + 1, 0);
  best[0] = 0.0;
  // best[k] is the lowest cost of cutting the first k bytes and from[k] the start of its last
  // field. On a tie the strict test keeps the smaller j, hence the longer last field.
  for (size_t k = 1; k <= w; ++k) {
    for (size_t j = 0; j < k; ++j) {
      const double total = best[j] + cost(j, k);
      if (total < best[k]) {
        best[k] = total;
        from[k] = j;
      }
    }
  }
  splits.clear();
  // Follows the field starts back from the end: from[6] = 4 and from[4] = 0 give 6, 4, 0, reversed
  // to 0, 4, 6. An empty range gives {0} and a cost of 0.
  for (size_t k = w; k > 0; k = from[k]) splits.push_back(static_cast<int64_t>(k));
  splits.push_back(0);
  std::reverse(splits.begin(), splits.end());
  one_field_cost = cost(0, w);
  return best[w];
}

}  // namespace mc2
