// \file
// \brief The deflate kit's token predictor (see deflate_kit_matcher.hpp).
//
// Positions are absolute offsets into the decoded bytes.  The rules mirror
// the classic hash-chain encoder: a chain holds the positions with the same
// hash of their next three bytes, newest first; position 0 is never a
// candidate; the head of a chain may be max_distance away, later candidates
// must be nearer; the search stops after `chain` candidates or at a match of
// `nice` bytes, keeps the first of equally long matches, and never reports a
// match longer than the bytes left.
#include "rebuild/deflate_kit/deflate_kit_matcher.hpp"

#include <algorithm>
#include <bit>
#include <cstring>

namespace kzel::deflate_kit {
namespace {

constexpr unsigned kMinLookahead = kMaxMatch + kMinMatch + 1;  // the encoder's margin at the window's end
constexpr size_t kTooFar = 4096;
constexpr size_t kWarmUpMargin = 4096;  // predicted before the window, to fall into step

uint16_t Load16(const uint8_t* p) {
  uint16_t v;
  std::memcpy(&v, p, 2);
  return v;
}

}  // namespace

bool ValidMatcherParams(const MatcherParams& p) {
  if (p.kind > MatcherKind::kRuns) return false;
  if (p.window_bits < 8 || p.window_bits > 15 || p.hash_bits < 8 || p.hash_bits > 16) return false;
  if (p.min_length < kMinMatch || p.min_length > 8) return false;
  if (p.nice < kMinMatch || p.nice > kMaxMatch || p.good > kMaxMatch || p.lazy > kMaxMatch) return false;
  if ((p.kind == MatcherKind::kLazy || p.kind == MatcherKind::kGreedy) && (p.chain < 1 || p.chain > 4096)) return false;
  return p.block_symbols <= (1u << 24);
}

namespace {

bool UsesChains(const MatcherParams& p) { return p.kind == MatcherKind::kLazy || p.kind == MatcherKind::kGreedy; }

}  // namespace

Matcher::Matcher(const MatcherParams& params, const uint8_t* data, size_t size, size_t start)
    : params_(params), data_(data), size_(size),
      window_mask_((size_t{1} << params.window_bits) - 1),
      max_distance_((size_t{1} << params.window_bits) - kMinLookahead),
      head_(kMatcherHeads, UsesChains(params) ? size_t{1} << params.hash_bits : 0, -1),
      // Positions below size index the links as they are.
      prev_(kMatcherLinks, UsesChains(params) ? std::min(window_mask_ + 1, std::max<size_t>(size, 1)) : 0, -1) {
  if (UsesChains(params)) WarmUp(start);
}

// The encoder's chains depend on which positions it entered, which depends
// on its tokens.  A segment's tokens before `start` are not known here, so
// the predictor runs over the window before it on its own predictions: for
// a stream it foresees, that is exactly the encoder's state at `start`.
void Matcher::WarmUp(size_t start) {
  const size_t window = size_t{1} << params_.window_bits;
  const size_t from = start > window + kWarmUpMargin ? start - window - kWarmUpMargin : 0;
  inserted_end_ = from > window ? from - window : 0;
  Restart(from);
  size_t pos = from;
  while (pos < start) {
    const Token token = Predict(pos);
    const size_t length = token.is_literal() ? 1 : token.match_length();
    if (length > start - pos) break;  // out of step with the real tokens
    Accept(pos, token, true);
    pos += length;
  }
  if (pos != start) Restart(start);
}

uint32_t Matcher::Hash(size_t pos) const {
  if (params_.hash4) {
    uint32_t key;
    std::memcpy(&key, data_ + pos, 4);
    return (key * 0x1E35A7BDu) >> (32 - params_.hash_bits);
  }
  const unsigned shift = (params_.hash_bits + kMinMatch - 1) / kMinMatch;
  const uint32_t h = (uint32_t{data_[pos]} << (2 * shift)) ^ (uint32_t{data_[pos + 1]} << shift) ^ data_[pos + 2];
  return h & ((1u << params_.hash_bits) - 1);
}

int64_t Matcher::Insert(size_t pos) {
  if (pos < inserted_end_ || pos + HashedBytes() > size_) return -1;
  const uint32_t h = Hash(pos);
  const int64_t old = head_[h];
  prev_[pos & window_mask_] = static_cast<int32_t>(old);
  head_[h] = static_cast<int32_t>(pos);
  inserted_end_ = pos + 1;
  return old;
}

void Matcher::InsertUpTo(size_t end) {
  while (inserted_end_ < end && inserted_end_ + HashedBytes() <= size_) Insert(inserted_end_);
  inserted_end_ = std::max(inserted_end_, end);
}

bool Matcher::UsableHead(size_t pos, int64_t head) const {
  return head >= 1 && static_cast<size_t>(head) < pos && pos - static_cast<size_t>(head) <= max_distance_;
}

Matcher::Match Matcher::LongestMatch(size_t pos, int64_t head, unsigned prev_length) const {
  unsigned chain = params_.chain;
  if (prev_length >= params_.good) chain >>= 2;
  const unsigned left = static_cast<unsigned>(std::min<size_t>(size_ - pos, kMaxMatch));
  const unsigned nice = std::min<unsigned>(params_.nice, left);
  const int64_t limit = pos > max_distance_ ? static_cast<int64_t>(pos - max_distance_) : 0;
  Match best{prev_length, match_.start};
  if (best.length >= left) return Match{left, best.start};  // nothing can be longer
  const uint8_t* here = data_ + pos;
  const uint16_t start = Load16(here);
  uint16_t end = Load16(here + best.length - 1);
  int64_t candidate = head;
  do {
    const uint8_t* there = data_ + candidate;
    // A candidate that differs in the last two bytes of the best length so
    // far cannot beat it (best.length is at least 2 and below left).
    if (Load16(there + best.length - 1) != end || Load16(there) != start) continue;
    const unsigned len = 2 + CommonPrefix(there + 2, here + 2, left - 2);
    if (len > best.length) {
      best = Match{len, static_cast<size_t>(candidate)};
      if (len >= nice || len >= left) break;
      end = Load16(here + best.length - 1);
    }
  } while ((candidate = prev_[static_cast<size_t>(candidate) & window_mask_]) > limit && --chain != 0);
  best.length = std::min(best.length, left);
  return best;
}

void Matcher::Restart(size_t end) {
  InsertUpTo(end);
  next_ = end;
  match_available_ = false;
  match_ = Match{kMinMatch - 1, 0};
  pending_ = Pending::kNone;
}

Token Matcher::Predict(size_t pos) {
  deferral_ = Deferral{};
  switch (params_.kind) {
    case MatcherKind::kLazy: return PredictLazy(pos);
    case MatcherKind::kGreedy: return PredictGreedy(pos);
    case MatcherKind::kRuns: return PredictRun(pos);
    default: return Token{};
  }
}

Token Matcher::PredictLazy(size_t pos) {
  if (next_ != pos + (match_available_ ? 1 : 0)) Restart(pos);  // lost step: pick up here
  for (;;) {
    if (next_ >= size_) {  // end of input: the deferred position goes out as a literal
      pending_ = Pending::kLiteral;
      return Token{};
    }
    const int64_t head = Insert(next_);
    const Match prev = match_;
    match_ = Match{kMinMatch - 1, prev.start};
    const bool had_match = prev.length >= kMinMatch;
    if (prev.length < params_.lazy && UsableHead(next_, head)) {
      // The scored rule also weighs an equally long match nearer by.
      match_ = LongestMatch(next_, head, params_.scored_lazy && had_match ? prev.length - 1 : prev.length);
      if (match_.length < params_.min_length) match_.length = kMinMatch - 1;
      if (match_.length <= 5 &&
          (params_.filtered || (params_.too_far && match_.length == kMinMatch && next_ - match_.start > kTooFar)))
        match_.length = kMinMatch - 1;
    }
    if (had_match && !Defer(prev, match_, next_)) {
      pending_ = Pending::kMatch;
      predicted_ = Token{static_cast<uint16_t>(prev.length), static_cast<uint16_t>(next_ - 1 - prev.start)};
      return predicted_;
    }
    if (match_available_) {
      pending_ = Pending::kLiteral;
      if (had_match) {
        deferral_ = Deferral{prev.length, static_cast<unsigned>(next_ - 1 - prev.start), match_.length,
                             static_cast<unsigned>(next_ - match_.start)};
      }
      return Token{};
    }
    match_available_ = true;
    ++next_;
  }
}

// Whether the match found at pos - 1 gives way to the one found at pos:
// when it is longer, or under the scored rule when four times the length
// gained beats the distance's extra bits by more than two.
bool Matcher::Defer(const Match& previous, const Match& next, size_t pos) const {
  if (!params_.scored_lazy) return next.length > previous.length;
  if (next.length < previous.length || next.length < kMinMatch) return false;
  const int previous_bits = std::bit_width(pos - 1 - previous.start);
  const int next_bits = std::bit_width(pos - next.start);
  return 4 * static_cast<int>(next.length - previous.length) + previous_bits - next_bits > 2;
}

Token Matcher::PredictGreedy(size_t pos) {
  if (next_ != pos) Restart(pos);
  const int64_t head = Insert(pos);
  if (UsableHead(pos, head)) {
    const Match m = LongestMatch(pos, head, kMinMatch - 1);
    if (m.length >= params_.min_length) return Token{static_cast<uint16_t>(m.length), static_cast<uint16_t>(pos - m.start)};
  }
  return Token{};
}

Token Matcher::PredictRun(size_t pos) const {
  if (pos == 0 || size_ - pos < kMinMatch) return Token{};
  const uint8_t byte = data_[pos - 1];
  const unsigned limit = static_cast<unsigned>(std::min<size_t>(size_ - pos, kMaxMatch));
  unsigned run = 0;
  while (run < limit && data_[pos + run] == byte) ++run;
  if (run < kMinMatch) return Token{};
  return Token{static_cast<uint16_t>(run), 1};
}

void Matcher::Accept(size_t pos, Token actual, bool predicted) {
  if (!UsesChains(params_)) return;
  const size_t length = actual.is_literal() ? 1 : actual.match_length();
  if (params_.kind == MatcherKind::kGreedy) {
    // The greedy encoder keeps no state between tokens besides its chains,
    // so even an unforeseen token is followed exactly: short matches enter
    // every position they cover, long ones skip them.
    if (next_ != pos) Restart(pos);
    InsertUpTo(pos + 1);
    if (length > 1 && length <= params_.lazy && size_ - (pos + length) >= kMinMatch) InsertUpTo(pos + length);
    inserted_end_ = std::max(inserted_end_, pos + length);
    next_ = pos + length;
    return;
  }
  if (!predicted) {
    Restart(pos + length);
    return;
  }
  if (pending_ == Pending::kMatch) {
    InsertUpTo(pos + length);
    next_ = pos + length;
    match_available_ = false;
    match_ = Match{kMinMatch - 1, match_.start};
  } else {
    ++next_;  // the match found at pos + 1 stays deferred
  }
  pending_ = Pending::kNone;
}

void Matcher::SkipStored(size_t pos, size_t length) {
  if (UsesChains(params_)) Restart(pos + length);
}

}  // namespace kzel::deflate_kit
