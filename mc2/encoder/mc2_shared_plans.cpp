// \file
// \brief Shared plan choice (see mc2_shared_plans.hpp).
//
// Costs are Q16 bits (1/65536 bit).  A plan costs its index (an order-0
// Exp-Golomb code) and the stream's count (4 bits when the plan's count
// is the stream's, else the count written out) on top of coding the values
// with the plan's tables; a plan that cannot code a value of the stream is
// never taken.
#include "mc2/encoder/mc2_encoder_context.hpp"
#include "mc2/encoder/mc2_shared_plans.hpp"

#include <algorithm>

#include "base/varint.hpp"
#include "mc2/encoder/mc2_stream_choice.hpp"
#include "mc2/mc2_costs.hpp"

namespace mc2 {

namespace {

constexpr int64_t kQ16 = 65536;

// In whole bits, unlike the Q16 costs. A count of 300 that differs from the plan's costs 9 + 9 =
// 18 bits.
int64_t CountBits(uint64_t n, const EncRec& plan) { return plan.count == n ? 4 : 9 + BitLength(n); }
// Index 0 costs 1 bit, indices 1 and 2 cost 3, and index 15 costs 9, so recently used plans are
// the cheapest to name.
int64_t IndexBits(size_t i) { return 2 * static_cast<int64_t>(BitLength(i + 1)) - 1; }

// Q16 bits of one value of each symbol: table bits minus log2 of its
// frequency.
CheckedVector<int64_t> SymbolCosts(const CheckedVector<uint32_t>& freqs, int table_bits) {
  CheckedVector<int64_t> costs(freqs.size(), 0);
  for (size_t s = 0; s < freqs.size(); ++s) {
    // With 12 table bits, a frequency of 1024 costs 12 - 10 = 2 bits, or 131072. A frequency of 0
    // keeps cost 0 and looks free, so BucketPlanCost has to test the frequency itself.
    if (freqs[s] != 0) costs[s] = table_bits * kQ16 - static_cast<int64_t>(Log2Q16(freqs[s]));
  }
  return costs;
}

// What a bucket plan costs the stream, or -1 when a bucket the stream uses
// has no frequency in it.
int64_t BucketPlanCost(const EncRec& plan, const BucketHistogram& hist) {
  int64_t cost = 0;
  for (size_t b = 0; b < kBuckets; ++b) {
    if (hist.h[b] == 0) continue;
    const int64_t i = static_cast<int64_t>(b) - plan.lo;
    // The tables start at bucket `lo`, and the range tests must come first to keep `i` within
    // them. The raw extra bits are not part of the result; callers add `hist.extra`.
    if (b < static_cast<size_t>(plan.lo) || b > static_cast<size_t>(plan.hi) || (*plan.freqs)[i] == 0) return -1;
    cost += static_cast<int64_t>(hist.h[b]) * plan.costs[i];
  }
  return cost;
}

void HistogramOf(const int64_t* v, size_t n, BucketHistogram& hist) {
  hist = BucketHistogram{};
  for (size_t i = 0; i < n; ++i) hist.Add(kzel::ZigZag(v[i]), 1);
}

// The stream's bucket histogram for the choice after its own coding: the
// encoder's copy for a bucket-coded stream, its symbols for a symbol table,
// else its values.  All three count the same.
void OwnHistogram(EncoderContext& encoder, const int64_t* v, size_t n, const StreamCoding& own, BucketHistogram& hist) {
  const BucketHistogram& cache = encoder.bucket_histogram;
  if (own.mode == 3 && cache.valid) {
    hist = cache;
    return;
  }
  if (own.mode == 2) {
    hist = BucketHistogram{};
    // Adds each distinct symbol once with its count instead of walking all the values.
    for (size_t j = 0; j < own.symbols.size(); ++j) hist.Add(kzel::ZigZag(own.symbols[j]), own.counts[j]);
    return;
  }
  HistogramOf(v, n, hist);
}

// Index of `value` in the plan's symbols, or -1.
int64_t PlanSymbol(const EncRec& plan, int64_t value) {
  // The binary search relies on the plan's symbols being in increasing order.
  const auto at = std::lower_bound(plan.symbols.begin(), plan.symbols.end(), value);
  return at != plan.symbols.end() && *at == value ? at - plan.symbols.begin() : -1;
}

// The plan index of each own symbol (both lists increasing), or false when
// one is missing.
bool MapSymbols(const EncRec& plan, const CheckedVector<int64_t>& own, CheckedVector<uint32_t>& map) {
  // `k` never moves back, so one pass over both lists is enough. Plan symbols {1, 4, 9} and own
  // symbols {4, 9} give {1, 2}; own symbols {4, 7} fail at 7 and leave a partial map.
  map.clear();
  size_t k = 0;
  for (int64_t s : own) {
    while (k < plan.symbols.size() && plan.symbols[k] < s) ++k;
    if (k == plan.symbols.size() || plan.symbols[k] != s) return false;
    map.push_back(static_cast<uint32_t>(k));
  }
  return true;
}

std::shared_ptr<EncRec> PlanOf(const StreamCoding& own) {
  auto plan = std::make_shared<EncRec>();
  plan->mode = own.mode;
  plan->count = own.n;
  plan->constant = own.constant;
  plan->table_bits = own.table_bits;
  // A constant plan has no tables, so it returns before `own.freqs` is dereferenced below.
  if (own.mode == 1) return plan;
  plan->lo = own.lo;
  plan->hi = own.hi;
  plan->freqs = own.freqs;
  plan->starts = own.starts;
  if (own.mode == 2) plan->symbols = own.symbols;
  plan->costs = SymbolCosts(*own.freqs, own.table_bits);
  return plan;
}

}  // namespace

void PlanList::insert(std::shared_ptr<EncRec> plan) {
  plans_.insert(plans_.begin(), std::move(plan));
  // Plans move to the front on use, so the one dropped here has gone unused the longest.
  if (plans_.size() > kMaxPlans) plans_.pop_back();
}

void PlanList::Use(size_t i, uint64_t n, StreamCoding& coding, unsigned& width) {
  // This copy of the pointer keeps the plan alive while its list entry is erased and put back at
  // the front.
  std::shared_ptr<EncRec> plan = plans_[i];
  // Saved before `mode` is overwritten, because the symbol mapping below depends on how the stream
  // was coded itself.
  coding.own_mode = coding.mode;
  coding.mode = 5;
  coding.n = n;
  coding.plan = static_cast<int32_t>(i);
  coding.plan_mode = plan->mode;
  // Has to be compared before the plan's count is replaced by `n` below, or it would always be
  // true.
  coding.same_count = plan->count == n;
  coding.table_bits = plan->table_bits;
  coding.lo = plan->lo;
  coding.hi = plan->hi;
  coding.freqs = plan->freqs;
  coding.starts = plan->starts;
  if (plan->mode == 2) {
    if (coding.own_mode == 1) {
      coding.plan_symbols.assign(1, static_cast<uint32_t>(PlanSymbol(*plan, coding.constant)));
    } else {
      // The result needs no check: ReuseAfter picks a mode 2 plan only after the same mapping
      // succeeded, and ReuseBefore picks only modes 1 and 3.
      MapSymbols(*plan, coding.symbols, coding.plan_symbols);
    }
  }
  width = 0;
  plan->count = n;
  plans_.erase(plans_.begin() + static_cast<ptrdiff_t>(i));
  plans_.insert(plans_.begin(), std::move(plan));
}

bool PlanList::ReuseBefore(const int64_t* v, size_t n, StreamCoding& coding) {
  // Empty streams and those above 4096 values are left to the stream's own coding, even when
  // constant.
  if (n < 1 || n > 4096 || plans_.empty()) return false;
  const auto [lo_at, hi_at] = std::minmax_element(v, v + n);
  const int64_t lo = *lo_at, hi = *hi_at;
  coding = StreamCoding{};
  coding.n = n;
  coding.min_value = lo;
  coding.max_value = hi;
  unsigned width = 0;
  if (lo == hi) {
    for (size_t i = 0; i < plans_.size(); ++i) {
      if (plans_[i]->mode == 1 && plans_[i]->constant == lo) {
        Use(i, n, coding, width);
        return true;
      }
    }
    return false;
  }
  if (kzel::ZigZag(lo) >> 63) return false;
  BucketHistogram hist;
  HistogramOf(v, n, hist);
  // The loop turns this into the entropy of the buckets, n log2 n minus the sum of h log2 h. Four
  // values spread evenly over two buckets give 8 - 4 = 4 bits.
  int64_t ideal = static_cast<int64_t>(n) * Log2Q16(n);
  int64_t used = 0;
  for (uint64_t h : hist.h) {
    if (h == 0) continue;
    ideal -= static_cast<int64_t>(h) * Log2Q16(h);
    ++used;
  }
  int64_t best = INT64_MAX;
  size_t chosen = 0;
  for (size_t i = 0; i < plans_.size(); ++i) {
    const EncRec& plan = *plans_[i];
    if (plan.mode != 3) continue;
    const int64_t values = BucketPlanCost(plan, hist);
    if (values < 0) continue;
    const int64_t cost = (IndexBits(i) + CountBits(n, plan) + static_cast<int64_t>(hist.extra)) * kQ16 + values;
    // The strict comparison keeps the plan nearer the front on a tie.
    if (cost < best) {
      best = cost;
      chosen = i;
    }
  }
  // The left side estimates a table of the stream's own: extra bits, one bit per used bucket, 26
  // more bits and the entropy. A plan is taken when it costs no more than that; `best` is still
  // INT64_MAX when no bucket plan covers the stream.
  if (best == INT64_MAX || (static_cast<int64_t>(hist.extra) + used + 26) * kQ16 + ideal < best) return false;
  Use(chosen, n, coding, width);
  return true;
}

void PlanList::ReuseAfter(EncoderContext& encoder, const int64_t* v, size_t n, StreamCoding& own, unsigned& width) {
  // Leaves both the coding and the plan list untouched for an empty stream or another mode.
  if (n < 1 || own.mode < 1 || own.mode > 4) return;
  const double record = StreamRecordBits(own, width, false);
  int64_t own_cost = static_cast<int64_t>(record) * kQ16;
  BucketHistogram hist;
  bool counted = false;
  // Counted on first use and at most once per call, since many streams are settled without a
  // histogram.
  const auto histogram = [&]() -> const BucketHistogram& {
    if (!counted) OwnHistogram(encoder, v, n, own, hist);
    counted = true;
    return hist;
  };
  switch (own.mode) {
    case 4: own_cost += static_cast<int64_t>(width) * static_cast<int64_t>(n) * kQ16; break;
    case 3: {
      const BucketHistogram& h = histogram();
      own_cost += static_cast<int64_t>(h.extra) * kQ16;
      for (int32_t b = own.lo; b <= own.hi; ++b) {
        if (h.h[b] == 0) continue;
        own_cost += static_cast<int64_t>(h.h[b]) * (12 * kQ16 - Log2Q16((*own.freqs)[b - own.lo]));
      }
      break;
    }
    case 2:
      for (size_t j = 0; j < own.symbols.size(); ++j) {
        own_cost += static_cast<int64_t>(own.counts[j]) *
                    (own.table_bits * kQ16 - static_cast<int64_t>(Log2Q16((*own.freqs)[j])));
      }
      break;
    default: break;
  }
  int64_t best = own_cost;
  int64_t chosen = -1;
  // 4194304 is 64 x 65536, so plans are tried only when the record makes up more than 1/64 of the
  // stream's cost. A record of 100 bits is worth replacing only if the whole stream stays below
  // 6400 bits.
  if (record * 4194304.0 > static_cast<double>(own_cost)) {
    CheckedVector<uint32_t> map;
    for (size_t i = 0; i < plans_.size(); ++i) {
      const EncRec& plan = *plans_[i];
      const int64_t c0 = (CountBits(n, plan) + IndexBits(i)) * kQ16;
      // Coding the values can only add to `c0`, so a plan that is no better by now is skipped
      // before any histogram or mapping work.
      if (c0 >= best) continue;
      int64_t cost = -1;
      if (plan.mode == 1) {
        if (own.min_value == own.max_value && own.min_value == plan.constant) cost = c0;
      } else if (plan.mode == 3) {
        const int64_t values = BucketPlanCost(plan, histogram());
        if (values >= 0) cost = c0 + static_cast<int64_t>(histogram().extra) * kQ16 + values;
      } else if (own.mode == 1) {
        const int64_t k = PlanSymbol(plan, own.constant);
        if (k >= 0) cost = c0 + static_cast<int64_t>(n) * plan.costs[k];
      } else if (own.mode == 2 && MapSymbols(plan, own.symbols, map)) {
        cost = c0;
        for (size_t j = 0; j < map.size(); ++j) cost += static_cast<int64_t>(own.counts[j]) * plan.costs[map[j]];
      }
      if (cost >= 0 && cost < best) {
        best = cost;
        chosen = static_cast<int64_t>(i);
      }
    }
  }
  if (chosen >= 0) return Use(static_cast<size_t>(chosen), n, own, width);
  // A mode 4 stream has no table to share, so it leaves the list as it was.
  if (own.mode <= 3) insert(PlanOf(own));
}

}  // namespace mc2
