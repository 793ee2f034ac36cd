// \file
// \brief Canonical Huffman codes of deflate: built from code lengths, with a
// lookup table for reading and bit-reversed codes for writing.  The rules
// for which length sets are usable follow what inflaters accept: no
// over-subscribed set, and an incomplete one only when it holds a single
// code of one bit (or none at all, for distances).
#pragma once

#include <cstdint>
#include <vector>

#include "rebuild/deflate_kit/deflate_kit_bits.hpp"

namespace kzel::deflate_kit {

constexpr unsigned kMaxCodeBits = 15;

class HuffmanCode {
 public:
  enum class Kind { kCodeLengths, kLiterals, kDistances };

  // Builds the code for lengths[0, count); false when the set is unusable.
  bool Build(const uint8_t* lengths, unsigned count, Kind kind);

  // Decodes one symbol; -1 on a bit pattern that no symbol owns.
  int Decode(BitReader* in) const {
    if (table_bits_ == 0) return -1;
    const uint16_t entry = table_[in->Peek(table_bits_)];
    if (entry == 0) return -1;
    in->Skip(entry >> 12);
    return entry & 0x1FF;
  }
  void Encode(BitWriter* out, unsigned symbol) const { out->Write(codes_[symbol], lengths_[symbol]); }
  unsigned length(unsigned symbol) const { return lengths_[symbol]; }

 private:
  std::vector<uint8_t> lengths_;
  std::vector<uint16_t> codes_;   ///< bit-reversed codes
  std::vector<uint16_t> table_;   ///< symbol | length << 12; 0 = no code
  unsigned table_bits_ = 0;
};

// The fixed codes of block type 1: literal/length and distance lengths.
const HuffmanCode& FixedLiteralCode();
const HuffmanCode& FixedDistanceCode();
void FixedLiteralLengths(uint8_t lengths[288]);

}  // namespace kzel::deflate_kit
