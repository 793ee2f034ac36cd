// \file
// \brief Float print modes: printing a cell from its decimal value and mode,
// choosing value and mode for a cell, proposing a mode from one cell; and the
// exact scalings the column coders share.
//
// A cell printed by another program from a binary float (shortest, at a
// fixed precision, from a widened binary32, or an ulp or two away from the
// short decimal it stands for) is stored as a short decimal plus a mode;
// print_by_mode gives back its exact bytes.  All arithmetic is the soft float
// and exact decimal conversion, so every machine prints the same text.
#include "mc2/mc2_float_print.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <string_view>

#include "mc2/mc2_dates.hpp"
#include "mc2/mc2_decimal.hpp"
#include "mc2/mc2_int_math.hpp"
#include "mc2/mc2_number_text.hpp"
#include "mc2/mc2_records.hpp"
#include "mc2/mc2_softfloat.hpp"

namespace mc2 {

namespace {

using U128 = unsigned __int128;

// Both DetectNumberFormat and EncodeCell turn away cells longer than this before they parse them
// or fill a fixed buffer.
constexpr size_t kMaxCell = 40;

// Holds 10^0 to 10^19, the last power that fits uint64_t. Entry 19 does not fit int64_t, so a
// signed use of it wraps.
constexpr auto kPow10 = [] {
  std::array<uint64_t, 20> t{};
  uint64_t p = 1;
  for (int i = 0; i < 20; ++i, p *= 10) t[i] = p;
  return t;
}();

// The value moved by k units in the last place: up for k > 0 (a zero
// becomes the smallest positive subnormal), down for k < 0.  Stops at a NaN.
uint64_t MoveUlps(uint64_t x, int k) {
  for (; k > 0 && !F64IsNan(x); --k) {
    // Zeros need their own step: taking one from the pattern of -0.0 would give
    // 0x7FFFFFFFFFFFFFFF, a NaN.
    if ((x & ~kF64Sign) == 0) {
      x = 1;
    } else {
      // Patterns are sign and magnitude, so neighbours of one sign differ by one as integers, and
      // a negative value rises by losing magnitude.
      x = (x & kF64Sign) ? x - 1 : x + 1;
    }
  }
  for (; k < 0 && !F64IsNan(x); ++k) {
    if ((x & ~kF64Sign) == 0) {
      x = kF64Sign | 1;
    } else {
      x = (x & kF64Sign) ? x + 1 : x - 1;
    }
  }
  return x;
}

bool IsFinite32(uint32_t bits) { return (bits & 0x7F800000u) != 0x7F800000u; }

// The text parses as a whole, without error, into a finite binary32.
bool WholeBinary32(const char* text, size_t length, uint32_t* bits) {
  // The end is compared too, so a number followed by other bytes, such as "1.5x", does not pass as
  // 1.5.
  const ParseResult r = ParseFloat(text, text + length, bits);
  return r.ec == 0 && r.end == text + length && IsFinite32(*bits);
}

bool WholeBinary64(const char* text, size_t length, uint64_t* bits) {
  const ParseResult r = ParseDouble(text, text + length, bits);
  return r.ec == 0 && r.end == text + length && !F64IsSpecial(*bits);
}

bool Same(const char* a, const char* a_end, const char* text, size_t length) {
  return static_cast<size_t>(a_end - a) == length && std::memcmp(a, text, length) == 0;
}

// O and H of a decimal value v at f fine digits; false when O leaves the
// range a column value of this kind may take.
bool SplitFine(int64_t v, uint32_t f, int64_t* o, int64_t* h) {
  if (f == 0) {
    *o = v;
    *h = 0;
  } else {
    const uint64_t g = kPow10[f];
    const uint64_t magnitude = Uabs(v);
    // Rounds to nearest with halves away from zero, which keeps H within half of g on either side.
    // For f = 2, v = 12345 gives O = 123 and H = 45, while v = 12350 gives O = 124 and H = -50.
    const int64_t q = static_cast<int64_t>((2 * magnitude + g) / (2 * g));
    *o = v < 0 ? -q : q;
    *h = v - *o * static_cast<int64_t>(g);
  }
  // The limit applies to O and not to v: 10^17 is refused with no fine digits but passes with one,
  // as O is then 10^16.
  constexpr int64_t kLimit = (int64_t{1} << 56) - 1;
  return *o >= -kLimit && *o <= kLimit;
}

}  // namespace

// Rounds the unsigned magnitude and passes the sign separately, so INT64_MIN goes in as 2^63
// without overflow.
uint64_t Int64ToDoubleExact(int64_t v) { return Sf64RoundPack(v < 0 ? kF64Sign : 0, 0, Uabs(v), false); }

uint64_t Pow10Double(int32_t n) {
  if (n <= 0) return F64Bits(1.0);
  // Up to 10^18 the power fits int64_t and is exact in binary64, since 5^18 needs fewer than 53
  // bits. Larger powers are rounded by the decimal parser from text such as "1e19".
  if (n <= 18) return Int64ToDoubleExact(static_cast<int64_t>(kPow10[n]));
  char text[16] = "1e";
  char* end = WriteDecimalPadded(text + 2, static_cast<uint64_t>(n), 1);
  uint64_t bits = kF64Inf;
  ParseDouble(text, end, &bits);  // an overflow leaves +infinity
  return bits;
}

int64_t QuantiseOnGrid(int64_t a, int64_t b, int32_t width, bool ties_even, int64_t e, uint64_t f) {
  // floor((2ae + b) / 2b) is ae/b + 1/2 rounded down, so halves go up: a = 7, e = 1, b = 2 gives
  // 16 / 4 = 4 for 3.5. The products wrap.
  const int64_t numerator = Wadd(Wmul(Wmul(2, a), e), b);
  // FloorDiv raises when this is zero, which happens for b = 0 and also for b = INT64_MIN, whose
  // double wraps.
  const int64_t denominator = Wmul(2, b);
  int64_t q = FloorDiv(numerator, denominator);
  // A zero remainder means ae/b was exactly halfway and has been rounded up, so an odd q steps
  // back to the even neighbour: 2.5 first gives 3, then 2.
  if (ties_even && FloorMod(numerator, denominator) == 0 && (q & 1)) q = Wsub(q, 1);
  uint64_t r;
  const uint64_t q_sign = q < 0 ? kF64Sign : 0;
  // The special cases follow IEEE division of q by f. They also ensure that q and f are both
  // nonzero below, where the leading-zero counts depend on it.
  if (F64IsNan(f)) {
    r = f | kF64QuietBit;
  } else if (q == 0) {
    r = (f & ~kF64Sign) == 0 ? kF64DefaultNaN : (f & kF64Sign);
  } else if (F64IsInf(f)) {
    r = q_sign ^ (f & kF64Sign);
  } else if ((f & ~kF64Sign) == 0) {
    r = (q_sign ^ (f & kF64Sign)) | kF64Inf;
  } else {
    // |q| / f with one rounding: both significands normalised, the quotient
    // formed exactly in 128 bits and the remainder kept as the sticky bit.
    const uint64_t magnitude = Uabs(q);
    const int shift_q = std::countl_zero(magnitude);
    const uint64_t nq = magnitude << shift_q;
    const uint32_t field = static_cast<uint32_t>(f >> 52) & 0x7FF;
    uint64_t mf = field == 0 ? (f & 0x000FFFFFFFFFFFFFull) : (f & 0x000FFFFFFFFFFFFFull) | (uint64_t{1} << 52);
    // Makes f equal to mf * 2^ef. A subnormal has no implicit bit and a fixed exponent; for 1.0
    // the field is 1023, giving mf = 2^52 and ef = -52.
    int32_t ef = field == 0 ? -1074 : static_cast<int32_t>(field) - 1075;
    const int shift_f = std::countl_zero(mf) - 11;
    mf <<= shift_f;
    ef -= shift_f;
    // With nq at least 2^63 and mf below 2^53, the quotient exceeds 2^74, so it has more bits than
    // a binary64 keeps and the remainder matters only as a sticky bit.
    const U128 num = static_cast<U128>(nq) << 64;
    const U128 quotient = num / mf;
    // The exponent undoes both shifts. For |q| = 1 and f = 1.0, shift_q is 63, the quotient is
    // 2^75 and the exponent is -63 - 64 + 52 = -75, which gives 1.
    r = Sf64RoundPack128(q_sign ^ (f & kF64Sign), -shift_q - 64 - ef, static_cast<uint64_t>(quotient),
                         static_cast<uint64_t>(quotient >> 64), num % mf != 0);
  }
  if (width == 32) return static_cast<int32_t>(Sf64ToF32(r));
  return static_cast<int64_t>(r);
}

bool MulPow10Exact(uint64_t x, int32_t n, bool half_up, int64_t* out) {
  *out = 0;
  if (F64IsSpecial(x)) return false;
  const uint64_t p = Sf64Mul(x, Pow10Double(n));
  // With the sign cleared, patterns order like their values, so one integer comparison enforces
  // the limit and also stops the infinity that a huge n can produce.
  if (F64IsNan(p) || (p & ~kF64Sign) > 0x43CBC16D674EC7FFull) return false;
  // The two roundings differ only at halves: -3.5 becomes -3 with half_up, because floor(p + 0.5)
  // moves towards plus infinity, and -4 with ties to even.
  const uint64_t rounded = half_up ? Sf64Floor(Sf64Add(p, F64Bits(0.5))) : Sf64RoundEven(p);
  *out = Sf64ToInt64(rounded);
  return true;
}

bool DetectNumberFormat(size_t length, const char* text, FloatPrintGuess* guess) {
  *guess = FloatPrintGuess{};
  if (length < 1 || length > kMaxCell) return false;
  // Only strictly fewer decimals replace an earlier guess, so on a tie the order of the trials
  // below decides: decimal, then binary32, then binary64.
  auto offer = [&](const FloatPrintGuess& candidate) {
    if (guess->mode < 0 || candidate.decimals < guess->decimals) *guess = candidate;
  };
  char printed[64];
  int32_t s = 0;
  int64_t v = 0;
  if (CheckNumberShape(text, length, &s) && ParseDecimalParts(text, length, s, &v) && s <= 18 &&
      FormatDecimal(v, s, true, printed) == length && std::memcmp(printed, text, length) == 0) {
    offer({.mode = kPrintDecimal, .decimals = s});
  } else {
    const std::string_view t(text, length);
    const size_t point = t.find('.');
    // Without an exponent, the characters after the point are the decimal places. This branch
    // catches cells such as "1.50", which the first trial would print as "1.5".
    if (point != std::string_view::npos && t.find_first_of("eE") == std::string_view::npos) {
      const int32_t s2 = static_cast<int32_t>(length - point - 1);
      if (s2 <= 18 && ParseDecimalParts(text, length, s2, &v) && FormatDecimal(v, s2, false, printed) == length &&
          std::memcmp(printed, text, length) == 0) {
        offer({.mode = kPrintDecimalFull, .decimals = s2});
      }
    }
  }
  // Counts digits from the first nonzero one and ignores the exponent: "0.00120" has 3.
  int significant = 0;
  for (size_t i = 0; i < length && text[i] != 'e' && text[i] != 'E'; ++i) {
    if ((text[i] >= '1' && text[i] <= '9') || (text[i] == '0' && significant > 0)) ++significant;
  }
  uint32_t single;
  // A widened binary32 usually shows many digits: 0.1 prints as 0.10000000149011612. Its shortest
  // binary32 text "0.1" needs 1 place instead of 17, so this offer wins over the decimal one.
  if (significant > 8 && WholeBinary32(text, length, &single)) {
    const char* t32_end = PrintF32Shortest(printed, single);
    int32_t s32;
    if (CheckNumberShape(printed, static_cast<size_t>(t32_end - printed), &s32)) {
      const uint64_t x = Sf32ToF64(single);
      char candidate[64];
      if (Same(candidate, PrintF64Shortest(candidate, x), text, length)) {
        offer({.mode = kPrintBinary32Short, .decimals = s32});
      } else if (significant <= 17) {
        FloatPrintGuess g{.mode = kPrintBinary32G, .decimals = s32};
        // Several precisions can print the same text when the further digits round to zeros that
        // %g drops. The mask records each match, and precision keeps the lowest.
        for (int p = significant; p <= 17; ++p) {
          if (Same(candidate, PrintDoubleG(candidate, x, p), text, length)) {
            if (g.precision_mask == 0) g.precision = p;
            g.precision_mask |= uint32_t{1} << p;
          }
        }
        if (g.precision_mask != 0) offer(g);
      }
    }
  }
  uint64_t x;
  if (significant > 14 && WholeBinary64(text, length, &x)) {
    // Tries the nearest offsets first and stops at the first that reproduces the cell. For
    // 0.30000000000000004, c = 1 steps down to 0.3, which needs 1 place.
    for (int c : {1, -1, 2, -2}) {
      const uint64_t y = MoveUlps(x, -c);
      const char* t_end = PrintF64Shortest(printed, y);
      int32_t sc;
      if (!CheckNumberShape(printed, static_cast<size_t>(t_end - printed), &sc)) continue;
      // Repeats what PrintByMode will do, parsing the short decimal and then moving it by c, so
      // the guess is offered only if that path gives the same bytes.
      uint64_t z;
      ParseDouble(printed, t_end, &z);
      z = MoveUlps(z, c);
      char candidate[64];
      if (Same(candidate, PrintF64Shortest(candidate, z), text, length)) {
        offer({.mode = kPrintBinary64Short, .ulp_offset = c, .decimals = sc});
        break;
      }
    }
  }
  return guess->mode >= 0;
}

char* Slot::PrintByMode(int64_t value, int32_t mode, int64_t fine, char* out) const {
  if (mode < 0 || mode >= static_cast<int32_t>(kMaxPrintModes)) return out;
  // The clamp keeps the index inside kPow10; a total above 18 places is then handled separately by
  // each style.
  const uint32_t f = std::min<uint32_t>(mode_fine_digits[mode], 19);
  const uint32_t n = decimals + f;
  // Rejoins what SplitFine separated: value 123 and fine 45 at f = 2 give 12345, which prints as
  // 12.345 when the slot has 1 decimal.
  const int64_t d = f > 0 ? Wadd(Wmul(value, static_cast<int64_t>(kPow10[f])), fine) : value;
  const uint8_t style = mode_kind[mode];
  if (style == kPrintDecimal || style == kPrintDecimalFull) {
    if (n > 18) return out;
    return out + FormatDecimal(d, static_cast<int>(n), style == kPrintDecimal, out);
  }
  if (style > kPrintDecimalFull) return out;
  char text[48];
  const size_t length = n > 18 ? 0 : FormatDecimal(d, static_cast<int>(n), false, text);
  if (style == kPrintBinary32G || style == kPrintBinary32Short) {
    uint32_t single = 0;  // an empty text reads as +0.0
    ParseFloat(text, text + length, &single);
    const uint64_t x = Sf32ToF64(single);
    return style == kPrintBinary32G ? PrintDoubleG(out, x, mode_precision[mode]) : PrintF64Shortest(out, x);
  }
  uint64_t x = 0;
  ParseDouble(text, text + length, &x);
  x = MoveUlps(x, mode_ulp_offset[mode]);
  return style == kPrintBinary64G ? PrintDoubleG(out, x, mode_precision[mode]) : PrintF64Shortest(out, x);
}

// The three outputs are written only on success; a false return leaves them as they were.
bool Slot::EncodeCell(const char* text, size_t length, int64_t* value, int32_t* mode, int64_t* fine,
                      int32_t hint) const {
  if (length < 1 || length > kMaxCell) return false;
  const int32_t count = static_cast<int32_t>(std::min<uint32_t>(mode_count, kMaxPrintModes));
  int32_t s = -1;
  if (!CheckNumberShape(text, length, &s)) s = -1;
  uint32_t single = 0;
  char t32[32];
  size_t t32_length = 0;
  int32_t m = -1;
  if (WholeBinary32(text, length, &single)) {
    t32_length = static_cast<size_t>(PrintF32Shortest(t32, single) - t32);
    if (!CheckNumberShape(t32, t32_length, &m)) m = -1;
  }
  auto accept = [&](int32_t i, int64_t v) {
    int64_t o, h;
    if (!SplitFine(v, mode_fine_digits[i], &o, &h)) return false;
    *value = o;
    *mode = i;
    *fine = h;
    return true;
  };
  char printed[64];
  // The two families, the preferred one first; a mode taken whose value
  // cannot be formed or split ends them (the full search follows).
  enum class Family { exact, binary32 };
  // Prefers the reading with fewer places, and the exact decimal on a tie. "0.1" goes exact first,
  // while "0.10000000149011612" has s = 17 against m = 1 and goes binary32 first.
  const bool exact_first = s >= 0 && (m < 0 || s <= m);
  const Family order[2] = {exact_first ? Family::exact : Family::binary32,
                           exact_first ? Family::binary32 : Family::exact};
  bool families_done = false;
  for (Family family : order) {
    if (families_done) break;
    if (family == Family::exact) {
      if (s < 0) continue;
      // The fine digits needed beyond the slot's decimals: four places in a slot with 2 give e =
      // 2, and only modes with exactly that many are considered.
      const int32_t e = std::max<int32_t>(s - static_cast<int32_t>(decimals), 0);
      const int32_t places = static_cast<int32_t>(decimals) + e;
      if (places > 18) continue;
      int64_t v;
      const bool formed = ParseDecimalParts(text, length, places, &v) &&
                          Same(printed, printed + FormatDecimal(v, places, true, printed), text, length);
      for (int32_t i = 0; formed && i < count; ++i) {
        if (mode_kind[i] != kPrintDecimal || mode_fine_digits[i] != e) continue;
        if (accept(i, v)) return true;
        families_done = true;
        break;
      }
    } else {
      if (m < 0) continue;
      const int32_t e = std::max<int32_t>(m - static_cast<int32_t>(decimals), 0);
      const uint64_t x = Sf32ToF64(single);
      for (int32_t i = 0; i < count; ++i) {
        const uint8_t k = mode_kind[i];
        if ((k != kPrintBinary32G && k != kPrintBinary32Short) || mode_fine_digits[i] != e) continue;
        const char* end =
            k == kPrintBinary32Short ? PrintF64Shortest(printed, x) : PrintDoubleG(printed, x, mode_precision[i]);
        if (!Same(printed, end, text, length)) continue;
        int64_t v;
        // The stored value comes from the shortest binary32 text and not from the cell, whose
        // extra digits come back when PrintByMode widens the value.
        if (ParseDecimalParts(t32, t32_length, static_cast<int32_t>(decimals) + e, &v) && accept(i, v)) {
          return true;
        }
        families_done = true;
        break;
      }
    }
  }
  // The full search: the hint first, then by fine digits and index.
  auto try_mode = [&](int32_t i) {
    const uint32_t f = mode_fine_digits[i];
    const int32_t places = static_cast<int32_t>(decimals + f);
    int64_t v;
    switch (mode_kind[i]) {
      case kPrintDecimal:
      case kPrintDecimalFull:
        if (!ParseDecimalParts(text, length, places, &v)) return false;
        break;
      case kPrintBinary32G:
      case kPrintBinary32Short: {
        uint32_t b;
        if (!WholeBinary32(text, length, &b)) return false;
        char shortest[32];
        const char* end = PrintF32Shortest(shortest, b);
        if (!ParseDecimalParts(shortest, static_cast<size_t>(end - shortest), places, &v)) return false;
        break;
      }
      case kPrintBinary64Short:
      case kPrintBinary64G: {
        uint64_t b;
        if (!WholeBinary64(text, length, &b)) return false;
        char shortest[32];
        // Takes the mode's offset off again, because PrintByMode adds it after parsing the stored
        // decimal.
        const char* end = PrintF64Shortest(shortest, MoveUlps(b, -mode_ulp_offset[i]));
        if (!ParseDecimalParts(shortest, static_cast<size_t>(end - shortest), places, &v)) return false;
        break;
      }
      default: return false;
    }
    int64_t o, h;
    if (!SplitFine(v, f, &o, &h)) return false;
    // The deciding test for every kind: a mode is taken only if printing the split value gives
    // back the cell byte for byte.
    if (!Same(printed, PrintByMode(o, i, h, printed), text, length)) return false;
    *value = o;
    *mode = i;
    *fine = h;
    return true;
  };
  if (hint >= 0 && hint < count && mode_fine_digits[hint] == 0 && try_mode(hint)) return true;
  // Going up by fine digits finds the mode with the fewest first; within one count the lower index
  // wins.
  for (uint32_t f = 0; f <= 15; ++f) {
    for (int32_t i = 0; i < count; ++i) {
      if (i == hint || mode_fine_digits[i] != f) continue;
      if (try_mode(i)) return true;
    }
  }
  return false;
}

}  // namespace mc2
