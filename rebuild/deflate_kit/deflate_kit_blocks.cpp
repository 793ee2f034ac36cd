// \file
// \brief The block section of the reconstruction data (see deflate_kit_blocks.hpp).
#include "rebuild/deflate_kit/deflate_kit_blocks.hpp"

#include "rebuild/deflate_kit/deflate_kit_zlib_trees.hpp"

namespace kzel::deflate_kit {

// Codes the block facts that tokens leave open, with the same routines for both directions: each
// call passes the known value, which matters only when encoding, and goes on with the value that
// comes back. CodeTokenBlock predicts type and header from the block's symbol counts; CodeHeader
// then confirms the predicted header with one flag or codes it field by field. One BlockModel
// serves all blocks of a coder, so both directions must make the same calls in the same order.
struct BlockModel {
  Probability dynamic[2];   ///< [the fixed codes were predicted]
  Probability as_predicted;
  BitTreeModel<5> literal_count, distance_count;
  BitTreeModel<4> length_code_count;
  BitTreeModel<3> code_length[19];
  BitTreeModel<5> item[17];  ///< [the predicted length at this place, 16: none]
  BitTreeModel<2> extra16;
  BitTreeModel<3> extra17;
  BitTreeModel<7> extra18;
  Probability pad[8];
};

BlockSectionCoder::BlockSectionCoder(BinaryCoder* rc) : rc_(*rc), model_(std::make_unique<BlockModel>()) {}
// Defined here because unique_ptr needs the complete BlockModel to delete it.
BlockSectionCoder::~BlockSectionCoder() = default;

// The decoder must already hold the block's tokens and decoded bytes: both sides count the same
// symbols and so reach the same prediction.
bool BlockSectionCoder::CodeTokenBlock(Block* block, const std::vector<Token>& tokens, const uint8_t* decoded) {
  uint32_t literal_counts[286], distance_counts[30];
  CountSymbols(tokens, block->first_token, block->token_end, decoded, block->begin, literal_counts, distance_counts);
  const PredictedBlock predicted = PredictZlibBlock(literal_counts, distance_counts);
  const unsigned dynamic =
      rc_.Bit(&model_->dynamic[predicted.prefer_fixed], block->type == BlockType::kDynamic);
  block->type = dynamic ? BlockType::kDynamic : BlockType::kFixed;
  if (!dynamic) return true;
  return CodeHeader(predicted.header, predicted.lengths, &block->header);
}

bool BlockSectionCoder::CodeHeader(const DynamicHeader& predicted, const uint8_t* predicted_lengths,
                                   DynamicHeader* header) {
  const bool encoding = rc_.encoding();
  if (rc_.Bit(&model_->as_predicted, encoding && *header == predicted)) {
    *header = predicted;
    return true;
  }
  DynamicHeader& h = *header;
  BlockModel& m = *model_;
  h.literal_count = static_cast<uint16_t>(257 + m.literal_count.Code(&rc_, h.literal_count - 257u));
  h.distance_count = static_cast<uint8_t>(1 + m.distance_count.Code(&rc_, h.distance_count - 1u));
  h.length_code_count = static_cast<uint8_t>(4 + m.length_code_count.Code(&rc_, h.length_code_count - 4u));
  // The five-bit fields reach 288 and 32, so damaged data can exceed these limits; the four-bit
  // count ends at 19, which fits its array.
  if (h.literal_count > 286 || h.distance_count > 30) return false;
  for (unsigned i = 0; i < h.length_code_count; ++i)
    h.length_code_lengths[i] = static_cast<uint8_t>(m.code_length[i].Code(&rc_, h.length_code_lengths[i]));
  for (unsigned i = h.length_code_count; i < 19; ++i) h.length_code_lengths[i] = 0;

  // The code-length symbols, each in the context of the length the
  // prediction has at that place.
  const unsigned total = h.literal_count + h.distance_count;
  const unsigned predicted_total = predicted.literal_count + predicted.distance_count;
  std::vector<uint16_t> items;
  if (!encoding) h.items.clear();
  unsigned n = 0, index = 0;
  while (n < total) {
    const uint16_t real = encoding && index < h.items.size() ? h.items[index] : 0;
    // Literal and distance lengths line up with the prediction's own halves.
    const unsigned at = n < h.literal_count ? n : predicted.literal_count + (n - h.literal_count);
    // With 260 real and 257 predicted literal lengths, n = 258 would land among the predicted
    // distance lengths and gets context 16, while n = 260 maps to 257, the first predicted
    // distance length.
    const unsigned context = at < predicted_total && (n < h.literal_count) == (at < predicted.literal_count)
                                 ? predicted_lengths[at] : 16;
    const unsigned symbol = m.item[context].Code(&rc_, real & 31);
    unsigned extra = 0, repeat = 1;
    if (symbol > 18) return false;
    if (symbol == 16) {
      // Symbol 16 repeats the previous length, and here there is none yet.
      if (n == 0) return false;
      extra = m.extra16.Code(&rc_, real >> 5);
      repeat = 3 + extra;
    } else if (symbol == 17) {
      extra = m.extra17.Code(&rc_, real >> 5);
      repeat = 3 + extra;
    } else if (symbol == 18) {
      extra = m.extra18.Code(&rc_, real >> 5);
      repeat = 11 + extra;
    }
    // A run may cross from the literal into the distance lengths but not pass the end of both.
    if (repeat > total - n) return false;
    n += repeat;
    // The symbol takes the low five bits: 18 with extra 20 is stored as 658 and covers 31 lengths.
    items.push_back(static_cast<uint16_t>(symbol | extra << 5));
    ++index;
  }
  h.items = std::move(items);
  return true;
}

void BlockSectionCoder::CodeStoredPad(Block* block, unsigned pad_count) {
  block->pad_count = static_cast<uint8_t>(pad_count);
  block->pad_value = CodePad(block->pad_value, pad_count);
}

uint8_t BlockSectionCoder::CodeFinalPad(uint8_t value, unsigned count) { return CodePad(value, count); }

// Codes the lowest bit first, each position with its own model, so count must not exceed 8.
uint8_t BlockSectionCoder::CodePad(uint8_t value, unsigned count) {
  uint8_t out = 0;
  for (unsigned i = 0; i < count; ++i) out = static_cast<uint8_t>(out | rc_.Bit(&model_->pad[i], (value >> i) & 1) << i);
  return out;
}

}  // namespace kzel::deflate_kit
