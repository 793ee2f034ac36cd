// \file
// \brief MatchLineSegments: cutting a line into the cells of a layout.
//
// Literals must match byte for byte; each slot takes the cell its format
// allows (a fixed date shape, a run of number characters, a fixed width, the
// characters of its kind, or a token up to the next literal).  A numeric
// cell becomes a value only when it prints back to exactly its bytes; the
// slot's `exceptions` flag decides what happens otherwise.
#include "mc2/mc2_line_match.hpp"

#include <cstring>
#include <string_view>

namespace mc2 {

namespace {

bool Digit(char c) { return c >= '0' && c <= '9'; }

bool NumberChar(char c) {
  return Digit(c) || c == '+' || c == '-' || c == '.' || c == ':' || c == 'E' || c == 'T' || c == 'Z' || c == 'e';
}

bool HexChar(char c, bool upper) { return Digit(c) || (upper ? (c >= 'A' && c <= 'F') : (c >= 'a' && c <= 'f')); }

// Fixed date shapes of kind 6 variant 1 and kind 7 variants 2 and 3: the
// expected length and the separator positions (which must not be digits).
bool FixedShape(const Slot& slot, size_t* length, std::string_view* separators) {
  if (slot.kind == 6 && slot.variant == 1) {
    *length = 10;
    *separators = std::string_view("\x02\x05", 2);
    return true;
  }
  if (slot.kind == 7 && (slot.variant == 2 || slot.variant == 3)) {
    *length = slot.variant == 2 ? 16 : 19;
    *separators = slot.variant == 2 ? std::string_view("\x04\x07\x0a\x0d", 4)
                                    : std::string_view("\x04\x07\x0a\x0d\x10", 5);
    return true;
  }
  return false;
}

bool FitsShape(const char* cell, size_t length, std::string_view separators) {
  size_t next = 0;
  for (size_t i = 0; i < length; ++i) {
    const bool separator = next < separators.size() && static_cast<size_t>(separators[next]) == i;
    if (separator) ++next;
    if (Digit(cell[i]) == separator) return false;
  }
  return true;
}

// The end of the cell of `slot` at pos, or npos when the line does not fit.
constexpr size_t npos = static_cast<size_t>(-1);

size_t FindCellEnd(const Slot& slot, const char* line, size_t length, size_t pos, const std::string* next_literal) {
  size_t shape_length;
  std::string_view separators;
  if (FixedShape(slot, &shape_length, &separators)) {
    if (length - pos >= shape_length && FitsShape(line + pos, shape_length, separators)) {
      return pos + shape_length;
    }
    return slot.exceptions ? pos : npos;
  }
  size_t end = pos;
  if (slot.exceptions || (slot.kind >= 4 && slot.kind <= 7)) {
    while (end < length && NumberChar(line[end])) ++end;
    return end;
  }
  if (slot.width != 0) return length - pos >= slot.width ? pos + slot.width : npos;
  switch (slot.kind) {
    case 0: {
      if (end < length && (line[end] == '+' || line[end] == '-')) ++end;
      const size_t digits = end;
      while (end < length && Digit(line[end])) ++end;
      return end > digits ? end : npos;
    }
    case 1: {
      if (end < length && (line[end] == '+' || line[end] == '-')) ++end;
      while (end < length && Digit(line[end])) ++end;
      if (end >= length || line[end] != '.') return npos;
      ++end;
      return length - end >= slot.decimals ? end + slot.decimals : npos;
    }
    case 3: {
      while (end < length && HexChar(line[end], slot.variant == 1)) ++end;
      return end > pos ? end : npos;
    }
    default: {  // kind 2, a token
      if (next_literal != nullptr && !next_literal->empty()) {
        const std::string_view rest(line + pos, length - pos);
        const size_t at = rest.find(*next_literal);
        return at == std::string_view::npos ? npos : pos + at;
      }
      return length;
    }
  }
}

// A token cell: trimmed by the slot's alignment, and it must be exactly the
// trimmed text padded back.
bool TakeToken(const Slot& slot, const char* cell, size_t n, std::string& token) {
  size_t b = 0, e = n;
  if (slot.width != 0) {
    if (slot.align == 1) {
      while (e > b && cell[e - 1] == ' ') --e;
    } else if (slot.align != 2) {
      while (b < e && cell[b] == ' ') ++b;
    }
  }
  token.assign(cell + b, e - b);
  const size_t trimmed = e - b;
  if (trimmed + slot.width + 8 > 1023) return true;
  // Padded back: spaces on the trimmed side up to the width.
  const size_t fill = slot.align != 2 && trimmed < slot.width ? slot.width - trimmed : 0;
  if (trimmed + fill != n) return false;
  return slot.align == 1 ? n - e == fill : b == fill;
}

// The integer short path: an optional "-" and 1..18 digits without a
// leading zero ("0" alone allowed, "-0" not).
bool PlainInteger(const char* cell, size_t n, int64_t* value) {
  size_t i = 0;
  const bool negative = n > 0 && cell[0] == '-';
  if (negative) ++i;
  const size_t digits = n - i;
  if (digits == 0 || digits > 18) return false;
  if (cell[i] == '0' && (digits > 1 || negative)) return false;
  uint64_t v = 0;
  for (; i < n; ++i) {
    if (!Digit(cell[i])) return false;
    v = v * 10 + static_cast<uint64_t>(cell[i] - '0');
  }
  *value = negative ? -static_cast<int64_t>(v) : static_cast<int64_t>(v);
  return true;
}

}  // namespace

bool MatchLineSegments(const CheckedVector<Segment>& layout, const char* line, size_t length,
                       CheckedVector<SlotCell>& cells, CheckedVector<std::string>& tokens,
                       CheckedVector<std::string>& exceptions) {
  if (layout.empty()) return length == 0;
  size_t pos = 0;
  size_t t = 0;
  for (size_t k = 0; k < layout.size(); ++k) {
    const Segment& segment = layout[k];
    if (segment.is_literal) {
      const std::string& lit = segment.literal;
      if (length - pos < lit.size() || std::memcmp(line + pos, lit.data(), lit.size()) != 0) return false;
      pos += lit.size();
      continue;
    }
    const Slot& slot = segment.slot;
    std::string& token = tokens[t];
    std::string& exception = exceptions[t];
    SlotCell& cell = cells[t];
    token.clear();
    exception.clear();
    cell = SlotCell{};
    const Segment* next = k + 1 < layout.size() ? &layout[k + 1] : nullptr;
    const size_t end = FindCellEnd(slot, line, length, pos, next && next->is_literal ? &next->literal : nullptr);
    if (end == npos) return false;
    const char* text = line + pos;
    const size_t n = end - pos;
    pos = end;
    ++t;
    if (slot.kind == 2) {
      if (!TakeToken(slot, text, n, token)) return false;
      continue;
    }
    if (slot.kind == 0 && slot.width == 0 && !slot.plus_sign && !slot.zero_pad && PlainInteger(text, n, &cell.value)) {
      continue;
    }
    int64_t value;
    bool negative_zero;
    if (slot.ParseNumber(text, n, &value, &negative_zero) && n <= 192) {
      char printed[kMaxNumberText];
      const char* printed_end = slot.PrintNumber(value, negative_zero, printed);
      if (static_cast<size_t>(printed_end - printed) == n && std::memcmp(printed, text, n) == 0) {
        cell.value = value;
        cell.negative_zero = negative_zero;
        continue;
      }
    }
    if (!slot.exceptions) return false;
    cell.state = 1;
    exception.assign(text, n);
  }
  return pos == length;
}

}  // namespace mc2
