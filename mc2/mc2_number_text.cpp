// \file
// \brief The number formats of a value slot: strict parsing of a cell into
// a 64-bit value and canonical printing back.
//
// Parsing is strict and printing canonical for each format; a column is only
// coded as numbers through the round trip (a cell that does not print back
// travels verbatim).  Both sides allocate nothing and write at most 64 bytes
// per number, so the row printers can use fixed buffers.
#include "mc2/mc2_number_text.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

#include "mc2/mc2_dates.hpp"
#include "mc2/mc2_decimal.hpp"
#include "mc2/mc2_records.hpp"
#include "mc2/mc2_softfloat.hpp"

namespace mc2 {

namespace {

// Converts slot cells to 64-bit values and back, with the slot's kind choosing one parser and one
// printer. ParseNumber passes the text to the parser of its kind; PrintNumber turns the value,
// plus a separate negative-zero flag, into text again. RoundTrips joins the two and compares
// bytes, so a parser may accept a loose form such as "+007" that then fails because it prints back
// differently. PrintFixed is a shorter route for some formats and has to write the same bytes as
// PrintNumber. The printers write into the caller's buffer and return the end, without a
// terminator.
constexpr auto kPow10 = [] {
  std::array<uint64_t, 20> t{};
  uint64_t p = 1;
  // Entry 19 holds 10^19, the largest power of ten below 2^64. The multiplication after it wraps,
  // but that product is never stored.
  for (int i = 0; i < 20; ++i, p *= 10) t[i] = p;
  return t;
}();

// Two characters for each of 0 to 99, so the pair for n starts at offset 2 * n; the extra byte is
// the terminator.
constexpr char kDigitPairs[201] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

bool Digit(char c) { return c >= '0' && c <= '9'; }

// Estimates the digits from the bit length, since 1233 / 4096 is close to log10(2), then corrects
// by one comparison. 999 and 1000 both have 10 bits and a guess of 3; only 1000 reaches kPow10[3],
// so it gets 4. Zero has no bits and would come out as 0 digits without the first test.
int DigitCount(uint64_t n) {
  if (n == 0) return 1;
  const int bits = 64 - std::countl_zero(n);
  const int guess = (bits * 1233) >> 12;
  return guess + (n >= kPow10[guess] ? 1 : 0);
}

// Removes leading and trailing spaces; false when nothing remains.
bool TrimSpaces(const char** text, size_t* length) {
  // Only the space character is trimmed, not tabs. Text and length are updated even when nothing
  // remains.
  const char* b = *text;
  const char* e = b + *length;
  while (b < e && *b == ' ') ++b;
  while (e > b && e[-1] == ' ') --e;
  *text = b;
  *length = static_cast<size_t>(e - b);
  return b < e;
}

// Only the letter case asked for is accepted, because a digit in the other case would not print
// back the same.
int HexValue(char c, bool upper) {
  if (Digit(c)) return c - '0';
  if (!upper && c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (upper && c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Reads two characters without a bounds check; callers test the length of the cell first.
bool Two(const char* t, int* v) {
  if (!Digit(t[0]) || !Digit(t[1])) return false;
  *v = (t[0] - '0') * 10 + (t[1] - '0');
  return true;
}

bool Four(const char* t, int* v) {
  int hi, lo;
  if (!Two(t, &hi) || !Two(t + 2, &lo)) return false;
  *v = hi * 100 + lo;
  return true;
}

// 'YYYY-MM-DD' (or 'MM/DD/YYYY' when month_first) at t into a day number.
bool ParseDate(const char* t, bool month_first, int64_t* day) {
  int y, m, d;
  if (month_first) {
    // The separators are checked at fixed offsets, so t must have ten readable characters.
    if (t[2] != '/' || t[5] != '/' || !Two(t, &m) || !Two(t + 3, &d) || !Four(t + 6, &y)) return false;
  } else {
    if (t[4] != '-' || t[7] != '-' || !Four(t, &y) || !Two(t + 5, &m) || !Two(t + 8, &d)) return false;
  }
  // DaysFromCivil has the last word: its result decides whether the cell parses.
  return DaysFromCivil(static_cast<uint64_t>(y), static_cast<uint32_t>(m), d, day);
}

// Skips an optional "+" or "-" (the text is not empty); true after "-".
bool TakeSign(const char** t, size_t* n) {
  // Reads the first character unconditionally, hence the need for non-empty text. A lone sign
  // leaves *n at 0, which callers must still handle.
  if (**t != '+' && **t != '-') return false;
  const bool negative = **t == '-';
  ++*t;
  --*n;
  return negative;
}

bool ParseInteger(const char* t, size_t n, int64_t* value) {
  if (!TrimSpaces(&t, &n)) return false;
  const bool negative = TakeSign(&t, &n);
  // Eighteen digits stay below 10^18, so neither the accumulation nor the negation can overflow
  // int64. Leading zeros pass here and are left to the round trip.
  if (n == 0 || n > 18) return false;
  uint64_t v = 0;
  for (size_t i = 0; i < n; ++i) {
    if (!Digit(t[i])) return false;
    v = v * 10 + static_cast<uint64_t>(t[i] - '0');
  }
  *value = negative ? -static_cast<int64_t>(v) : static_cast<int64_t>(v);
  return true;
}

// Drops the point and keeps the digits as one integer: "-12.50" with two decimals becomes -1250.
// The fraction length must equal the slot's decimals exactly, while the integer part may be empty,
// as in ".50".
bool ParseFixedPoint(const Slot& s, const char* t, size_t n, int64_t* value, bool* negative_zero) {
  if (!TrimSpaces(&t, &n)) return false;
  const bool negative = TakeSign(&t, &n);
  // After a lone sign n is 0, so the search finds nothing and the cell is refused.
  const char* point = static_cast<const char*>(std::memchr(t, '.', n));
  if (point == nullptr) return false;
  const size_t int_digits = static_cast<size_t>(point - t);
  const size_t frac_digits = n - int_digits - 1;
  if (frac_digits != s.decimals || frac_digits == 0 || int_digits + frac_digits > 18) return false;
  uint64_t v = 0;
  for (size_t i = 0; i < n; ++i) {
    // Skips just the first point; a second one fails the digit test below.
    if (i == int_digits) continue;
    if (!Digit(t[i])) return false;
    v = v * 10 + static_cast<uint64_t>(t[i] - '0');
  }
  *value = negative ? -static_cast<int64_t>(v) : static_cast<int64_t>(v);
  *negative_zero = negative && v == 0;
  return true;
}

bool ParseHex(const Slot& s, const char* t, size_t n, int64_t* value) {
  if (!TrimSpaces(&t, &n)) return false;
  // Sixteen hex digits fill 64 bits exactly, so the shift loses nothing. The width is compared
  // after trimming, so padding spaces do not count towards it.
  if (n > 16 || (s.width != 0 && n != s.width)) return false;
  uint64_t v = 0;
  for (size_t i = 0; i < n; ++i) {
    const int h = HexValue(t[i], s.variant == 1);
    if (h < 0) return false;
    v = v << 4 | static_cast<uint64_t>(h);
  }
  *value = static_cast<int64_t>(v);
  return true;
}

// Binary32 values above this binary64 magnitude (3.0000000000000005e38) are
// refused, though binary32 reaches about 3.4e38: stored columns depend on it.
constexpr uint64_t kBinary32ParseLimit = 0x47EC363CBF21F28Bull;

// Accepts only an optional "-", digits, a point and digits: no "+", spaces or exponent. The value
// returned is the bit pattern of the float, not a scaled number.
bool ParseFloatText(const Slot& s, const char* t, size_t n, int64_t* value) {
  size_t i = 0;
  if (i < n && t[i] == '-') ++i;
  const size_t int_start = i;
  while (i < n && Digit(t[i])) ++i;
  if (i == int_start || i >= n || t[i] != '.') return false;
  const size_t frac_start = ++i;
  while (i < n && Digit(t[i])) ++i;
  if (i == frac_start || i != n) return false;
  uint64_t bits;
  if (ParseDouble(t, t + n, &bits).ec != 0) return false;
  if (s.word_bits == 64) {
    *value = static_cast<int64_t>(bits);
    return true;
  }
  // The sign bit is masked off so that one comparison covers both signs, and it comes before the
  // narrowing to binary32. The narrowed pattern is then sign-extended into the 64-bit value;
  // PrintFloat undoes this by casting to uint32_t.
  if ((bits & ~kF64Sign) >= kBinary32ParseLimit) return false;
  *value = static_cast<int32_t>(Sf64ToF32(bits));
  return true;
}

// Scales to the slot's decimals even when the cell shows fewer: "-3.25" with four decimals gives 3
// * 10000 + 25 * 100, so -32500. The point may be absent, but once present it needs at least one
// digit after it.
bool ParseScaledDecimal(const Slot& s, const char* t, size_t n, int64_t* value) {
  size_t i = 0;
  const bool negative = i < n && t[i] == '-';
  if (negative) ++i;
  const size_t int_start = i;
  uint64_t int_part = 0;
  while (i < n && Digit(t[i])) int_part = int_part * 10 + static_cast<uint64_t>(t[i++] - '0');
  const size_t int_digits = i - int_start;
  // The count is tested after the loop; a longer run may already have wrapped int_part, which is
  // harmless in unsigned arithmetic because the cell is refused here.
  if (int_digits == 0 || int_digits > 18) return false;
  uint64_t frac = 0;
  size_t frac_digits = 0;
  if (i < n) {
    if (t[i++] != '.') return false;
    while (i < n && Digit(t[i])) {
      frac = frac * 10 + static_cast<uint64_t>(t[i++] - '0');
      ++frac_digits;
    }
    if (frac_digits == 0 || i != n) return false;
  }
  // Extra fraction digits are refused rather than rounded, as the value has no place for them.
  if (frac_digits > s.decimals) return false;
  // Wrapping unsigned arithmetic: a value outside the 64-bit range simply
  // does not print back.
  // (10^k wraps to 0 from k = 64 on, so longer loops change nothing.)
  const uint32_t places = std::min<uint32_t>(s.decimals, 64);
  uint64_t scale = 1, frac_scale = 1;
  for (uint32_t k = 0; k < places; ++k) scale *= 10;
  for (size_t k = frac_digits; k < places; ++k) frac_scale *= 10;
  const uint64_t v = int_part * scale + frac * frac_scale;
  *value = static_cast<int64_t>(negative ? 0 - v : v);
  return true;
}

bool ParseTimestamp(const Slot& s, const char* t, size_t n, int64_t* value) {
  // Variant 2 is a date with hours and minutes, variant 3 adds seconds, and the remaining variants
  // use the "T...Z" form of 20 characters. The exact length check makes the fixed offsets below
  // valid.
  const size_t want = s.variant == 2 ? 16 : s.variant == 3 ? 19 : 20;
  if (n != want) return false;
  const char separator = want == 20 ? 'T' : ' ';
  int hour, minute, second = 0;
  if (t[10] != separator || t[13] != ':' || !Two(t + 11, &hour) || !Two(t + 14, &minute)) return false;
  if (want >= 19 && (t[16] != ':' || !Two(t + 17, &second))) return false;
  if (want == 20 && t[19] != 'Z') return false;
  // Variant 0 skips this range check, so its out-of-range fields carry over: hour 24 becomes
  // midnight of the next day, which prints differently and fails the round trip.
  if (s.variant != 0 && (hour > 23 || minute > 59 || second > 59)) return false;
  int64_t day;
  // The day number counts 86400 seconds each, and the time is added on top: 01:02:03 adds 3600 +
  // 120 + 3 = 3723.
  if (!ParseDate(t, false, &day)) return false;
  *value = day * 86400 + hour * 3600 + minute * 60 + second;
  return true;
}

char* WriteUnsigned(char* out, uint64_t v) { return WriteDecimalPadded(out, v, 1); }

// Pads [start, end) with spaces to `width`, before the text when
// `right_aligned`, else after it.
char* PadToWidth(char* start, char* end, uint32_t width, bool right_aligned) {
  const size_t len = static_cast<size_t>(end - start);
  const size_t w = std::min<size_t>(width, kMaxNumberText);
  // Text already at or beyond the width is left whole, never cut.
  if (w == 0 || len >= w) return end;
  const size_t fill = w - len;
  if (right_aligned) {
    // Source and target can overlap, hence memmove. "42" at width 5 moves right by 3 and the gap
    // is filled with spaces.
    std::memmove(start + fill, start, len);
    std::memset(start, ' ', fill);
  } else {
    std::memset(end, ' ', fill);
  }
  return start + w;
}

char* PrintDate(char* out, int64_t day, bool month_first) {
  int32_t year;
  uint32_t month, dom;
  CivilFromDays(day, &year, &month, &dom);
  auto write_year = [&](char* p) {
    if (year < 0) *p++ = '-';
    // Widening before the negation keeps the magnitude right for negative years: -5 prints as
    // "-0005". Years above 9999 simply take more digits.
    return WriteDecimalPadded(p, year < 0 ? 0 - static_cast<uint64_t>(year) : static_cast<uint64_t>(year), 4);
  };
  if (month_first) {
    out = WriteDecimalPadded(out, month, 2);
    *out++ = '/';
    out = WriteDecimalPadded(out, dom, 2);
    *out++ = '/';
    return write_year(out);
  }
  out = write_year(out);
  *out++ = '-';
  out = WriteDecimalPadded(out, month, 2);
  *out++ = '-';
  return WriteDecimalPadded(out, dom, 2);
}

char* PrintFloat(const Slot& s, int64_t value, char* out) {
  // A 32-bit value is widened first, so the digits chosen below are those of the binary64 value,
  // not a shorter text that would be enough for binary32.
  const uint64_t bits = s.word_bits == 32 ? Sf32ToF64(static_cast<uint32_t>(value)) : static_cast<uint64_t>(value);
  if (F64IsNan(bits)) return static_cast<char*>(std::memcpy(out, "nan", 3)) + 3;
  // NaN has already returned, so it prints without a sign, while infinity and zero keep theirs:
  // "-inf", "-0.0".
  if (bits & kF64Sign) *out++ = '-';
  if (F64IsInf(bits)) return static_cast<char*>(std::memcpy(out, "inf", 3)) + 3;
  if ((bits & ~kF64Sign) == 0) return static_cast<char*>(std::memcpy(out, "0.0", 3)) + 3;
  const uint32_t field = static_cast<uint32_t>(bits >> 52) & 0x7FF;
  const uint64_t frac = bits & 0x000FFFFFFFFFFFFFull;
  // Rewrites the number as m * 2^e with an integer m. Normal numbers get their implicit leading
  // bit back: 1.0 has field 1023, so m is 2^52 and e is -52. Subnormals have no such bit and share
  // the exponent -1074.
  const uint64_t m = field == 0 ? frac : frac | (uint64_t{1} << 52);
  const int32_t e = field == 0 ? -1074 : static_cast<int32_t>(field) - 1075;
  uint64_t d;
  int32_t exponent;
  // The flag marks powers of two, whose lower neighbour is half as far away as the upper one.
  // Field 1 is left out because the subnormals below it have the same spacing.
  ShortestDigits(m, e, frac == 0 && field > 1, &d, &exponent);
  char digits[24];
  const int k = static_cast<int>(WriteUnsigned(digits, d) - digits);
  // p is the position of the decimal point relative to the first digit: 12.5 has digits 125 and
  // exponent -1, so k is 3 and p is 2.
  const int32_t p = k + exponent;
  const int32_t x = p - 1;
  // Exponent form, for example "1.5e-05". ParseFloatText reads no exponents, so a cell such as
  // "10000000000000000.0" parses but prints as "1e+16" and does not round-trip.
  if (x >= 16 || x <= -5) {
    *out++ = digits[0];
    if (k > 1) {
      *out++ = '.';
      std::memcpy(out, digits + 1, static_cast<size_t>(k - 1));
      out += k - 1;
    }
    *out++ = 'e';
    *out++ = x < 0 ? '-' : '+';
    return WriteDecimalPadded(out, static_cast<uint64_t>(x < 0 ? -x : x), 2);
  }
  if (p <= 0) {
    *out++ = '0';
    *out++ = '.';
    // For 0.0001, k is 1 and p is -3, giving three zeros between the point and the digit.
    for (int32_t i = 0; i < -p; ++i) *out++ = '0';
    std::memcpy(out, digits, static_cast<size_t>(k));
    return out + k;
  }
  if (p < k) {
    std::memcpy(out, digits, static_cast<size_t>(p));
    out += p;
    *out++ = '.';
    std::memcpy(out, digits + p, static_cast<size_t>(k - p));
    return out + (k - p);
  }
  // The point lies at or after the last digit, so zeros fill the gap and ".0" is added: digits 12
  // with p = 4 print as "1200.0".
  std::memcpy(out, digits, static_cast<size_t>(k));
  out += k;
  for (int32_t i = 0; i < p - k; ++i) *out++ = '0';
  *out++ = '.';
  *out++ = '0';
  return out;
}

// Kind 5: the integer part, then the fraction with trailing zeros dropped
// down to `min_decimals` (at most `decimals`).  Always inlined, so that the
// short paths of PrintFixed get it specialised for a constant count.
[[gnu::always_inline]] inline char* PrintScaledDecimal(uint32_t decimals, uint32_t min_decimals, int64_t value,
                                                       char* out) {
  // The cap keeps the index inside kPow10.
  const uint32_t places = std::min<uint32_t>(decimals, 19);
  // The sign is taken from the value, not the integer part, so -5 with two decimals prints as
  // "-0.05". Subtracting from zero in unsigned arithmetic also handles the smallest int64.
  if (value < 0) *out++ = '-';
  const uint64_t magnitude = value < 0 ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
  out = WriteUnsigned(out, magnitude / kPow10[places]);
  if (places == 0) return out;
  uint64_t frac = magnitude % kPow10[places];
  uint32_t shown = places;
  const uint32_t keep = std::min(min_decimals, places);
  // With four decimals, 32500 leaves the fraction 2500; a minimum of 1 trims it to "3.25", a
  // minimum of 3 stops at "3.250".
  while (shown > keep && frac % 10 == 0) {
    frac /= 10;
    --shown;
  }
  if (shown == 0) return out;
  *out++ = '.';
  // Padding to the shown count restores the leading zeros that the integer remainder lost.
  return WriteDecimalPadded(out, frac, static_cast<int>(shown));
}

}  // namespace

// Writes the padding zeros first, then fills the digits backwards from the known end, two at a
// time: 12345 stores "45", "23" and then "1". min_digits only adds zeros and never shortens the
// number; zero still writes one digit.
char* WriteDecimalPadded(char* out, uint64_t n, int min_digits) {
  const int d = DigitCount(n);
  for (int i = d; i < min_digits; ++i) *out++ = '0';
  char* end = out + d;
  char* p = end;
  while (n >= 100) {
    const uint64_t pair = n % 100;
    n /= 100;
    p -= 2;
    std::memcpy(p, kDigitPairs + 2 * pair, 2);
  }
  // One or two digits remain. A table pair for a single digit would write a zero in front of the
  // reserved space.
  if (n >= 10) {
    p -= 2;
    std::memcpy(p, kDigitPairs + 2 * n, 2);
  } else {
    *--p = static_cast<char>('0' + n);
  }
  return end;
}

// Prints v / 10^n and returns the length, with n clamped to 0..18. With trim, -1250 at three
// places gives "-1.25" and 2000 gives "2", without a point.
size_t FormatDecimal(int64_t v, int n, bool trim, char* out) {
  char* p = out;
  if (v < 0) *p++ = '-';
  const uint64_t magnitude = v < 0 ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
  const int places = std::clamp(n, 0, 18);
  p = WriteUnsigned(p, magnitude / kPow10[places]);
  if (places > 0) {
    uint64_t frac = magnitude % kPow10[places];
    int shown = places;
    if (trim) {
      while (shown > 0 && frac % 10 == 0) {
        frac /= 10;
        --shown;
      }
    }
    if (shown > 0) {
      *p++ = '.';
      p = WriteDecimalPadded(p, frac, shown);
    }
  }
  return static_cast<size_t>(p - out);
}

// Use the value only when this returns true. Only kind 1 can set the negative-zero flag; a kind
// without a case, such as the token kind 2, never parses as a number.
bool Slot::ParseNumber(const char* text, size_t length, int64_t* value, bool* negative_zero) const {
  *negative_zero = false;
  switch (kind) {
    case 0:
      return ParseInteger(text, length, value);
    case 1:
      return ParseFixedPoint(*this, text, length, value, negative_zero);
    case 3:
      return ParseHex(*this, text, length, value);
    case 4:
      return ParseFloatText(*this, text, length, value);
    case 5:
      return ParseScaledDecimal(*this, text, length, value);
    case 6:
      // ParseDate reads ten characters unchecked, so the length test must come first.
      return length == 10 && ParseDate(text, variant == 1, value);
    case 7:
      return ParseTimestamp(*this, text, length, value);
    default: return false;
  }
}

char* Slot::PrintNumber(int64_t value, bool negative_zero, char* out) const {
  switch (kind) {
    case 0:
    case 1: {
      char* start = out;
      // The flag restores the sign that the integer 0 cannot hold, as in "-0.00". With plus_sign,
      // zero is printed with "+".
      if (value < 0 || negative_zero) {
        *out++ = '-';
      } else if (plus_sign) {
        *out++ = '+';
      }
      const uint64_t magnitude = value < 0 ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
      if (kind == 0) {
        const int sign_len = static_cast<int>(out - start);
        // The sign counts towards the width: -42 at width 5 is padded to four digits, "-0042". The
        // later max covers a width too small to leave room for a digit.
        const int pad = zero_pad ? static_cast<int>(std::min<uint32_t>(width, kMaxNumberText)) - sign_len : 1;
        out = WriteDecimalPadded(out, magnitude, std::max(pad, 1));
      } else {
        // Padding to the decimals, plus one digit when lead_zero is set, guarantees enough digits
        // to split: 5 with two decimals becomes "005" and prints "0.05", or "05" and ".05" without
        // lead_zero.
        const uint32_t places = std::min<uint32_t>(decimals, 19);
        char digits[24];
        const int count = static_cast<int>(
            WriteDecimalPadded(digits, magnitude, static_cast<int>(places + (lead_zero ? 1 : 0))) - digits);
        const int int_len = count - static_cast<int>(places);
        std::memcpy(out, digits, static_cast<size_t>(int_len));
        out += int_len;
        *out++ = '.';
        std::memcpy(out, digits + int_len, places);
        out += places;
      }
      return PadToWidth(start, out, width, align == 0);
    }
    case 3: {
      static constexpr char kLower[] = "0123456789abcdef";
      static constexpr char kUpper[] = "0123456789ABCDEF";
      const char* alphabet = variant == 1 ? kUpper : kLower;
      const uint64_t v = static_cast<uint64_t>(value);
      // Rounds the bit length up to whole hex digits: 0x1ff has 9 bits, so (9 + 3) / 4 = 3.
      const int digits = v == 0 ? 1 : (64 - std::countl_zero(v) + 3) / 4;
      const int total = std::max<int>(digits, static_cast<int>(std::min<uint32_t>(width, kMaxNumberText)));
      // The test against digits also guards the shift: a width above 16 would otherwise shift by
      // 64 bits or more, which is undefined.
      for (int i = 0; i < total; ++i) out[total - 1 - i] = i < digits ? alphabet[(v >> (4 * i)) & 15] : '0';
      return out + total;
    }
    case 4:
      return PrintFloat(*this, value, out);
    case 5:
      return PrintScaledDecimal(decimals, min_decimals, value, out);
    case 6:
      return PrintDate(out, value, variant == 1);
    case 7: {
      // Floor division without the day * 86400 product, which overflows
      // near the ends of the int64 range.
      const int64_t remainder = value % 86400;
      // Times before day 0 must round down: for -1 the quotient is 0 and the remainder -1, so this
      // gives day -1 and second 86399, printed as 23:59:59.
      const int64_t day = value / 86400 - (remainder < 0 ? 1 : 0);
      const int64_t second = remainder < 0 ? remainder + 86400 : remainder;
      out = PrintDate(out, day, false);
      *out++ = variant == 0 ? 'T' : ' ';
      out = WriteDecimalPadded(out, static_cast<uint64_t>(second / 3600), 2);
      *out++ = ':';
      out = WriteDecimalPadded(out, static_cast<uint64_t>(second % 3600 / 60), 2);
      if (variant == 0 || variant == 3) {
        *out++ = ':';
        out = WriteDecimalPadded(out, static_cast<uint64_t>(second % 60), 2);
      }
      if (variant == 0) *out++ = 'Z';
      return out;
    }
    default: return out;
  }
}

namespace {

// Kind 5 with a decimal count known at compile time: fixed divisions.
template <uint32_t kDecimals>
char* PrintDecimalShort(uint32_t min_decimals, int64_t value, char* out) {
  return PrintScaledDecimal(kDecimals, min_decimals, value, out);
}

}  // namespace

// RoundTrips and MatchLineSegments test cells with PrintNumber, so any format change there has to
// be repeated in these branches or the two texts diverge.
char* Slot::PrintFixed(int64_t value, bool negative_zero, char* out) const {
  const uint64_t magnitude = value < 0 ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
  if (kind == 5) {
    switch (decimals) {
      case 0:
        return PrintDecimalShort<0>(min_decimals, value, out);
      case 1:
        return PrintDecimalShort<1>(min_decimals, value, out);
      case 2:
        return PrintDecimalShort<2>(min_decimals, value, out);
      case 3:
        return PrintDecimalShort<3>(min_decimals, value, out);
      case 4:
        return PrintDecimalShort<4>(min_decimals, value, out);
      case 5:
        return PrintDecimalShort<5>(min_decimals, value, out);
      case 6:
        return PrintDecimalShort<6>(min_decimals, value, out);
      default: break;
    }
  } else if (kind == 1 && width == 0 && decimals >= 1 && decimals <= 6) {
    if (value < 0 || negative_zero) {
      *out++ = '-';
    } else if (plus_sign) {
      *out++ = '+';
    }
    const uint64_t scale = kPow10[decimals];
    const uint64_t whole = magnitude / scale;
    // A zero integer part is written only with lead_zero, matching the digit padding in
    // PrintNumber.
    if (whole != 0) {
      out = WriteDecimalPadded(out, whole, 1);
    } else if (lead_zero) {
      *out++ = '0';
    }
    *out++ = '.';
    return WriteDecimalPadded(out, magnitude % scale, static_cast<int>(decimals));
  } else if (kind == 0 && width == 0 && !plus_sign && !zero_pad) {
    if (value < 0 || negative_zero) *out++ = '-';
    return WriteDecimalPadded(out, magnitude, 1);
  }
  // Reached by every format without a short path, including kind 5 with more than six decimals.
  return PrintNumber(value, negative_zero, out);
}

bool Slot::RoundTrips(size_t length, const char* text) const {
  // The same length limit that MatchLineSegments applies to a cell before printing it.
  if (length > 192) return false;
  int64_t value;
  bool negative_zero;
  if (!ParseNumber(text, length, &value, &negative_zero)) return false;
  char printed[kMaxNumberText];
  const char* end = PrintNumber(value, negative_zero, printed);
  // Comparing the lengths first keeps memcmp inside both texts. "007" in a plain kind 0 slot
  // parses as 7, prints "7" and fails here.
  return static_cast<size_t>(end - printed) == length && std::memcmp(printed, text, length) == 0;
}

// Returns a verdict, not a count: at least 98% of the first 4000 cells must round-trip. Ten cells
// would need 9.8, so all ten have to pass; an empty span gives true, as 0 >= 0.
bool Slot::CountRoundTrips(std::span<const std::string_view> cells) const {
  const size_t n = std::min<size_t>(cells.size(), 4000);
  size_t count = 0;
  for (size_t i = 0; i < n; ++i) {
    if (RoundTrips(cells[i].size(), cells[i].data())) ++count;
  }
  return static_cast<double>(count) >= 0.98 * static_cast<double>(n);
}

}  // namespace mc2
