// \file
// \brief Token slot planning: a plain token mode by estimate, or the
// dictionary mode with its index (and pad) columns planned like numbers,
// whichever is estimated cheaper.
#include <algorithm>

#include "mc2/mc2_costs.hpp"
#include "mc2/encoder/mc2_encoder_context.hpp"
#include "mc2/mc2_token_column.hpp"
#include "mc2/planning/mc2_plan_keys.hpp"
#include "mc2/planning/mc2_plan_search.hpp"
#include "mc2/planning/mc2_plan_tokens.hpp"

namespace mc2 {

namespace {

double Cost(EncoderContext& encoder, const CheckedVector<long>& v) {
  return StreamCost(encoder.costs, v.data(), v.size());
}

// The cheapest plain mode and its estimate, on every row or, for long
// columns while a sample size is set, on every (n / size)-th row scaled up.
std::pair<int, double> PlainMode(EncoderContext& encoder, const CheckedVector<std::string>& tokens, int level) {
  if (level == 0) return {0, 1e299};
  const bool line_feeds = std::any_of(tokens.begin(), tokens.end(),
                                      [](const std::string& t) { return t.find('\n') != std::string::npos; });
  const int modes = line_feeds ? 2 : 3;
  const uint64_t n = tokens.size();
  const uint64_t d = static_cast<uint64_t>(std::max<int64_t>(encoder.settings.token_sample_cap, 0));
  CheckedVector<std::string> sample;
  const bool sampled = d != 0 && n > 2 * d;
  if (sampled) {
    const uint64_t step = n / d;
    for (uint64_t r = 0; r < n; r += step) sample.push_back(tokens[r]);
  }
  double best = 1e300;
  int mode = 0;
  // For a context-mixing coder the cells' bytes go as lines: the line
  // feeds show it where each cell starts.
  const int first =
      encoder.settings.text_as_lines && !line_feeds ? 1 : FirstPlainMode(encoder, sampled ? sample : tokens, modes);
  for (int m = first; m < modes; ++m) {
    const double e =
        sampled ? TokenModeCost(encoder, sample, m) * (static_cast<double>(n) / static_cast<double>(sample.size()))
                : TokenModeCost(encoder, tokens, m);
    if (e < best) {
      best = e;
      mode = m;
    }
  }
  return {mode, best};
}

}  // namespace

void PlanToken(Sand& sand, Slot& slot, const CheckedVector<std::string>& tokens, const CheckedVector<Key>& keys,
               CheckedVector<long>& token_ids, CheckedVector<long>& index_residual, const CheckedVector<TStage>* prior,
               int level) {
  auto [mode, best] = PlainMode(sand.encoder, tokens, level);
  slot.token_mode = static_cast<uint32_t>(mode);
  slot.main_stages.clear();

  // Pass 0 codes the tokens as they are; pass 1 (effort 2 and more, when
  // some token is padded) codes them bare with their pad widths apart.
  CheckedVector<std::string> bare;
  CheckedVector<long> pads;
  int passes = 1;
  if (level > 1) {
    SplitTokenPadding(tokens, bare, pads);
    if (std::any_of(pads.begin(), pads.end(), [](long p) { return p != 0; })) passes = 2;
  }
  for (int pass = 0; pass < passes; ++pass) {
    const CheckedVector<std::string>& pass_tokens = pass == 0 ? tokens : bare;
    // The block encoder asks for the new tokens' bytes in one stream, in
    // order, when it analyses a block for the external codecs.
    const bool cluster = level > 0 && !sand.encoder.settings.literals_in_order;
    const TokenDictPlan plan = PlanTokenDictionary(sand.encoder, pass_tokens, cluster);
    if (plan.cost >= 1e300) continue;
    Slot candidate = slot;
    candidate.token_mode = 3;
    candidate.context_byte = static_cast<uint32_t>(plan.terminator);
    candidate.context_count = static_cast<uint32_t>(plan.context_count);
    candidate.context_map = plan.context_map;
    candidate.token_flags = static_cast<uint32_t>(pass);
    candidate.main_stages.clear();
    candidate.second_stages.clear();
    CheckedVector<CheckedVector<long>> columns;
    CheckedVector<long> ids;
    TokenStatistics(candidate, pass_tokens, columns, &ids);
    const CheckedVector<long>& index = columns[0];
    const StageBuilder bitlen = BitlenBuilder(index.size());
    SearchResult search = NumericStageSearch(sand, index, {}, {}, &bitlen, level == 0 ? 2 : 6);
    if (prior != nullptr && !prior->empty()) {
      double prior_best = sand.PlanCost(search.stages, index);
      for (const TStage& first : *prior) {
        SearchResult r = NumericStageSearch(sand, index, {first}, {}, &bitlen, 2);
        const double c = sand.PlanCost(r.stages, index);
        if (c < prior_best) {
          search = std::move(r);
          prior_best = c;
        }
      }
    }
    candidate.main_stages = SearchKeySplit(sand, search, index, keys);
    // The dictionary's estimate priced the index column raw; its planned
    // stages take that part's place.
    double total = sand.ListCost(candidate.main_stages, index) + (plan.cost - Cost(sand.encoder, index));
    if (pass == 1) {
      const SearchResult pad_search = NumericStageSearch2(sand, pads, {}, {}, &bitlen);
      candidate.second_stages = SearchKeySplit(sand, pad_search, pads, keys);
      total = total + (sand.ListCost(candidate.second_stages, pads) + 8);
    }
    if (total < best) {
      slot = std::move(candidate);
      token_ids = std::move(ids);
      index_residual.clear();
      sand.ResidualCost(slot.main_stages, index, &index_residual, nullptr);
      best = total;
    }
  }
}

}  // namespace mc2
