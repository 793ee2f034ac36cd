// \file
// \brief What the MC2 decoder needs of the engine's general codecs: the
// external blocks of an MC2 block are packed by them (ids 0 stored,
// 1 block-sorting, 7 context-mixing).
//
// MC2 sits below the engine, so it does not reach the codec registry
// itself: the caller hands the decoder an ExternalCodecs, which the engine
// implements over its registry (engine/codecs/mathcodec_decoding.hpp) and
// tests implement with fakes.
#pragma once

#include <cstddef>
#include <cstdint>

namespace mc2 {

class ExternalCodecs {
 public:
  virtual ~ExternalCodecs() = default;
  // Decodes `packed` (n bytes, packed by codec `id`) into exactly `raw`
  // bytes at dst; false for an unknown id or damaged bytes.  Never throws.
  virtual bool Decode(uint8_t id, const uint8_t* packed, size_t n, uint8_t* dst, size_t raw) const = 0;
  // Bytes of memory the decoder of codec `id` needs for a stream that
  // starts with header[0..n) and decodes to `size` bytes.
  virtual uint64_t DecodeMemory(uint8_t id, const uint8_t* header, size_t n, uint64_t size) const = 0;
};

}  // namespace mc2
