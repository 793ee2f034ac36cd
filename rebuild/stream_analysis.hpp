// \file
// \brief The second pass of the per-file stream search: streams that are
// re-created from stream recipes of their own (zstd frames, cabinet
// folders), for files in which the deflate finder found nothing.
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "rebuild/stream_candidate.hpp"

namespace kzel {

// Clears out and records the recipe-carrying streams of data[0, size)
// whose decoded size reaches minDecoded; true when one was recorded.
bool AnalyzeStreams(const uint8_t* data, uint64_t size, uint64_t minDecoded,
                    std::vector<StreamCandidate>* out, const std::atomic<bool>* cancel);

}  // namespace kzel
