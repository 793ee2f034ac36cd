// \file
// \brief The exact record of a deflate stream: everything a re-encoder needs
// beyond the decoded bytes to write the stream again bit for bit.  Literals
// are implicit (they are the decoded bytes at the token's position); matches
// keep their length and distance; blocks keep their type, their dynamic
// header as it was written and the values of their padding bits.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace kzel::deflate_kit {

constexpr uint32_t kMaxDecodedSize = uint32_t{1} << 30;  ///< the engine's cap on any buffer
constexpr size_t kMaxBlocks = size_t{1} << 20;          ///< more blocks than this: not a real stream
constexpr unsigned kMinMatch = 3;
constexpr unsigned kMaxMatch = 258;
constexpr unsigned kMaxDistance = 32768;

// Length 258 also has a second spelling: code 284 with all five extra bits
// set.  Inflaters accept it; a few encoders write it.
constexpr uint16_t kAlternate258 = 0x8000;

struct Token {
  uint16_t length = 0;    ///< 0: a literal; else 3..258, possibly | kAlternate258
  uint16_t distance = 0;  ///< 1..32768 for a match
  bool is_literal() const { return length == 0; }
  unsigned match_length() const { return length & 0x1FF; }
  bool operator==(const Token&) const = default;
};

enum class BlockType : uint8_t { kStored = 0, kFixed = 1, kDynamic = 2 };

// A dynamic block's header as written.
struct DynamicHeader {
  uint16_t literal_count = 257;       ///< HLIT + 257
  uint8_t distance_count = 1;         ///< HDIST + 1
  uint8_t length_code_count = 4;      ///< HCLEN + 4
  uint8_t length_code_lengths[19] = {};  ///< in the order they are written
  /// The code-length symbols as written: symbol | extra bits << 5 (the repeat
  /// codes 16, 17 and 18 carry their extra value).
  std::vector<uint16_t> items;
  bool operator==(const DynamicHeader&) const = default;
};

struct Block {
  BlockType type = BlockType::kFixed;
  uint64_t begin = 0, end = 0;             ///< decoded bytes [begin, end)
  uint64_t first_token = 0, token_end = 0; ///< tokens [first_token, token_end); none when stored
  uint8_t pad_value = 0;  ///< stored: the bits skipped before LEN
  uint8_t pad_count = 0;  ///< stored: how many there were (known when parsing)
  DynamicHeader header;   ///< dynamic only
};

struct DeflateRecord {
  std::vector<Block> blocks;  ///< the last one carries the final bit
  std::vector<Token> tokens;
  uint8_t final_pad_value = 0;  ///< bits after the final block in its last byte
  uint8_t final_pad_count = 0;
};

// The deflate code tables for lengths and distances.
struct CodeTables {
  uint16_t length_base[29];
  uint8_t length_extra[29];
  uint16_t distance_base[30];
  uint8_t distance_extra[30];
  uint16_t length_symbol[259];  ///< length -> 257..285 (the ordinary spelling)
};
const CodeTables& Tables();
// Distance code (0..29) of a distance 1..32768.
unsigned DistanceSymbol(unsigned distance);

// The order in which code-length code lengths are written.
inline constexpr uint8_t kLengthCodeOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

// How many of the first `limit` bytes at a and b are equal: eight bytes at a
// time, the first difference found by its lowest set bit.
inline unsigned CommonPrefix(const uint8_t* a, const uint8_t* b, unsigned limit) {
  unsigned n = 0;
  while (n + 8 <= limit) {
    uint64_t x, y;
    std::memcpy(&x, a + n, 8);
    std::memcpy(&y, b + n, 8);
    if (x != y) return n + static_cast<unsigned>(__builtin_ctzll(x ^ y)) / 8;
    n += 8;
  }
  while (n < limit && a[n] == b[n]) ++n;
  return n;
}

// Expands a dynamic header's items into code lengths for the literal and
// distance alphabets (literal_count + distance_count values); false when the
// items do not describe exactly that many lengths or repeat without a
// previous length.
bool ExpandHeaderItems(const DynamicHeader& header, uint8_t* lengths);

}  // namespace kzel::deflate_kit
