// \file
// \brief Canonical Huffman code construction for the deflate kit.
#include "rebuild/deflate_kit/deflate_kit_huffman.hpp"

namespace kzel::deflate_kit {
namespace {

// Builds a deflate prefix code from its code lengths. Build checks the set, gives each symbol its
// canonical code, and fills the table that Decode reads and the codes that Encode writes, so it
// must succeed before either is called. The two fixed codes are built on first use and shared.
uint16_t Reverse(uint16_t code, unsigned bits) {
  uint16_t r = 0;
  for (unsigned i = 0; i < bits; ++i) r = static_cast<uint16_t>((r << 1) | ((code >> i) & 1));
  return r;
}

}  // namespace

bool HuffmanCode::Build(const uint8_t* lengths, unsigned count, Kind kind) {
  lengths_.assign(lengths, lengths + count);
  unsigned counts[kMaxCodeBits + 1] = {};
  unsigned max_len = 0;
  for (unsigned s = 0; s < count; ++s) {
    if (lengths[s] > kMaxCodeBits) return false;
    ++counts[lengths[s]];
    if (lengths[s] > max_len) max_len = lengths[s];
  }
  // Unused symbols must not shift the first code of length 1.
  counts[0] = 0;
  codes_.assign(count, 0);
  table_bits_ = max_len;
  table_.clear();
  if (max_len == 0) return kind != Kind::kLiterals;  // no symbols: every read fails
  int left = 1;
  for (unsigned len = 1; len <= kMaxCodeBits; ++len) {
    // left counts the codes still free at this length: lengths 1, 2, 2 give 2 - 1 = 1, then 2 - 2
    // = 0, a complete set.
    left = left * 2 - static_cast<int>(counts[len]);
    if (left < 0) return false;  // over-subscribed
  }
  if (left > 0 && (kind == Kind::kCodeLengths || max_len != 1)) return false;  // incomplete

  uint16_t next[kMaxCodeBits + 2] = {};
  uint16_t code = 0;
  for (unsigned len = 1; len <= kMaxCodeBits; ++len) {
    // The same lengths start at 0 and (0 + 1) << 1 = 2, giving codes 0, 10 and 11.
    code = static_cast<uint16_t>((code + counts[len - 1]) << 1);
    next[len] = code;
  }
  table_.assign(size_t{1} << max_len, 0);
  for (unsigned s = 0; s < count; ++s) {
    const unsigned len = lengths[s];
    if (len == 0) continue;
    const uint16_t reversed = Reverse(next[len]++, len);
    codes_[s] = reversed;
    const uint16_t entry = static_cast<uint16_t>(s | (len << 12));
    // Decode also peeks at the bits after a short code, so every value of them gets an entry: a
    // one-bit code 0 fills 0 and 2 in a table of four.
    for (size_t i = reversed; i < table_.size(); i += size_t{1} << len) table_[i] = entry;
  }
  return true;
}

void FixedLiteralLengths(uint8_t lengths[288]) {
  for (unsigned s = 0; s < 288; ++s) lengths[s] = s < 144 ? 8 : s < 256 ? 9 : s < 280 ? 7 : 8;
}

const HuffmanCode& FixedLiteralCode() {
  static const HuffmanCode code = [] {
    uint8_t lengths[288];
    FixedLiteralLengths(lengths);
    HuffmanCode c;
    c.Build(lengths, 288, HuffmanCode::Kind::kLiterals);
    return c;
  }();
  return code;
}

const HuffmanCode& FixedDistanceCode() {
  static const HuffmanCode code = [] {
    uint8_t lengths[32];  // codes 30 and 31 exist but mean nothing
    for (auto& l : lengths) l = 5;
    HuffmanCode c;
    c.Build(lengths, 32, HuffmanCode::Kind::kDistances);
    return c;
  }();
  return code;
}

}  // namespace kzel::deflate_kit
