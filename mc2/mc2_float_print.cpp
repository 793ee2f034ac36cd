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

namespace m2 {

namespace {

using u128 = unsigned __int128;

constexpr size_t kMaxCell = 40;

constexpr auto kPow10 = [] {
  std::array<uint64_t, 20> t{};
  uint64_t p = 1;
  for (int i = 0; i < 20; ++i, p *= 10) t[i] = p;
  return t;
}();

// The value moved by k units in the last place: up for k > 0 (a zero
// becomes the smallest positive subnormal), down for k < 0.  Stops at a NaN.
uint64_t move_ulps(uint64_t x, int k) {
  for (; k > 0 && !f64_is_nan(x); --k) {
    if ((x & ~kF64Sign) == 0) {
      x = 1;
    } else {
      x = (x & kF64Sign) ? x - 1 : x + 1;
    }
  }
  for (; k < 0 && !f64_is_nan(x); ++k) {
    if ((x & ~kF64Sign) == 0) {
      x = kF64Sign | 1;
    } else {
      x = (x & kF64Sign) ? x + 1 : x - 1;
    }
  }
  return x;
}

bool is_finite32(uint32_t bits) { return (bits & 0x7F800000u) != 0x7F800000u; }

// The text parses as a whole, without error, into a finite binary32.
bool whole_binary32(const char* text, size_t length, uint32_t* bits) {
  const ParseResult r = parse_float(text, text + length, bits);
  return r.ec == 0 && r.end == text + length && is_finite32(*bits);
}

bool whole_binary64(const char* text, size_t length, uint64_t* bits) {
  const ParseResult r = parse_double(text, text + length, bits);
  return r.ec == 0 && r.end == text + length && !f64_is_special(*bits);
}

bool same(const char* a, const char* a_end, const char* text, size_t length) {
  return static_cast<size_t>(a_end - a) == length && std::memcmp(a, text, length) == 0;
}

// O and H of a decimal value v at f fine digits; false when O leaves the
// range a column value of this kind may take.
bool split_fine(int64_t v, uint32_t f, int64_t* o, int64_t* h) {
  if (f == 0) {
    *o = v;
    *h = 0;
  } else {
    const uint64_t g = kPow10[f];
    const uint64_t magnitude = uabs(v);
    const int64_t q = static_cast<int64_t>((2 * magnitude + g) / (2 * g));
    *o = v < 0 ? -q : q;
    *h = v - *o * static_cast<int64_t>(g);
  }
  constexpr int64_t kLimit = (int64_t{1} << 56) - 1;
  return *o >= -kLimit && *o <= kLimit;
}

}  // namespace

uint64_t int64_to_double_exact(int64_t v) {
  return sf64_round_pack(v < 0 ? kF64Sign : 0, 0, uabs(v), false);
}

uint64_t pow10_double(int32_t n) {
  if (n <= 0) return f64_bits(1.0);
  if (n <= 18) return int64_to_double_exact(static_cast<int64_t>(kPow10[n]));
  char text[16] = "1e";
  char* end = write_decimal_padded(text + 2, static_cast<uint64_t>(n), 1);
  uint64_t bits = kF64Inf;
  parse_double(text, end, &bits);  // an overflow leaves +infinity
  return bits;
}

int64_t quantise_on_grid(int64_t a, int64_t b, int32_t width, bool ties_even, int64_t e, uint64_t f) {
  const int64_t numerator = wadd(wmul(wmul(2, a), e), b);
  const int64_t denominator = wmul(2, b);
  int64_t q = floor_div(numerator, denominator);
  if (ties_even && floor_mod(numerator, denominator) == 0 && (q & 1)) q = wsub(q, 1);
  uint64_t r;
  const uint64_t q_sign = q < 0 ? kF64Sign : 0;
  if (f64_is_nan(f)) {
    r = f | kF64QuietBit;
  } else if (q == 0) {
    r = (f & ~kF64Sign) == 0 ? kF64DefaultNaN : (f & kF64Sign);
  } else if (f64_is_inf(f)) {
    r = q_sign ^ (f & kF64Sign);
  } else if ((f & ~kF64Sign) == 0) {
    r = (q_sign ^ (f & kF64Sign)) | kF64Inf;
  } else {
    // |q| / f with one rounding: both significands normalised, the quotient
    // formed exactly in 128 bits and the remainder kept as the sticky bit.
    const uint64_t magnitude = uabs(q);
    const int shift_q = std::countl_zero(magnitude);
    const uint64_t nq = magnitude << shift_q;
    const uint32_t field = static_cast<uint32_t>(f >> 52) & 0x7FF;
    uint64_t mf = field == 0 ? (f & 0x000FFFFFFFFFFFFFull) : (f & 0x000FFFFFFFFFFFFFull) | (uint64_t{1} << 52);
    int32_t ef = field == 0 ? -1074 : static_cast<int32_t>(field) - 1075;
    const int shift_f = std::countl_zero(mf) - 11;
    mf <<= shift_f;
    ef -= shift_f;
    const u128 num = static_cast<u128>(nq) << 64;
    const u128 quotient = num / mf;
    r = sf64_round_pack128(q_sign ^ (f & kF64Sign), -shift_q - 64 - ef, static_cast<uint64_t>(quotient),
                           static_cast<uint64_t>(quotient >> 64), num % mf != 0);
  }
  if (width == 32) return static_cast<int32_t>(sf64_to_f32(r));
  return static_cast<int64_t>(r);
}

bool mul_pow10_exact(uint64_t x, int32_t n, bool half_up, int64_t* out) {
  *out = 0;
  if (f64_is_special(x)) return false;
  const uint64_t p = sf64_mul(x, pow10_double(n));
  if (f64_is_nan(p) || (p & ~kF64Sign) > 0x43CBC16D674EC7FFull) return false;
  const uint64_t rounded = half_up ? sf64_floor(sf64_add(p, f64_bits(0.5))) : sf64_round_even(p);
  *out = sf64_to_int64(rounded);
  return true;
}

bool detect_number_format(size_t length, const char* text, FloatPrintGuess* guess) {
  *guess = FloatPrintGuess{};
  if (length < 1 || length > kMaxCell) return false;
  auto offer = [&](const FloatPrintGuess& candidate) {
    if (guess->mode < 0 || candidate.decimals < guess->decimals) *guess = candidate;
  };
  char printed[64];
  int32_t s = 0;
  int64_t v = 0;
  if (check_number_shape(text, length, &s) && parse_decimal_parts(text, length, s, &v) && s <= 18 &&
      format_decimal(v, s, true, printed) == length && std::memcmp(printed, text, length) == 0) {
    offer({.mode = kPrintDecimal, .decimals = s});
  } else {
    const std::string_view t(text, length);
    const size_t point = t.find('.');
    if (point != std::string_view::npos && t.find_first_of("eE") == std::string_view::npos) {
      const int32_t s2 = static_cast<int32_t>(length - point - 1);
      if (s2 <= 18 && parse_decimal_parts(text, length, s2, &v) &&
          format_decimal(v, s2, false, printed) == length && std::memcmp(printed, text, length) == 0) {
        offer({.mode = kPrintDecimalFull, .decimals = s2});
      }
    }
  }
  int significant = 0;
  for (size_t i = 0; i < length && text[i] != 'e' && text[i] != 'E'; ++i) {
    if ((text[i] >= '1' && text[i] <= '9') || (text[i] == '0' && significant > 0)) ++significant;
  }
  uint32_t single;
  if (significant > 8 && whole_binary32(text, length, &single)) {
    const char* t32_end = print_f32_shortest(printed, single);
    int32_t s32;
    if (check_number_shape(printed, static_cast<size_t>(t32_end - printed), &s32)) {
      const uint64_t x = sf32_to_f64(single);
      char candidate[64];
      if (same(candidate, print_f64_shortest(candidate, x), text, length)) {
        offer({.mode = kPrintBinary32Short, .decimals = s32});
      } else if (significant <= 17) {
        FloatPrintGuess g{.mode = kPrintBinary32G, .decimals = s32};
        for (int p = significant; p <= 17; ++p) {
          if (same(candidate, print_double_g(candidate, x, p), text, length)) {
            if (g.precision_mask == 0) g.precision = p;
            g.precision_mask |= uint32_t{1} << p;
          }
        }
        if (g.precision_mask != 0) offer(g);
      }
    }
  }
  uint64_t x;
  if (significant > 14 && whole_binary64(text, length, &x)) {
    for (int c : {1, -1, 2, -2}) {
      const uint64_t y = move_ulps(x, -c);
      const char* t_end = print_f64_shortest(printed, y);
      int32_t sc;
      if (!check_number_shape(printed, static_cast<size_t>(t_end - printed), &sc)) continue;
      uint64_t z;
      parse_double(printed, t_end, &z);
      z = move_ulps(z, c);
      char candidate[64];
      if (same(candidate, print_f64_shortest(candidate, z), text, length)) {
        offer({.mode = kPrintBinary64Short, .ulp_offset = c, .decimals = sc});
        break;
      }
    }
  }
  return guess->mode >= 0;
}

}  // namespace m2

namespace tv {

using namespace m2;

char* Slot::print_by_mode(int64_t value, int32_t mode, int64_t fine, char* out) const {
  if (mode < 0 || mode >= static_cast<int32_t>(kMaxPrintModes)) return out;
  const uint32_t f = std::min<uint32_t>(mode_fine_digits[mode], 19);
  const uint32_t n = decimals + f;
  const int64_t d = f > 0 ? wadd(wmul(value, static_cast<int64_t>(kPow10[f])), fine) : value;
  const uint8_t style = mode_kind[mode];
  if (style == kPrintDecimal || style == kPrintDecimalFull) {
    if (n > 18) return out;
    return out + format_decimal(d, static_cast<int>(n), style == kPrintDecimal, out);
  }
  if (style > kPrintDecimalFull) return out;
  char text[48];
  const size_t length = n > 18 ? 0 : format_decimal(d, static_cast<int>(n), false, text);
  if (style == kPrintBinary32G || style == kPrintBinary32Short) {
    uint32_t single = 0;  // an empty text reads as +0.0
    parse_float(text, text + length, &single);
    const uint64_t x = sf32_to_f64(single);
    return style == kPrintBinary32G ? print_double_g(out, x, mode_precision[mode]) : print_f64_shortest(out, x);
  }
  uint64_t x = 0;
  parse_double(text, text + length, &x);
  x = move_ulps(x, mode_ulp_offset[mode]);
  return style == kPrintBinary64G ? print_double_g(out, x, mode_precision[mode]) : print_f64_shortest(out, x);
}

bool Slot::encode_cell(const char* text, size_t length, int64_t* value, int32_t* mode, int64_t* fine,
                       int32_t hint) const {
  if (length < 1 || length > kMaxCell) return false;
  const int32_t count = static_cast<int32_t>(std::min<uint32_t>(mode_count, kMaxPrintModes));
  int32_t s = -1;
  if (!check_number_shape(text, length, &s)) s = -1;
  uint32_t single = 0;
  char t32[32];
  size_t t32_length = 0;
  int32_t m = -1;
  if (whole_binary32(text, length, &single)) {
    t32_length = static_cast<size_t>(print_f32_shortest(t32, single) - t32);
    if (!check_number_shape(t32, t32_length, &m)) m = -1;
  }
  auto accept = [&](int32_t i, int64_t v) {
    int64_t o, h;
    if (!split_fine(v, mode_fine_digits[i], &o, &h)) return false;
    *value = o;
    *mode = i;
    *fine = h;
    return true;
  };
  char printed[64];
  // The two families, the preferred one first; a mode taken whose value
  // cannot be formed or split ends them (the full search follows).
  enum class Family { exact, binary32 };
  const bool exact_first = s >= 0 && (m < 0 || s <= m);
  const Family order[2] = {exact_first ? Family::exact : Family::binary32,
                           exact_first ? Family::binary32 : Family::exact};
  bool families_done = false;
  for (Family family : order) {
    if (families_done) break;
    if (family == Family::exact) {
      if (s < 0) continue;
      const int32_t e = std::max<int32_t>(s - static_cast<int32_t>(decimals), 0);
      const int32_t places = static_cast<int32_t>(decimals) + e;
      if (places > 18) continue;
      int64_t v;
      const bool formed = parse_decimal_parts(text, length, places, &v) &&
                          same(printed, printed + format_decimal(v, places, true, printed), text, length);
      for (int32_t i = 0; formed && i < count; ++i) {
        if (mode_kind[i] != kPrintDecimal || mode_fine_digits[i] != e) continue;
        if (accept(i, v)) return true;
        families_done = true;
        break;
      }
    } else {
      if (m < 0) continue;
      const int32_t e = std::max<int32_t>(m - static_cast<int32_t>(decimals), 0);
      const uint64_t x = sf32_to_f64(single);
      for (int32_t i = 0; i < count; ++i) {
        const uint8_t k = mode_kind[i];
        if ((k != kPrintBinary32G && k != kPrintBinary32Short) || mode_fine_digits[i] != e) continue;
        const char* end = k == kPrintBinary32Short ? print_f64_shortest(printed, x)
                                                   : print_double_g(printed, x, mode_precision[i]);
        if (!same(printed, end, text, length)) continue;
        int64_t v;
        if (parse_decimal_parts(t32, t32_length, static_cast<int32_t>(decimals) + e, &v) && accept(i, v)) {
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
        if (!parse_decimal_parts(text, length, places, &v)) return false;
        break;
      case kPrintBinary32G:
      case kPrintBinary32Short: {
        uint32_t b;
        if (!whole_binary32(text, length, &b)) return false;
        char shortest[32];
        const char* end = print_f32_shortest(shortest, b);
        if (!parse_decimal_parts(shortest, static_cast<size_t>(end - shortest), places, &v)) return false;
        break;
      }
      case kPrintBinary64Short:
      case kPrintBinary64G: {
        uint64_t b;
        if (!whole_binary64(text, length, &b)) return false;
        char shortest[32];
        const char* end = print_f64_shortest(shortest, move_ulps(b, -mode_ulp_offset[i]));
        if (!parse_decimal_parts(shortest, static_cast<size_t>(end - shortest), places, &v)) return false;
        break;
      }
      default: return false;
    }
    int64_t o, h;
    if (!split_fine(v, f, &o, &h)) return false;
    if (!same(printed, print_by_mode(o, i, h, printed), text, length)) return false;
    *value = o;
    *mode = i;
    *fine = h;
    return true;
  };
  if (hint >= 0 && hint < count && mode_fine_digits[hint] == 0 && try_mode(hint)) return true;
  for (uint32_t f = 0; f <= 15; ++f) {
    for (int32_t i = 0; i < count; ++i) {
      if (i == hint || mode_fine_digits[i] != f) continue;
      if (try_mode(i)) return true;
    }
  }
  return false;
}

}  // namespace tv
