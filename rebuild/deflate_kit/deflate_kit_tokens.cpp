// \file
// \brief Segment coding of tokens and block boundaries (see deflate_kit_tokens.hpp).
//
// One routine serves both directions: when encoding, the real stream's
// record answers each question and the coder writes the answer; when
// decoding, the coder reads it.  What the model knows at each step is thus
// the same on both sides by construction.
#include "rebuild/deflate_kit/deflate_kit_tokens.hpp"

#include <algorithm>
#include <bit>
#include <memory>

#include "rebuild/deflate_kit/deflate_kit_candidates.hpp"

namespace kzel::deflate_kit {
namespace {

constexpr unsigned kProbeSteps = 16;  // candidates looked at for the contexts

// Contexts of the "as predicted" flag: a predicted literal where no match
// is at hand, a short one or a long one (3), or where the predictor gave up
// a match for a longer one a position later, by how much longer (3) and
// whether it is further away (2); a predicted match by its length (4
// buckets) and whether a longer one is at hand (2).
constexpr unsigned kSameContexts = 3 + 3 * 2 + 4 * 2;

struct TokenModel {
  Probability block_end[2];       ///< [the predictor expects a block end]
  Probability more_blocks;
  Probability stored[2];          ///< [the previous block was stored]
  NumberModel stored_length;
  Probability same[kSameContexts][2];  ///< [context][previous was as predicted]
  Probability literal_instead[4];      ///< a match was predicted, a literal written [its length bucket]
  Probability at_longest[2];           ///< [a match was predicted]
  BitTreeModel<8> length[2][4];        ///< [a match was predicted][bucket of the longest at hand]
  NumberModel rank;
  BitTreeModel<15> far_distance;
  Probability alternate;
};

unsigned LengthBucket(unsigned length) { return length < 4 ? 0 : length < 8 ? 1 : length < 32 ? 2 : 3; }

unsigned SameContext(const Token& predicted, const Matcher::Deferral& deferral, unsigned at_hand) {
  if (!predicted.is_literal())
    return 9 + LengthBucket(predicted.match_length()) * 2 + (at_hand > predicted.match_length() ? 1 : 0);
  if (deferral.length == 0) return at_hand < kMinMatch ? 0 : at_hand < 8 ? 1 : 2;
  const unsigned gain = std::min(deferral.next_length - deferral.length, 3u) - 1;
  const bool further = std::bit_width(deferral.next_distance) > std::bit_width(deferral.distance);
  return 3 + gain * 2 + (further ? 1 : 0);
}

// Answers the model's questions from the real stream when encoding.
struct RecordCursor {
  const DeflateRecord* record;
  size_t block;    ///< the current block (when inside one)
  uint64_t token;  ///< the next token
};

class SegmentCoder {
 public:
  SegmentCoder(BinaryCoder* rc, const MatcherParams& params, const uint8_t* data, size_t size,
               const SegmentBounds& bounds, RecordCursor* cursor, std::atomic<size_t>* blocks, SegmentRecord* out)
      : rc_(*rc), params_(params), size_(size), bounds_(bounds), cursor_(cursor), out_(out), blocks_(blocks),
        matcher_(params, data, size, bounds.begin), chains_(data, size, bounds.begin),
        model_(std::make_unique<TokenModel>()) {}

  bool Run();

 private:
  bool StartBlock(uint64_t* pos, bool* in_tokens);
  bool CodeToken(uint64_t pos, Token* token);
  bool CodeMismatch(uint64_t pos, const Token& predicted, Token* token);

  BinaryCoder& rc_;
  const MatcherParams& params_;
  size_t size_;
  SegmentBounds bounds_;
  RecordCursor* cursor_;  ///< null when decoding
  SegmentRecord* out_;    ///< null when encoding
  std::atomic<size_t>* blocks_;  ///< blocks started by all segments of the stream
  Matcher matcher_;
  CandidateChains chains_;
  std::unique_ptr<TokenModel> model_;
  uint32_t block_symbols_ = 0;
  bool previous_same_ = true;
  bool previous_stored_ = false;
};

bool SegmentCoder::Run() {
  uint64_t pos = bounds_.begin;
  bool in_tokens = !bounds_.first;
  block_symbols_ = bounds_.block_symbols;
  if (bounds_.first && !StartBlock(&pos, &in_tokens)) return false;
  for (;;) {
    if (in_tokens) {
      if (pos == bounds_.end && bounds_.end != size_) return true;  // the next segment goes on
      unsigned ends = 1;
      if (pos < size_) {
        const bool expected = params_.block_symbols != 0 && block_symbols_ == params_.block_symbols;
        const unsigned real = cursor_ ? cursor_->token == cursor_->record->blocks[cursor_->block].token_end : 0;
        ends = rc_.Bit(&model_->block_end[expected], real);
      }
      if (ends == 0) {
        Token token;
        if (!CodeToken(pos, &token)) return false;
        pos += token.is_literal() ? 1 : token.match_length();
        ++block_symbols_;
        continue;
      }
      in_tokens = false;
    }
    // Between blocks: the stream may end only once every byte is covered.
    if (pos == size_) {
      const unsigned real = cursor_ ? cursor_->block + 1 < cursor_->record->blocks.size() : 0;
      if (rc_.Bit(&model_->more_blocks, real) == 0) return true;
    }
    if (cursor_) ++cursor_->block;
    if (!StartBlock(&pos, &in_tokens)) return false;
  }
}

// Codes the kind of the block starting at *pos; a stored block is coded
// whole (its length), the matcher passes over it and *pos moves past it.
bool SegmentCoder::StartBlock(uint64_t* at, bool* in_tokens) {
  const uint64_t pos = *at;
  if (++*blocks_ > kMaxBlocks) return false;
  const Block* real = cursor_ ? &cursor_->record->blocks[cursor_->block] : nullptr;
  const unsigned stored = rc_.Bit(&model_->stored[previous_stored_], real ? real->type == BlockType::kStored : 0);
  previous_stored_ = stored != 0;
  Block block;
  block.begin = pos;
  block.type = stored ? BlockType::kStored : BlockType::kFixed;
  block.first_token = block.token_end = out_ ? out_->tokens.size() : 0;
  if (stored) {
    const uint32_t length = model_->stored_length.Code(&rc_, real ? static_cast<uint32_t>(real->end - real->begin) : 0);
    const uint64_t limit = bounds_.end;
    if (length > 0xFFFF || length > limit - pos) return false;
    block.end = pos + length;
    matcher_.SkipStored(pos, length);
    *at = block.end;
    // Segments start inside blocks of tokens, never right after a stored one.
    if (*at == bounds_.end && bounds_.end != size_) return false;
  }
  if (out_) out_->blocks.push_back(block);
  *in_tokens = !stored;
  block_symbols_ = 0;
  return true;
}

bool SegmentCoder::CodeToken(uint64_t pos, Token* token) {
  const Token predicted = matcher_.Predict(pos);
  const Token* real = cursor_ ? &cursor_->record->tokens[cursor_->token] : nullptr;
  // What a short look at the candidates finds tells how sure the prediction is.
  chains_.InsertUpTo(pos);
  // The contexts only ask whether a match of 8 (or of the predicted length
  // plus one) is at hand, and nothing after a deferral.
  const bool deferred = predicted.is_literal() && matcher_.deferral().length != 0;
  const unsigned enough = predicted.is_literal() ? 8 : predicted.match_length() + 1;
  const unsigned at_hand = deferred ? 0 : chains_.LongestAt(pos, kProbeSteps, enough);
  const unsigned context = SameContext(predicted, matcher_.deferral(), at_hand);
  const bool real_same = real && real->match_length() == predicted.match_length() &&
                         real->distance == predicted.distance && real->is_literal() == predicted.is_literal();
  const unsigned same = rc_.Bit(&model_->same[context][previous_same_], real_same);
  previous_same_ = same != 0;
  if (same) {
    *token = predicted;
  } else if (!CodeMismatch(pos, predicted, token)) {
    return false;
  }
  if (!token->is_literal()) {
    const uint64_t limit = bounds_.end;
    if (token->match_length() > limit - pos || token->distance > pos) return false;
    if (token->match_length() == kMaxMatch) {
      const unsigned alternate = real ? (real->length & kAlternate258) != 0 : 0;
      if (rc_.Bit(&model_->alternate, alternate)) token->length |= kAlternate258;
    }
  }
  matcher_.Accept(pos, *token, same != 0);
  if (cursor_) ++cursor_->token;
  if (out_) out_->tokens.push_back(*token);
  return true;
}

bool SegmentCoder::CodeMismatch(uint64_t pos, const Token& predicted, Token* token) {
  const Token* real = cursor_ ? &cursor_->record->tokens[cursor_->token] : nullptr;
  const unsigned real_length = real ? real->match_length() : 0;
  const bool predicted_match = !predicted.is_literal();
  if (predicted_match) {
    const unsigned bucket = LengthBucket(predicted.match_length());
    if (rc_.Bit(&model_->literal_instead[bucket], real ? real->is_literal() : 0)) {
      *token = Token{};
      return true;
    }
  }
  // A match: its length against the longest available, its distance as a rank.
  const unsigned longest = chains_.LongestAt(pos);
  unsigned length = 0;
  if (longest >= kMinMatch && rc_.Bit(&model_->at_longest[predicted_match], real_length == longest)) {
    length = longest;
  } else {
    length = kMinMatch + model_->length[predicted_match][LengthBucket(longest)].Code(&rc_, real_length - kMinMatch);
  }
  const int real_rank = real ? chains_.RankOf(pos, length, real->distance) : 0;
  const uint32_t rank = model_->rank.Code(&rc_, static_cast<uint32_t>(real_rank + 1));
  size_t distance = 0;
  if (rank == 0) {
    distance = 1 + model_->far_distance.Code(&rc_, real ? real->distance - 1u : 0);
  } else {
    if (rank > CandidateChains::kMaxWalk) return false;
    distance = chains_.DistanceAt(pos, length, rank - 1);
    if (distance == 0) return false;
  }
  *token = Token{static_cast<uint16_t>(length), static_cast<uint16_t>(distance)};
  return true;
}

}  // namespace

bool EncodeSegment(const MatcherParams& params, const uint8_t* data, size_t size, const SegmentBounds& bounds,
                   const DeflateRecord& record, size_t block, uint64_t token, std::vector<uint8_t>* out) {
  RangeEncoder encoder(out);
  BinaryCoder rc(&encoder);
  RecordCursor cursor{&record, block, token};
  std::atomic<size_t> blocks{0};
  if (!SegmentCoder(&rc, params, data, size, bounds, &cursor, &blocks, nullptr).Run()) return false;
  encoder.Finish();
  return true;
}

bool DecodeSegment(const MatcherParams& params, const uint8_t* data, size_t size, const SegmentBounds& bounds,
                   const uint8_t* coded, size_t coded_size, std::atomic<size_t>* blocks, SegmentRecord* out) {
  RangeDecoder decoder(coded, coded_size);
  BinaryCoder rc(&decoder);
  *out = SegmentRecord{};
  return SegmentCoder(&rc, params, data, size, bounds, nullptr, blocks, out).Run() && !decoder.overrun();
}

}  // namespace kzel::deflate_kit
