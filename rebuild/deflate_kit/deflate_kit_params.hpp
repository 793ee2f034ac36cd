// \file
// \brief Estimates the predictor's parameters from a stream's record: the
// block size in symbols and the memory level it implies, the smallest window
// that holds every distance, and then the match finder (zlib's levels and
// strategies) that foresees most tokens of the stream's start.
#pragma once

#include <cstddef>
#include <cstdint>

#include "rebuild/deflate_kit/deflate_kit_matcher.hpp"
#include "rebuild/deflate_kit/deflate_kit_record.hpp"

namespace kzel::deflate_kit {

MatcherParams EstimateMatcherParams(const DeflateRecord& record, const uint8_t* decoded, size_t size);

// The tokens among the record's first `sample_tokens` that `params` does not
// foresee; the count stops once it passes stop_above.
uint64_t CountMispredictions(const MatcherParams& params, const DeflateRecord& record, const uint8_t* decoded,
                             size_t size, uint64_t sample_tokens, uint64_t stop_above = UINT64_MAX);

}  // namespace kzel::deflate_kit
