// \file
// \brief Coding of one segment of a stream's tokens and block boundaries
// against the predictor.  A segment starts at a token boundary inside a
// block of Huffman-coded tokens (or, the first one, before the first block)
// and is coded on its own, so segments are made and read in parallel.
//
// At each position it codes whether the block ends there (and what the next
// block is: stored with its length, or coded), then whether the token there
// is the predicted one and, when it is not, the real token: a literal, or a
// match whose length is coded against the longest available and whose
// distance as a rank among the candidates (deflate_kit_candidates.hpp).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "rebuild/deflate_kit/deflate_kit_matcher.hpp"
#include "rebuild/deflate_kit/deflate_kit_range_coder.hpp"
#include "rebuild/deflate_kit/deflate_kit_record.hpp"

namespace kzel::deflate_kit {

struct SegmentBounds {
  uint64_t begin = 0;        ///< decoded position of the first token boundary
  uint64_t end = 0;          ///< where the next segment starts (the stream's end for the last)
  bool first = false;        ///< starts before the first block
  uint32_t block_symbols = 0;  ///< tokens of the current block before begin
};

// A segment's tokens and the blocks that start in it.  Token blocks carry
// the type kFixed until the block section settles fixed or dynamic; their
// first_token counts from the segment's first token.
struct SegmentRecord {
  std::vector<Token> tokens;
  std::vector<Block> blocks;
};

// Codes the part of `record` that lies in the segment, whose first token is
// record.tokens[token] and whose current block (unless bounds.first) is
// record.blocks[block].
bool EncodeSegment(const MatcherParams& params, const uint8_t* data, size_t size, const SegmentBounds& bounds,
                   const DeflateRecord& record, size_t block, uint64_t token, std::vector<uint8_t>* out);

// Reads a segment back; false on data that does not describe a valid one.
// Every block started counts against *blocks, shared by the segments of one
// stream, so damaged data cannot make more than kMaxBlocks in all.
bool DecodeSegment(const MatcherParams& params, const uint8_t* data, size_t size, const SegmentBounds& bounds,
                   const uint8_t* coded, size_t coded_size, std::atomic<size_t>* blocks, SegmentRecord* out);

}  // namespace kzel::deflate_kit
