// Test-only writer of MC2 value streams (see mc2_stream_writer.hpp).
#include "mc2_stream_writer.hpp"

#include <algorithm>
#include <bit>
#include <map>
#include <stdexcept>

namespace mc2test {

// The field is cut at byte borders. With 6 bits already written, Put(5, 3) places the low two
// bits, 01, at the top of the current byte and the remaining 1 at the bottom of a new one. Bits of
// value above n are masked away, and n = 0 writes nothing.
void BitWriter::Put(uint64_t value, unsigned n) {
  for (unsigned i = 0; i < n;) {
    const unsigned at = static_cast<unsigned>(bits_ & 7);
    if (at == 0) bytes_.push_back(0);
    const unsigned take = std::min(8 - at, n - i);
    const uint64_t rest = i < 64 ? value >> i : 0;  // fields wider than 64 bits end in zeros
    bytes_.back() = static_cast<uint8_t>(bytes_.back() | ((rest & ((1u << take) - 1)) << at));
    i += take;
    bits_ += take;
  }
}

// The leading one bit is implied by the length and left out: 10 has length 4, so a 6-bit 4 is
// followed by 2 in three bits. 0 and 1 are lengths alone. A value of 2^63 or more would need
// length 64, which six bits cannot hold.
void BitWriter::PutLen6(uint64_t value) {
  const unsigned b = BitLength(value);
  Put(b, 6);
  if (b >= 2) Put(value - (uint64_t{1} << (b - 1)), b - 1);
}

// Writes m - 1 - k zeros, then the m bits of value + 2^k, so a code takes 2m - 1 - k bits; the
// cost estimates below use this formula. Value 5 with k = 1 gives x = 7, m = 3 and the bits 0111.
void BitWriter::PutExpGolomb(uint64_t value, unsigned k) {
  const uint64_t x = value + (uint64_t{1} << k);
  const unsigned m = BitLength(x);
  for (unsigned i = 0; i + 1 + k < m; ++i) Put(0, 1);
  for (unsigned i = m; i-- > 0;) Put((x >> i) & 1, 1);
}

Bytes BitWriter::Finish() const { return bytes_; }

// Maps 0, -1, 1, -2 to 0, 1, 2, 3, so small magnitudes of either sign stay short.
uint64_t Zigzag(int64_t v) { return (static_cast<uint64_t>(v) << 1) ^ static_cast<uint64_t>(v >> 63); }
unsigned BitLength(uint64_t v) { return static_cast<unsigned>(64 - std::countl_zero(v)); }

std::vector<uint32_t> NormalizeCounts(const std::vector<uint64_t>& counts, int table_bits) {
  const uint64_t total = [&] {
    uint64_t t = 0;
    for (uint64_t c : counts) t += c;
    return t;
  }();
  const uint64_t target = uint64_t{1} << table_bits;
  std::vector<uint32_t> f(counts.size(), 0);
  int64_t sum = 0;
  for (size_t i = 0; i < counts.size(); ++i) {
    if (counts[i] == 0) continue;
    // The product is taken in 128 bits so that a large count cannot overflow before the division.
    const uint64_t scaled = static_cast<uint64_t>(static_cast<unsigned __int128>(counts[i]) * target / total);
    // A rare symbol that rounds down to 0 is raised to 1, since RansEncode refuses a symbol
    // without frequency.
    f[i] = static_cast<uint32_t>(std::max<uint64_t>(1, scaled));
    sum += f[i];
  }
  // Rounding down leaves a shortfall, raising to 1 can cause an excess. Counts {1, 1, 1} with 10
  // bits scale to 341 each, and the first takes the missing 1. An excess is taken from the largest
  // entry, repeatedly if needed, leaving it at least 1; when even the largest is 1, there are more
  // symbols than table slots.
  int64_t diff = static_cast<int64_t>(target) - sum;
  while (diff != 0) {
    const size_t big = static_cast<size_t>(std::max_element(f.begin(), f.end()) - f.begin());
    if (diff > 0) {
      f[big] += static_cast<uint32_t>(diff);
      diff = 0;
    } else {
      const uint32_t take = static_cast<uint32_t>(std::min<int64_t>(-diff, f[big] - 1));
      if (take == 0) throw std::logic_error("too many symbols for the table");
      f[big] -= take;
      diff += take;
    }
  }
  return f;
}

void WriteFreqTable(BitWriter& out, const std::vector<uint32_t>& freqs, int offset) {
  // Counts the bits from below the leading one down to the lowest set bit, the part that must be
  // stored: 768 (binary 1100000000) needs 1, 341 needs 8.
  auto need = [](uint32_t c) -> unsigned {
    return c < 2 ? 0 : BitLength(c) - 1 - static_cast<unsigned>(std::countr_zero(c));
  };
  // One frequency is not written, as it follows from the known total. Leaving out the one that
  // needs the most bits lowers the precision required for the rest.
  size_t implied = 0;
  for (size_t i = 1; i < freqs.size(); ++i) {
    const unsigned a = need(freqs[i]), b = need(freqs[implied]);
    if (a > b || (a == b && freqs[i] > freqs[implied])) implied = i;
  }
  unsigned precision = 0;
  for (size_t i = 0; i < freqs.size(); ++i) {
    if (i != implied) precision = std::max(precision, need(freqs[i]));
  }
  out.PutLen6(implied);
  out.Put(precision, 4);
  // With offset 1 every frequency must be at least 1, or the subtraction wraps. Symbols meets
  // this; Buckets passes 0 because buckets inside its range may be unused.
  auto length = [&](size_t i) { return static_cast<uint64_t>(BitLength(freqs[i]) - offset); };
  uint64_t cost[5] = {};
  unsigned width = 0;
  for (size_t i = 0; i < freqs.size(); ++i) {
    if (i == implied) continue;
    for (unsigned k = 0; k < 4; ++k) cost[k] += 2 * BitLength(length(i) + (uint64_t{1} << k)) - 1 - k;
    width = std::max(width, BitLength(length(i)));
  }
  cost[4] = static_cast<uint64_t>(width) * (freqs.empty() ? 0 : freqs.size() - 1);
  // On a tie the lowest index wins, so an Exp-Golomb order is preferred to the fixed width.
  const unsigned kind = static_cast<unsigned>(std::min_element(cost, cost + 5) - cost);
  out.Put(kind, 3);
  if (kind == 4) out.Put(width, 4);
  for (size_t i = 0; i < freqs.size(); ++i) {
    if (i == implied) continue;
    if (kind == 4) {
      out.Put(length(i), width);
    } else {
      out.PutExpGolomb(length(i), kind);
    }
    const unsigned b = BitLength(freqs[i]);
    if (b >= 2) {
      const unsigned m = b - 1;
      if (m <= precision) {
        out.Put(freqs[i] - (1u << m), m);
      } else {
        // Only the top bits below the leading one are kept. The dropped bits are zero, because
        // precision covers what this frequency needs: 768 with precision 1 writes a single 1.
        out.Put((freqs[i] >> (m - precision)) & ((1u << precision) - 1), precision);
      }
    }
  }
}

// rANS decodes in the reverse of encoding order, so streams and symbols are taken last to first
// and the finished bytes are reversed. The eight states carry over between streams, while the
// lane, i % 8, restarts with each stream.
Bytes RansEncode(const std::vector<RansStream>& streams) {
  uint32_t state[8];
  std::fill(state, state + 8, 1u << 23);
  Bytes emitted;
  for (size_t s = streams.size(); s-- > 0;) {
    const RansStream& st = streams[s];
    std::vector<uint32_t> start(st.freqs.size() + 1, 0);
    for (size_t i = 0; i < st.freqs.size(); ++i) start[i + 1] = start[i] + st.freqs[i];
    for (size_t i = st.symbols.size(); i-- > 0;) {
      const uint32_t sym = st.symbols[i];
      const uint64_t f = st.freqs.at(sym);
      if (f == 0) throw std::logic_error("symbol without frequency");
      uint64_t x = state[i % 8];
      // Moving out low bytes until x is below this bound keeps the new state under 2^31. For f = 1
      // and a 12-bit table the bound is 2^19, which two bytes are enough to reach.
      const uint64_t x_max = f << (31 - st.table_bits);
      for (int k = 0; k < 2 && x >= x_max; ++k) {
        emitted.push_back(static_cast<uint8_t>(x));
        x >>= 8;
      }
      const uint64_t q = x / f;
      // From x = 8388608 with f = 768, start 256 and 10 bits, q is 10922 and the remainder 512,
      // giving 11184896. Its low ten bits, 768, fall in the symbol's slots 256 to 1023, which
      // identifies the symbol.
      state[i % 8] = static_cast<uint32_t>((q << st.table_bits) + (x - q * f) + start[sym]);
    }
  }
  // Written backwards, lane 7 first and low byte first, so that the reversal puts lane 0 in front.
  for (int k = 7; k >= 0; --k) {
    for (int b = 0; b < 4; ++b) emitted.push_back(static_cast<uint8_t>(state[k] >> (8 * b)));
  }
  std::reverse(emitted.begin(), emitted.end());
  return emitted;
}

namespace {

// Zigzag values below 16 have their own bucket; larger ones share one per bit length. 100 becomes
// 200, of 8 bits, and lands in bucket 24. Buckets 16 to 20 do not occur, and the highest is 80.
uint32_t BucketOf(int64_t v) {
  const uint64_t z = Zigzag(v);
  return z < 16 ? static_cast<uint32_t>(z) : 16 + BitLength(z);
}

}  // namespace

// The newest plan sits at index 0, which is how Reuse counts, and the oldest drops out beyond 16.
void StreamSetWriter::AddPlan(Plan plan) {
  plans_.insert(plans_.begin(), std::move(plan));
  if (plans_.size() > 16) plans_.pop_back();
}

void StreamSetWriter::empty() { bits_.Put(0, 3); }

void StreamSetWriter::Constant(uint64_t n, int64_t value) {
  bits_.Put(1, 3);
  bits_.PutLen6(n);
  bits_.PutLen6(Zigzag(value));
  Plan plan;
  plan.mode = 1;
  plan.value = value;
  plan.length = n;
  AddPlan(std::move(plan));
}

void StreamSetWriter::CodeSymbols(const Plan& plan, const Values& values) {
  RansStream st;
  st.freqs = plan.freqs;
  st.table_bits = plan.table_bits;
  for (int64_t v : values) {
    const auto it = std::lower_bound(plan.symbol_table.begin(), plan.symbol_table.end(), v);
    // Reached when a reused plan is given a value its table lacks.
    if (it == plan.symbol_table.end() || *it != v) throw std::logic_error("value outside the symbol table");
    st.symbols.push_back(static_cast<uint32_t>(it - plan.symbol_table.begin()));
  }
  rans_.push_back(std::move(st));
}

void StreamSetWriter::CodeBuckets(const Plan& plan, const Values& values) {
  RansStream st;
  st.freqs = plan.freqs;
  st.table_bits = 12;
  for (int64_t v : values) {
    const uint64_t z = Zigzag(v);
    const uint32_t bucket = BucketOf(v);
    // A bucket outside a reused plan's range is not caught here; its index fails the bounds check
    // in RansEncode.
    st.symbols.push_back(bucket - static_cast<uint32_t>(plan.lo));
    if (z >= 16) {
      const unsigned b = BitLength(z);
      // The bucket gives the bit length, so only the bits below the leading one are stored: z = 19
      // writes 3 in four bits.
      extra_.Put(z - (uint64_t{1} << (b - 1)), b - 1);
    }
  }
  rans_.push_back(std::move(st));
}

void StreamSetWriter::Symbols(const Values& values, int table_bits) {
  // The map's ascending order gives the positive gaps written below and the sorted table that
  // CodeSymbols searches.
  std::map<int64_t, uint64_t> histogram;
  for (int64_t v : values) ++histogram[v];
  Plan plan;
  plan.mode = 2;
  plan.length = values.size();
  std::vector<uint64_t> counts;
  for (const auto& [v, c] : histogram) {
    plan.symbol_table.push_back(v);
    counts.push_back(c);
  }
  if (counts.size() < 2) throw std::logic_error("a symbol table needs two symbols");
  int bits = table_bits;
  if (bits == 0) {
    bits = 10;
    while ((uint64_t{1} << bits) < counts.size()) ++bits;
  }
  plan.table_bits = bits;
  plan.freqs = NormalizeCounts(counts, bits);
  bits_.Put(2, 3);
  bits_.PutLen6(values.size());
  // Three bits hold bits - 10, so table_bits must lie between 10 and 17.
  bits_.Put(static_cast<uint64_t>(bits - 10), 3);
  bits_.PutLen6(counts.size());
  bits_.PutLen6(Zigzag(plan.symbol_table[0]));
  bool unit_gaps = true;
  for (size_t i = 1; i < plan.symbol_table.size(); ++i) unit_gaps &= plan.symbol_table[i] - plan.symbol_table[i - 1] == 1;
  // Order 15 marks a table of consecutive values, whose gaps are not written. Otherwise the
  // cheapest order up to 12 is used: values 3, 4, 9 store gaps 0 and 4, costing 6 bits at order 0.
  unsigned order = 15;
  if (!unit_gaps) {
    uint64_t best = UINT64_MAX;
    for (unsigned z = 0; z <= 12; ++z) {
      uint64_t cost = 0;
      for (size_t i = 1; i < plan.symbol_table.size(); ++i) {
        const uint64_t gap = static_cast<uint64_t>(plan.symbol_table[i] - plan.symbol_table[i - 1]) - 1;
        cost += 2 * BitLength(gap + (uint64_t{1} << z)) - 1 - z;
      }
      if (cost < best) {
        best = cost;
        order = z;
      }
    }
  }
  bits_.Put(order, 4);
  if (order != 15) {
    for (size_t i = 1; i < plan.symbol_table.size(); ++i) {
      bits_.PutExpGolomb(static_cast<uint64_t>(plan.symbol_table[i] - plan.symbol_table[i - 1]) - 1, order);
    }
  }
  WriteFreqTable(bits_, plan.freqs, 1);
  CodeSymbols(plan, values);
  AddPlan(std::move(plan));
}

void StreamSetWriter::Buckets(const Values& values) {
  uint32_t lo = 80, hi = 0;
  for (int64_t v : values) {
    lo = std::min(lo, BucketOf(v));
    hi = std::max(hi, BucketOf(v));
  }
  // Without this, lo = 80 and hi = 0 would wrap the table size. An empty stream gets one bucket
  // that owns all 4096 slots.
  if (values.empty()) lo = hi = 0;
  std::vector<uint64_t> counts(hi - lo + 1, 0);
  for (int64_t v : values) ++counts[BucketOf(v) - lo];
  if (values.empty()) counts[0] = 1;
  Plan plan;
  plan.mode = 3;
  plan.length = values.size();
  plan.lo = static_cast<int>(lo);
  plan.table_bits = 12;
  plan.freqs = NormalizeCounts(counts, 12);
  bits_.Put(3, 3);
  bits_.PutLen6(values.size());
  bits_.Put(lo, 7);
  bits_.Put(hi, 7);
  WriteFreqTable(bits_, plan.freqs, 0);
  CodeBuckets(plan, values);
  AddPlan(std::move(plan));
}

void StreamSetWriter::Packed(const Values& values) {
  int64_t base = values.empty() ? 0 : *std::min_element(values.begin(), values.end());
  uint64_t span = 0;
  // Unsigned subtraction keeps the span correct even when it exceeds the int64_t range. Values
  // 100, 103, 101 are stored as 0, 3, 1 in two bits; equal values take no extra bits.
  for (int64_t v : values) span = std::max(span, static_cast<uint64_t>(v) - static_cast<uint64_t>(base));
  const unsigned width = BitLength(span);
  bits_.Put(4, 3);
  bits_.PutLen6(values.size());
  bits_.PutLen6(Zigzag(base));
  bits_.Put(width, 6);
  for (int64_t v : values) extra_.Put(static_cast<uint64_t>(v) - static_cast<uint64_t>(base), width);
}

// Moves the plan to the front, so later indexes shift. With same_count the header carries no
// count, so values must be as many as in the plan's last use. A constant plan codes nothing, and
// its values are not compared.
void StreamSetWriter::Reuse(size_t index, const Values& values, bool same_count) {
  Plan plan = plans_.at(index);
  bits_.Put(5, 3);
  bits_.Put(same_count ? 1 : 0, 1);
  if (!same_count) bits_.PutLen6(values.size());
  bits_.PutExpGolomb(index, 0);
  plans_.erase(plans_.begin() + static_cast<ptrdiff_t>(index));
  plan.length = values.size();
  if (plan.mode == 2) CodeSymbols(plan, values);
  if (plan.mode == 3) CodeBuckets(plan, values);
  plans_.insert(plans_.begin(), std::move(plan));
}

void StreamSetWriter::External(int slot, int layout, int width, const Values& values) {
  bits_.Put(6, 3);
  bits_.Put(static_cast<uint64_t>(slot), 1);
  bits_.Put(static_cast<uint64_t>(layout), 3);
  if (layout >= 2) bits_.Put(static_cast<uint64_t>(width - 1), 3);
  bits_.PutLen6(values.size());
  Bytes& out = external_[slot];
  const size_t n = values.size();
  // The block may already hold an earlier stream, so the byte planes of layout 3 start after it.
  // Three values of width 2 put their low bytes at base to base + 2 and their high bytes at base +
  // 3 to base + 5.
  const size_t base = out.size();
  if (layout == 3) out.resize(base + n * static_cast<size_t>(width));
  for (size_t i = 0; i < n; ++i) {
    const int64_t v = values[i];
    const uint64_t z = Zigzag(v);
    switch (layout) {
      case 0: out.push_back(static_cast<uint8_t>(v)); break;
      case 1: {
        // Seven bits at a time, low group first, with the top bit set while more follow: 150 has
        // zigzag 300 and becomes AC 02.
        uint64_t u = z;
        while (u >= 0x80) {
          out.push_back(static_cast<uint8_t>(u | 0x80));
          u >>= 7;
        }
        out.push_back(static_cast<uint8_t>(u));
        break;
      }
      case 2:
        for (int b = 0; b < width; ++b) out.push_back(static_cast<uint8_t>(z >> (8 * b)));
        break;
      case 3:
        for (int b = 0; b < width; ++b) out[base + static_cast<size_t>(b) * n + i] = static_cast<uint8_t>(z >> (8 * b));
        break;
      default:
        for (int b = width; b-- > 0;) out.push_back(static_cast<uint8_t>(z >> (8 * b)));
        break;
    }
  }
}

void StreamSetWriter::Stream(const Values& values) {
  if (values.empty()) return empty();
  // Constant streams must be taken out first, because Symbols throws on a single distinct value.
  if (std::all_of(values.begin(), values.end(), [&](int64_t v) { return v == values[0]; })) {
    return Constant(values.size(), values[0]);
  }
  // Few distinct values in a long stream: a symbol table; else buckets.
  std::vector<int64_t> distinct(values.begin(), values.end());
  std::sort(distinct.begin(), distinct.end());
  distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
  // Two distinct values need at least 128 entries to qualify.
  if (distinct.size() <= 1024 && values.size() >= 64 * distinct.size()) return Symbols(values);
  Buckets(values);
}

StreamSections StreamSetWriter::Finish() const {
  StreamSections s;
  s.bits = bits_.Finish();
  // Coding waits until here because the encoder starts from the last stream.
  s.rans = RansEncode(rans_);
  s.extra = extra_.Finish();
  s.external[0] = external_[0];
  s.external[1] = external_[1];
  return s;
}

}  // namespace mc2test
