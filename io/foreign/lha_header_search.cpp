// \file
// \brief What follows an LHA archive's end byte: see lha_header_search.hpp.
#include "io/foreign/lha_header_search.hpp"

#include <algorithm>

namespace kzel {

namespace {

// Where a header's fields lie.
constexpr size_t kMethodAt = 2;      // "-lh5-"
constexpr size_t kAttributeAt = 19;  // 0x20 at levels 1 to 3
constexpr size_t kLevelAt = 20;

// The most bytes a header of level 0 or 1 has: its size byte counts the
// bytes after the first two, which its checksum sums.
constexpr size_t kLhaHeaderMost = 2 + 255;

// The methods libarchive's reader takes: "-lh0-" to "-lh7-", "-lhd-" (a
// folder), and at level 0 alone "-lzs-", "-lz4-", "-lz5-".
bool MethodAndLevelHold(const uint8_t* p) {
  const uint8_t* method = p + kMethodAt;
  if (method[0] != '-' || method[1] != 'l' || method[4] != '-') return false;
  const uint8_t kind = method[3];
  const uint8_t level = p[kLevelAt];
  if (method[2] == 'h')
    return ((kind >= '0' && kind <= '7') || kind == 'd') && (level == 0 || (level <= 3 && p[kAttributeAt] == 0x20));
  return method[2] == 'z' && (kind == 's' || kind == '4' || kind == '5') && level == 0;
}

}  // namespace

bool BeginsLhaHeader(const uint8_t* p, size_t n, bool size_known) {
  if (n < kLhaHeaderLeast || !MethodAndLevelHold(p)) return false;
  if (!size_known) return true;
  switch (p[kLevelAt]) {
    case 0:
    case 1: {
      // The size byte counts the fixed fields after the checksum at least;
      // a header cut off by the stream's end keeps its checksum unsummed.
      const size_t size = p[0];
      if (size < kLhaHeaderLeast - 2) return false;
      if (n < size + 2) return true;
      uint8_t sum = 0;
      for (size_t k = 2; k < size + 2; ++k) sum = static_cast<uint8_t>(sum + p[k]);
      return sum == p[1];
    }
    case 2:
      // The header's whole length, its fixed fields and the extensions'.
      return (p[0] | p[1] << 8) >= 24;
    default:
      // Level 3 gives the size of its extension fields' length words: 4.
      return p[0] == 4 && p[1] == 0;
  }
}

void LhaHeaderSearch::Feed(const uint8_t* bytes, size_t n) {
  const uint64_t at = window_at_ + window_.size();
  for (size_t k = 0; k < n; ++k) {
    if (bytes[k] == 0 || at + k == end_) continue;
    if (!first_data_) first_data_ = at + k;
    last_data_ = at + k;
  }
  if (header_) return;
  window_.insert(window_.end(), bytes, bytes + n);
  Look(false);
}

void LhaHeaderSearch::Pass(uint64_t n) {
  if (header_ || n == 0) return;
  // The places before the zeros look at as many of them as a header
  // needs.  No header begins among the zeros but in their last two bytes
  // (its size would be none): of a long run, those are kept, the rest
  // passed.
  const uint64_t read = n <= 2 * kLhaHeaderMost ? n : kLhaHeaderMost;
  window_.resize(window_.size() + static_cast<size_t>(read), 0);
  Look(false);
  if (read == n) return;
  window_at_ += window_.size() + (n - read) - 2;
  window_.assign(2, 0);
}

void LhaHeaderSearch::Finish() {
  if (!header_) Look(true);
}

void LhaHeaderSearch::Look(bool at_end) {
  size_t place = 0;
  for (; place < window_.size(); ++place) {
    const size_t have = window_.size() - place;
    if (!at_end && have < kLhaHeaderMost) break;
    const uint64_t at = window_at_ + place;
    if (BeginsLhaHeader(window_.data() + place, have, at != end_)) {
      header_ = at;
      window_.clear();
      return;
    }
  }
  window_.erase(window_.begin(), window_.begin() + static_cast<std::ptrdiff_t>(place));
  window_at_ += place;
}

}  // namespace kzel
