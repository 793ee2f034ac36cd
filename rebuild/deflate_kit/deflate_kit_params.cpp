// \file
// \brief Predictor parameter estimation (see deflate_kit_params.hpp).
#include "rebuild/deflate_kit/deflate_kit_params.hpp"

#include <algorithm>
#include <map>
#include <vector>

namespace kzel::deflate_kit {
namespace {

constexpr uint64_t kQuickSample = 4 * 1024;   // tokens that pick the nearest known setting
constexpr uint64_t kSampleTokens = 12 * 1024; // tokens that refine it

struct LevelConfig {
  uint16_t good, lazy, nice, chain;
  MatcherKind kind;
};
// zlib's levels 1 to 9.
constexpr LevelConfig kLevels[9] = {
    {4, 4, 8, 4, MatcherKind::kGreedy},        {4, 5, 16, 8, MatcherKind::kGreedy},
    {4, 6, 32, 32, MatcherKind::kGreedy},      {4, 4, 16, 16, MatcherKind::kLazy},
    {8, 16, 32, 32, MatcherKind::kLazy},       {8, 16, 128, 128, MatcherKind::kLazy},
    {8, 32, 128, 256, MatcherKind::kLazy},     {32, 128, 258, 1024, MatcherKind::kLazy},
    {32, 258, 258, 4096, MatcherKind::kLazy},
};
// Settings of no zlib level that come closer to other encoders: greedy ones
// that enter every position into the chains, lazy ones that compare every
// match with the next position's and never shorten their chains.
constexpr LevelConfig kOtherEncoders[] = {
    {258, 258, 258, 2, MatcherKind::kGreedy},  {258, 258, 258, 8, MatcherKind::kGreedy},
    {258, 258, 258, 32, MatcherKind::kGreedy}, {258, 258, 32, 16, MatcherKind::kLazy},
    {258, 258, 64, 32, MatcherKind::kLazy},    {258, 258, 128, 64, MatcherKind::kLazy},
    {258, 258, 258, 256, MatcherKind::kLazy},  {258, 258, 258, 1024, MatcherKind::kLazy},
};

// The most common symbol count of the token blocks that were not the last:
// an encoder that flushes on a full symbol buffer makes them all equal.
uint32_t CommonBlockSymbols(const DeflateRecord& record) {
  std::map<uint64_t, unsigned> counts;
  for (size_t i = 0; i + 1 < record.blocks.size(); ++i) {
    const Block& b = record.blocks[i];
    if (b.type != BlockType::kStored && b.token_end > b.first_token) ++counts[b.token_end - b.first_token];
  }
  uint64_t best = 0;
  unsigned best_count = 0;
  for (const auto& [symbols, n] : counts)
    if (n > best_count || (n == best_count && symbols > best)) best = symbols, best_count = n;
  return static_cast<uint32_t>(std::min<uint64_t>(best, uint64_t{1} << 24));
}

// Other encoders match like none of the settings tried: from the best one,
// the chain is shortened while that costs little, then each setting in turn
// moves to the value that foresees most tokens.
void Refine(const DeflateRecord& record, const uint8_t* decoded, size_t size, MatcherParams* best,
            uint64_t* best_misses) {
  if (best->kind != MatcherKind::kLazy && best->kind != MatcherKind::kGreedy) return;
  auto try_value = [&](auto member, auto value) {
    MatcherParams p = *best;
    p.*member = value;
    if (p == *best || !ValidMatcherParams(p)) return;
    const uint64_t misses = CountMispredictions(p, record, decoded, size, kSampleTokens, *best_misses);
    if (misses < *best_misses) *best = p, *best_misses = misses;
  };
  // Long chains cost time at every position: a shorter one that foresees
  // nearly as much (1 % more misses at most) is worth it.
  while (best->chain > 16) {
    MatcherParams p = *best;
    p.chain = static_cast<uint16_t>(best->chain / 2);
    const uint64_t allowed = *best_misses + *best_misses / 100;
    const uint64_t misses = CountMispredictions(p, record, decoded, size, kSampleTokens, allowed);
    if (misses > allowed) break;
    *best = p;
    *best_misses = misses;
  }
  if (*best_misses > 0) {
    for (const uint16_t good : {4, 8, 32, 258}) try_value(&MatcherParams::good, good);
    try_value(&MatcherParams::chain, static_cast<uint16_t>(std::min(best->chain * 2, 4096)));
    for (const uint16_t nice : {16, 32, 65, 128, 258}) try_value(&MatcherParams::nice, nice);
    for (const uint16_t lazy : {4, 16, 32, 128, 258}) try_value(&MatcherParams::lazy, lazy);
    try_value(&MatcherParams::too_far, !best->too_far);
    try_value(&MatcherParams::hash4, !best->hash4);
    for (const uint8_t bits : {12, 13, 14, 15, 16}) try_value(&MatcherParams::hash_bits, bits);
    if (best->kind == MatcherKind::kLazy) try_value(&MatcherParams::scored_lazy, !best->scored_lazy);
  }
}

}  // namespace

uint64_t CountMispredictions(const MatcherParams& params, const DeflateRecord& record, const uint8_t* decoded,
                             size_t size, uint64_t sample_tokens, uint64_t stop_above) {
  Matcher matcher(params, decoded, size, 0);
  uint64_t misses = 0, seen = 0;
  for (const Block& block : record.blocks) {
    if (block.type == BlockType::kStored) {
      matcher.SkipStored(block.begin, block.end - block.begin);
      continue;
    }
    uint64_t pos = block.begin;
    for (uint64_t t = block.first_token; t < block.token_end; ++t) {
      if (seen++ == sample_tokens) return misses;
      const Token real = record.tokens[t];
      const Token predicted = matcher.Predict(pos);
      const bool same = predicted.match_length() == real.match_length() && predicted.distance == real.distance;
      misses += same ? 0 : 1;
      if (misses > stop_above) return misses;
      matcher.Accept(pos, real, same);
      pos += real.is_literal() ? 1 : real.match_length();
    }
  }
  return misses;
}

MatcherParams EstimateMatcherParams(const DeflateRecord& record, const uint8_t* decoded, size_t size) {
  MatcherParams base;
  base.block_symbols = CommonBlockSymbols(record);
  // A block of 2^k - 1 symbols is the buffer of memory level k - 6, whose
  // hash has k + 1 bits.
  base.hash_bits = 15;
  for (unsigned k = 7; k <= 15; ++k)
    if (base.block_symbols == (1u << k) - 1) base.hash_bits = static_cast<uint8_t>(k + 1);
  unsigned max_distance = 0, min_length = kMaxMatch;
  bool runs_only = true, any_match = false;
  for (const Token& t : record.tokens) {
    if (t.is_literal()) continue;
    any_match = true;
    max_distance = std::max<unsigned>(max_distance, t.distance);
    min_length = std::min(min_length, t.match_length());
    runs_only = runs_only && t.distance == 1;
  }
  if (!any_match) return base;  // literals only: the exact record is all there is
  // Some encoders never write 3-byte matches; none of their streams has one.
  base.min_length = static_cast<uint8_t>(std::min(min_length, 8u));

  std::vector<uint8_t> windows{15};
  for (uint8_t w = 9; w < 15; ++w) {
    if ((1u << w) - (kMaxMatch + kMinMatch + 1) >= max_distance) {
      windows.push_back(w);
      break;
    }
  }
  std::vector<uint8_t> hashes{base.hash_bits};
  if (base.hash_bits != 15) hashes.push_back(15);

  // Trials in the order the common streams need them (zlib's levels as
  // its callers use them most), so that the early good ones cut the later
  // ones short.
  std::vector<MatcherParams> trials;
  auto add = [&](const LevelConfig& level, uint8_t window, uint8_t hash, bool filtered, bool too_far, bool scored) {
    MatcherParams p = base;
    p.kind = level.kind;
    p.window_bits = window;
    p.hash_bits = hash;
    p.good = level.good;
    p.lazy = level.lazy;
    p.nice = level.nice;
    p.chain = level.chain;
    p.filtered = filtered;
    p.too_far = too_far;
    p.scored_lazy = scored;
    trials.push_back(p);
  };
  for (const int level : {6, 9, 1, 5, 7, 8, 4, 3, 2}) add(kLevels[level - 1], windows[0], hashes[0], false, true, false);
  if (runs_only) {
    MatcherParams p = base;
    p.kind = MatcherKind::kRuns;
    trials.push_back(p);
  }
  for (const uint8_t w : windows) {
    for (const uint8_t h : hashes) {
      for (const LevelConfig& level : kLevels) {
        const bool tried = w == windows[0] && h == hashes[0];
        if (!tried) add(level, w, h, false, true, false);
        if (level.kind == MatcherKind::kLazy) add(level, w, h, true, true, false);
      }
    }
  }
  for (const LevelConfig& level : kOtherEncoders) {
    add(level, windows[0], hashes[0], false, true, false);
    add(level, windows[0], hashes[0], false, false, false);
    if (level.kind == MatcherKind::kLazy) add(level, windows[0], hashes[0], false, false, true);
    // Encoders that hash four bytes at a time, into 2^15 chains or buckets.
    add(level, windows[0], 15, false, false, level.kind == MatcherKind::kLazy);
    trials.back().hash4 = true;
  }
  MatcherParams best = base;
  // The settings that foresee most of a short sample go on to a longer one,
  // which tells apart those that differ only later (zlib's levels 8 and 9).
  uint64_t quick_best = CountMispredictions(base, record, decoded, size, kQuickSample);
  std::vector<MatcherParams> finalists{base};
  for (const MatcherParams& p : trials) {
    const uint64_t misses = CountMispredictions(p, record, decoded, size, kQuickSample, quick_best);
    if (misses < quick_best) finalists.clear(), quick_best = misses;
    if (misses == quick_best) finalists.push_back(p);
  }
  uint64_t best_misses = UINT64_MAX;
  for (const MatcherParams& p : finalists) {
    const uint64_t misses = CountMispredictions(p, record, decoded, size, kSampleTokens, best_misses);
    if (misses < best_misses) best = p, best_misses = misses;
  }
  if (best_misses * 100 > std::min<uint64_t>(kSampleTokens, record.tokens.size()))
    Refine(record, decoded, size, &best, &best_misses);
  return best;
}

}  // namespace kzel::deflate_kit
