// \file
// \brief Middle elision: see elide_middle.hpp.
#include "gui/widgets/elide_middle.hpp"

#include <vector>

#include "gui/widgets/draw_recipes.hpp"

namespace kzel::gui {

// Shortens a text by measuring candidates through a callback, which keeps the search free of
// fonts; ElideMiddle plugs in TextSize. The binary search counts on a candidate's width not
// shrinking as more characters are kept.
std::string ElideMiddleBy(const std::string& text, float max_width,
                          const std::function<float(const std::string&)>& width_of) {
  if (width_of(text) <= max_width) return text;
  std::vector<size_t> starts;  // byte offsets of the characters, then the length
  for (size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    // Bytes 0x80 to 0xBF continue a UTF-8 character, so no cut may fall before them.
    if (byte < 0x80 || byte > 0xBF) starts.push_back(i);
  }
  const size_t n = starts.size();
  if (n == 0) return kEllipsis;  // an empty text on a width below 0
  starts.push_back(text.size());
  auto candidate = [&](size_t kept) {
    // An odd character goes to the tail: 5 kept of 10 gives head 2 and tail 3, cut at starts[2]
    // and starts[7]. With 0 kept, starts[n] is the text's length and the tail is empty.
    const size_t head = kept / 2, tail = kept - head;
    return text.substr(0, starts[head]) + kEllipsis + text.substr(starts[n - tail]);
  };
  size_t lo = 0, hi = n, best = 0;
  for (;;) {
    // Rounding up keeps mid above lo, so lo = mid always makes progress.
    const size_t mid = (lo + hi + 1) / 2;
    if (width_of(candidate(mid)) <= max_width) {
      best = mid;
      if (mid >= hi) break;
      lo = mid;
    } else {
      hi = mid - 1;
      if (lo >= hi) break;
    }
  }
  return candidate(best);
}

std::string ElideMiddle(const std::string& text, ImFont* font, float size, float max_width) {
  return ElideMiddleBy(text, max_width, [&](const std::string& s) { return TextSize(font, size, s.c_str()).x; });
}

}  // namespace kzel::gui
