// Discovery's programs checked end to end: bytes through the MC2 block
// encoder (segment analysis and every discovery) and back through the
// decoder unit.
#pragma once

#include <string>
#include <vector>

#include "mc2/blocks/mc2_block_encoder.hpp"
#include "mc2/mc2_decode_entry.hpp"

namespace mc2test {

// "" when the block decodes to `data`, else what went wrong; `report`
// names the regions the encoder chose.
inline std::string block_round_trip(const std::vector<uint8_t>& data, mc2::MathcodecReport& report) {
  std::vector<uint8_t> block;
  if (!mc2::EncodeBlock(data.data(), data.size(), {}, block, &report, nullptr, nullptr)) return "refused";
  std::vector<uint8_t> out(data.size(), 0xEE);
  std::string message;
  if (!mc2::CheckDecodeBlock(block.data(), block.size(), out.data(), out.size(), nullptr, &message)) return message;
  return out == data ? "" : "decoded other bytes";
}

}  // namespace mc2test
