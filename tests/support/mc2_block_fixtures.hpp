// Building and decoding whole MC2 blocks in tests: blocks of one region
// from a kind body and its streams, and the decode through the decoder
// unit's entries with the failure message kept.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "mc2/mc2_external_codecs.hpp"
#include "mc2_program_writer.hpp"
#include "mc2_stream_writer.hpp"

namespace mc2test {

// A block of one region of `kind` covering `length` bytes.
Bytes SingleRegionBlock(uint8_t kind, const Bytes& body, uint64_t length, const StreamSetWriter& streams,
                        const std::vector<ExternalSpec>& externals = {});

struct DecodeOutcome {
  bool ok = false;
  std::string message;  ///< the check entry's message without "check: "
  Bytes out;
};

// CheckDecodeBlock into a buffer of `raw` bytes; `external` gives the raw
// contents of the external blocks (null: none).
DecodeOutcome CheckDecode(const Bytes& block, uint64_t raw, const Bytes* external = nullptr);

// The message of what f throws, or "".
template <typename F>
std::string ErrorOf(F&& f) {
  try {
    f();
  } catch (const std::runtime_error& e) {
    return e.what();
  }
  return "";
}

// Decodes and returns the message, or "" on success with `expected` bytes.
std::string DecodeError(const Bytes& block, const Bytes& expected);

// External codecs for tests: ids 0 (stored) and 1 (bytes xor 0x5A) decode;
// DecodeMemory answers 1000 x header[0] + header[1] + size.
class TestCodecs : public mc2::ExternalCodecs {
 public:
  bool Decode(uint8_t id, const uint8_t* packed, size_t n, uint8_t* dst, size_t raw) const override;
  uint64_t DecodeMemory(uint8_t id, const uint8_t* header, size_t n, uint64_t size) const override;
};

}  // namespace mc2test
