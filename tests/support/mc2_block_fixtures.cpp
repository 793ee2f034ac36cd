// Building and decoding whole MC2 blocks in tests (see mc2_block_fixtures.hpp).
#include "mc2_block_fixtures.hpp"

#include "mc2/mc2_decode_entry.hpp"

namespace mc2test {

// The one region spans the whole block, so length serves both as the block's length and as the
// region's.
Bytes SingleRegionBlock(uint8_t kind, const Bytes& body, uint64_t length, const StreamSetWriter& streams,
                        const std::vector<ExternalSpec>& externals) {
  return BlockBytes(length, ProgramBytes({{length, kind, body}}), streams.Finish(), externals);
}

// external, when given, must point to two buffers. The output starts as 0xEE, so bytes the decoder
// leaves unwritten do not pass for zeros. A message is kept only if it starts with "check: ", with
// those 7 characters removed.
DecodeOutcome CheckDecode(const Bytes& block, uint64_t raw, const Bytes* external) {
  DecodeOutcome r;
  r.out.assign(raw, 0xEE);
  mc2::CheckedVector<uint8_t> ext[2];
  if (external != nullptr) {
    ext[0].assign(external[0].begin(), external[0].end());
    ext[1].assign(external[1].begin(), external[1].end());
  }
  std::string msg;
  r.ok = mc2::CheckDecodeBlock(block.data(), block.size(), r.out.data(), raw, external ? ext : nullptr, &msg);
  if (msg.rfind("check: ", 0) == 0) r.message = msg.substr(7);
  return r;
}

std::string DecodeError(const Bytes& block, const Bytes& expected) {
  const DecodeOutcome r = CheckDecode(block, expected.size());
  // Failure is reported first, since the output of a failed decode may still hold the fill bytes.
  if (!r.ok) return r.message.empty() ? "(failed without a message)" : r.message;
  if (r.out != expected) return "(decoded other bytes)";
  return "";
}

bool TestCodecs::Decode(uint8_t id, const uint8_t* packed, size_t n, uint8_t* dst, size_t raw) const {
  // Both ids keep the size, so n must equal raw.
  if ((id != 0 && id != 1) || n != raw) return false;
  for (size_t i = 0; i < n; ++i) dst[i] = id == 0 ? packed[i] : static_cast<uint8_t>(packed[i] ^ 0x5A);
  return true;
}

uint64_t TestCodecs::DecodeMemory(uint8_t, const uint8_t* header, size_t, uint64_t size) const {
  // Reads two header bytes whatever the length given. Header bytes 2 and 5 with size 100 give 2000
  // + 5 + 100 = 2105.
  return 1000 * uint64_t{header[0]} + header[1] + size;
}

}  // namespace mc2test
