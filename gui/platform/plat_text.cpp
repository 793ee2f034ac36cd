// \file
// \brief UTF-8 and UTF-32 conversions for names.  Decoding never fails: a
// byte that cannot start or continue a sequence becomes U+FFFD and decoding
// goes on at the next byte.
#include "gui/platform/plat.hpp"

namespace kzel::gui::plat {

// Converts names between UTF-8 bytes and one char32_t per code point. Decoding takes the length
// from the lead byte and six bits from each byte after it; encoding picks one to four bytes by the
// size of the code. A replaced byte is encoded as U+FFFD, so a name with bad bytes does not come
// back as the same bytes.
std::u32string Utf8ToUtf32(const std::string& text) {
  std::u32string out;
  out.reserve(text.size());
  const size_t n = text.size();
  for (size_t i = 0; i < n;) {
    const auto lead = static_cast<unsigned char>(text[i]);
    if (lead < 0x80) {
      out += static_cast<char32_t>(lead);
      ++i;
      continue;
    }
    size_t length = 0;
    char32_t code = 0;
    if ((lead & 0xE0) == 0xC0) { length = 2; code = lead & 0x1F; }
    else if ((lead & 0xF0) == 0xE0) { length = 3; code = lead & 0x0F; }
    else if ((lead & 0xF8) == 0xF0) { length = 4; code = lead & 0x07; }
    // Length 0 marks a byte that cannot start a sequence. The second test keeps text[i + k] inside
    // the string when a name ends in mid-sequence.
    bool valid = length != 0 && n - i >= length;
    for (size_t k = 1; valid && k < length; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80) valid = false;
      // For C3 A9 the lead gives 3, and (3 << 6) | 0x29 makes 0xE9.
      code = (code << 6) | (next & 0x3F);
    }
    if (!valid) {
      out += U'\uFFFD';
      // Only the lead is skipped, so E2 41 gives U+FFFD and then the letter A.
      ++i;
      continue;
    }
    out += code;
    i += length;
  }
  return out;
}

std::string Utf32ToUtf8(const std::u32string& text) {
  std::string out;
  out.reserve(text.size());
  for (const char32_t cp : text) {
    if (cp < 0x80) {
      out += static_cast<char>(cp);
    } else if (cp < 0x800) {
      // U+00E9 becomes 0xC0 | 3 and 0x80 | 0x29, the bytes C3 A9.
      out += static_cast<char>(0xC0 | (cp >> 6));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp <= 0xFFFF) {
      out += static_cast<char>(0xE0 | (cp >> 12));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | ((cp >> 18) & 0x07));
      out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    }
  }
  return out;
}

}  // namespace kzel::gui::plat
