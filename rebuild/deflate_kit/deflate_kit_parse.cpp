// \file
// \brief The deflate kit's stream reader (see deflate_kit_parse.hpp).
#include "rebuild/deflate_kit/deflate_kit_parse.hpp"

#include "rebuild/deflate_kit/deflate_kit_bits.hpp"
#include "rebuild/deflate_kit/deflate_kit_huffman.hpp"

namespace kzel::deflate_kit {
namespace {

// Walks the stream block by block, appending decoded bytes to out_ and, for Huffman-coded blocks,
// one token per literal or match to record_. Run reads the three header bits and hands the block
// to ReadStored, ReadFixed or ReadDynamic; the last two differ only in where their codes come from
// and share ReadTokens. They all advance the same bit reader, so fields must be read in stream
// order. A false from one of them ends the parse and leaves what was gathered so far in the
// caller's objects.
class Parser {
 public:
  Parser(const uint8_t* stream, size_t size, std::vector<uint8_t>* decoded, DeflateRecord* record)
      : in_(stream, size), size_(size), out_(*decoded), record_(*record) {}

  bool Run() {
    bool final = false;
    while (!final) {
      if (record_.blocks.size() >= kMaxBlocks) return false;
      final = in_.Read(1) != 0;
      const unsigned type = in_.Read(2);
      // This reference stays valid through the block because no reader appends to record_.blocks.
      Block& block = record_.blocks.emplace_back();
      block.begin = out_.size();
      block.first_token = block.token_end = record_.tokens.size();
      // Type 3 matches none of the readers, so ok stays false and the stream is refused.
      bool ok = false;
      if (type == 0) ok = ReadStored(&block);
      if (type == 1) ok = ReadFixed(&block);
      if (type == 2) ok = ReadDynamic(&block);
      if (!ok || in_.overrun()) return false;
      block.end = out_.size();
      block.token_end = record_.tokens.size();
    }
    // The final block must end in the stream's last byte.
    record_.final_pad_count = static_cast<uint8_t>(in_.BitsToByteBoundary());
    record_.final_pad_value = static_cast<uint8_t>(in_.Read(record_.final_pad_count));
    return !in_.overrun() && in_.position() == static_cast<uint64_t>(size_) * 8;
  }

 private:
  bool ReadStored(Block* block) {
    block->type = BlockType::kStored;
    block->pad_count = static_cast<uint8_t>(in_.BitsToByteBoundary());
    block->pad_value = static_cast<uint8_t>(in_.Read(block->pad_count));
    const uint32_t len = in_.Read(16);
    const uint32_t nlen = in_.Read(16);
    // The second field is the ones' complement of the first: a length of 5 needs 0xFFFA.
    if (in_.overrun() || (len ^ 0xFFFF) != nlen) return false;
    if (len > kMaxDecodedSize - out_.size()) return false;
    for (uint32_t i = 0; i < len; ++i) out_.push_back(static_cast<uint8_t>(in_.Read(8)));
    return !in_.overrun();
  }

  bool ReadFixed(Block* block) {
    block->type = BlockType::kFixed;
    return ReadTokens(FixedLiteralCode(), FixedDistanceCode());
  }

  bool ReadDynamic(Block* block) {
    block->type = BlockType::kDynamic;
    DynamicHeader& h = block->header;
    h.literal_count = static_cast<uint16_t>(in_.Read(5) + 257);
    h.distance_count = static_cast<uint8_t>(in_.Read(5) + 1);
    h.length_code_count = static_cast<uint8_t>(in_.Read(4) + 4);
    // The five-bit fields can reach 288 and 32; this limit also keeps the loop below inside its
    // 316 lengths.
    if (h.literal_count > 286 || h.distance_count > 30) return false;
    uint8_t code_lengths[19] = {};
    for (unsigned i = 0; i < h.length_code_count; ++i) {
      h.length_code_lengths[i] = static_cast<uint8_t>(in_.Read(3));
      // The record keeps the written order, while the code is built by symbol: the first length
      // read belongs to symbol 16. Lengths not sent stay 0.
      code_lengths[kLengthCodeOrder[i]] = h.length_code_lengths[i];
    }
    HuffmanCode length_code;
    if (!length_code.Build(code_lengths, 19, HuffmanCode::Kind::kCodeLengths)) return false;
    const unsigned total = h.literal_count + h.distance_count;
    uint8_t lengths[286 + 30];
    unsigned n = 0;
    // Both alphabets form one run of lengths, so a repeat may start in the literal lengths and end
    // in the distance lengths.
    while (n < total) {
      const int symbol = length_code.Decode(&in_);
      if (symbol < 0 || in_.overrun()) return false;
      unsigned extra = 0, repeat = 1;
      uint8_t value = static_cast<uint8_t>(symbol);
      if (symbol == 16) {
        if (n == 0) return false;
        extra = in_.Read(2);
        repeat = 3 + extra;
        value = lengths[n - 1];
      } else if (symbol == 17) {
        extra = in_.Read(3);
        repeat = 3 + extra;
        value = 0;
      } else if (symbol == 18) {
        extra = in_.Read(7);
        repeat = 11 + extra;
        value = 0;
      }
      if (repeat > total - n) return false;
      for (unsigned i = 0; i < repeat; ++i) lengths[n++] = value;
      // Keeps the encoder's choice of repeats, which the lengths alone don't show: symbol 18 with
      // extra 3 means 14 zeros and is stored as 18 + 96 = 114.
      h.items.push_back(static_cast<uint16_t>(symbol | extra << 5));
    }
    if (lengths[256] == 0) return false;  // no end-of-block code
    HuffmanCode literals, distances;
    if (!literals.Build(lengths, h.literal_count, HuffmanCode::Kind::kLiterals)) return false;
    if (!distances.Build(lengths + h.literal_count, h.distance_count, HuffmanCode::Kind::kDistances)) return false;
    return ReadTokens(literals, distances);
  }

  bool ReadTokens(const HuffmanCode& literals, const HuffmanCode& distances) {
    const CodeTables& t = Tables();
    for (;;) {
      const int symbol = literals.Decode(&in_);
      if (symbol < 0 || in_.overrun()) return false;
      if (symbol < 256) {
        if (out_.size() >= kMaxDecodedSize) return false;
        out_.push_back(static_cast<uint8_t>(symbol));
        record_.tokens.push_back(Token{});
        continue;
      }
      if (symbol == 256) return true;
      if (symbol > 285) return false;
      const unsigned code = static_cast<unsigned>(symbol) - 257;
      const uint32_t extra = in_.Read(t.length_extra[code]);
      unsigned length = t.length_base[code] + extra;
      uint16_t spelled = static_cast<uint16_t>(length);
      // Code 284 reaches 227 + 31 = 258, which code 285 also spells. The flag goes only into the
      // token; length stays 258 for the copy.
      if (symbol == 284 && extra == 31) spelled = static_cast<uint16_t>(258 | kAlternate258);
      const int dsym = distances.Decode(&in_);
      if (dsym < 0 || dsym > 29) return false;
      const unsigned distance = t.distance_base[dsym] + in_.Read(t.distance_extra[dsym]);
      // A match can't reach back before the first decoded byte. The cap is tested by subtraction,
      // which can't wrap because out_ never grows past it.
      if (in_.overrun() || distance > out_.size() || length > kMaxDecodedSize - out_.size()) return false;
      const size_t from = out_.size() - distance;
      // Copies byte by byte because source and target may overlap: distance 1 and length 5 repeat
      // the last byte five times. Indexing also survives a reallocation by push_back.
      for (unsigned i = 0; i < length; ++i) out_.push_back(out_[from + i]);
      record_.tokens.push_back(Token{spelled, static_cast<uint16_t>(distance)});
    }
  }

  BitReader in_;
  size_t size_;
  std::vector<uint8_t>& out_;
  DeflateRecord& record_;
};

}  // namespace

bool ParseDeflate(const uint8_t* stream, size_t size, std::vector<uint8_t>* decoded, DeflateRecord* record) {
  decoded->clear();
  *record = DeflateRecord{};
  return Parser(stream, size, decoded, record).Run();
}

}  // namespace kzel::deflate_kit
