// \file
// \brief The stages fields discovery derives from a class's numeric
// columns: radix stages for scaled decimals with few last-digit values,
// product-ratio stages (N = Y x K / Z), and the keyed builder's key and
// linear stages (see mc2_fields_discovery.hpp).
#include <algorithm>
#include <cmath>
#include <numeric>

#include "mc2/discovery/mc2_fields_discovery.hpp"
#include "mc2/mc2_column_stages.hpp"
#include "mc2/mc2_keys.hpp"
#include "mc2/planning/mc2_plan_util.hpp"

namespace mc2 {

namespace {

// Proposes candidate stages for numeric columns and leaves the costing to the stage search.
// FindRadixStages has to run before FindRatioStages, which looks up radix_values for each numeric
// column and fits its products on the values left after a radix stage where there is one.
// MeasureKeyStats sums up a key column once; KeyedBuilder combines those sums with the values in
// hand to rank the keys by correlation, and turns the slopes of the best ones into small fractions
// through SlopeFraction.
constexpr size_t kMagnitudeSample = 64;
constexpr size_t kFewestRatioRows = 32;
// Every ordered pair is tried for every target, and a pair that passes the
// sample vote is counted over every row: a class with more numeric columns
// gets no ratio stages, so a record with hundreds of numbers costs no
// cubic search.
constexpr size_t kMostRatioColumns = 16;
constexpr size_t kFewestRatios = 16;
constexpr size_t kKeyedCandidates = 6;
constexpr int kMostFractionTerms = 32;
constexpr int64_t kLargestDenominator = 64;

bool IsNumber(const Slot* slot) { return slot->kind != 2; }

// Halves away from zero, in integers: y x k / z.
int64_t RoundedQuotient(int64_t y, int64_t k, int64_t z) {
  const __int128 num = static_cast<__int128>(y) * k;
  const __int128 den = z;
  // Division truncates and the remainder takes the numerator's sign, so the correction steps away
  // from zero: 7 x 3 / 2 gives 10 remainder 1 and becomes 11, -7 x 3 / 2 gives -10 and becomes
  // -11. The product needs 128 bits because y x k can exceed 64; z must not be 0.
  __int128 q = num / den;
  const __int128 r = num % den;
  const __int128 twice = 2 * (r < 0 ? -r : r);
  if (twice >= (den < 0 ? -den : den)) q += (num < 0) == (den < 0) ? 1 : -1;
  return static_cast<int64_t>(q);
}

// The rows of the 64 values of largest magnitude (lower rows first among
// equals), or every row.
CheckedVector<size_t> MagnitudeSample(const CheckedVector<long>& v) {
  CheckedVector<size_t> rows(v.size());
  std::iota(rows.begin(), rows.end(), size_t{0});
  if (v.size() < kMagnitudeSample) return rows;
  // Negating in unsigned arithmetic keeps the most negative long defined, where -v[i] would
  // overflow.
  auto magnitude = [&](size_t i) { return v[i] < 0 ? 0 - static_cast<uint64_t>(v[i]) : static_cast<uint64_t>(v[i]); };
  std::partial_sort(rows.begin(), rows.begin() + kMagnitudeSample, rows.end(), [&](size_t a, size_t b) {
    const uint64_t ma = magnitude(a), mb = magnitude(b);
    return ma != mb ? ma > mb : a < b;
  });
  rows.resize(kMagnitudeSample);
  return rows;
}

struct RatioFit {
  int64_t k = 0;
  size_t hits = 0;
};

// N = Y x K / Z on the sample rows of Y, then counted over every row.
bool FitRatio(const CheckedVector<long>& n, const CheckedVector<long>& y, const CheckedVector<long>& z,
              const CheckedVector<size_t>& sample, RatioFit& fit) {
  CheckedVector<double> ratios;
  for (size_t i : sample) {
    if (y[i] != 0 && z[i] != 0 && n[i] != 0) {
      // Solves N = Y x K / Z for K. N is a rounded number, so the large Y values the sample
      // prefers tend to blur this estimate less, and the median shrugs off a minority of rows that
      // break the rule.
      ratios.push_back(static_cast<double>(n[i]) * static_cast<double>(z[i]) / static_cast<double>(y[i]));
    }
  }
  if (ratios.size() < kFewestRatios) return false;
  std::sort(ratios.begin(), ratios.end());
  const double median = ratios[ratios.size() / 2];
  if (std::fabs(median) < 0.5 || std::fabs(median) >= 1e12) return false;
  fit.k = static_cast<int64_t>(std::round(median));
  // A row with Z = 0 is predicted as 0 instead of being divided, so it counts as a hit just when N
  // is 0 too.
  auto hit = [&](size_t i) { return (z[i] == 0 ? 0 : RoundedQuotient(y[i], fit.k, z[i])) == n[i]; };
  size_t sample_hits = 0;
  for (size_t i : sample) sample_hits += hit(i) ? 1 : 0;
  if (2 * sample_hits < sample.size()) return false;
  fit.hits = 0;
  for (size_t i = 0; i < n.size(); ++i) fit.hits += hit(i) ? 1 : 0;
  return true;
}

TStage KeyedStage(StageType type, const Key& key) {
  TStage s = StageOf(type);
  s.keys.push_back(key);
  return s;
}

// The slope of a column against a key: the ratio of totals for two
// non-negative columns, else the least-squares slope through the origin.
double KeySlope(const KeyStats& k, double d, double total, bool negative) {
  if (!negative && !k.negative && k.sum > 0) return total / k.sum;
  return k.sum_squares > 0 ? d / k.sum_squares : 0;
}

}  // namespace

void FindRadixStages(Sand& sand, const CheckedVector<CheckedVector<long>>& values,
                     const CheckedVector<const Slot*>& slots, DerivedStages& out) {
  // One entry per column, empty at first: FindRatioStages reads an empty entry as "no radix stage"
  // and falls back to the column's own values.
  out.radix_values.assign(values.size(), {});
  for (size_t j = 0; j < values.size(); ++j) {
    const Slot& slot = *slots[j];
    if (slot.kind != 5 || slot.decimals < 1 || slot.decimals > 4) continue;
    int64_t m = 1;
    for (uint32_t d = 0; d < slot.decimals; ++d) m *= 10;
    const CheckedVector<long>& v = values[j];
    CheckedVector<uint64_t> counts(static_cast<size_t>(m), 0);
    // The second modulo brings negative values into 0..m-1: with m = 100, -7 stays -7 at first and
    // ends as 93.
    for (long x : v) ++counts[static_cast<size_t>(((x % m) + m) % m)];
    const double needed = 0.99 * static_cast<double>(v.size());
    int64_t k = 0;
    uint64_t covered = 0;
    while (k < m && static_cast<double>(covered) < needed) covered += counts[static_cast<size_t>(k++)];
    // k is the smallest bound for which the endings 0..k-1 cover 99 % of the rows. With m = 100
    // and endings spread evenly over 0 to 24, k is 25 and the stage is kept; k = 1 (nearly all
    // endings 0) or k above m / 2 is not. An empty column arrives with k = 0 and is skipped too.
    if (k < 2 || 2 * k > m) continue;
    TStage stage = StageOf(StageType::radix);
    stage.latent = 1;
    stage.a = m;
    stage.b = k;
    CheckedVector<long> after = v;
    CheckedVector<CheckedVector<long>> streams;
    TStage run = stage;
    EncodeColumnStages(sand.keys, run, after, streams);
    out.radix[static_cast<int>(j)] = stage;
    out.radix_values[j] = std::move(after);
  }
}

void FindRatioStages(int cls, const CheckedVector<CheckedVector<long>>& values, const CheckedVector<const Slot*>& slots,
                     DerivedStages& out) {
  const size_t rows = values.empty() ? 0 : values[0].size();
  if (rows < kFewestRatioRows) return;
  CheckedVector<int> candidates;
  CheckedVector<const CheckedVector<long>*> seen(values.size(), nullptr);
  CheckedVector<CheckedVector<size_t>> samples(values.size());
  for (size_t j = 0; j < values.size(); ++j) {
    if (!IsNumber(slots[j])) continue;
    candidates.push_back(static_cast<int>(j));
    seen[j] = out.radix_values[j].empty() ? &values[j] : &out.radix_values[j];
    samples[j] = MagnitudeSample(*seen[j]);
  }
  if (candidates.size() > kMostRatioColumns) return;
  // A source with a radix stage is named by key kind 6 instead of 0, in step with the post-radix
  // values that K was fitted on.
  auto key_of = [&](int j) { return Key{out.radix.count(j) ? 6u : 0u, cls, j, 0, 0}; };
  for (int n : candidates) {
    const CheckedVector<long>& target = values[At(n)];
    const size_t non_zero = static_cast<size_t>(std::count_if(target.begin(), target.end(), [](long x) { return x != 0; }));
    // Zeros are easy hits, from a zero Y or Z or a quotient that rounds to 0, so a mostly zero
    // target would seem to fit unrelated pairs.
    if (non_zero < rows / 4) continue;
    RatioFit best;
    std::pair<int, int> pair{-1, -1};
    for (int y : candidates) {
      for (int z : candidates) {
        if (y == z || y == n || z == n) continue;
        RatioFit fit;
        // Only strictly more hits replace the best fit, so the first pair in column order wins a
        // tie.
        if (!FitRatio(target, *seen[At(y)], *seen[At(z)], samples[At(y)], fit) || fit.hits <= best.hits) continue;
        best = fit;
        pair = {y, z};
      }
    }
    if (pair.first < 0 || static_cast<double>(best.hits) < 0.6 * static_cast<double>(rows)) continue;
    TStage stage = StageOf(StageType::ratio);
    stage.a = best.k;
    stage.keys = {key_of(pair.first), key_of(pair.second)};
    out.ratio[n] = stage;
    out.depends[n] = pair;
  }
}

KeyStats MeasureKeyStats(Sand& sand, const Key& key, size_t n) {
  KeyStats s;
  s.key = key;
  // This points at the table ResolveKey returned and copies nothing, so the statistics must not
  // outlive it. The planner measures afresh for each column and clears the key cache only after
  // its searches.
  s.values = &ResolveKey(sand.keys, key);
  if (s.values->size() != n || n == 0) return s;
  for (long v : *s.values) {
    const double x = static_cast<double>(v);
    s.sum += x;
    s.sum_squares += x * x;
    s.negative |= v < 0;
  }
  const double count = static_cast<double>(n);
  s.mean = s.sum / count;
  // The sum of squared distances from the mean, without a second pass: for 1, 2, 3 it is 14 - 36 /
  // 3 = 2.
  s.centred = s.sum_squares - s.sum * s.sum / count;
  return s;
}

std::pair<int64_t, int64_t> SlopeFraction(double w) {
  int64_t p2 = 0, p1 = 1, q2 = 1, q1 = 0;
  double a = std::floor(w);
  for (int term = 0; term < kMostFractionTerms; ++term) {
    // The first term returns q = 0 here, the "none" result. A slope of 1.5 runs through 1/1 to 3/2
    // and stops as nothing remains; 3.14159 stops at 22/7, since the next denominator, 106, is
    // over 64.
    if (std::fabs(a) > 1e12) return {p1, q1};
    const int64_t ai = static_cast<int64_t>(a);
    const int64_t p = ai * p1 + p2, q = ai * q1 + q2;
    if (q < 1 || q > kLargestDenominator) return {p1, q1};
    if (w - a < 1e-9 || term + 1 == kMostFractionTerms) return {p, q};
    w = 1 / (w - a);
    a = std::floor(w);
    p2 = p1;
    p1 = p;
    q2 = q1;
    q1 = q;
  }
  return {p1, q1};
}

StageBuilder KeyedBuilder(size_t n, const CheckedVector<KeyStats>& keys) {
  // `keys` is captured by reference and must live as long as the builder. Values of another length
  // than n cannot be paired with the keys row by row, so they get no stages.
  return [n, &keys](const CheckedVector<long>& values, CheckedVector<TStage>& stages) {
    if (values.size() != n || n == 0) return;
    stages.push_back(MakeBitlenStage(values, static_cast<int>(n)));
    if (keys.empty()) return;
    double total = 0;
    bool negative = false;
    for (long v : values) {
      total += static_cast<double>(v);
      negative |= v < 0;
    }
    const double mean = total / static_cast<double>(n);
    double spread = 0;
    for (long v : values) spread += (static_cast<double>(v) - mean) * (static_cast<double>(v) - mean);
    if (spread <= 0) return;
    CheckedVector<std::pair<double, size_t>> ranked;
    CheckedVector<double> products(keys.size(), 0);
    for (size_t i = 0; i < keys.size(); ++i) {
      if (!(keys[i].centred > 0)) continue;
      const CheckedVector<long>& key = *keys[i].values;
      double d = 0;
      for (size_t j = 0; j < n; ++j) d += static_cast<double>(key[j]) * static_cast<double>(values[j]);
      products[i] = d;
      // The absolute correlation, negated so that an ascending sort puts the strongest key first.
      // For values 2, 4, 6 and key 1, 2, 3: d = 28, less 12 x 2 leaves 4, over sqrt(8 x 2) is 1.
      // The checks on spread and centred above keep the divisor from being 0.
      ranked.push_back({-std::fabs(d - total * keys[i].mean) / std::sqrt(spread * keys[i].centred), i});
    }
    std::sort(ranked.begin(), ranked.end());
    for (size_t r = 0; r < ranked.size() && r < kKeyedCandidates; ++r) {
      const KeyStats& k = keys[ranked[r].second];
      stages.push_back(KeyedStage(StageType::keysub, k.key));
      const double w = KeySlope(k, products[ranked[r].second], total, negative);
      if (!std::isfinite(w) || std::fabs(w) > 1e9) continue;
      const auto [p, q] = SlopeFraction(w);
      // A slope of 0 ignores the key and a slope of 1 is the plain key, already offered as keysub.
      // Slopes too small for the denominator limit also end here: 0.01 would need 1/100 and comes
      // back as 0/1.
      if (p == 0 || q == 0 || p == q) continue;
      TStage linear = KeyedStage(StageType::linpred, k.key);
      linear.a = p;
      linear.b = q;
      stages.push_back(linear);
    }
  };
}

}  // namespace mc2
