// \file
// \brief Outside bytes made fit for a message, and counted nouns: see
// message_text.hpp.
#include "base/message_text.hpp"

#include <cstdint>

namespace kzel {
namespace {

bool IsContinuation(std::string_view text, size_t at) {
  return at < text.size() && (static_cast<uint8_t>(text[at]) & 0xC0) == 0x80;
}

// The length of the well-formed UTF-8 sequence that starts at `at` (no
// overlong forms, no surrogates, nothing past U+10FFFF), or 0 when none does.
size_t SequenceLength(std::string_view text, size_t at) {
  const uint8_t lead = static_cast<uint8_t>(text[at]);
  if (lead < 0x80) return 1;
  size_t length = 0;
  uint8_t low = 0x80, high = 0xBF;  // the range of the second byte
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  if (at + 1 >= text.size()) return 0;
  const uint8_t second = static_cast<uint8_t>(text[at + 1]);
  if (second < low || second > high) return 0;
  for (size_t k = 2; k < length; ++k)
    if (!IsContinuation(text, at + k)) return 0;
  return length;
}

// Whether the well-formed sequence of `length` bytes at `at` is a character
// that has no place in a one-line message although it is valid UTF-8: a C1
// control (U+0085 ends a line, U+009B opens a terminal sequence), U+2028 or
// U+2029 (line and paragraph separators), or a bidirectional embedding,
// override (U+202A..U+202E) or isolate (U+2066..U+2069), which reorder the
// text around them.
bool IsHiddenControl(std::string_view text, size_t at, size_t length) {
  const uint8_t lead = static_cast<uint8_t>(text[at]);
  const uint8_t second = length > 1 ? static_cast<uint8_t>(text[at + 1]) : 0;
  if (length == 2) return lead == 0xC2 && second <= 0x9F;
  if (length != 3 || lead != 0xE2) return false;
  const uint8_t third = static_cast<uint8_t>(text[at + 2]);
  return (second == 0x80 && third >= 0xA8 && third <= 0xAE) ||
         (second == 0x81 && third >= 0xA6 && third <= 0xA9);
}

}  // namespace

std::string EscapedForMessage(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  const auto escape_byte = [&](uint8_t byte) {
    out += "\\x";
    out += kHex[byte >> 4];
    out += kHex[byte & 0xF];
  };
  for (size_t at = 0; at < text.size();) {
    const uint8_t byte = static_cast<uint8_t>(text[at]);
    const size_t length = SequenceLength(text, at);
    if (length == 0 || byte < 0x20 || byte == 0x7F) {
      escape_byte(byte);
      ++at;
    } else if (IsHiddenControl(text, at, length)) {
      for (size_t k = 0; k < length; ++k) escape_byte(static_cast<uint8_t>(text[at + k]));
      at += length;
    } else {
      if (byte == '\\') out += '\\';
      out.append(text, at, length);
      at += length;
    }
  }
  return out;
}

std::string Counted(uint64_t count, const std::string& noun) {
  return std::to_string(count) + " " + noun + (count == 1 ? "" : "s");
}

}  // namespace kzel
