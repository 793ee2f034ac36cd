// \file
// \brief Coding of what each block needs beyond its tokens, in stream
// order: whether a coded block uses the fixed or its own codes, its dynamic
// header (as predicted from its symbol counts, or written out with the
// predicted code lengths as context), the padding bits of stored blocks and
// the bits after the final block.  It runs after every segment is known,
// since a header depends on all of its block's tokens.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "rebuild/deflate_kit/deflate_kit_range_coder.hpp"
#include "rebuild/deflate_kit/deflate_kit_record.hpp"

namespace kzel::deflate_kit {

struct BlockModel;

class BlockSectionCoder {
 public:
  explicit BlockSectionCoder(BinaryCoder* rc);
  ~BlockSectionCoder();

  // A block of coded tokens: settles its type and header (read from *block
  // when encoding, written into it when decoding).  False on a header that
  // damaged data cannot describe.
  bool CodeTokenBlock(Block* block, const std::vector<Token>& tokens, const uint8_t* decoded);
  // The pad_count padding bits of a stored block.
  void CodeStoredPad(Block* block, unsigned pad_count);
  // The bits after the final block.
  uint8_t CodeFinalPad(uint8_t value, unsigned count);

 private:
  bool CodeHeader(const DynamicHeader& predicted, const uint8_t* predicted_lengths, DynamicHeader* header);
  uint8_t CodePad(uint8_t value, unsigned count);

  BinaryCoder& rc_;
  std::unique_ptr<BlockModel> model_;
};

}  // namespace kzel::deflate_kit
