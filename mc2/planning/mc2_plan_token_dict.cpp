// \file
// \brief Token mode 3: a dictionary of the distinct tokens in order of
// first appearance, spelled in literal streams whose bytes are modelled by
// the byte before them (257 contexts, grouped).
//
// PlanTokenDictionary chooses the terminator and the grouping and prices
// the mode; token_statistics is the forward split the estimate was made on,
// shared with the token kinds' forward.
#include <algorithm>
#include <unordered_map>

#include "mc2/mc2_costs.hpp"
#include "mc2/encoder/mc2_encoder_context.hpp"
#include "mc2/planning/mc2_plan_tokens.hpp"

namespace mc2 {

namespace {

constexpr size_t kContexts = 257;
constexpr size_t kStartContext = 256;

struct Dictionary {
  CheckedVector<long> codes;                   ///< 0 new, 1 + id a repeat
  CheckedVector<long> ids;                     ///< per row
  CheckedVector<const std::string*> distinct;  ///< in order of first appearance
};

Dictionary DictionaryOf(const CheckedVector<std::string>& tokens) {
  Dictionary d;
  std::unordered_map<std::string, long> id_of;
  for (const std::string& t : tokens) {
    auto [it, fresh] = id_of.emplace(t, static_cast<long>(d.distinct.size()));
    if (fresh) d.distinct.push_back(&t);
    d.codes.push_back(fresh ? 0 : 1 + it->second);
    d.ids.push_back(it->second);
  }
  return d;
}

// One context group's byte histogram: (byte, count) in ascending byte order.
using Histogram = CheckedVector<std::pair<uint32_t, uint32_t>>;

// The bits of a literal stream under its own frequency table: the table's
// cost plus `overhead`, or 3 for an empty stream.
double TableCost(EncoderContext& encoder, const Histogram& h, double overhead) {
  CheckedVector<uint32_t> counts;
  uint64_t total = 0;
  for (const auto& [b, c] : h) {
    counts.push_back(c);
    total += c;
  }
  if (total == 0) return 3;
  return FreqTableCost(encoder.costs, counts, total, h.back().first - h.front().first, true) + 1 + overhead;
}

// A context group's stream also pays 16 bits of its own.
double GroupCost(EncoderContext& encoder, const Histogram& h) { return TableCost(encoder, h, 16); }

Histogram Merged(const Histogram& a, const Histogram& b) {
  Histogram out;
  size_t i = 0, j = 0;
  while (i < a.size() || j < b.size()) {
    if (j == b.size() || (i < a.size() && a[i].first < b[j].first)) {
      out.push_back(a[i++]);
    } else if (i == a.size() || b[j].first < a[i].first) {
      out.push_back(b[j++]);
    } else {
      out.push_back({a[i].first, a[i].second + b[j].second});
      ++i;
      ++j;
    }
  }
  return out;
}

struct Group {
  Histogram histogram;
  double cost = 0.0;
  CheckedVector<int32_t> members;  ///< contexts
  bool live = true;
};

// Merges context groups greedily, always the pair whose merged frequency
// table saves the most bits, while some merge saves anything.
void Cluster(EncoderContext& encoder, CheckedVector<Group>& groups) {
  const size_t g = groups.size();
  CheckedVector<double> gain(g * g, 0.0);
  auto pair_gain = [&](size_t i, size_t j) {
    return groups[i].cost + groups[j].cost - GroupCost(encoder, Merged(groups[i].histogram, groups[j].histogram));
  };
  for (size_t i = 0; i < g; ++i) {
    for (size_t j = i + 1; j < g; ++j) gain[i * g + j] = pair_gain(i, j);
  }
  while (true) {
    double best = 0.0;
    size_t bi = 0, bj = 0;
    bool found = false;
    for (size_t i = 0; i < g; ++i) {
      if (!groups[i].live) continue;
      for (size_t j = i + 1; j < g; ++j) {
        if (!groups[j].live) continue;
        const double v = gain[i * g + j];
        if (v > 0 && (!found || v > best)) {
          best = v;
          bi = i;
          bj = j;
          found = true;
        }
      }
    }
    if (!found) return;
    groups[bi].histogram = Merged(groups[bi].histogram, groups[bj].histogram);
    groups[bi].cost = GroupCost(encoder, groups[bi].histogram);
    groups[bi].members.insert(groups[bi].members.end(), groups[bj].members.begin(), groups[bj].members.end());
    groups[bj].live = false;
    for (size_t k = 0; k < g; ++k) {
      if (k == bi || !groups[k].live) continue;
      const size_t lo = std::min(k, bi), hi = std::max(k, bi);
      gain[lo * g + hi] = pair_gain(lo, hi);
    }
  }
}

}  // namespace

TokenDictPlan PlanTokenDictionary(EncoderContext& encoder, const CheckedVector<std::string>& tokens,
                                  bool cluster_contexts) {
  TokenDictPlan plan;
  // An empty column has nothing to spell; mode 3 is not offered for it.
  if (tokens.empty()) return plan;
  const Dictionary d = DictionaryOf(tokens);
  bool used[256] = {};
  for (const std::string* t : d.distinct) {
    for (unsigned char b : *t) used[b] = true;
  }
  // A context-mixing coder models text by its lines: entries ended by a
  // line feed read as lines to it.
  int terminator = encoder.settings.text_as_lines && !used[static_cast<unsigned char>('\n')] ? '\n' : -1;
  for (int b = 0; b < 256 && terminator < 0; ++b) {
    if (!used[b]) terminator = b;
  }
  if (terminator < 0) return plan;
  CheckedVector<uint32_t> counts(kContexts * 256, 0);
  for (const std::string* t : d.distinct) {
    size_t context = kStartContext;
    for (unsigned char b : *t) {
      ++counts[context * 256 + b];
      context = b;
    }
    ++counts[context * 256 + static_cast<size_t>(terminator)];
  }
  const double index_cost = StreamCost(encoder.costs, d.codes.data(), d.codes.size()) + 24;
  plan.terminator = terminator;
  plan.context_map.assign(kContexts, 0);
  if (!cluster_contexts) {
    Histogram all;
    for (uint32_t b = 0; b < 256; ++b) {
      uint32_t total = 0;
      for (size_t c = 0; c < kContexts; ++c) total += counts[c * 256 + b];
      if (total != 0) all.push_back({b, total});
    }
    const double h = TableCost(encoder, all, 0);
    plan.context_count = 1;
    plan.cost = (h + index_cost) + 8;
    return plan;
  }
  CheckedVector<Group> groups;
  for (size_t c = 0; c < kContexts; ++c) {
    Group group;
    for (uint32_t b = 0; b < 256; ++b) {
      if (counts[c * 256 + b] != 0) group.histogram.push_back({b, counts[c * 256 + b]});
    }
    if (group.histogram.empty()) continue;
    group.cost = GroupCost(encoder, group.histogram);
    group.members.push_back(static_cast<int32_t>(c));
    groups.push_back(std::move(group));
  }
  Cluster(encoder, groups);
  CheckedVector<const Group*> live;
  for (const Group& g : groups) {
    if (g.live) live.push_back(&g);
  }
  // Group 0, which the context map need not mention, is the one with the
  // most member contexts.
  std::stable_sort(live.begin(), live.end(),
                   [](const Group* a, const Group* b) { return a->members.size() > b->members.size(); });
  double s = index_cost;
  size_t mapped = 0;
  for (size_t k = 0; k < live.size(); ++k) {
    s += live[k]->cost;
    for (int32_t c : live[k]->members) plan.context_map[static_cast<size_t>(c)] = static_cast<int32_t>(k);
    if (k != 0) mapped += live[k]->members.size();
  }
  plan.context_count = static_cast<int32_t>(live.size());
  plan.cost = s + (8 + 16.0 * static_cast<double>(mapped));
  return plan;
}

}  // namespace mc2
