// \file
// \brief Match candidates for coding a token that the predictor did not
// foresee.  Every position is entered into hash chains of its next three
// bytes; a match's length is then coded against the longest one available
// and its distance as a rank: how many nearer positions also match that
// long.  Encoders that look for the nearest of their longest matches give
// rank 0 nearly always.  Walks are bounded so damaged data cannot ask for
// unbounded work; a distance beyond the walk is coded as it is.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "rebuild/deflate_kit/deflate_kit_record.hpp"
#include "rebuild/deflate_kit/deflate_kit_scratch.hpp"

namespace kzel::deflate_kit {

class CandidateChains {
 public:
  static constexpr unsigned kMaxWalk = 2048;

  // Enters the window before `start`.
  CandidateChains(const uint8_t* data, size_t size, size_t start);

  // Enters every position below end.
  void InsertUpTo(size_t end);
  // The longest match at pos (inserted up to pos) among the first `steps`
  // candidates (at most kMaxWalk); 0 when none has three bytes.  The walk
  // stops early at a match of `enough` bytes, which is then the answer.
  unsigned LongestAt(size_t pos, unsigned steps = kMaxWalk, unsigned enough = kMaxMatch) const;
  // The rank of `distance` among the candidates at pos matching at least
  // `length` bytes, nearest first; -1 when it is not among them.
  int RankOf(size_t pos, unsigned length, size_t distance) const;
  // The distance of the candidate with that rank; 0 when there is none.
  size_t DistanceAt(size_t pos, unsigned length, unsigned rank) const;

 private:
  template <typename Visit>
  void Walk(size_t pos, unsigned steps, Visit visit) const;
  uint32_t Hash(size_t pos) const;

  const uint8_t* data_;
  size_t size_;
  ScratchTable head_, prev_;  ///< chain heads by hash; links by position modulo 32768
  size_t inserted_end_;
};

}  // namespace kzel::deflate_kit
