// \file
// \brief The compound state's update and the compound values: see
// zelcm_compound_state.hpp.
#include "coders/zelcm/zelcm_compound_state.hpp"

#include <algorithm>
#include <cstring>
#include <utility>

namespace zelcm {
namespace {

// Keeps a running summary of the bytes coded so far and turns it into sixteen hashed context
// values. Reset must run before the first update, since it sizes the ring and follower tables that
// the updates index. For each byte, UpdateText or UpdateBinary stores it through Begin, runs the
// family step, and lets End extend the class histories, look up earlier followers and advance the
// position. The value functions only read this state: a row table names up to four atoms, which
// are mixed one after another into a hash.
bool IsLetter(uint8_t c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool IsWhite(uint8_t c) { return c == 0x20 || c == 0x09 || c == 0x0D || c == 0x0A; }
bool IsPunct(uint8_t c) { return c != 0 && std::strchr("\n\"#'()*:<=>[]{|}", c) != nullptr; }

// Each xor-shift and each odd multiplication can be undone, so two different inputs never give the
// same output.
uint64_t Mix(uint64_t z) {
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

// Count, then up to four atom kinds, per compound row.
struct CompoundRow {
  // Kinds beyond this count are zero padding and must be skipped, because kind 0 is itself a valid
  // atom, the newest byte.
  int count;
  uint8_t kinds[4];
};

constexpr CompoundRow kBinaryRows[16] = {
    {1, {30}},          {1, {31}},     {3, {28, 29, 0}}, {1, {11}},
    {2, {29, 9}},       {2, {13, 31}}, {1, {32}},        {2, {2, 15}},
    {2, {16, 0}},       {3, {28, 0, 1}}, {2, {0, 14}},   {1, {33}},
    {4, {34, 37, 38, 39}}, {3, {7, 3, 4}}, {3, {34, 35, 36}}, {3, {8, 4, 6}}};

constexpr CompoundRow kTextRows[16] = {
    {2, {24, 12}}, {2, {25, 12}}, {2, {28, 23}}, {2, {13, 31}}, {2, {18, 25}}, {2, {27, 26}},
    {2, {28, 17}}, {3, {25, 0, 1}}, {2, {17, 19}}, {2, {19, 26}}, {2, {20, 9}}, {2, {22, 19}},
    {2, {1, 21}},  {2, {12, 31}},   {2, {12, 30}}, {2, {27, 12}}};

uint64_t RecentByte(const CompoundState& s, int k) {  // c_k, k = 1..16
  return k <= 8 ? (s.recent_low >> (8 * (k - 1))) & 0xFF : (s.recent_high >> (8 * (k - 9))) & 0xFF;
}

// Results are multiples of 256 up to 5 * 256, so they fill bits 8 to 10 of atom 24, between the
// first byte below and the bracket from bit 12 up.
uint64_t BracketCountBucket(uint32_t n) {
  if (n <= 1) return n * 256ull;
  if (n <= 3) return 512;
  if (n <= 7) return 768;
  if (n <= 15) return 1024;
  return 1280;
}

uint64_t SincePunctBucket(uint32_t n) {
  if (n <= 1) return n;
  if (n <= 3) return 2;
  if (n <= 7) return 3;
  if (n <= 15) return 4;
  if (n <= 63) return 5;
  return 6;
}

}  // namespace

uint8_t CoarseClass(uint8_t b) {
  if (IsWhite(b)) return 0;
  if (IsLetter(b) || b >= 0x80) return 1;
  if (b >= '0' && b <= '9') return 2;
  return 3;
}

// Classes must stay within 0..7, as the histories and shapes give each one three bits. Only white
// space may be 0: TextStep relies on a non-zero shape to tell that a run is open. The b != 0 test
// is needed because strchr also finds the terminator.
uint8_t MiddleClass(uint8_t b) {
  if (IsWhite(b)) return 0;
  if (b >= 'a' && b <= 'z') return 1;
  if (b >= 'A' && b <= 'Z') return 2;
  if (b >= '0' && b <= '9') return 3;
  if (b == '(' || b == '<' || b == '[' || b == '{') return 4;
  if (b == ')' || b == '>' || b == ']' || b == '}') return 5;
  if (b != 0 && std::strchr("!\"',-.:;?", b)) return 6;
  return 7;
}

uint8_t FineClass(uint8_t b) {
  if (b >= 0x80) return 9;
  // Line breaks and tabs have to be tested before the control range below, which would otherwise
  // claim them as class 0.
  if (b == 0x0A || b == 0x0D) return 8;
  if (b == 0x09 || b == 0x20) return 1;
  if (b < 0x20 || b == 0x7F) return 0;
  if (b >= 'a' && b <= 'z') return 2;
  if (b >= 'A' && b <= 'Z') return 3;
  if (b >= '0' && b <= '9') return 4;
  if (b == 0x3C) return 6;
  if (b == 0x3E) return 7;
  return 5;
}

// The vectors are moved out first so that their storage survives the assignment of a fresh state
// and can be reused. On a new object they are empty, and the assign calls give them their size.
void CompoundState::Reset() {
  std::vector<uint8_t> keep_ring = std::move(ring);
  std::vector<uint32_t> keep1 = std::move(last1), keep2 = std::move(last2);
  *this = CompoundState();
  keep_ring.assign(kRingBytes, 0);
  keep1.assign(256, 0);
  keep2.assign(65536, 0);
  ring = std::move(keep_ring);
  last1 = std::move(keep1);
  last2 = std::move(keep2);
}

void CompoundState::Begin(uint8_t b) {
  // c8 must pass into the high word before the next line shifts it out of the low one.
  recent_high = (recent_high << 8) | (recent_low >> 56);
  recent_low = (recent_low << 8) | b;
  ring[position & kRingMask] = b;
}

// The bytes at ring positions d - 1 and d (d = 1 + position of a follower),
// each with bit 8 set, at bits 32 and 44, while still inside the ring.
uint64_t CompoundState::FollowerBits(uint32_t d, uint32_t p) const {
  // Bit 8 marks a byte as present, so a real zero byte differs from no follower. After "aba" (p =
  // 2), the first 'a' was followed at position 1, so d = 2: 'b' goes to bit 32 and the 'a' at
  // position 2 to bit 44.
  uint64_t bits = 0;
  if (d == 0) return 0;
  if (d - 1 <= p && (p + 1) - d <= 0x3FFFFF)
    bits |= (uint64_t{ring[(d - 1) & kRingMask]} | 0x100) << 32;
  if (d <= p && p - d <= 0x3FFFFF) bits |= (uint64_t{ring[d & kRingMask]} | 0x100) << 44;
  return bits;
}

void CompoundState::End(uint8_t b, uint8_t c1_before, uint8_t c2_before) {
  const uint32_t p = position;
  coarse_history = (coarse_history << 2) | CoarseClass(b);
  middle_history = (middle_history << 3) | MiddleClass(b);
  fine_history = (fine_history << 4) | FineClass(b);
  // Storing before looking up lets the current byte count as a follower at once: in "aa" the
  // second 'a' already finds itself as what followed 'a'.
  last1[c1_before] = p + 1;
  last2[c2_before * 256u + c1_before] = p + 1;
  follow1 = b | FollowerBits(last1[b], p);
  follow2 = b | ((0x10000ull | (uint64_t{c1_before} << 8) | b) << 16) |
            FollowerBits(last2[c1_before * 256u + b], p);
  position = p + 1;
}

void CompoundState::UpdateText(uint8_t b) {
  // These have to be taken before Begin, which moves both bytes one place up.
  const uint8_t c1 = static_cast<uint8_t>(recent_low), c2 = static_cast<uint8_t>(recent_low >> 8);
  const uint32_t p = position;
  Begin(b);
  TextStep(b, p);
  End(b, c1, c2);
}

void CompoundState::UpdateBinary(uint8_t b) {
  const uint8_t c1 = static_cast<uint8_t>(recent_low), c2 = static_cast<uint8_t>(recent_low >> 8);
  Begin(b);
  x86.Step(b);
  End(b, c1, c2);
}

void CompoundState::TextStep(uint8_t b, uint32_t p) {
  const bool letter = IsLetter(b);
  if (letter) {
    // Upper case is folded to lower, so "The" and "the" hash alike.
    const uint64_t lower = (b <= 'Z') ? b + 32u : b;
    word_hash = (word_hash + lower + 1) * 0x2F0F3B6Dull;
  } else if (word_hash != 0) {
    // Saved only when a word has just ended, so in "foo, bar" the space after the comma does not
    // overwrite the hash of "foo".
    prev_word_hash = word_hash;
    word_hash = 0;
  }
  if (b != 0x0A) {
    if (column == 0) line_first = b;
    column += 1;
  } else {
    line_first = 0;
    column = 0;
  }
  if (IsWhite(b)) {
    if (shape != 0) prev_shape = shape;
    shape = 0;
    space_run = std::min<uint32_t>(space_run + 1, 7);
  } else {
    // Clearing bit 63 leaves 63 bits, the latest 21 classes of the run.
    shape = ((shape << 3) | MiddleClass(b)) & ~(1ull << 63);
    space_run = 0;
  }
  letter_run = letter ? std::min<uint32_t>(letter_run + 1, 255) : 0;
  if (b == 0x0A) {
    prev_line_start = line_start;
    line_start = uint64_t{p} + 1;
  }
  // column is already that of the next byte, so q is the position above the byte to be coded.
  // After "abc\nd" it is 0 + 1, giving 'b'. A shorter previous line, or the first line, gives 0. A
  // newline on an empty line makes q equal p, which is why Begin must store the byte first.
  const uint64_t q = prev_line_start + column;
  above = (q < line_start && q <= p && p - q <= 0x3FFFFF) ? ring[q & kRingMask] : 0;
  if (IsPunct(b)) {
    last_punct = b;
    since_punct = 0;
  } else {
    since_punct = std::min<uint32_t>(since_punct + 1, 1000);
  }
  BracketStep(b);
}

void CompoundState::BracketStep(uint8_t b) {
  // The byte is counted in the enclosing bracket before any push or pop, so a nested opening
  // bracket is content of its parent.
  if (depth > 0) {
    const int t = depth - 1;
    if (bracket_count[t] == 0) bracket_first[t] = b;
    bracket_count[t] += 1;
  }
  if (b == '(' || b == '[' || b == '{') {
    // When the stack is full the outermost level is dropped, which keeps the innermost ones exact
    // and the index below kMaxDepth.
    if (depth == kMaxDepth) {
      std::memmove(bracket_open, bracket_open + 1, kMaxDepth - 1);
      std::memmove(bracket_first, bracket_first + 1, kMaxDepth - 1);
      std::memmove(bracket_count, bracket_count + 1, (kMaxDepth - 1) * sizeof(uint32_t));
      depth = kMaxDepth - 1;
    }
    bracket_open[depth] = b;
    bracket_first[depth] = 0;
    bracket_count[depth] = 0;
    depth += 1;
    return;
  }
  const uint8_t partner = b == ')' ? '(' : (b == ']' ? '[' : (b == '}' ? '{' : 0));
  // A closing bracket that does not match the innermost open one leaves the stack as it is.
  if (partner && depth > 0 && bracket_open[depth - 1] == partner) depth -= 1;
}

namespace {

// AtomValue, inlined wherever the kind is a constant so that its switch
// folds away.
[[gnu::always_inline]] inline uint64_t AtomValueOf(int kind, const CompoundState& s) {
  const zelbin::X86State& x = s.x86;
  switch (kind) {
    case 0: case 1: case 2: case 3: return RecentByte(s, kind + 1);
    case 4: return RecentByte(s, 8);
    case 5: return RecentByte(s, 12);
    case 6: return RecentByte(s, 16);
    case 7: return s.position % 4;
    case 8: return s.position % 8;
    case 9: return s.coarse_history & 0xFF;
    case 10: return s.coarse_history & 0xFFFF;
    case 11: return s.coarse_history & 0xFFFFFF;
    case 12: return s.middle_history & 0xFFF;
    case 13: return s.middle_history & 0xFFFFFF;
    case 14: return s.fine_history & 0xFFFF;
    case 15: return s.fine_history & 0xFFFFFF;
    case 16: return s.fine_history;
    case 17: return s.shape;
    case 18: return s.prev_shape;
    case 19: return s.word_hash;
    case 20: return s.prev_word_hash;
    case 21: return std::min<uint32_t>(s.letter_run, 15);
    case 22: return s.space_run;
    case 23:
      if (s.depth == 0) return 0;
      return s.bracket_open[s.depth - 1] | (uint64_t{static_cast<uint32_t>(std::min(s.depth, 3))} << 8);
    case 24: {
      if (s.depth == 0) return 0;
      const int t = s.depth - 1;
      return (uint64_t{s.bracket_open[t]} << 12) | s.bracket_first[t] |
             BracketCountBucket(s.bracket_count[t]);
    }
    case 25: return (uint64_t{s.last_punct} << 8) | SincePunctBucket(s.since_punct);
    case 26: return s.line_first;
    case 27: return s.above;
    case 28: return s.match_byte;
    case 29: return s.match_bucket;
    case 30: return s.follow1;
    case 31: return s.follow2;
    case 32: return s.recent_low;
    case 33: {
      const uint64_t xv = s.recent_high & 0xFFFFFFFFull;
      uint64_t z = (xv ^ (xv >> 30)) * 0xBF58476D1CE4E5B9ull;
      z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
      // c9 to c12 are mixed before being folded onto c1 to c8, so the value depends on twelve
      // bytes.
      return s.recent_low ^ z ^ (z >> 31);
    }
    case 34: return x.state | (uint64_t{x.remaining} << 3);
    // The REX.W bit lands on bit 11, clear of the map in bits 8 and 9: rex 0x48, map 1 and opcode
    // 0xAF give 0x9AF.
    case 35: return (uint64_t{x.rex & 8u} << 8) | (uint64_t{x.map} << 8) | x.opcode;
    case 36: return x.state <= 3 ? 0 : x.modrm;
    case 37: return x.last_op;
    case 38: return x.prev_op;
    case 39: return x.state == 0 ? 0 : x.opcode;
    default: return 0;
  }
}

// CompoundValue of row I, with every atom kind a constant.
template <bool kText, int I>
uint64_t RowValue(const CompoundState& s) {
  constexpr CompoundRow row = kText ? kTextRows[I] : kBinaryRows[I];
  uint64_t h = static_cast<uint64_t>(I + 96) * 0x51ED270B27C3F3D7ull;
  // The fold runs J from left to right, so the order of a row's atoms matters. Its seed and its (J
  // + 1) term must stay equal to those in CompoundValue, or the two forms would disagree.
  [&]<int... J>(std::integer_sequence<int, J...>) {
    ((J < row.count ? (h = Mix(h ^ (AtomValueOf(row.kinds[J], s) +
                                    static_cast<uint64_t>(J + 1) * 0x9E3779B97F4A7C15ull)))
                    : 0),
     ...);
  }(std::make_integer_sequence<int, 4>{});
  return h;
}

template <bool kText>
void RowValues(const CompoundState& s, uint64_t values[16]) {
  [&]<int... I>(std::integer_sequence<int, I...>) {
    ((values[I] = RowValue<kText, I>(s)), ...);
  }(std::make_integer_sequence<int, 16>{});
}

}  // namespace

uint64_t AtomValue(int kind, const CompoundState& s) { return AtomValueOf(kind, s); }

void CompoundValues(bool text_family, const CompoundState& s, uint64_t values[16]) {
  if (text_family) {
    RowValues<true>(s, values);
  } else {
    RowValues<false>(s, values);
  }
}

// Looks the row up at run time; i must be 0 to 15, as it indexes the table unchecked.
uint64_t CompoundValue(bool text_family, int i, const CompoundState& s) {
  const CompoundRow& row = text_family ? kTextRows[i] : kBinaryRows[i];
  uint64_t h = static_cast<uint64_t>(i + 96) * 0x51ED270B27C3F3D7ull;
  for (int j = 1; j <= row.count; ++j) {
    const uint64_t v = AtomValue(row.kinds[j - 1], s);
    h = Mix(h ^ (v + static_cast<uint64_t>(j) * 0x9E3779B97F4A7C15ull));
  }
  return h;
}

}  // namespace zelcm
