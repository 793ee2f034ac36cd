// \file
// \brief The deflate kit's stream writer (see deflate_kit_write.hpp).
#include "rebuild/deflate_kit/deflate_kit_write.hpp"

#include "rebuild/deflate_kit/deflate_kit_huffman.hpp"

namespace kzel::deflate_kit {

// Checks are interleaved with writing, so a false return can come after part of the block has been
// emitted.
bool DeflateWriter::WriteBlock(const Block& block, const std::vector<Token>& tokens, bool final) {
  if (block.begin > block.end || block.end > decoded_size_) return false;
  if (block.first_token > block.token_end || block.token_end > tokens.size()) return false;
  bits_.Write(final ? 1 : 0, 1);
  bits_.Write(static_cast<uint32_t>(block.type), 2);
  if (block.type == BlockType::kStored) {
    const uint64_t len = block.end - block.begin;
    if (len > 0xFFFF || block.first_token != block.token_end) return false;
    // The 3 header bits are already counted here, as in StoredPadCount: a block starting at bit 6
    // of a byte ends its header at bit 9, leaving 7 padding bits, which take the recorded value so
    // the stream is reproduced exactly.
    bits_.Write(block.pad_value, bits_.BitsToByteBoundary());
    bits_.Write(static_cast<uint32_t>(len), 16);
    bits_.Write(static_cast<uint32_t>(len ^ 0xFFFF), 16);
    // These bytes bypass bits_, which appends to the same vector; the order holds because the
    // padding and the two 16-bit fields end on a byte boundary.
    out_->insert(out_->end(), decoded_ + block.begin, decoded_ + block.end);
    return true;
  }
  if (block.type == BlockType::kFixed) {
    uint8_t lengths[288 + 32];
    FixedLiteralLengths(lengths);
    for (unsigned i = 0; i < 32; ++i) lengths[288 + i] = 5;
    return WriteTokens(block, tokens, lengths, lengths + 288);
  }
  const DynamicHeader& h = block.header;
  // These limits fit the 5, 5 and 4-bit count fields below and keep the two counts together within
  // the 286 + 30 entries of lengths.
  if (h.literal_count < 257 || h.literal_count > 286 || h.distance_count < 1 || h.distance_count > 30 ||
      h.length_code_count < 4 || h.length_code_count > 19)
    return false;
  uint8_t code_lengths[19] = {};
  for (unsigned i = 0; i < h.length_code_count; ++i) {
    if (h.length_code_lengths[i] > 7) return false;
    // Lengths are stored in the header's transmission order; symbols past length_code_count keep
    // length 0 and so have no code.
    code_lengths[kLengthCodeOrder[i]] = h.length_code_lengths[i];
  }
  HuffmanCode length_code;
  uint8_t lengths[286 + 30];
  if (!length_code.Build(code_lengths, 19, HuffmanCode::Kind::kCodeLengths)) return false;
  if (!ExpandHeaderItems(h, lengths)) return false;
  bits_.Write(h.literal_count - 257u, 5);
  bits_.Write(h.distance_count - 1u, 5);
  bits_.Write(h.length_code_count - 4u, 4);
  for (unsigned i = 0; i < h.length_code_count; ++i) bits_.Write(h.length_code_lengths[i], 3);
  static constexpr uint8_t kExtraBits[3] = {2, 3, 7};
  for (const uint16_t item : h.items) {
    // The low 5 bits hold the symbol and the rest its repeat field: item 178 is symbol 18 with
    // extra 5, a run of 16 zeros.
    const unsigned symbol = item & 31, extra = item >> 5;
    if (symbol > 18 || length_code.length(symbol) == 0) return false;
    length_code.Encode(&bits_, symbol);
    if (symbol >= 16) bits_.Write(extra, kExtraBits[symbol - 16]);
  }
  // Distance lengths directly follow the literal ones; zero filling marks the symbols beyond each
  // count as unused.
  uint8_t literal_lengths[288] = {}, distance_lengths[32] = {};
  for (unsigned i = 0; i < h.literal_count; ++i) literal_lengths[i] = lengths[i];
  for (unsigned i = 0; i < h.distance_count; ++i) distance_lengths[i] = lengths[h.literal_count + i];
  return WriteTokens(block, tokens, literal_lengths, distance_lengths);
}

bool DeflateWriter::WriteTokens(const Block& block, const std::vector<Token>& tokens,
                                const uint8_t* literal_lengths, const uint8_t* distance_lengths) {
  HuffmanCode literals, distances;
  if (!literals.Build(literal_lengths, 288, HuffmanCode::Kind::kLiterals) ||
      !distances.Build(distance_lengths, 32, HuffmanCode::Kind::kDistances))
    return false;
  const CodeTables& t = Tables();
  // This is an absolute position in the decoded data, so a match may reach back into earlier
  // blocks but not before byte 0.
  uint64_t pos = block.begin;
  for (uint64_t i = block.first_token; i < block.token_end; ++i) {
    const Token token = tokens[i];
    if (token.is_literal()) {
      if (pos >= block.end) return false;
      const uint8_t byte = decoded_[pos++];
      if (literal_lengths[byte] == 0) return false;
      literals.Encode(&bits_, byte);
      continue;
    }
    const unsigned length = token.match_length();
    if (length < kMinMatch || length > kMaxMatch || token.distance == 0 || token.distance > kMaxDistance ||
        token.distance > pos || length > block.end - pos)
      return false;
    const bool alternate = (token.length & kAlternate258) != 0;
    if (alternate && length != 258) return false;
    // Length 258 has two spellings: symbol 285 without extra bits, or 284 with base 227 and extra
    // 31. The flag keeps the one recorded.
    const unsigned symbol = alternate ? 284 : t.length_symbol[length];
    const unsigned code = symbol - 257;
    const unsigned dsym = DistanceSymbol(token.distance);
    if (literal_lengths[symbol] == 0 || distance_lengths[dsym] == 0) return false;
    literals.Encode(&bits_, symbol);
    bits_.Write(length - t.length_base[code], t.length_extra[code]);
    distances.Encode(&bits_, dsym);
    bits_.Write(token.distance - t.distance_base[dsym], t.distance_extra[dsym]);
    pos += length;
  }
  // The tokens must cover the block's range exactly, and the end-of-block symbol needs a code too.
  if (pos != block.end || literal_lengths[256] == 0) return false;
  literals.Encode(&bits_, 256);
  return true;
}

}  // namespace kzel::deflate_kit
