// \file
// \brief Model-table layouts and the text family's value contexts: see
// zelcm_contexts.hpp.
#include "coders/zelcm/zelcm_contexts.hpp"

#include "coders/zelcm/zelcm_tables.hpp"

namespace zeldrive {

TableLayout MakeLayout(bool text_family, unsigned memory) {
  const uint64_t n = HashedBytes(memory);
  TableLayout l{};
  if (text_family) {
    l.hashed_range = n + kOrder2RegionBytes;
    l.order2 = n;
    l.order1 = n + kOrder2RegionBytes + 512;
    return l;
  }
  l.hashed_range = n;
  l.order0 = n;
  l.order1 = n + 512;
  l.order2 = l.order1 + 256 * 512;
  l.c2 = l.order2 + kOrder2RegionBytes;
  l.c3 = l.c2 + 256 * 512;
  l.c4 = l.c3 + 256 * 512;
  return l;
}

uint64_t TextContextValue(int id, const TextState& s) {
  constexpr uint64_t kLastWord = 0x2545F4914F6CDD1Dull;
  constexpr uint64_t kWordBefore = 0xD6E8FEB86659FD93ull;
  const uint64_t b1 = s.bytes & 0xFF;
  const uint64_t top = s.depth > 0 ? s.brackets[s.depth - 1] : 0;
  switch (id) {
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

}  // namespace zeldrive
