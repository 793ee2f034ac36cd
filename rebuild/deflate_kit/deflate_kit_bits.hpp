// \file
// \brief Bit cursors over deflate streams: bits are packed from the least
// significant end of each byte, the order every deflate field uses (Huffman
// codes are reversed before they are written).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace kzel::deflate_kit {

// Reads bits from [data, data + size).  Reading past the end yields zero
// bits and sets overrun(), so a caller checks once after a field.
class BitReader {
 public:
  BitReader(const uint8_t* data, size_t size) : data_(data), size_(size) {}

  // Next n bits (n <= 32), the first bit read in bit 0.
  uint32_t Read(unsigned n) {
    Fill(n);
    const uint32_t value = static_cast<uint32_t>(bits_ & ((uint64_t{1} << n) - 1));
    bits_ >>= n;
    count_ -= n;
    return value;
  }
  // The next n bits (n <= 32) without consuming them.
  uint32_t Peek(unsigned n) {
    Fill(n);
    return static_cast<uint32_t>(bits_ & ((uint64_t{1} << n) - 1));
  }
  void Skip(unsigned n) {
    Fill(n);
    bits_ >>= n;
    count_ -= n;
  }
  // Bits read so far.
  uint64_t position() const { return (static_cast<uint64_t>(next_) * 8) - count_; }
  bool overrun() const { return position() > static_cast<uint64_t>(size_) * 8; }
  // Bits up to the next byte boundary.
  unsigned BitsToByteBoundary() const { return static_cast<unsigned>((8 - position() % 8) % 8); }

 private:
  void Fill(unsigned n) {
    while (count_ < n) {
      const uint64_t byte = next_ < size_ ? data_[next_] : 0;
      ++next_;
      bits_ |= byte << count_;
      count_ += 8;
    }
  }

  const uint8_t* data_;
  size_t size_;
  size_t next_ = 0;      ///< index of the next byte to load
  uint64_t bits_ = 0;    ///< loaded bits not yet consumed
  unsigned count_ = 0;   ///< number of loaded bits
};

// Appends bits to a byte vector in the same order.
class BitWriter {
 public:
  explicit BitWriter(std::vector<uint8_t>* out) : out_(out) {}

  void Write(uint32_t value, unsigned n) {
    bits_ |= static_cast<uint64_t>(value) << count_;
    count_ += n;
    while (count_ >= 8) {
      out_->push_back(static_cast<uint8_t>(bits_));
      bits_ >>= 8;
      count_ -= 8;
    }
  }
  // Bits up to the next byte boundary.
  unsigned BitsToByteBoundary() const { return (8 - count_) % 8; }
  // Bits written so far.
  uint64_t position() const { return static_cast<uint64_t>(out_->size()) * 8 + count_; }

 private:
  std::vector<uint8_t>* out_;
  uint64_t bits_ = 0;
  unsigned count_ = 0;
};

}  // namespace kzel::deflate_kit
