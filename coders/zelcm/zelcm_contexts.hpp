// \file
// \brief Where each context of the zelcm model sits in the model table.
//
// Once per byte every context turns the codes coded so far and the text
// state into a base index b; its state for a node is the table byte at
// b XOR node offset, inside b's 512-byte block.  Direct contexts own fixed
// regions; hashed ones take (R x h) >> 32 of a 32-bit hash over the hashed
// range R.  Colliding contexts share state bytes: there is no check byte.
//
// Text family layout (n = hashed bytes of the memory setting): hashed range
// [0, n + 32 MiB) overlapping the order-2 region [n, n + 32 MiB), a spare
// 512-byte slot, the order-1 region at n + 33,554,944.  Binary family: hashed
// [0, n), then the order-0 slot, the order-1, order-2, c2, c3 and c4 regions.
#pragma once

#include <cstdint>

#include "coders/zelcm/zelcm_compound_state.hpp"
#include "coders/zelcm/zelcm_text_state.hpp"

namespace zelcm {

constexpr uint32_t kChainMultiplier = 0x2F0B4C87u;
constexpr uint32_t kOrderChainSeed = 0x21126BF5u;

inline uint32_t ChainStep(uint32_t x) {
  x *= kChainMultiplier;
  return x ^ (x >> 15);
}
// H(K; b1): the first step of a chain hash.
inline uint32_t ChainStart(uint32_t seed, uint32_t b1) { return ChainStep(b1 + seed); }
// One further code of a chain hash.
inline uint32_t ChainNext(uint32_t h, uint32_t b) { return ChainStep(h + b + 1); }

// V(id, v): the 32-bit hash of a 64-bit context value.
inline uint32_t ValueHash(uint64_t id, uint64_t v) {
  return static_cast<uint32_t>((v * 0x9E3779B97F4A7C15ull + id * 0x7ADFBFC2A69C7E0Dull) >> 32);
}

// The codes c1..c6 before the current byte (c1 newest), 0 before the start.
struct RecentCodes {
  uint32_t c[7];  ///< c[1]..c[6]
};

// Base indexes of the model-table regions of a family.
struct TableLayout {
  uint64_t hashed_range;  ///< R
  uint64_t order0;        ///< binary only
  uint64_t order1;
  uint64_t order2;
  uint64_t c2, c3, c4;    ///< binary only
};

TableLayout MakeLayout(bool text_family, unsigned memory);

// Value of a text-family value context (ids 20, 21, 22, 45, 51, 52, 53, 54);
// the id is a template argument so that no switch runs per byte.
template <int kId>
inline uint64_t TextContextValue(const TextSummary& s) {
  constexpr uint64_t kLastWord = 0x2545F4914F6CDD1Dull;
  constexpr uint64_t kWordBefore = 0xD6E8FEB86659FD93ull;
  const uint64_t b1 = s.bytes & 0xFF;
  const uint64_t top = s.depth > 0 ? s.brackets[s.depth - 1] : 0;
  switch (kId) {
    case 20:
      if (s.word_hash != 0) return s.word_hash;
      return s.after_word ? s.last_word * kLastWord : 0;
    case 21:
      if (s.word_hash != 0) return s.word_hash + s.last_word * kLastWord;
      return s.last_word * kLastWord + s.word_before * kWordBefore;
    case 22:
      return 0x1000000ull | (b1 << 16) | (top << 8) | (s.since_bracket > 0 ? 1 : 0);
    case 45:
      return s.shape * 0x9E3779B97F4A7C15ull + b1 + (top << 8);
    case 51:
      return (uint64_t{s.indent} << 16) | (uint64_t{s.first_char} << 8) | b1;
    case 52:
      return s.column;
    case 53:
      return s.class_a | (1ull << 60);
    case 54:
      return uint64_t{s.class_b} | (1ull << 61);
    default:
      return 0;
  }
}

// Base index of context `id` of a family.
template <bool kText, int kId>
inline uint64_t ContextBase(const TableLayout& l, const RecentCodes& r, const TextSummary& s,
                            const uint32_t* chain) {
  const uint32_t* c = r.c;
  auto hashed = [&](uint32_t h) { return (l.hashed_range * h) >> 32; };
  if constexpr (kId == 1) return l.order1 + c[1] * 512ull;
  if constexpr (kId == 2) return l.order2 + (c[2] * 256ull + c[1]) * 512;
  if constexpr (kId == 3) return hashed(chain[3]);
  if constexpr (kId == 4) return hashed(chain[4]);
  if constexpr (kId == 5) return hashed(chain[6]);
  if constexpr (kText) {
    if constexpr (kId == 20 || kId == 21 || kId == 22 || kId == 45 || kId == 51 || kId == 52 ||
                  kId == 53 || kId == 54)
      return hashed(ValueHash(kId, TextContextValue<kId>(s)));
  } else {
    if constexpr (kId == 6) return l.c2 + c[2] * 512ull;
    if constexpr (kId == 7) return l.c3 + c[3] * 512ull;
    if constexpr (kId == 8) return l.c4 + c[4] * 512ull;
    if constexpr (kId == 9) return hashed(ChainNext(ChainStart(0x2F0B1292u, c[2]), c[3]));
    if constexpr (kId == 10) return hashed(ChainNext(ChainStart(0xE1AAACD4u, c[3]), c[4]));
    if constexpr (kId == 31) return hashed(ValueHash(31, s.bytes & 0xFFFF));
    if constexpr (kId == 35)
      return hashed(ValueHash(35, (uint64_t{s.byte_count & 3} << 8) | (s.bytes & 0xFF)));
    if constexpr (kId == 56) return hashed(ValueHash(56, uint64_t{s.class_c} | (1ull << 62)));
  }
  static_assert(kId != 0, "unknown context id");
  return 0;
}

// Chain hashes of the order contexts: chain[k] covers c1..ck (k = 3, 4, 6).
inline void OrderChain(const RecentCodes& r, uint32_t chain[7]) {
  uint32_t h = ChainStart(kOrderChainSeed, r.c[1]);
  for (int k = 2; k <= 6; ++k) {
    h = ChainNext(h, r.c[k]);
    chain[k] = h;
  }
}

// Base index of compound context 100 + i from its value.
inline uint64_t CompoundBase(const TableLayout& l, int i, uint64_t value) {
  return (l.hashed_range * ValueHash(100 + i, value)) >> 32;
}

}  // namespace zelcm
