// \file
// \brief The adaptive binary coder of the reconstruction data: a carry-less
// range coder over 16-bit probabilities that move a sixteenth of the way to
// each coded bit.  A bit that is nearly always the same costs about 1/3000
// of a bit, so correct predictions are almost free.  The decoder reads zero
// bytes past the end of its input, so damaged data decodes to garbage that
// the caller's checks reject, never to a read out of bounds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace kzel::deflate_kit {

struct Probability {
  uint16_t p0 = 32768;  ///< chance of a 0 bit, in 1/65536
};

class RangeEncoder {
 public:
  explicit RangeEncoder(std::vector<uint8_t>* out) : out_(out) {}
  void Encode(Probability* prob, unsigned bit) {
    const uint32_t bound = (range_ >> 16) * prob->p0;
    if (bit == 0) {
      range_ = bound;
      prob->p0 = static_cast<uint16_t>(prob->p0 + ((65536 - prob->p0) >> 4));
    } else {
      low_ += bound;
      range_ -= bound;
      prob->p0 = static_cast<uint16_t>(prob->p0 - (prob->p0 >> 4));
    }
    while (range_ < (1u << 24)) {
      range_ <<= 8;
      ShiftLow();
    }
  }
  void Finish() {
    for (int i = 0; i < 5; ++i) ShiftLow();
  }

 private:
  void ShiftLow() {
    if (static_cast<uint32_t>(low_) < 0xFF000000u || (low_ >> 32) != 0) {
      const uint8_t carry = static_cast<uint8_t>(low_ >> 32);
      uint8_t byte = cache_;
      do {
        out_->push_back(static_cast<uint8_t>(byte + carry));
        byte = 0xFF;
      } while (--pending_ != 0);
      cache_ = static_cast<uint8_t>(low_ >> 24);
    }
    ++pending_;
    low_ = (low_ & 0x00FFFFFF) << 8;
  }

  std::vector<uint8_t>* out_;
  uint64_t low_ = 0;
  uint32_t range_ = 0xFFFFFFFF;
  uint8_t cache_ = 0;
  uint64_t pending_ = 1;
};

class RangeDecoder {
 public:
  RangeDecoder(const uint8_t* data, size_t size) : data_(data), size_(size) {
    for (int i = 0; i < 5; ++i) code_ = (code_ << 8) | NextByte();
  }
  unsigned Decode(Probability* prob) {
    const uint32_t bound = (range_ >> 16) * prob->p0;
    unsigned bit;
    if (code_ < bound) {
      range_ = bound;
      prob->p0 = static_cast<uint16_t>(prob->p0 + ((65536 - prob->p0) >> 4));
      bit = 0;
    } else {
      code_ -= bound;
      range_ -= bound;
      prob->p0 = static_cast<uint16_t>(prob->p0 - (prob->p0 >> 4));
      bit = 1;
    }
    while (range_ < (1u << 24)) {
      range_ <<= 8;
      code_ = (code_ << 8) | NextByte();
    }
    return bit;
  }
  // True when the decoder has read more than 4 bytes past its input: the
  // data was cut short or damaged.
  bool overrun() const { return next_ > size_ + 4; }

 private:
  uint32_t NextByte() { return next_ < size_ ? data_[next_++] : (++next_, 0); }

  const uint8_t* data_;
  size_t size_;
  size_t next_ = 0;
  uint32_t code_ = 0;
  uint32_t range_ = 0xFFFFFFFF;
};

// One side of the coder behind one interface, so that the model code that
// decides what is coded exists once for writing and reading: Bit() codes
// `bit` when encoding and returns it, or returns the decoded bit.
class BinaryCoder {
 public:
  explicit BinaryCoder(RangeEncoder* encoder) : encoder_(encoder) {}
  explicit BinaryCoder(RangeDecoder* decoder) : decoder_(decoder) {}
  bool encoding() const { return encoder_ != nullptr; }
  unsigned Bit(Probability* prob, unsigned bit) {
    if (encoder_ != nullptr) {
      encoder_->Encode(prob, bit);
      return bit;
    }
    return decoder_->Decode(prob);
  }

 private:
  RangeEncoder* encoder_ = nullptr;
  RangeDecoder* decoder_ = nullptr;
};

// A value of `Bits` bits coded most significant bit first through a binary
// tree of probabilities, so each bit sees the bits above it.
template <unsigned Bits>
struct BitTreeModel {
  Probability probs[1u << Bits];
  unsigned Code(BinaryCoder* rc, unsigned value) {
    unsigned node = 1;
    for (int i = Bits - 1; i >= 0; --i) node = node * 2 + rc->Bit(&probs[node], (value >> i) & 1);
    return node - (1u << Bits);
  }
};

// An unsigned value of up to 32 bits: its bit count through a tree, then
// the bits below the leading one, each with a context of its own.  Damaged
// data can decode to any 32-bit value; callers range-check what they get.
struct NumberModel {
  BitTreeModel<6> bit_count;
  Probability mantissa[33][32];
  uint32_t Code(BinaryCoder* rc, uint32_t value) {
    const unsigned want = value == 0 ? 0 : 32 - static_cast<unsigned>(__builtin_clz(value));
    unsigned n = bit_count.Code(rc, want);
    if (n == 0) return 0;
    if (n > 32) n = 32;
    uint32_t out = 1;
    for (int i = static_cast<int>(n) - 2; i >= 0; --i) out = (out << 1) | rc->Bit(&mantissa[n][i], (value >> i) & 1);
    return out;
  }
};

}  // namespace kzel::deflate_kit
