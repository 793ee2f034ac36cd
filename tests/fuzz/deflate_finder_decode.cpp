// Fuzz target over the deflate stream finder on untrusted files: every
// container walk (zip, git pack and loose object, gzip with its tar
// listing, PDF, PNG).  The first byte picks the minimum decoded size and
// the PNG switch.  Every candidate must lie inside the file and decode to
// what was recorded.  The first-block look of the parameter search reads
// the same untrusted bytes as a deflate stream.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "rebuild/deflate/deflate_blocks.hpp"
#include "rebuild/deflate/redeflate.hpp"
#include "rebuild/deflate_finder.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  if (size < 1) return 0;
  const uint8_t* file = bytes + 1;
  const size_t n = size - 1;
  const size_t min_decoded = (bytes[0] >> 1) * 8;
  if (kzel::FirstBlockSymbols(file, n) > n * 8) std::abort();  // a symbol takes a bit at least
  std::vector<kzel::StreamCandidate> found;
  const bool any = kzel::FindDeflateStreams(file, n, min_decoded, &found, bytes[0] & 1, nullptr);
  if (any != !found.empty()) std::abort();
  uint64_t end = 0;
  for (const kzel::StreamCandidate& c : found) {
    if (c.offset < end || c.offset > n || c.length > n - c.offset || c.decoded.size() < min_decoded) std::abort();
    const uint8_t* stream = c.streamBytes.empty() ? file + c.offset : c.streamBytes.data();
    if (!c.streamBytes.empty() && c.streamBytes.size() != c.length) std::abort();
    std::vector<uint8_t> again;
    size_t used = 0;
    if (!kzel::Inflate(stream, c.length, c.zlibWrapper, 0, &again, &used) || again != c.decoded) std::abort();
    for (const kzel::TarMember& m : c.tarMembers) {
      if (m.offset > c.decoded.size() || m.size > c.decoded.size() - m.offset) std::abort();
    }
    end = c.ranges.empty() ? c.offset + c.length : c.ranges.back().offset + c.ranges.back().length;
  }
  return 0;
}
