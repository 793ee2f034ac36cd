// \file
// \brief Writes a deflate stream from its exact record and decoded bytes,
// block by block, so that a caller can settle each block's details (its
// header, its padding) just before it is written.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "rebuild/deflate_kit/deflate_kit_bits.hpp"
#include "rebuild/deflate_kit/deflate_kit_record.hpp"

namespace kzel::deflate_kit {

class DeflateWriter {
 public:
  DeflateWriter(const uint8_t* decoded, size_t decoded_size, std::vector<uint8_t>* out)
      : decoded_(decoded), decoded_size_(decoded_size), out_(out) {}

  // Padding bits a stored block would skip if it were written next.
  unsigned StoredPadCount() const { return (8 - (bits_.position() + 3) % 8) % 8; }
  // Padding bits after the final block once every block is written.
  unsigned FinalPadCount() const { return bits_.BitsToByteBoundary(); }

  // Writes one block; false when the record is inconsistent (a header that
  // does not give usable codes, a token its codes cannot spell, a stored
  // block too long, ranges outside the decoded bytes).
  bool WriteBlock(const Block& block, const std::vector<Token>& tokens, bool final);
  void WriteFinalPad(uint8_t value) { bits_.Write(value, bits_.BitsToByteBoundary()); }

 private:
  bool WriteTokens(const Block& block, const std::vector<Token>& tokens, const uint8_t* literal_lengths,
                   const uint8_t* distance_lengths);

  const uint8_t* decoded_;
  size_t decoded_size_;
  std::vector<uint8_t>* out_;
  BitWriter bits_{out_};
};

}  // namespace kzel::deflate_kit
