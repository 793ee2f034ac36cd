// \file
// \brief Cell value-type inference (see mc2_cell_format.hpp).
//
// The classifier walks fixed rules in order: missing values, trimming,
// dates, integers, fixed fractions, scaled decimals and floats, hexadecimal,
// token.  Only the shapes of the cells are read here; whether impossible
// dates or out-of-range numbers print back is left to the votes, which parse
// and print every cell.
#include "mc2/discovery/mc2_cell_format.hpp"

#include <algorithm>
#include <cstdint>

#include "mc2/mc2_dates.hpp"
#include "mc2/mc2_vec.hpp"

namespace mc2 {

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// True when the cell has the pattern's length and, position by position, a
// digit where the pattern holds 'd' and the pattern's byte elsewhere.
bool HasShape(std::string_view cell, std::string_view pattern) {
  if (cell.size() != pattern.size()) return false;
  for (size_t i = 0; i < cell.size(); ++i) {
    // The conditional picks the test for this position: a digit check under 'd', otherwise an
    // exact byte comparison. A 'd' in a pattern can therefore never stand for the letter itself.
    if (pattern[i] == 'd' ? !IsDigit(cell[i]) : cell[i] != pattern[i]) return false;
  }
  return true;
}

// True for an empty list, so DateFormat relies on InferCellFormat having returned a token before
// it gets there with no cells.
bool AllHaveShape(CellList cells, std::string_view pattern) {
  return std::all_of(cells.begin(), cells.end(), [&](std::string_view c) { return HasShape(c, pattern); });
}

std::string_view TrimSpaces(std::string_view s) {
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  return s;
}

// [+-] digits, at least one digit.
bool IsSignedInteger(std::string_view s) {
  size_t i = (!s.empty() && (s[0] == '+' || s[0] == '-')) ? 1 : 0;
  // Catches both the empty cell (i = 0, size 0) and a lone sign (i = 1, size 1).
  if (i == s.size()) return false;
  for (; i < s.size(); ++i) {
    if (!IsDigit(s[i])) return false;
  }
  return true;
}

// [+-] digits* '.' digits+ ; gives the fraction digits and whether a digit
// stands before the point.
bool IsFixedFraction(std::string_view s, size_t* fraction, bool* int_digit) {
  size_t i = (!s.empty() && (s[0] == '+' || s[0] == '-')) ? 1 : 0;
  // Comparing against this start tells "-.5" (no digit before the point) from "-0.5"; both give
  // one fraction digit, while "5." fails because nothing follows the point.
  const size_t int_start = i;
  while (i < s.size() && IsDigit(s[i])) ++i;
  if (i == s.size() || s[i] != '.') return false;
  *int_digit = i > int_start;
  const size_t frac_start = ++i;
  while (i < s.size() && IsDigit(s[i])) ++i;
  if (i != s.size() || i == frac_start) return false;
  *fraction = i - frac_start;
  return true;
}

// [-] digits+ '.' digits+.
bool IsPointNumber(std::string_view s) {
  size_t fraction = 0;
  bool int_digit = false;
  return !s.empty() && s[0] != '+' && IsFixedFraction(s, &fraction, &int_digit) && int_digit;
}

// Signs and points are ignored, so "-0.00" counts as zero; the caller has already checked that the
// cell is a number.
bool OnlyZeroDigits(std::string_view s) {
  return std::none_of(s.begin(), s.end(), [](char c) { return c >= '1' && c <= '9'; });
}

Slot NumberFormat(uint32_t kind) {
  Slot f;
  f.kind = kind;
  f.lead_zero = true;
  return f;
}

// A single cell of another shape rules a pattern out for the whole column. The patterns differ in
// length or separators, so no two can match the same cells and their order is free. A result of
// kind 2 tells the caller that no date was found.
Slot DateFormat(CellList cells) {
  struct DateShape {
    std::string_view pattern;
    uint32_t kind;
    uint32_t variant;
  };
  static constexpr DateShape kShapes[] = {
      {"dddd-dd-dd", 6, 0},
      {"dddd-dd-ddTdd:dd:ddZ", 7, 0},
      {"dd/dd/dddd", 6, 1},
      {"dddd-dd-dd dd:dd", 7, 2},
      {"dddd-dd-dd dd:dd:dd", 7, 3},
  };
  for (const DateShape& shape : kShapes) {
    if (AllHaveShape(cells, shape.pattern)) {
      Slot f = NumberFormat(shape.kind);
      f.variant = shape.variant;
      return f;
    }
  }
  return TokenFormat();
}

// Step 5: every cell is an integer.  `decided` is false when the cells are
// not all integers.
Slot IntegerFormat(CellList original, CellList cells, uint32_t width, bool padded, const Slot& token, bool* decided) {
  *decided = std::all_of(cells.begin(), cells.end(), IsSignedInteger);
  if (!*decided) return token;
  bool plus = false;
  bool leading_zero = false;
  for (std::string_view c : cells) {
    plus |= c[0] == '+';
    const size_t digits = (c[0] == '+' || c[0] == '-') ? 1 : 0;
    // Only a zero followed by another digit counts: "-05" has two digits after the sign and sets
    // the flag, "0" and "-0" do not.
    leading_zero |= c[digits] == '0' && c.size() - digits >= 2;
  }
  Slot f = NumberFormat(0);
  f.plus_sign = plus;
  f.width = width;
  if (leading_zero) {
    const size_t first = cells[0].size();
    // Zero padding needs a known width that every original cell fills, and trimmed cells of one
    // length. With width 3, "007" and "012" qualify; with width 0 the same cells become a token.
    const bool fixed = width != 0 &&
                       std::all_of(cells.begin(), cells.end(), [&](std::string_view c) { return c.size() == first; }) &&
                       std::all_of(original.begin(), original.end(), [&](std::string_view c) { return c.size() == width; });
    if (!fixed) return token;
    f.zero_pad = true;
    return f;
  }
  // Without a known width the format has nowhere to record how many spaces surrounded the number.
  if (width == 0 && padded) return token;
  return f;
}

// Step 6: every cell has the same number of fraction digits after a point.
bool FixedFractionFormat(CellList cells, uint32_t width, Slot* out) {
  size_t decimals = 0;
  size_t with_int_digit = 0;
  bool plus = false;
  bool negative_zero = false;
  for (size_t i = 0; i < cells.size(); ++i) {
    size_t fraction = 0;
    bool int_digit = false;
    if (!IsFixedFraction(cells[i], &fraction, &int_digit)) return false;
    if (i == 0) decimals = fraction;
    // One differing cell ends this step, so "1.5" beside "2.25" is left to the decimal search,
    // which allows a range of fraction lengths.
    if (fraction != decimals) return false;
    with_int_digit += int_digit;
    plus |= cells[i][0] == '+';
    negative_zero |= cells[i][0] == '-' && OnlyZeroDigits(cells[i]);
  }
  Slot f;
  f.kind = 1;
  f.width = width;
  f.decimals = static_cast<uint32_t>(decimals);
  f.plus_sign = plus;
  // The majority decides whether a zero is printed before the point, and a tie counts as yes: 2 of
  // 4 cells give 4 >= 4, 1 of 4 gives 2 < 4.
  f.lead_zero = 2 * with_int_digit >= cells.size();
  f.negative_zeros = negative_zero;
  *out = f;
  return true;
}

// Step 7: scaled decimals (at most 9 fraction digits) or shortest floats.
bool DecimalSearchFormat(CellList cells, Slot* out) {
  uint64_t most = 0;
  uint64_t least = UINT64_MAX;
  for (std::string_view c : cells) {
    uint64_t fraction = 0;
    if (!CountDecimals(c.size(), c.data(), &fraction)) return false;
    most = std::max(most, fraction);
    least = std::min(least, fraction);
  }
  // Without a fraction digit in any cell there is nothing to scale.
  if (most == 0) return false;
  if (most <= 9) {
    Slot f = NumberFormat(5);
    f.decimals = static_cast<uint32_t>(most);
    // The first attempt takes the shortest fraction seen as the minimum, so "1.5" and "2.25" give
    // decimals 2 and min_decimals 1. The second attempt lowers the minimum to 0.
    f.min_decimals = static_cast<uint32_t>(least);
    if (f.CountRoundTrips(cells)) {
      *out = f;
      return true;
    }
    f.min_decimals = 0;
    if (f.CountRoundTrips(cells)) {
      *out = f;
      return true;
    }
    // Columns with at most 9 fraction digits never reach the float attempts below, even when both
    // scaled formats are refused.
    return false;
  }
  if (!std::all_of(cells.begin(), cells.end(), IsPointNumber)) return false;
  // The narrower float is tried first, so 64 bits are used only when 32 are refused.
  for (uint32_t bits : {32u, 64u}) {
    Slot f = NumberFormat(4);
    f.word_bits = bits;
    if (f.CountRoundTrips(cells)) {
      *out = f;
      return true;
    }
  }
  return false;
}

// Step 8: lower-case hexadecimal of 8 to 16 digits, at least one letter.
bool HexFormat(CellList cells, uint32_t width, Slot* out) {
  // Reads the first cell unchecked, so the list must not be empty; InferCellFormat returns before
  // this point when it is.
  const size_t length = cells[0].size();
  if (length < 8 || length > 16) return false;
  bool letter = false;
  for (std::string_view c : cells) {
    if (c.size() != length) return false;
    for (char b : c) {
      const bool hex_letter = b >= 'a' && b <= 'f';
      if (!IsDigit(b) && !hex_letter) return false;
      letter |= hex_letter;
    }
  }
  // One letter anywhere in the column is enough, so "12345678" beside "deadbeef" passes.
  if (!letter) return false;
  Slot f = NumberFormat(3);
  f.width = width != 0 ? width : static_cast<uint32_t>(length);
  f.zero_pad = true;
  *out = f;
  return true;
}

size_t CountRoundTripsAll(const Slot& f, CellList cells) {
  size_t passed = 0;
  for (std::string_view c : cells) passed += f.RoundTrips(c.size(), c.data());
  return passed;
}

bool IsMissingCell(std::string_view c) { return c.empty() || c == "."; }

}  // namespace

Slot TokenFormat(uint32_t width) {
  Slot f = NumberFormat(2);
  f.width = width;
  f.align = 1;
  return f;
}

Slot InferCellFormat(CellList cells, uint32_t width) {
  // Which side the padding spaces stand on decides how a token prints back.
  bool pad_right = true;
  if (width != 0) {
    size_t leading = 0;
    size_t trailing = 0;
    for (std::string_view c : cells) {
      // front() and back() are undefined on an empty view, so empty cells take no part in the
      // count.
      if (c.empty()) continue;
      leading += c.front() == ' ';
      trailing += c.back() == ' ';
    }
    // A tie, including a column without padding, puts the spaces after the text.
    pad_right = leading <= trailing;
  }
  Slot token = TokenFormat(width);
  token.align = pad_right ? 1 : 0;

  // Empty cells and lone points are missing values when they are few.
  if (width == 0 && cells.size() >= 64) {
    CheckedVector<std::string_view> kept;
    for (std::string_view c : cells) {
      if (!IsMissingCell(c)) kept.push_back(c);
    }
    // At least three quarters must remain: of 100 cells, 80 kept go on and 70 do not. The
    // recursion stops after one level, because the kept cells hold no missing value and the first
    // condition then fails.
    if (kept.size() < cells.size() && !kept.empty() &&
        static_cast<double>(kept.size()) >= 0.75 * static_cast<double>(cells.size())) {
      Slot f = InferCellFormat(kept, 0);
      // The flag also raises the tolerance in InferSlotFormat to a quarter of the cells, so the
      // missing values set aside here cannot by themselves cause a rejection.
      if (f.kind != 2) f.exceptions = true;
      return f;
    }
  }

  CheckedVector<std::string_view> trimmed;
  trimmed.reserve(cells.size());
  bool padded = false;
  for (std::string_view c : cells) {
    trimmed.push_back(TrimSpaces(c));
    padded |= trimmed.back().size() != c.size();
    // One cell that is empty or all spaces makes the whole column a token. The later steps depend
    // on this, since they read the first byte of each trimmed cell.
    if (trimmed.back().empty()) return token;
  }
  if (trimmed.empty()) return token;

  // Dates only without a known width and without padding; the decimal search
  // likewise.
  bool decimal_search = false;
  if (width == 0 && !padded) {
    const Slot date = DateFormat(trimmed);
    if (date.kind != 2) return date;
    decimal_search = true;
  }
  // With a known width, padding is no obstacle to a number, because the width itself is stored in
  // the format.
  if (width != 0) padded = false;

  bool decided = false;
  Slot f = IntegerFormat(cells, trimmed, width, padded, token, &decided);
  if (decided) return f;
  if (FixedFractionFormat(trimmed, width, &f)) return f;
  if (decimal_search && DecimalSearchFormat(trimmed, &f)) return f;
  if (HexFormat(trimmed, width, &f)) return f;
  return token;
}

Slot InferSlotFormat(CellList cells, uint32_t width) {
  const Slot f = InferCellFormat(cells, width);
  if (f.kind == 2) return f;
  const size_t failures = cells.size() - CountRoundTripsAll(f, cells);
  const double tolerance = f.exceptions ? 0.25 : 0.02;
  // Of 100 cells without the exceptions flag, 2 failures are accepted and 3 turn the column into a
  // token.
  if (static_cast<double>(failures) > static_cast<double>(cells.size()) * tolerance) return TokenFormat(width);
  return f;
}

Slot InferFieldFormat(CellList cells) {
  const Slot f = InferSlotFormat(cells, 0);
  if (f.kind != 2 || cells.size() < 16) return f;
  CheckedVector<std::string_view> kept;
  for (std::string_view c : cells) {
    if (IsCanonicalDecimal(c.size(), c.data())) kept.push_back(c);
  }
  // If nothing was dropped, a second inference would see the same cells again; if under 85 %
  // remain, too many would have to be exceptions.
  if (kept.size() == cells.size() || static_cast<double>(kept.size()) < 0.85 * static_cast<double>(cells.size())) {
    return TokenFormat();
  }
  Slot g = InferCellFormat(kept, 0);
  if (g.kind == 2) return TokenFormat();
  g.exceptions = true;
  // The vote runs over all cells, not just the kept ones, so dropped cells that fail to print back
  // use up the same 15 % as failures among the kept.
  const size_t failures = cells.size() - CountRoundTripsAll(g, cells);
  if (static_cast<double>(failures) <= 0.15 * static_cast<double>(cells.size())) return g;
  return TokenFormat();
}

Slot InferColumnFormat(CellList cells, double ratio) {
  if (cells.empty()) return TokenFormat();
  // Order matters: the final loop returns the first candidate that reaches the ratio, not the one
  // with the highest share.
  CheckedVector<Slot> candidates;
  candidates.push_back(InferCellFormat(cells, 0));

  const size_t first = cells[0].size();
  if (first >= 1 && first <= 24 &&
      std::all_of(cells.begin(), cells.end(), [&](std::string_view c) { return c.size() == first; })) {
    // Equal lengths allow a second reading as a fixed width, which is how "007" and "012" can
    // become zero-padded integers after the first candidate made them a token.
    candidates.push_back(InferCellFormat(cells, static_cast<uint32_t>(first)));
  }

  uint64_t most = 0;
  uint64_t least = 99;
  bool all_decimal = true;
  for (std::string_view c : cells) {
    uint64_t fraction = 0;
    if (!CountDecimals(c.size(), c.data(), &fraction)) {
      all_decimal = false;
      break;
    }
    most = std::max(most, fraction);
    least = std::min(least, fraction);
  }
  // After an early break `most` and `least` cover only part of the column, so `all_decimal` must
  // be tested first. These two candidates are added without any round trip; the final loop judges
  // them.
  if (all_decimal && most >= 1 && most <= 12) {
    Slot f = NumberFormat(5);
    f.decimals = static_cast<uint32_t>(most);
    f.min_decimals = static_cast<uint32_t>(least);
    candidates.push_back(f);
    f.min_decimals = 0;
    candidates.push_back(f);
  }

  CheckedVector<std::string_view> canonical;
  for (std::string_view c : cells) {
    if (IsCanonicalDecimal(c.size(), c.data())) canonical.push_back(c);
  }
  if (canonical.size() >= 16 && static_cast<double>(canonical.size()) >= ratio * static_cast<double>(cells.size())) {
    candidates.push_back(InferFieldFormat(canonical));
  }

  for (Slot& f : candidates) {
    if (f.kind == 2 || (f.kind == 4 && f.word_bits == 64)) continue;
    // Cleared before counting, so the returned format never carries the flag, even when its
    // candidate was inferred with missing values set aside.
    f.exceptions = false;
    // The share is taken over the full column, also for the candidate inferred from canonical
    // cells alone. With ratio 0.95 and 200 cells, 190 must print back.
    const double share = static_cast<double>(CountRoundTripsAll(f, cells)) / static_cast<double>(cells.size());
    if (share >= ratio) return f;
  }
  return TokenFormat();
}

}  // namespace mc2
