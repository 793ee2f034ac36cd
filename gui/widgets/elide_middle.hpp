// \file
// \brief Shortening a text in its middle so it fits a width: a head, "…"
// and a tail, cut only where UTF-8 characters start.
#pragma once

#include <functional>
#include <string>

struct ImFont;

namespace kzel::gui {

// The ellipsis, U+2026.
inline constexpr const char* kEllipsis = "\xE2\x80\xA6";

// The text when width_of(text) is at most max_width; otherwise the longest
// head + "…" + tail (the head has floor(k/2) of the k kept characters) that
// fits, found by binary search; "…" alone when none does.
std::string ElideMiddleBy(const std::string& text, float max_width,
                          const std::function<float(const std::string&)>& width_of);
// The same, measured in a font at a pixel size.
std::string ElideMiddle(const std::string& text, ImFont* font, float size, float max_width);

}  // namespace kzel::gui
