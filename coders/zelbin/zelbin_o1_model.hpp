// \file
// \brief What the two sides of the order-1 coder share: the probability
// table (65,536 16-bit probabilities of a 1 bit, indexed by previous byte
// and bit-tree node) and its update rule.
#pragma once

#include <cstdint>
#include <memory>

namespace zelbin::o1 {

constexpr int kTableEntries = 65536;
constexpr uint16_t kStartProbability = 0x8000;

inline std::unique_ptr<uint16_t[]> MakeTable() {
  auto t = std::make_unique<uint16_t[]>(kTableEntries);
  for (int i = 0; i < kTableEntries; ++i) t[i] = kStartProbability;
  return t;
}

/// The 14-bit probability used for coding, never 0.
inline uint32_t coding_probability(uint16_t p) {
  const uint32_t q = p >> 2;
  return q == 0 ? 1 : q;
}

/// Entries stay within 31..0xFFE0, so both halves of a split are non-empty.
inline uint16_t adapt(uint16_t p, int bit) {
  return bit ? uint16_t(p + ((0xFFFF - p) >> 5)) : uint16_t(p - (p >> 5));
}

}  // namespace zelbin::o1
