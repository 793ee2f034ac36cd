// Fuzz target over AnalyzeStreams on untrusted files: the byte scan for
// cabinets and zstd frames, and compound files with their allocation
// tables, directory and sector chains.  The first byte picks the minimum
// decoded size.  Every candidate must lie inside the file, in order, and
// its recipe must make its bytes again from its decoded bytes.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "rebuild/stream_analysis.hpp"
#include "rebuild/stream_recreation.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  if (size < 1) return 0;
  const uint8_t* file = bytes + 1;
  const size_t n = size - 1;
  const uint64_t min_decoded = uint64_t{bytes[0]} * 8;
  std::vector<kzel::StreamCandidate> found;
  const bool any = kzel::AnalyzeStreams(file, n, min_decoded, &found, nullptr);
  if (any != !found.empty()) std::abort();
  uint64_t end = 0;
  for (const kzel::StreamCandidate& c : found) {
    if (!c.hasRecipe || c.offset < end || c.offset > n || c.decoded.size() < min_decoded) std::abort();
    std::vector<uint8_t> stream;
    if (c.ranges.empty()) {
      if (c.length > n - c.offset) std::abort();
      stream.assign(file + c.offset, file + c.offset + c.length);
      end = c.offset + c.length;
    } else {
      for (const kzel::CandidateRange& r : c.ranges) {
        if (r.offset < end || r.offset > n || r.length > n - r.offset) std::abort();
        stream.insert(stream.end(), file + r.offset, file + r.offset + r.length);
        end = r.offset + r.length;
      }
    }
    std::vector<uint8_t> again;
    if (!kzel::RebuildStreams(c.decoded, c.recipe.data(), c.recipe.size(), stream.size(), &again, nullptr) ||
        again != stream) {
      std::abort();
    }
  }
  return 0;
}
