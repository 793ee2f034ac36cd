// Helpers of the encoder tests: single-region programs, and a block built
// from a program through the forwards and the packer, decoded by the
// decoder unit's check entry.
#pragma once

#include <memory>
#include <string>

#include "mc2/encoder/mc2_payload_writer.hpp"
#include "mc2/kinds/mc2_program.hpp"
#include "mc2/mc2_decode_entry.hpp"
#include "mc2/mc2_objects.hpp"
#include "support/mc2_test_encoder.hpp"

namespace mc2test {

inline mc2::RegionList one_region(uint32_t kind, std::shared_ptr<mc2::RegionProgram> program, uint64_t length) {
  mc2::Region r;
  r.kind = kind;
  r.length = static_cast<int64_t>(length);
  r.program = std::move(program);
  return mc2::RegionList{r};
}

// A plain MC2 block (no external blocks) of the program over the bytes.
inline mc2::CheckedVector<uint8_t> plain_block(const mc2::RegionList& program,
                                               const mc2::CheckedVector<uint8_t>& bytes) {
  const mc2::CheckedVector<mc2::CheckedVector<long>> streams =
      mc2::ForwardRegions(TestEncoder(), program, bytes.data(), bytes.size());
  mc2::CheckedVector<uint8_t> block = {1, 0};
  const mc2::CheckedVector<uint8_t> payload = mc2::WritePayload(TestEncoder(), program, streams);
  block.insert(block.end(), payload.begin(), payload.end());
  return block;
}

// "" when the block decodes to `expected`, else what went wrong.
inline std::string decodes_to(const mc2::CheckedVector<uint8_t>& block, const mc2::CheckedVector<uint8_t>& expected) {
  mc2::CheckedVector<uint8_t> out(expected.size(), 0xEE);
  std::string message;
  if (!mc2::CheckDecodeBlock(block.data(), block.size(), out.data(), out.size(), nullptr, &message)) {
    return message.empty() ? "refused" : message;
  }
  return out == expected ? "" : "decoded other bytes";
}

}  // namespace mc2test
