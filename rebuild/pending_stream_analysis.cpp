// \file
// \brief Placeholder until zstd frames and cabinet folders are analysed:
// such files yield no stream and are stored as they are.
#include "rebuild/stream_analysis.hpp"

namespace kzel {

bool AnalyzeStreams(const uint8_t*, uint64_t, uint64_t, std::vector<StreamCandidate>* out,
                    const std::atomic<bool>*) {
  out->clear();
  return false;
}

}  // namespace kzel
