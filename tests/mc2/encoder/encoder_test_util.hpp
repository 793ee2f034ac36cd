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

inline m2::RegionList one_region(uint32_t kind, std::shared_ptr<m2::RegionProgram> program, uint64_t length) {
  m2::Region r;
  r.kind = kind;
  r.length = static_cast<int64_t>(length);
  r.program = std::move(program);
  return m2::RegionList{r};
}

// A plain MC2 block (no external blocks) of the program over the bytes.
inline m2::mcvec<uint8_t> plain_block(const m2::RegionList& program, const m2::mcvec<uint8_t>& bytes) {
  const m2::mcvec<m2::mcvec<long>> streams = m2::forward_regions(test_encoder(), program, bytes.data(), bytes.size());
  m2::mcvec<uint8_t> block = {1, 0};
  const m2::mcvec<uint8_t> payload = m2::write_payload(test_encoder(), program, streams);
  block.insert(block.end(), payload.begin(), payload.end());
  return block;
}

// "" when the block decodes to `expected`, else what went wrong.
inline std::string decodes_to(const m2::mcvec<uint8_t>& block, const m2::mcvec<uint8_t>& expected) {
  m2::mcvec<uint8_t> out(expected.size(), 0xEE);
  std::string message;
  if (!m2::mc2_check_decode(block.data(), block.size(), out.data(), out.size(), nullptr, &message)) {
    return message.empty() ? "refused" : message;
  }
  return out == expected ? "" : "decoded other bytes";
}

}  // namespace mc2test
