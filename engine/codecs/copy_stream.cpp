// \file
// \brief Progress steps and the stream copy routine.
#include <algorithm>
#include <cmath>
#include <vector>

#include "engine/codecs/codec.hpp"

namespace kzel {

void Progress::Step(uint64_t k) const {
  consumed += k;
  if (!done) return;
  // Works from the running total, not from k, so rounding losses don't add up: at scale 0.5, two
  // steps of 3 bytes add 1 and then 2 units.
  const uint64_t units = static_cast<uint64_t>(static_cast<double>(consumed) * scale);
  done->fetch_add(units - reported, std::memory_order_relaxed);
  reported = units;
}

// Subtracts just this coding's own units, so what other codings added to the shared counter stays.
void Progress::Abandon() const {
  if (done) done->fetch_sub(reported, std::memory_order_relaxed);
  consumed = 0;
  reported = 0;
}

bool CopyStream(ByteSource& source, uint64_t n, ByteSink& sink, const Progress* progress) {
  if (n == 0) return true;
  constexpr uint64_t kBuffer = 1 << 20;
  std::vector<uint8_t> buffer(static_cast<size_t>(std::min(n, kBuffer)));
  uint64_t remaining = n;
  while (remaining) {
    // Tested before each chunk, so at most 1 MiB more is copied after a cancel; chunks already
    // written stay in the sink.
    if (progress && progress->Cancelled()) throw Cancelled();
    const size_t want = static_cast<size_t>(std::min<uint64_t>(remaining, buffer.size()));
    if (source.Read(buffer.data(), want) != want) return false;
    if (!sink.Write(buffer.data(), want)) return false;
    if (progress) progress->Step(want);
    remaining -= want;
  }
  return true;
}

}  // namespace kzel
