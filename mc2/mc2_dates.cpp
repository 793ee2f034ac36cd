// \file
// \brief Day numbers of the proleptic Gregorian calendar and the strict
// shape tests of date and decimal cells.
//
// Every test is one pass over the given bytes with fixed-position checks for
// dates and overflow bounds checked before each arithmetic step; nothing
// reads outside the bytes or allocates.
#include "mc2/mc2_dates.hpp"

#include <algorithm>

namespace mc2 {

namespace {

bool Digit(char c) { return c >= '0' && c <= '9'; }
int ValueOf(char c) { return c - '0'; }

bool Leap(uint64_t year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

// The table lookup needs month in 1..12; DaysFromCivil tests that range earlier in the same
// condition, so the call there never indexes outside kDays.
int MonthLength(uint64_t year, uint32_t month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && Leap(year) ? 29 : kDays[month - 1];
}

// Digits at every listed position of t (positions inside n).
bool DigitsAt(const char* t, std::initializer_list<int> positions) {
  for (int p : positions) {
    if (!Digit(t[p])) return false;
  }
  return true;
}

int TwoDigits(const char* t) { return ValueOf(t[0]) * 10 + ValueOf(t[1]); }
int FourDigits(const char* t) { return TwoDigits(t) * 100 + TwoDigits(t + 2); }

// 'YYYY-MM-DD' at t (10 bytes available).
bool IsoDateShape(const char* t) { return DigitsAt(t, {0, 1, 2, 3, 5, 6, 8, 9}) && t[4] == '-' && t[7] == '-'; }

// 'HH:MM' at t (5 bytes available).
bool HourMinuteShape(const char* t) { return DigitsAt(t, {0, 1, 3, 4}) && t[2] == ':'; }

}  // namespace

// Leaves *day_number untouched when it returns false.
bool DaysFromCivil(uint64_t year, uint32_t month, int32_t day, int64_t* day_number) {
  if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1 || day > MonthLength(year, month)) {
    return false;
  }
  // Years are counted from 1 March, so a leap day falls at the very end of a year and no later
  // month has to adjust for it. January and February therefore belong to the previous year.
  const int64_t y = static_cast<int64_t>(month <= 2 ? year - 1 : year);
  const int64_t era = y / 400;
  const int64_t yoe = y - 400 * era;
  const int64_t m = month <= 2 ? month + 9 : month - 3;
  // (153 * m + 2) / 5 gives the days before month m, with March as 0: April (m = 1) gives 31, May
  // (m = 2) gives 61.
  const int64_t doy = (153 * m + 2) / 5 + day - 1;
  // The 305 makes 0001-01-01 day 1: it has y = 0 and m = 10, so doy = doe = 306.
  const int64_t doe = 365 * yoe + yoe / 4 - yoe / 100 + doy;
  *day_number = 146097 * era + doe - 305;
  return true;
}

void CivilFromDays(int64_t day_number, int32_t* year, uint32_t* month, uint32_t* day) {
  // 128-bit so that day numbers near the ends of the int64 range do not wrap.
  const __int128 z = static_cast<__int128>(day_number) + 305;
  __int128 era = z / 146097;
  // Division truncates toward zero, so a negative remainder needs the floor: z = -1 becomes era -1
  // with doe 146096, keeping doe in 0..146096.
  if (z % 146097 < 0) --era;
  const int64_t doe = static_cast<int64_t>(z - era * 146097);
  // Takes the leap days out before dividing by 365. On the era's last day, 146096 - 100 + 4 - 1 =
  // 145999 gives year 399; without the last term it would give 400.
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // Inverts the month formula of DaysFromCivil: doy 30 gives 0 (March), doy 31 gives 1 (April).
  const int64_t mp = (5 * doy + 2) / 153;
  *day = static_cast<uint32_t>(doy - (153 * mp + 2) / 5 + 1);
  *month = static_cast<uint32_t>(mp < 10 ? mp + 3 : mp - 9);
  // Undoes the March-based year for January and February; it reads *month, so the month must be
  // stored first.
  const __int128 y = era * 400 + yoe + (*month <= 2 ? 1 : 0);
  *year = static_cast<int32_t>(std::clamp<__int128>(y, INT32_MIN, INT32_MAX));
}

// The length alone selects the layouts to try, which keeps every fixed-position read inside the
// cell. *seconds is written only when 1 is returned.
int ParseDateCell(std::string_view cell, int64_t* seconds) {
  const char* t = cell.data();
  const size_t n = cell.size();
  int64_t day = 0;
  if (n == 10) {
    if (IsoDateShape(t)) {
      if (!DaysFromCivil(FourDigits(t), TwoDigits(t + 5), TwoDigits(t + 8), &day)) return -1;
    } else if (DigitsAt(t, {0, 1, 3, 4, 6, 7, 8, 9}) && t[2] == '/' && t[5] == '/') {
      // Month comes first in the slash form: 02/03/2024 is 3 February.
      if (!DaysFromCivil(FourDigits(t + 6), TwoDigits(t), TwoDigits(t + 3), &day)) return -1;
    } else {
      return 0;
    }
    *seconds = day * 86400;
    return 1;
  }
  // 16 is a date with HH:MM, 19 adds :SS, and 20 adds a final Z.
  if (n != 16 && n != 19 && n != 20) return 0;
  if (!IsoDateShape(t) || (t[10] != 'T' && t[10] != ' ') || !HourMinuteShape(t + 11)) return 0;
  int64_t second_of_day = TwoDigits(t + 11) * 3600 + TwoDigits(t + 14) * 60;
  if (n >= 19) {
    if (t[16] != ':' || !DigitsAt(t, {17, 18})) return 0;
    second_of_day += TwoDigits(t + 17);
  }
  if (n == 20 && t[19] != 'Z') return 0;
  // The date is checked after the whole shape, so -1 is returned only for text whose every
  // position fits, such as 2023-02-29 12:00.
  if (!DaysFromCivil(FourDigits(t), TwoDigits(t + 5), TwoDigits(t + 8), &day)) return -1;
  *seconds = day * 86400 + second_of_day;
  return 1;
}

bool IsIsoDate10(size_t length, const char* text) { return length == 10 && IsoDateShape(text); }

bool IsDateMinute16(size_t length, const char* text) {
  return length == 16 && IsoDateShape(text) && text[10] == ' ' && HourMinuteShape(text + 11);
}

bool IsDigitAt(std::string_view s, size_t i) { return Digit(s[i]) && Digit(s[i + 1]); }

// Tests shape only, so 2023-99-99 is still a token of 10 characters. A date is tried before a
// number, which would otherwise stop at the first hyphen.
size_t ScanIsoDatetime(const char* t, size_t p, size_t end) {
  if (p + 10 <= end && IsoDateShape(t + p)) {
    const char* s = t + p + 10;
    if (p + 20 <= end && s[0] == 'T' && DigitsAt(s, {1, 2, 4, 5, 7, 8}) && s[3] == ':' && s[6] == ':' && s[9] == 'Z') {
      return p + 20;
    }
    return p + 10;
  }
  size_t q = p;
  if (q < end && (t[q] == '+' || t[q] == '-')) ++q;
  bool any = false;
  while (q < end && Digit(t[q])) {
    ++q;
    any = true;
  }
  // The point joins the token only when a digit follows: "12." ends after 12, while ".5" is taken
  // whole.
  if (q + 1 < end && t[q] == '.' && Digit(t[q + 1])) {
    q += 1;
    while (q < end && Digit(t[q])) ++q;
    any = true;
  }
  // A sign without digits is no token, so the start is returned rather than the position after the
  // sign.
  return any ? q : p;
}

namespace {

// The decimal shape [+-] digits [. digits] [(e|E) [+-] digits] with its
// parts; false when the text has another shape.
struct NumberShape {
  bool negative = false;
  uint64_t digits = 0;         ///< significant digits as an integer (up to 18)
  // Leading zeros are not counted: "0.050" gives significant 2, digits 50, fraction 3 and
  // trailing_zeros 1.
  int significant = 0;         ///< significant digits seen
  int fraction = 0;            ///< digits after the point
  int trailing_zeros = 0;      ///< zeros after the last non-zero significant digit
  int exponent = 0;
};

// Adds to the fields of *s, so the caller must pass a freshly initialised NumberShape.
bool ReadShape(const char* t, size_t n, int max_significant, NumberShape* s) {
  size_t i = 0;
  if (i < n && (t[i] == '+' || t[i] == '-')) s->negative = t[i++] == '-';
  bool any_digit = false, point = false;
  for (; i < n; ++i) {
    const char c = t[i];
    if (c == '.') {
      if (point) return false;
      point = true;
      continue;
    }
    if (!Digit(c)) break;
    any_digit = true;
    if (point) ++s->fraction;
    // Comes after the fraction count, so a leading zero behind the point still shifts the scale:
    // "0.05" has digits 5 and fraction 2.
    if (s->significant == 0 && c == '0') continue;
    if (++s->significant > max_significant) return false;
    s->digits = s->digits * 10 + static_cast<uint64_t>(ValueOf(c));
    s->trailing_zeros = c == '0' ? s->trailing_zeros + 1 : 0;
  }
  if (!any_digit) return false;
  if (i < n && (t[i] == 'e' || t[i] == 'E')) {
    ++i;
    bool negative = false;
    if (i < n && (t[i] == '+' || t[i] == '-')) negative = t[i++] == '-';
    if (i >= n || !Digit(t[i])) return false;
    int e = 0;
    for (; i < n && Digit(t[i]); ++i) {
      // Bounds e at 9999, so the exponent sums in the callers start from a small value.
      if (e > 999) return false;
      e = e * 10 + ValueOf(t[i]);
    }
    s->exponent = negative ? -e : e;
  }
  return i == n;
}

// Optional "-", digits, optionally "." and digits; the count of the latter.
bool PlainDecimal(size_t n, const char* t, size_t* fraction, bool* canonical) {
  size_t i = 0;
  if (i < n && t[i] == '-') ++i;
  const size_t int_start = i;
  while (i < n && Digit(t[i])) ++i;
  // Both outputs are set only once a digit has been found. Canonical means no superfluous leading
  // zero: "0.5" passes, "007" does not.
  const size_t int_digits = i - int_start;
  if (int_digits == 0) return false;
  *canonical = int_digits == 1 || t[int_start] != '0';
  *fraction = 0;
  if (i == n) return true;
  if (t[i] != '.') return false;
  ++i;
  const size_t frac_start = i;
  while (i < n && Digit(t[i])) ++i;
  *fraction = i - frac_start;
  return *fraction > 0 && i == n;
}

}  // namespace

bool ParseDecimalParts(const char* text, size_t length, int32_t scale, int64_t* value) {
  NumberShape s;
  if (!ReadShape(text, length, 18, &s)) return false;
  // The power of ten still to apply to the digits: "1.5e3" at scale 0 has digits 15 and k = 3 - 1
  // = 2, giving 1500.
  int64_t k = static_cast<int64_t>(s.exponent) - s.fraction + scale;
  uint64_t v = s.digits;
  if (v != 0) {
    for (; k < 0; ++k) {
      // Refuses to round: "1.25" at scale 1 would have to drop the 5, so it fails.
      if (v % 10 != 0) return false;
      v /= 10;
    }
    for (; k > 0; --k) {
      // Tested before multiplying, so v stays below 10^18 and the cast to int64_t cannot overflow.
      if (v > 99999999999999999ull) return false;
      v *= 10;
    }
  }
  *value = s.negative ? -static_cast<int64_t>(v) : static_cast<int64_t>(v);
  return true;
}

bool CheckNumberShape(const char* text, size_t length, int32_t* decimals) {
  NumberShape s;
  if (!ReadShape(text, length, 18, &s)) return false;
  // Trailing zeros need no places: "1.500" gives 3 - 2 = 1, and "1200" gives -2, stored as 0. A
  // zero keeps its written places, so "0.00" gives 2.
  const int d = s.significant == 0 ? s.fraction - s.exponent : s.fraction - s.exponent - s.trailing_zeros;
  *decimals = std::max(0, d);
  return d <= 18;
}

// Counts places as written, so "1.500" gives 3 where CheckNumberShape gives 1; exponents and a
// leading "+" are refused.
bool CountDecimals(size_t length, const char* text, uint64_t* fraction_digits) {
  size_t fraction;
  bool canonical;
  if (!PlainDecimal(length, text, &fraction, &canonical)) return false;
  *fraction_digits = fraction;
  return true;
}

bool IsPlainDecimal(const char* text, size_t length) {
  size_t fraction;
  bool canonical;
  return PlainDecimal(length, text, &fraction, &canonical);
}

bool IsCanonicalDecimal(size_t length, const char* text) {
  size_t fraction;
  bool canonical;
  return PlainDecimal(length, text, &fraction, &canonical) && canonical;
}

// The match is exact and case-sensitive: "nan" or " NA" is not a missing token.
bool IsMissingToken(std::string_view cell) {
  return cell.empty() || cell == "." || cell == "NA" || cell == "NaN" || cell == "null";
}

}  // namespace mc2
