// \file
// \brief The key-split search: after a column's stages are chosen, one more
// stage may split its residual by the values of another column.
#include <algorithm>
#include <bit>
#include <map>

#include "mc2/mc2_costs.hpp"
#include "mc2/mc2_int_math.hpp"
#include "mc2/mc2_keys.hpp"
#include "mc2/mc2_softfloat.hpp"
#include "mc2/encoder/mc2_encoder_context.hpp"
#include "mc2/planning/mc2_plan_keys.hpp"

namespace mc2 {

namespace {

// SearchKeySplit is the cheap front: it replays the chosen stages to get the residual, ranks the
// keys by an entropy estimate and passes the best two to TryKeySplit, which prices real split
// stages. With one or two keys the ranking is skipped. Both return the search's stages, unchanged
// unless a split pays. The counting helpers work in scratch tables owned by the encoder, and key
// groups are cached there between calls.
constexpr size_t kMaxSplitValues = 32;
constexpr size_t kMaxDistinctKeys = 4000;
// Must exceed the largest result of ZigzagClass, 80, because classes index arrays of this size.
constexpr size_t kClasses = 96;
constexpr uint64_t kDenseSpan = 65536;

// The encoder's 65536 counters, which stay zero between uses.
CheckedVector<uint32_t>& DenseCounts(EncoderContext& encoder) {
  CheckedVector<uint32_t>& counts = encoder.key_counts;
  if (counts.size() < kDenseSpan) counts.assign(kDenseSpan, 0);
  return counts;
}

// The bit-length class of a value's zigzag form: 0..15, or 16 + its bit
// length (21..80).
size_t ZigzagClass(int64_t v) {
  // Zigzag maps 0, -1, 1, -2 to 0, 1, 2, 3, so small magnitudes of either sign share low classes.
  // A value of 8 becomes 16, which has 5 bits and falls in class 21.
  const uint64_t z = (uint64_t(v) << 1) ^ uint64_t(v >> 63);
  if (z < 16) return static_cast<size_t>(z);
  return 16 + static_cast<size_t>(64 - std::countl_zero(z));
}

// -sum c log2(c / total) over the non-zero counts in order.
double ClassEntropy(const uint32_t* counts, size_t n, uint64_t total) {
  double h = 0.0;
  for (size_t k = 0; k < n; ++k) {
    // Zero counts are skipped because log2(0) is not finite. The result is a total, not a mean:
    // two classes of 4 among 8 values give 8 bits.
    if (counts[k] == 0) continue;
    const double c = counts[k];
    h -= c * DetLog2(c / static_cast<double>(total));
  }
  return h;
}

// The (value, count) pairs of a key column in ascending value order; false
// when it holds more than 4000 distinct values.
bool CountKeyValues(EncoderContext& encoder, const CheckedVector<long>& key,
                    CheckedVector<std::pair<long, uint64_t>>& pairs) {
  pairs.clear();
  if (key.empty()) return true;
  const auto [lo_it, hi_it] = std::minmax_element(key.begin(), key.end());
  const long lo = *lo_it;
  // Unsigned subtraction gives the right span even where hi - lo would overflow a signed long.
  const uint64_t span = uint64_t(*hi_it) - uint64_t(lo);
  if (span < kDenseSpan) {
    CheckedVector<uint32_t>& counts = DenseCounts(encoder);
    for (long v : key) ++counts[uint64_t(v) - uint64_t(lo)];
    for (uint64_t d = 0; d <= span; ++d) {
      if (counts[d] != 0) pairs.push_back({long(uint64_t(lo) + d), counts[d]});
      // Clearing while reading restores the all-zero state the next user of the counters relies
      // on, so the loop must run to its end; the limit on distinct values is checked only
      // afterwards.
      counts[d] = 0;
    }
    return pairs.size() <= kMaxDistinctKeys;
  }
  CountTable& table = encoder.costs.count_table;
  table.Prepare(key.size());
  for (long v : key) {
    table.insert(v);
    if (table.used.size() > kMaxDistinctKeys) return false;
  }
  for (unsigned long cell : table.used) pairs.push_back({table.keys[cell], table.counts[cell]});
  // The dense path yields ascending values by itself; here the sort provides that order, on which
  // the tie rule of SortByCount depends.
  std::sort(pairs.begin(), pairs.end());
  return true;
}

// Most frequent first; equal counts keep ascending value.
void SortByCount(CheckedVector<std::pair<long, uint64_t>>& pairs) {
  std::stable_sort(pairs.begin(), pairs.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
}

const KeyGroups& CachedKeyGroups(Sand& sand, const Key& key, size_t n) {
  std::map<Key, KeyGroups>& cache = sand.encoder.key_groups;
  KeyGroups& entry = cache[key];
  // A hit is judged by key and length alone, so an entry holds only while the key's column keeps
  // its values. Unusable entries have no groups and are worked out again on the next call.
  if (entry.groups.size() == n) return entry;
  entry = KeyGroups{};
  const CheckedVector<long>& values = ResolveKey(sand.keys, key);
  if (values.size() != n || n == 0) return entry;
  CheckedVector<std::pair<long, uint64_t>> pairs;
  if (!CountKeyValues(sand.encoder, values, pairs)) return entry;
  SortByCount(pairs);
  std::map<long, uint8_t> group_of;
  // The 32 most frequent values get groups 0 to 31 and the rest share group 32. With 40 distinct
  // values, the 8 rarest fall together and group_count is 33.
  for (size_t i = 0; i < pairs.size(); ++i) group_of[pairs[i].first] = static_cast<uint8_t>(std::min(i, kMaxSplitValues));
  entry.group_count = std::min<uint64_t>(pairs.size(), kMaxSplitValues + 1);
  entry.groups.resize(n);
  for (size_t i = 0; i < n; ++i) entry.groups[i] = group_of[values[i]];
  entry.usable = true;
  return entry;
}

// The residual of the search's stages over a copy of the values, and the
// sum of their costs.
CheckedVector<long> ResidualOf(Sand& sand, const SearchResult& search, const CheckedVector<long>& values,
                               double* stage_sum) {
  CheckedVector<long> residual = values;
  double total = 0.0;
  // StageCost rewrites the residual in place, so each stage is priced on what the earlier ones
  // left and the order of stages matters.
  for (const TStage& stage : search.stages) total += sand.StageCost(stage, residual);
  if (stage_sum != nullptr) *stage_sum = total;
  return residual;
}

}  // namespace

CheckedVector<TStage> TryKeySplit(Sand& sand, const SearchResult& search, const CheckedVector<long>& values,
                                  const CheckedVector<Key>& keys) {
  double v_cost = 0.0;
  const CheckedVector<long> residual = ResidualOf(sand, search, values, &v_cost);
  const double base = StreamCost(sand.encoder.costs, residual.data(), residual.size()) + v_cost;
  double best = base;
  CheckedVector<TStage> out = search.stages;
  TStage choice;
  bool chosen = false;
  for (const Key& key : keys) {
    const CheckedVector<long>& key_values = ResolveKey(sand.keys, key);
    if (key_values.size() != values.size()) continue;
    CheckedVector<std::pair<long, uint64_t>> pairs;
    if (!CountKeyValues(sand.encoder, key_values, pairs)) continue;
    SortByCount(pairs);
    CheckedVector<long> split_values;
    for (size_t i = 0; i < pairs.size() && i < kMaxSplitValues; ++i) split_values.push_back(pairs[i].first);
    // Frequency decides which values are split out; the stage then receives them in ascending
    // order.
    std::sort(split_values.begin(), split_values.end());
    TStage candidate;
    candidate.type = static_cast<uint32_t>(StageType::split);
    candidate.keys = {key};
    candidate.values = std::move(split_values);
    // Each key is priced on a fresh copy, since StageCost alters its input.
    CheckedVector<long> copy = residual;
    const double c = sand.StageCost(candidate, copy);
    const double cost = StreamCost(sand.encoder.costs, copy.data(), copy.size()) + (c + v_cost);
    // A key must beat the best so far by 1 % of the base, not merely by any amount. With a base of
    // 1000, a first key at 985 is taken, and a later one at 980 is refused because it is not below
    // 975.
    if (cost < best - 0.01 * base) {
      best = cost;
      choice = std::move(candidate);
      chosen = true;
    }
  }
  // The split goes last because it was priced on the residual that the other stages leave.
  if (chosen) out.push_back(std::move(choice));
  return out;
}

CheckedVector<TStage> SearchKeySplit(Sand& sand, const SearchResult& search, const CheckedVector<long>& values,
                                     const CheckedVector<Key>& keys) {
  const CheckedVector<long> residual = ResidualOf(sand, search, values, nullptr);
  const size_t n = residual.size();
  if (n <= 15 || n != values.size()) return search.stages;
  if (keys.size() <= 2) return TryKeySplit(sand, search, values, keys);
  // Rank the keys by how much knowing their group lowers the entropy of the
  // residual's size classes, without running any stage.
  uint32_t classes[kClasses] = {};
  CheckedVector<uint8_t> row_class(n);
  for (size_t i = 0; i < n; ++i) {
    row_class[i] = static_cast<uint8_t>(ZigzagClass(residual[i]));
    ++classes[row_class[i]];
  }
  const double h0 = ClassEntropy(classes, kClasses, n);
  CheckedVector<std::pair<double, size_t>> ranked;
  for (size_t k = 0; k < keys.size(); ++k) {
    const KeyGroups& groups = CachedKeyGroups(sand, keys[k], n);
    if (!groups.usable) continue;
    CheckedVector<uint32_t> table((kMaxSplitValues + 2) * kClasses, 0);
    // One row of 96 counters per group, so group 2 and class 5 meet at index 197.
    for (size_t i = 0; i < n; ++i) ++table[groups.groups[i] * kClasses + row_class[i]];
    double gain = h0;
    for (uint64_t g = 0; g < groups.group_count; ++g) {
      const uint32_t* row = &table[g * kClasses];
      uint64_t total = 0, used = 0;
      for (size_t c = 0; c < kClasses; ++c) {
        total += row[c];
        used += row[c] != 0;
      }
      if (total == 0) continue;
      // Each occupied group pays its own entropy plus 6 for each class it uses and 32 flat, which
      // holds back keys with many thin groups. With h0 at 1000 and two groups of entropy 300 and 5
      // classes, each takes off 362 and the gain is 276.
      gain = gain - ((6.0 * static_cast<double>(used) + ClassEntropy(row, kClasses, total)) + 32);
    }
    if (gain > 0) ranked.push_back({gain, k});
  }
  std::stable_sort(ranked.begin(), ranked.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  // No key with a positive estimate means no split stage is priced at all.
  if (ranked.empty()) return search.stages;
  CheckedVector<Key> best_keys{keys[ranked[0].second]};
  if (ranked.size() >= 2) best_keys.push_back(keys[ranked[1].second]);
  return TryKeySplit(sand, search, values, best_keys);
}

}  // namespace mc2
