// \file
// \brief The reuse profile: a gear rolling hash (h = table[byte] + 2h) over
// the concatenated files; every value below 2^56 is an anchor, and each
// anchor is looked up in a table of the last position and file where its
// value occurred.  Reads through the parts reader in 1 MiB pieces.
#include <unordered_map>

#include "engine/base/error.hpp"
#include "engine/compress/compress_reuse.hpp"

namespace kzel {

const uint64_t* GearTable() {
  static const auto table = [] {
    std::vector<uint64_t> t(256);
    uint64_t state = 0;
    for (uint64_t& v : t) {
      state += 0x9E3779B97F4A7C15ull;
      uint64_t z = state;
      z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
      z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
      v = z ^ (z >> 31);
    }
    return t;
  }();
  return table.data();
}

bool ProfileReuse(CompressRun& run, const std::vector<uint32_t>& list, ReuseProfile* profile) {
  const double start = Now();
  constexpr uint64_t kPiece = 1 << 20;
  constexpr uint64_t kAnchorBelow = 1ull << 56;
  const uint64_t* gear = GearTable();
  struct Seen {
    uint64_t position;
    uint32_t file;
  };
  std::unordered_map<uint64_t, Seen> last;
  std::vector<uint8_t> piece;
  uint64_t h = 0, position = 0;
  *profile = ReuseProfile();
  for (uint32_t k = 0; k < list.size(); ++k) {
    const uint64_t size = run.entries[list[k]].size;
    for (uint64_t at = 0; at < size; at += kPiece) {
      if (run.Cancelled()) return Fail(run.error, "cancelled");
      const uint64_t n = std::min(kPiece, size - at);
      piece.resize(n);
      if (!run.parts.ReadAt(list[k], at, piece.data(), n)) {
        return Fail(run.error, "cannot read a file to compress");
      }
      for (uint64_t i = 0; i < n; ++i, ++position) {
        h = gear[piece[i]] + 2 * h;
        if (h >= kAnchorBelow) continue;
        ++profile->hashes;
        auto [it, fresh] = last.try_emplace(h, Seen{position, k});
        if (fresh) continue;
        if (it->second.file != k) ++profile->repeats;
        const uint64_t distance = position - it->second.position;
        for (int b = 0; b < 12; ++b) {
          if (distance > (256ull << 10) << b) ++profile->beyond[b];
        }
        it->second = Seen{position, k};
      }
    }
  }
  run.times[kTimeProfiling] += Now() - start;
  return true;
}

}  // namespace kzel
