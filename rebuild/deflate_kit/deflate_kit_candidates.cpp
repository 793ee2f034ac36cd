// \file
// \brief Match candidates for unforeseen tokens (see deflate_kit_candidates.hpp).
#include "rebuild/deflate_kit/deflate_kit_candidates.hpp"

#include <algorithm>

#include "rebuild/deflate_kit/deflate_kit_record.hpp"

namespace kzel::deflate_kit {
namespace {

// Finds earlier positions that share the next three bytes, through chains that run from the newest
// position to older ones. RankOf turns a distance into a rank and DistanceAt turns it back, which
// works only if both see the same chains and the same length. Before a query at pos, InsertUpTo
// must have entered the positions below pos and none beyond.
constexpr unsigned kHashBits = 16;

// Limiting by pos is enough, as candidate lies before it; the two ranges may overlap.
unsigned MatchLength(const uint8_t* data, size_t size, size_t pos, size_t candidate) {
  return CommonPrefix(data + candidate, data + pos, static_cast<unsigned>(std::min<size_t>(size - pos, kMaxMatch)));
}

}  // namespace

CandidateChains::CandidateChains(const uint8_t* data, size_t size, size_t start)
    : data_(data), size_(size), head_(kCandidateHeads, size_t{1} << kHashBits, -1),
      prev_(kCandidateLinks, std::min<size_t>(kMaxDistance, std::max<size_t>(size, 1)), -1),
      inserted_end_(start > kMaxDistance ? start - kMaxDistance : 0) {
  InsertUpTo(start);
}

uint32_t CandidateChains::Hash(size_t pos) const {
  const uint32_t key = uint32_t{data_[pos]} | uint32_t{data_[pos + 1]} << 8 | uint32_t{data_[pos + 2]} << 16;
  return (key * 2654435761u) >> (32 - kHashBits);
}

void CandidateChains::InsertUpTo(size_t end) {
  for (; inserted_end_ < end; ++inserted_end_) {
    // The last two positions have no three bytes to hash, but still count as entered.
    if (inserted_end_ + kMinMatch > size_) continue;
    const uint32_t h = Hash(inserted_end_);
    prev_[inserted_end_ % kMaxDistance] = head_[h];
    head_[h] = static_cast<int32_t>(inserted_end_);
  }
}

// Calls visit(candidate) for the candidates at pos, nearest first, until it
// returns false or the walk ends.  Visitors measure a candidate's match
// only when they need it.
template <typename Visit>
void CandidateChains::Walk(size_t pos, unsigned steps, Visit visit) const {
  if (pos + kMinMatch > size_) return;
  int64_t candidate = head_[Hash(pos)];
  for (unsigned step = 0; step < steps && candidate >= 0; ++step) {
    const size_t c = static_cast<size_t>(candidate);
    // Links only lead further back, so the first candidate outside the window ends the walk.
    if (c >= pos || pos - c > kMaxDistance) return;
    if (!visit(c)) return;
    const int64_t next = prev_[c % kMaxDistance];
    if (next >= candidate) return;  // a slot reused by a newer position
    candidate = next;
  }
}

unsigned CandidateChains::LongestAt(size_t pos, unsigned steps, unsigned enough) const {
  unsigned best = 0;
  // Keeping best below size_ - pos while the walk runs also keeps the quick byte test below in
  // bounds. The result may exceed enough, as MatchLength does not stop there.
  const unsigned stop = static_cast<unsigned>(std::min<size_t>({enough, kMaxMatch, size_ - pos}));
  Walk(pos, std::min(steps, kMaxWalk), [&](size_t c) {
    // A candidate that differs at the best length so far cannot beat it.
    if (best >= kMinMatch && data_[c + best] != data_[pos + best]) return true;
    best = std::max(best, MatchLength(data_, size_, pos, c));
    return best < stop;
  });
  return best >= kMinMatch ? best : 0;
}

// For length 5 and candidates at distances 10, 40 and 90 matching 3, 6 and 5 bytes, distance 90
// has rank 1: the first is not counted. Distance 70 gives -1 once the walk reaches 90.
int CandidateChains::RankOf(size_t pos, unsigned length, size_t distance) const {
  int rank = 0, found = -1;
  Walk(pos, kMaxWalk, [&](size_t c) {
    if (MatchLength(data_, size_, pos, c) < length) return true;
    if (pos - c == distance) {
      found = rank;
      return false;
    }
    ++rank;
    return pos - c < distance;
  });
  return found;
}

size_t CandidateChains::DistanceAt(size_t pos, unsigned length, unsigned rank) const {
  // Zero can stand for no such candidate because Walk visits only positions before pos.
  size_t distance = 0;
  unsigned seen = 0;
  Walk(pos, kMaxWalk, [&](size_t c) {
    if (MatchLength(data_, size_, pos, c) < length) return true;
    if (seen++ == rank) {
      distance = pos - c;
      return false;
    }
    return true;
  });
  return distance;
}

}  // namespace kzel::deflate_kit
