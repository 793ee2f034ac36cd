// \file
// \brief Cost estimators: fixed-point and deterministic logarithms, the
// frequency-table cost, and the bit-length and order-0 estimates of a value
// column.
//
// These run in the inner loops of discovery and planning, hence the
// caller's memo tables and buffers (CostScratch), the epoch stamps that empty the count table in constant time, the
// dense counting for value ranges up to 65535, and the per-call cache for
// counts up to 8.  None of them changes a result.
#include "mc2/mc2_costs.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>

#include "base/varint.hpp"
#include "mc2/mc2_softfloat.hpp"

namespace mc2 {

namespace {

using U128 = unsigned __int128;

// Estimates in bits what coding a column would cost, without coding it. StreamCostEx takes the
// cheaper of two views, BitlenCost over magnitude classes and EntropyCost over exact values, and
// both turn their counts into bits through FreqTableCost. The caller's CostScratch carries memos
// and counters from call to call, so two threads must not share one. The size here makes every
// count from 0 to 65536 a valid index.
constexpr size_t kMemoEntries = 65537;

// DetLog2 of 0..4096 (entry 0 is 0), built once per process.
const std::array<double, 4097>& SmallLog2() {
  static const std::array<double, 4097> table = [] {
    std::array<double, 4097> t{};
    for (int i = 1; i <= 4096; ++i) t[i] = DetLog2(static_cast<double>(i));
    return t;
  }();
  return table;
}

// The result is the base-2 logarithm times 65536, cut to an integer: 3 gives 103872, for 1.58496.
// Inputs 0 and 1 both give 0.
uint32_t ComputeLog2Q16(uint64_t n) {
  if (n < 2) return 0;
  const int e = 63 - std::countl_zero(n);
  uint64_t m = e <= 62 ? n << (62 - e) : n >> 1;  // m / 2^62 in [1, 2)
  uint32_t r = static_cast<uint32_t>(e) * 65536u;
  for (uint32_t b = 32768; b != 0; b >>= 1) {
    // Squaring m doubles its logarithm, so each round yields one fraction bit; when the square
    // reaches 2, the bit is set and the square halved. For 3, m starts at 1.5, and its square 2.25
    // sets bit 32768 and leaves 1.125.
    const U128 s = static_cast<U128>(m) * m;
    const uint64_t t = static_cast<uint64_t>(s >> 62);
    if (t >= (uint64_t{1} << 63)) {
      r |= b;
      m = static_cast<uint64_t>(s >> 63);
    } else {
      m = t;
    }
  }
  return r;
}

// Log2Q16 of 0..65536, built once per process.
const CheckedVector<uint32_t>& SmallLog2Q16() {
  static const CheckedVector<uint32_t> table = [] {
    CheckedVector<uint32_t> t(kMemoEntries, 0);
    for (uint64_t n = 0; n < kMemoEntries; ++n) t[n] = ComputeLog2Q16(n);
    return t;
  }();
  return table;
}

}  // namespace

// c must be at most 65536; FreqTableCost and CountsCostBits test this before they call.
double Log2Memo::Get(uint64_t c) {
  if (values.empty()) {
    values.assign(kMemoEntries, 0.0);
    done.assign(kMemoEntries, 0);
  }
  if (!done[c]) {
    values[c] = DetLog2(static_cast<double>(c));
    done[c] = 1;
  }
  return values[c];
}

uint32_t Log2Q16(uint64_t n) {
  if (n > 65536) return ComputeLog2Q16(n);
  return SmallLog2Q16()[n];
}

double FreqTableCost(CostScratch& scratch, const CheckedVector<uint32_t>& counts, uint64_t n, uint64_t a, bool wide) {
  double alphabet = static_cast<double>(a) + 1.0;
  if (wide) alphabet = std::max(256.0, alphabet);
  // With at most one symbol there are no frequencies to price, and an empty column never reaches
  // the divisions by total.
  if (counts.size() <= 1) return std::ceil(DetLog2(alphabet + 1)) + 8;
  const std::array<double, 4097>& table = SmallLog2();
  Log2Memo& memo = scratch.freq_log2;
  const double total = static_cast<double>(n);
  const double log_total = DetLog2(total);
  double small_cache[9];
  bool small_done[9] = {};
  double data_bits = 0.0;
  double freq_bits = 0.0;
  for (uint32_t count : counts) {
    const double c = static_cast<double>(count);
    if (count <= 8) {
      if (!small_done[count]) {
        small_cache[count] = DetLog2(c / total);
        small_done[count] = true;
      }
      data_bits = data_bits - c * small_cache[count];
    } else if (count <= 65536) {
      // The memo holds the logarithm of the count alone, so its entries serve any total.
      // small_cache holds that of the share c / total and is good for this call only.
      data_bits = data_bits - (memo.Get(count) - log_total) * c;
    } else {
      data_bits = data_bits - c * DetLog2(c / total);
    }
    const double scaled = std::round(c * 4096 / total);
    const size_t q = scaled > 1 ? static_cast<size_t>(scaled) : 1;
    if (q >= table.size()) RaiseIndexOutOfRange();
    freq_bits = freq_bits + 1 + table[q];
  }
  const double k = static_cast<double>(counts.size());
  const double b = std::ceil(DetLog2(alphabet + 1));
  const double listing = b > 1 ? k * b : k;
  // The symbol set costs the cheaper of k entries of b bits and one bit per alphabet symbol.
  // Counts 2 and 2 with n 4 and a 1 give data 4, fixed 16, symbols min(4, 2) and frequencies 2 x
  // 12, about 46 in all.
  return data_bits + 16 + std::min(listing, alphabet) + freq_bits;
}

// An occurrence costs precision minus log2 of its frequency: precision 12, frequency 1024 and
// three occurrences give 6 bits. A frequency of 0 is charged the full precision.
double CountsCostBits(CostScratch& scratch, const uint64_t* counts, const CheckedVector<uint32_t>& freqs,
                      int precision) {
  Log2Memo& memo = scratch.counts_log2;
  double sum = 0.0;
  for (size_t i = 0; i < freqs.size(); ++i) {
    if (counts[i] == 0) continue;
    const uint32_t f = freqs[i];
    if (f >= kMemoEntries) RaiseIndexOutOfRange();
    const double lg = f == 0 ? 0.0 : memo.Get(f);
    sum = sum + (static_cast<double>(precision) - lg) * static_cast<double>(counts[i]);
  }
  return sum;
}

void CountTable::Prepare(uint64_t n) {
  // The size is a power of two so that mask works, and at least 2n so that probing in insert
  // always meets an empty cell: n 100 gives 256.
  uint64_t b = 16;
  while (b < 2 * n) b *= 2;
  if (size < b) {
    size = b;
    mask = b - 1;
    keys.assign(b, 0);
    counts.assign(b, 0);
    stamps.assign(b, 0);
    epoch = 1;
  } else {
    const int32_t old = epoch;
    epoch = static_cast<int32_t>(static_cast<uint32_t>(epoch) + 1);
    // The next epoch would be 0, the stamp of cells never used, which would make them look
    // occupied. The stamps are cleared and the epoch restarts at 1.
    if (old == -1) {
      std::fill(stamps.begin(), stamps.end(), 0);
      epoch = 1;
    }
  }
  used.clear();
}

void CountTable::insert(long value) {
  uint64_t cell = ((static_cast<uint64_t>(value) * 0x9e3779b97f4a7c15ull) >> 20) & mask;
  while (true) {
    if (stamps[cell] != epoch) {
      stamps[cell] = epoch;
      keys[cell] = value;
      counts[cell] = 1;
      used.push_back(cell);
      return;
    }
    if (keys[cell] == value) {
      ++counts[cell];
      return;
    }
    cell = (cell + 1) & mask;
  }
}

uint64_t CountDistinct(CostScratch& scratch, const CheckedVector<long>& values) {
  CountTable& table = scratch.count_table;
  table.Prepare(values.size());
  for (long v : values) table.insert(v);
  return table.used.size();
}

double BitlenCost(CostScratch& scratch, const int64_t* values, size_t n) {
  if (n == 0) return 0.0;
  constexpr int kClasses = 81;
  uint32_t class_count[kClasses] = {};
  uint8_t class_order[kClasses];
  int classes_seen = 0;
  double extra_bits = 0.0;
  for (size_t i = 0; i < n; ++i) {
    const uint64_t z = kzel::ZigZag(values[i]);
    int cls;
    if (z < 16) {
      cls = static_cast<int>(z);
    } else {
      const int bits = 64 - std::countl_zero(z);
      // From 16 up, the class is 16 plus the bit length, and the bits below the leading one are
      // charged raw: 50 becomes zigzag 100, 7 bits, class 23, 6 extra bits. 64 bits give class 80,
      // hence 81 classes.
      cls = 16 + bits;
      extra_bits = extra_bits + (bits - 1);
    }
    if (class_count[cls]++ == 0) class_order[classes_seen++] = static_cast<uint8_t>(cls);
  }
  CheckedVector<uint32_t>& counts = scratch.bitlen_counts;
  counts.clear();
  int lo = kClasses, hi = -1;
  for (int k = 0; k < classes_seen; ++k) {
    const int cls = class_order[k];
    counts.push_back(class_count[cls]);
    lo = std::min(lo, cls);
    hi = std::max(hi, cls);
  }
  return FreqTableCost(scratch, counts, n, static_cast<uint64_t>(hi - lo), false) + extra_bits;
}

double EntropyCost(CostScratch& scratch, const int64_t* values, size_t n, bool wide) {
  if (n == 0) return 0.0;
  int64_t lo = values[0], hi = values[0];
  for (size_t i = 1; i < n; ++i) {
    lo = std::min(lo, values[i]);
    hi = std::max(hi, values[i]);
  }
  // Subtracting as unsigned gives the true range even where hi - lo would overflow a signed value.
  const uint64_t range = static_cast<uint64_t>(hi) - static_cast<uint64_t>(lo);
  CheckedVector<uint32_t>& counts = scratch.entropy_counts;
  counts.clear();
  if (range > 65535) {
    CountTable& table = scratch.count_table;
    table.Prepare(n);
    for (size_t i = 0; i < n; ++i) table.insert(values[i]);
    for (unsigned long cell : table.used) counts.push_back(table.counts[cell]);
  } else {
    CheckedVector<int32_t>& dense = scratch.dense_counts;
    CheckedVector<uint32_t>& order = scratch.dense_order;
    if (dense.size() < 65536) dense.assign(65536, 0);
    order.clear();
    const uint32_t base = static_cast<uint32_t>(lo);
    for (size_t i = 0; i < n; ++i) {
      // The low 32 bits are enough, since the true difference is at most 65535 and any wrap
      // cancels out.
      const uint32_t d = static_cast<uint32_t>(values[i]) - base;
      if (dense[d]++ == 0) order.push_back(d);
    }
    for (uint32_t d : order) {
      counts.push_back(static_cast<uint32_t>(dense[d]));
      // Only touched entries are zeroed, and this must happen on each call, because the next one
      // expects dense_counts to be all zero.
      dense[d] = 0;
    }
  }
  return FreqTableCost(scratch, counts, n, range, wide);
}

double StreamCostEx(CostScratch& scratch, const int64_t* values, size_t n, bool wide) {
  if (n == 0) return 1.0;
  return std::min(BitlenCost(scratch, values, n), EntropyCost(scratch, values, n, wide)) + 1;
}

double StreamCost(CostScratch& scratch, const int64_t* values, size_t n) {
  return StreamCostEx(scratch, values, n, false);
}

}  // namespace mc2
