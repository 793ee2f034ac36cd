// \file
// \brief Segment cuts (see mc2_block_cuts.hpp).
#include "mc2/encoder/mc2_block_cuts.hpp"

#include <algorithm>
#include <cstring>

namespace mc2 {

namespace {

// Reduces the caller's cut positions to a strictly increasing list that starts at 0, then drops
// cuts whose segment repeats the first line of the last kept one. MergeCuts needs that order and a
// non-empty list.
constexpr uint64_t kLineWindow = 4096;

// The length of the first line at x (line feed included), 0 for none.
uint64_t FirstLine(const uint8_t* data, uint64_t x, uint64_t end) {
  const uint64_t window = std::min(end - x, kLineWindow);
  const void* lf = std::memchr(data + x, '\n', static_cast<size_t>(window));
  return lf == nullptr ? 0 : static_cast<uint64_t>(static_cast<const uint8_t*>(lf) - (data + x)) + 1;
}

}  // namespace

CheckedVector<uint64_t> CutList(const std::vector<uint64_t>* cuts, uint64_t size) {
  CheckedVector<uint64_t> list{0};
  if (cuts == nullptr) return list;
  for (uint64_t c : *cuts) {
    // Zeros, repeats, steps backwards and the block end drop out: 40, 40, 30, 100 with size 100
    // leaves 0, 40.
    if (c < size && c > list.back()) list.push_back(c);
  }
  return list;
}

CheckedVector<uint64_t> MergeCuts(const uint8_t* data, uint64_t size, const CheckedVector<uint64_t>& cuts) {
  auto boundary = [&](size_t k) { return k + 1 < cuts.size() ? cuts[k + 1] : size; };
  CheckedVector<uint64_t> kept{cuts[0]};
  uint64_t kept_line = FirstLine(data, cuts[0], boundary(0));
  for (size_t k = 1; k < cuts.size(); ++k) {
    const uint64_t x = cuts[k];
    const uint64_t line = FirstLine(data, x, boundary(k));
    // Equal lengths are checked before memcmp, so it reads only bytes inside both segments. A
    // dropped cut leaves kept_line alone, so the next one is compared with the same kept segment.
    if (kept_line != 0 && line == kept_line && std::memcmp(data + kept.back(), data + x, line) == 0 &&
        data[x - 1] == '\n') {
      continue;
    }
    kept.push_back(x);
    kept_line = line;
  }
  return kept;
}

}  // namespace mc2
