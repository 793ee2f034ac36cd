// \file
// \brief Counting the symbols of a deflate stream's first block: the block
// header is read, its Huffman codes are built and its symbols are decoded
// one code at a time until the end-of-block code.  Nothing is written out;
// distances and extra bits are read only to stay in step.
#include "rebuild/deflate/deflate_blocks.hpp"

#include <array>

namespace kzel {
namespace {

constexpr int kMaxBits = 15;
constexpr int kEndOfBlock = 256;

class BitReader {
 public:
  BitReader(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  // n bits (at most 16), low bit first; sets the failure flag past the end.
  uint32_t Bits(int n) {
    uint32_t v = 0;
    for (int i = 0; i < n; ++i) {
      if (byte_ >= size_) {
        failed_ = true;
        return 0;
      }
      v |= ((data_[byte_] >> bit_) & 1u) << i;
      if (++bit_ == 8) {
        bit_ = 0;
        ++byte_;
      }
    }
    return v;
  }
  bool failed() const { return failed_; }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t byte_ = 0;
  int bit_ = 0;
  bool failed_ = false;
};

// A canonical Huffman code given by its code lengths, decoded length by
// length: codes of one length are consecutive numbers.
class Code {
 public:
  // False for lengths that over-subscribe the code.
  bool Build(const uint8_t* lengths, int n) {
    count_.fill(0);
    for (int s = 0; s < n; ++s) ++count_[lengths[s]];
    count_[0] = 0;
    int left = 1;
    for (int len = 1; len <= kMaxBits; ++len) {
      left = (left << 1) - count_[len];
      if (left < 0) return false;
    }
    std::array<int, kMaxBits + 2> offset{};
    for (int len = 1; len <= kMaxBits; ++len) offset[len + 1] = offset[len] + count_[len];
    for (int s = 0; s < n; ++s) {
      if (lengths[s]) symbol_[offset[lengths[s]]++] = static_cast<uint16_t>(s);
    }
    return true;
  }
  // The next symbol, or -1 for a code that is not in the table or that
  // runs past the end of the bytes.
  int Decode(BitReader& in) const {
    int code = 0, first = 0, index = 0;
    for (int len = 1; len <= kMaxBits; ++len) {
      code |= static_cast<int>(in.Bits(1));
      if (in.failed()) return -1;
      const int count = count_[len];
      if (code - first < count) return symbol_[index + code - first];
      index += count;
      first = (first + count) << 1;
      code <<= 1;
    }
    return -1;
  }

 private:
  std::array<int, kMaxBits + 1> count_{};
  std::array<uint16_t, 320> symbol_{};
};

constexpr uint16_t kLengthExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                       2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr uint16_t kDistanceExtra[30] = {0, 0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6,
                                         6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};

bool FixedCodes(Code* lit, Code* dist) {
  uint8_t lengths[288];
  for (int s = 0; s < 288; ++s) lengths[s] = s < 144 ? 8 : s < 256 ? 9 : s < 280 ? 7 : 8;
  uint8_t d[30];
  for (uint8_t& x : d) x = 5;
  return lit->Build(lengths, 288) && dist->Build(d, 30);
}

bool DynamicCodes(BitReader& in, Code* lit, Code* dist) {
  static const uint8_t kOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
  const int nlen = static_cast<int>(in.Bits(5)) + 257;
  const int ndist = static_cast<int>(in.Bits(5)) + 1;
  const int ncode = static_cast<int>(in.Bits(4)) + 4;
  if (nlen > 286 || ndist > 30) return false;
  uint8_t lengths[320] = {};
  for (int i = 0; i < ncode; ++i) lengths[kOrder[i]] = static_cast<uint8_t>(in.Bits(3));
  Code code_lengths;
  if (in.failed() || !code_lengths.Build(lengths, 19)) return false;
  for (int i = 0; i < 19; ++i) lengths[i] = 0;
  for (int i = 0; i < nlen + ndist;) {
    const int s = code_lengths.Decode(in);
    if (s < 0) return false;
    if (s < 16) {
      lengths[i++] = static_cast<uint8_t>(s);
      continue;
    }
    uint8_t repeat = 0;
    int times = 0;
    if (s == 16) {
      if (i == 0) return false;
      repeat = lengths[i - 1];
      times = 3 + static_cast<int>(in.Bits(2));
    } else if (s == 17) {
      times = 3 + static_cast<int>(in.Bits(3));
    } else {
      times = 11 + static_cast<int>(in.Bits(7));
    }
    if (i + times > nlen + ndist) return false;
    while (times--) lengths[i++] = repeat;
  }
  if (in.failed() || lengths[kEndOfBlock] == 0) return false;
  return lit->Build(lengths, nlen) && dist->Build(lengths + nlen, ndist);
}

}  // namespace

uint64_t FirstBlockSymbols(const uint8_t* data, size_t size) {
  BitReader in(data, size);
  const uint32_t last = in.Bits(1);
  const uint32_t type = in.Bits(2);
  if (last || in.failed() || (type != 1 && type != 2)) return 0;
  Code lit, dist;
  if (!(type == 1 ? FixedCodes(&lit, &dist) : DynamicCodes(in, &lit, &dist))) return 0;
  uint64_t symbols = 0;
  for (;;) {
    const int s = lit.Decode(in);
    if (s < 0 || s > 285) return 0;
    if (s == kEndOfBlock) return symbols;
    ++symbols;
    if (s < kEndOfBlock) continue;
    in.Bits(kLengthExtra[s - 257]);
    const int d = dist.Decode(in);
    if (d < 0 || d > 29) return 0;
    in.Bits(kDistanceExtra[d]);
    if (in.failed()) return 0;
  }
}

}  // namespace kzel
