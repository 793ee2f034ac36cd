// \file
// \brief The dynamic header a zlib-style encoder would write for a block:
// its Huffman lengths built from the block's symbol counts (heap order with
// depth as the tie-break, lengths capped at 15, or 7 for the code-length
// code), its run-length choices, and whether it would rather have used the
// fixed codes.  The kit uses it as the prediction for each block's header.
#pragma once

#include <cstdint>
#include <vector>

#include "rebuild/deflate_kit/deflate_kit_record.hpp"

namespace kzel::deflate_kit {

struct PredictedBlock {
  DynamicHeader header;   ///< the header zlib would write
  bool prefer_fixed = false;  ///< the fixed codes would be no longer
  uint8_t lengths[286 + 30] = {};  ///< header.literal_count + header.distance_count code lengths
};

// Symbol counts of the tokens [first, end) starting at decoded position begin.
void CountSymbols(const std::vector<Token>& tokens, uint64_t first, uint64_t end, const uint8_t* decoded,
                  uint64_t begin, uint32_t literal_counts[286], uint32_t distance_counts[30]);

PredictedBlock PredictZlibBlock(const uint32_t literal_counts[286], const uint32_t distance_counts[30]);

}  // namespace kzel::deflate_kit
