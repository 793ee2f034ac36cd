// \file
// \brief LEB128 varints and single bytes, the integer encoding of the
// archive's tables and records.
//
// Written minimal, low group first, seven bits a byte, the top bit set on
// every byte but the last.  Read leniently: forms longer than needed are
// accepted, up to 10 bytes; the tenth byte contributes only bit 63 and a
// tenth byte with its top bit set makes the value invalid.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace kzel {

constexpr size_t kMaxVarintBytes = 10;

// Appends the minimal LEB128 form of value (1 to 10 bytes).
void PutVarint(std::vector<uint8_t>* out, uint64_t value);

// Zigzag: a signed value as an unsigned one that stays small when the
// magnitude is small (0, -1, 1, -2, 2 ... become 0, 1, 2, 3, 4 ...).
inline uint64_t ZigZag(int64_t v) { return (static_cast<uint64_t>(v) << 1) ^ static_cast<uint64_t>(v >> 63); }
inline int64_t UnZigZag(uint64_t u) { return static_cast<int64_t>((u >> 1) ^ (0 - (u & 1))); }

// Appends one byte.
inline void PutByte(std::vector<uint8_t>* out, uint8_t value) { out->push_back(value); }

// Number of bytes PutVarint writes for value.
size_t VarintLength(uint64_t value);

// Reads one varint from [*p, end).  On success stores it in *value, moves *p
// past it and returns true; returns false (leaving *p) when the bytes end
// first or the form is invalid.
bool GetVarint(const uint8_t** p, const uint8_t* end, uint64_t* value);

// Incremental reader for sources that deliver one byte at a time.
class VarintDecoder {
 public:
  enum class Step { kMore, kDone, kInvalid };
  // Feeds the next byte.
  Step Feed(uint8_t byte);
  uint64_t value() const { return value_; }
  void Reset() { value_ = 0; count_ = 0; }

 private:
  uint64_t value_ = 0;  ///< bits gathered so far
  unsigned count_ = 0;  ///< bytes fed so far
};

}  // namespace kzel
