// \file
// \brief The token predictor: a re-run of a zlib-like match finder over the
// decoded bytes, with parameters estimated from the stream.  It proposes
// the token an encoder with those parameters would write at each position;
// the reconstruction data then records only where the real stream differs.
//
// The predictor follows the real tokens, not its own guesses: after every
// token it is told what was really written, and when that differs it picks
// up from there (its lazy-match state dropped, the covered positions
// entered into its hash chains).  Its behaviour is part of the frozen
// format: the same parameters must give the same predictions forever.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "rebuild/deflate_kit/deflate_kit_record.hpp"
#include "rebuild/deflate_kit/deflate_kit_scratch.hpp"

namespace kzel::deflate_kit {

enum class MatcherKind : uint8_t {
  kLiterals = 0,  ///< predicts a literal everywhere: the exact record alone
  kLazy = 1,      ///< zlib levels 4-9: one position of lazy evaluation
  kGreedy = 2,    ///< zlib levels 1-3
  kRuns = 3,      ///< zlib's run-length strategy: distance 1 only
};

struct MatcherParams {
  MatcherKind kind = MatcherKind::kLiterals;
  uint8_t window_bits = 15;  ///< 8..15
  uint8_t hash_bits = 15;    ///< 8..16
  uint16_t good = 0;         ///< a previous match this long quarters the chain
  uint16_t lazy = 0;         ///< lazy: no search after a match this long; greedy: insert limit
  uint16_t nice = 258;       ///< a match this long ends the search
  uint16_t chain = 0;        ///< candidates tried at most
  bool filtered = false;     ///< matches of 5 or less are dropped
  bool too_far = true;       ///< 3-byte matches further than 4096 are dropped (lazy only)
  uint8_t min_length = 3;    ///< shorter matches are never written (3..8)
  bool scored_lazy = false;  ///< lazy: the next match wins by a score of length and distance, not length alone
  bool hash4 = false;        ///< chains keyed by a multiplicative hash of four bytes, not zlib's of three
  uint32_t block_symbols = 0;  ///< symbols per block before the encoder flushes; 0 = unknown
  bool operator==(const MatcherParams&) const = default;
};

// False for values a stream never needs and that would let damaged data
// ask for unbounded work.
bool ValidMatcherParams(const MatcherParams& params);

class Matcher {
 public:
  // Predicts from position `start` of data[0, size), a token boundary, with
  // the state the encoder would have there when the stream so far was as
  // predicted.
  Matcher(const MatcherParams& params, const uint8_t* data, size_t size, size_t start);

  // The token expected at position pos (< size), the next token boundary.
  Token Predict(size_t pos);
  // The token really written at pos; `predicted` tells whether it was the
  // one Predict(pos) returned.
  void Accept(size_t pos, Token actual, bool predicted);
  // When the last prediction was a literal because a longer match starts one
  // position later: the match given up and the one preferred.
  struct Deferral {
    unsigned length = 0, distance = 0;            ///< given up (length 0: no deferral)
    unsigned next_length = 0, next_distance = 0;  ///< preferred
  };
  const Deferral& deferral() const { return deferral_; }
  // A stored block covers [pos, pos + length): no tokens, state restarts.
  void SkipStored(size_t pos, size_t length);

 private:
  struct Match {
    unsigned length = 0;
    size_t start = 0;
  };
  enum class Pending { kNone, kLiteral, kMatch };

  void WarmUp(size_t start);
  uint32_t Hash(size_t pos) const;
  size_t HashedBytes() const { return params_.hash4 ? 4 : kMinMatch; }
  int64_t Insert(size_t pos);  // enters pos; returns the chain head before it (-1: none)
  void InsertUpTo(size_t end);
  bool UsableHead(size_t pos, int64_t head) const;
  Match LongestMatch(size_t pos, int64_t head, unsigned prev_length) const;
  Token PredictLazy(size_t pos);
  bool Defer(const Match& previous, const Match& next, size_t pos) const;
  Token PredictGreedy(size_t pos);
  Token PredictRun(size_t pos) const;
  void Restart(size_t end);

  MatcherParams params_;
  const uint8_t* data_;
  size_t size_;
  size_t window_mask_;
  size_t max_distance_;
  ScratchTable head_, prev_;  ///< chain heads by hash; links by position
  size_t inserted_end_ = 0;  ///< positions below this were entered or passed over
  // Lazy state, as the encoder keeps it between positions.
  size_t next_ = 0;          ///< the next position the encoder examines
  bool match_available_ = false;
  Match match_;              ///< the match found at next_ - 1 when match_available_
  Pending pending_ = Pending::kNone;
  Token predicted_;
  Deferral deferral_;
};

}  // namespace kzel::deflate_kit
