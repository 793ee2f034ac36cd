// \file
// \brief TextState::Update: see zelcm_text_state.hpp.
#include "coders/zelcm/zelcm_text_state.hpp"

#include <cstring>

namespace zelcm {
namespace {

constexpr uint64_t kWordMultiplier = 0x2F0F3B6D5A4C3E1Bull;

constexpr bool IsLetter(uint8_t c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
constexpr bool In(const char* set, uint8_t c) {
  if (c == 0) return false;
  for (; *set != 0; ++set)
    if (static_cast<uint8_t>(*set) == c) return true;
  return false;
}

constexpr uint8_t ClassA(uint8_t c) {
  if (c >= 0x80) return 15;
  if (c >= 'a' && c <= 'z') return 0;
  if (c >= 'A' && c <= 'Z') return 1;
  if (c >= '0' && c <= '9') return 2;
  if (c == 0x20) return 3;
  if (c == 0x0A || c == 0x0D) return 4;
  if (c == 0x09) return 5;
  if (c == 0x5F) return 6;
  if (In("([{", c)) return 7;
  if (In(")]}", c)) return 8;
  if (In("\"'`", c)) return 9;
  if (In("!%&*+-/<=>^|~", c)) return 10;
  if (In(",:;", c)) return 11;
  if (c == '.') return 12;
  if (In("#$@\\", c)) return 13;
  return 14;
}

constexpr uint8_t ClassB(uint8_t c) {
  if (c >= 0x80 || (c >= '0' && c <= '9') || IsLetter(c) || c == 0x5F) return 0;
  switch (c) {
    case 0x20: return 1;
    case 0x0A: case 0x0D: return 2;
    case 0x09: return 3;
    case '(': return 4;
    case ')': return 5;
    case '[': case ']': return 6;
    case '{': case '}': return 7;
    case '"': case '\'': case '`': return 8;
    case '=': return 9;
    case ',': return 11;
    case ';': return 12;
    case ':': return 13;
    case '.': return 14;
    default: break;
  }
  if (In("!%&*+-/<>^|~", c)) return 10;
  return 15;
}

constexpr uint8_t ClassC(uint8_t c) {
  constexpr struct { uint8_t last, cls; } kRanges[] = {
      {0x00, 0}, {0x03, 1}, {0x0F, 2}, {0x1F, 3}, {0x20, 4}, {0x2F, 5}, {0x39, 6},
      {0x40, 5}, {0x5A, 7}, {0x60, 5}, {0x7A, 8}, {0x7E, 5}, {0x8F, 9}, {0xBF, 10},
      {0xDF, 11}, {0xEF, 12}, {0xFD, 13}, {0xFE, 14}, {0xFF, 15}};
  // The first range whose end is not below c wins, so the entries must stay in ascending order:
  // '5' (0x35) passes 0x2F and stops at 0x39, class 6.
  for (const auto& r : kRanges)
    if (c <= r.last) return r.cls;
  return 15;
}

// Word-shape symbol of a byte: letters and '_' are 'a', digits '0', blanks
// ' '; 0 for every other byte (which stands for itself).
constexpr uint8_t ShapeSymbol(uint8_t c) {
  if (IsLetter(c) || c == 0x5F) return 0x61;
  if (c >= '0' && c <= '9') return 0x30;
  if (c == 0x09 || c == 0x0D || c == 0x20) return 0x20;
  return 0;
}

// Everything Update asks of a byte, looked up once per byte.
struct ByteInfo {
  uint8_t class_a, class_b, class_c, shape;
  bool opens;  ///< pushed on the bracket stack
};

constexpr auto kByteInfo = [] {
  struct {
    ByteInfo at[256];
  } t{};
  for (int c = 0; c < 256; ++c) {
    const auto b = static_cast<uint8_t>(c);
    t.at[c] = {ClassA(b), ClassB(b), ClassC(b), ShapeSymbol(b), In("\n\"$(*<[\\{", b)};
  }
  return t;
}();

// Word and stem hashes; runs only with the word model switched on.
void UpdateWords(TextSummary* s, uint8_t c) {
  s->after_word = 0;
  if (IsLetter(c)) {
    // Stored before the new letter is mixed in, so slot k & 3 gets the hash of the first k
    // letters; the four slots reach back to n - 4 letters, enough for the longest suffix cut of
    // three.
    s->prefix_hash[s->letters & 3] = s->word_hash;
    s->letters += 1;
    const uint64_t f = (c <= 'Z') ? c + 32u : c;
    s->word_hash = (s->word_hash + f + 1) * kWordMultiplier;
    return;
  }
  // Only the first byte after a word gets past here; in "cat, " the comma ends the word and the
  // space changes neither last_word nor word_before.
  if (s->word_hash == 0) return;
  if (s->stemming) {
    const uint32_t n = s->letters;
    // The word's last three letters, folded to lower case (c itself is byte 0).
    const uint8_t l1 = static_cast<uint8_t>((s->bytes >> 8) | 0x20);
    const uint8_t l2 = static_cast<uint8_t>((s->bytes >> 16) | 0x20);
    const uint8_t l3 = static_cast<uint8_t>((s->bytes >> 24) | 0x20);
    uint64_t stem = s->word_hash;
    // The length limits keep at least three letters. "running" has n = 7 and takes slot 4 & 3 = 0,
    // the hash of "runn"; "walked" gives "walk" and "cats" gives "cat".
    if (n >= 6 && l3 == 'i' && l2 == 'n' && l1 == 'g') {
      stem = s->prefix_hash[(n - 3) & 3];
    } else if (n >= 5 && ((l2 == 'e' && (l1 == 'd' || l1 == 'r' || l1 == 's')) ||
                          (l2 == 'l' && l1 == 'y'))) {
      stem = s->prefix_hash[(n - 2) & 3];
    } else if (n >= 4 && l1 == 's') {
      stem = s->prefix_hash[(n - 1) & 3];
    }
    s->word_before = s->last_word;
    s->last_word = stem;
    s->after_word = (c == 0x20 || c == 0x0A);
  }
  s->word_hash = 0;
  s->letters = 0;
}

// Quotes, LF, '$', '*' and the backslash are pushed but no byte pops them, so a closing bracket
// that finds one on top empties the stack.
void UpdateBrackets(TextSummary* s, uint8_t c) {
  if (kByteInfo.at[c].opens) {
    if (s->depth == 16) {
      std::memmove(s->brackets, s->brackets + 1, 15);
      s->depth = 15;
    }
    s->brackets[s->depth++] = c;
    s->since_bracket = 0;
    return;
  }
  uint8_t open = 0;
  switch (c) {
    case ')': open = '('; break;
    case '>': open = '<'; break;
    case ']': open = '['; break;
    case '}': open = '{'; break;
    default:
      if (s->since_bracket != 255) ++s->since_bracket;
      return;
  }
  s->since_bracket = 0;
  if (s->depth > 0 && s->brackets[s->depth - 1] == open) {
    --s->depth;
  } else {
    s->depth = 0;
  }
}

// Runs collapse to one symbol, while other bytes are entered each time: "ab12 ==" becomes a, 0,
// blank, =, =.
void UpdateShape(TextSummary* s, uint8_t c) {
  const uint8_t symbol = kByteInfo.at[c].shape;
  if (symbol == 0) {
    s->shape = (s->shape << 8) | c;
  } else if ((s->shape & 0xFF) != symbol) {
    s->shape = (s->shape << 8) | symbol;
  }
}

void UpdateLine(TextSummary* s, uint8_t c, uint32_t p) {
  if (c == 0x0A) {
    s->indent = 0;
    s->first_char = 0;
    s->prev_line_start = s->line_start;
    // p already counts the LF, so it is the index of the new line's first byte.
    s->line_start = p;
  } else if (c != 0 && s->first_char == 0) {
    if (c == 0x20 || c == 0x09) {
      if (s->indent != 255) s->indent = static_cast<uint8_t>(s->indent + (c == 0x20 ? 1 : 8));
    } else {
      s->first_char = c;
    }
  }
}

// `lines` holds the bytes before c; after an empty line the byte above the
// next one is c itself.
void UpdateColumn(TextSummary* s, uint8_t c, uint32_t p, const uint8_t* lines) {
  // col is the position the next byte will take. With "abc" and LF as the first line and "x" just
  // read, p = 5 and line_start = 4, so col = 1, len = 4 and the byte above is 'b'.
  const uint32_t col = p - s->line_start;
  const uint32_t len = s->line_start - s->prev_line_start;
  uint32_t above = 0;
  // len counts the LF. The wanted byte lies len positions before p, so with a longer line it would
  // already be overwritten in the ring.
  if (col < len && len <= TextSummary::kLineHistoryBytes) {
    const uint32_t at = (s->prev_line_start + col) & 0x3FFFFF;
    // Peek hands over a history in which c is not yet stored, so c is taken from the argument.
    above = at == ((p - 1) & 0x3FFFFF) ? c : lines[at];
  }
  uint32_t bucket;
  if (col == 0) {
    bucket = 0;
  } else if (col <= 24) {
    bucket = col + 1;
  } else if (col <= 39) {
    bucket = 25 + ((col - 24) >> 2);
  } else {
    bucket = 44;
  }
  s->column = c | (uint64_t{above} << 12) | (uint64_t{bucket} << 8);
}

}  // namespace

uint8_t TextClassA(uint8_t c) { return kByteInfo.at[c].class_a; }
uint8_t TextClassB(uint8_t c) { return kByteInfo.at[c].class_b; }
uint8_t TextClassC(uint8_t c) { return kByteInfo.at[c].class_c; }

void TextState::Reset(bool word_model_on, bool stemming_on, bool line_history_on) {
  // Moved out before the reset so that a repeated Reset can reuse the 4 MiB allocation.
  std::vector<uint8_t> keep = std::move(line_history);
  *this = TextState();
  word_model = word_model_on;
  stemming = stemming_on;
  if (line_history_on) {
    keep.assign(kLineHistoryBytes, 0);
    line_history = std::move(keep);
  }
}

void TextState::Update(uint8_t c) {
  const uint8_t* lines = nullptr;
  if (!line_history.empty()) {
    // Must come before Advance, which raises byte_count; byte i belongs at slot i.
    line_history[byte_count & 0x3FFFFF] = c;
    lines = line_history.data();
  }
  Advance(c, lines);
}

TextSummary TextState::Peek(uint8_t c) const {
  // Copies only the summary part, not the line history.
  TextSummary next = *this;
  next.Advance(c, line_history.empty() ? nullptr : line_history.data());
  return next;
}

// next must come from Peek(c) on this very state; the byte is stored first because the assignment
// moves byte_count on.
void TextState::Accept(uint8_t c, const TextSummary& next) {
  if (!line_history.empty()) line_history[byte_count & 0x3FFFFF] = c;
  static_cast<TextSummary&>(*this) = next;
}

void TextSummary::Advance(uint8_t c, const uint8_t* lines) {
  // bytes must take c first, since UpdateWords reads the last letter from bits 8 to 15. UpdateLine
  // must precede UpdateColumn, which needs the new line_start.
  bytes = (bytes << 8) | c;
  byte_count += 1;
  const uint32_t p = byte_count;
  UpdateBrackets(this, c);
  if (word_model) UpdateWords(this, c);
  UpdateShape(this, c);
  const ByteInfo& info = kByteInfo.at[c];
  // 48 bits hold twelve 4-bit codes; the two 32-bit histories drop their oldest code by the shift
  // alone.
  class_a = ((class_a << 4) | info.class_a) & 0xFFFFFFFFFFFFull;
  class_b = (class_b << 4) | info.class_b;
  class_c = (class_c << 4) | info.class_c;
  UpdateLine(this, c, p);
  if (lines != nullptr) UpdateColumn(this, c, p, lines);
}

}  // namespace zelcm
