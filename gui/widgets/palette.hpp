// \file
// \brief The colours every widget, screen and dialog shares, and the three
// button styles.  Colours are Dear ImGui's packed form A<<24 | B<<16 | G<<8 | R.
#pragma once

#include <cstdint>

namespace kzel::gui {

constexpr uint32_t Rgba(uint32_t r, uint32_t g, uint32_t b, uint32_t a = 255) {
  return a << 24 | b << 16 | g << 8 | r;
}
constexpr uint32_t AlphaOf(uint32_t colour) { return colour >> 24; }
// The colour with its alpha replaced.
constexpr uint32_t WithAlpha(uint32_t colour, uint32_t alpha) { return (colour & 0x00FFFFFFu) | alpha << 24; }
// The colour with its own alpha times factor, truncated and kept in 0..255.
uint32_t ScaleAlpha(uint32_t colour, float factor);
// Each of red, green and blue times factor, truncated and capped at 255.
uint32_t Brighten(uint32_t colour, float factor);

constexpr uint32_t ColError = Rgba(224, 72, 72);            ///< failed job
constexpr uint32_t ColSuccess = Rgba(38, 190, 110);         ///< finished job
constexpr uint32_t ColPartial = Rgba(236, 168, 52);         ///< finished job that left something out
constexpr uint32_t ColFieldBorder = Rgba(33, 100, 154);     ///< idle text field outline
constexpr uint32_t ColAccent = Rgba(92, 219, 246);          ///< icons, focus, subtitles
constexpr uint32_t ColTextMuted = Rgba(140, 176, 214);      ///< labels
constexpr uint32_t ColText = Rgba(232, 242, 255);           ///< main text
constexpr uint32_t ColHighlight = Rgba(70, 190, 255);       ///< running progress, selection
constexpr uint32_t ColFrame = Rgba(52, 140, 230);           ///< panel outlines
constexpr uint32_t ColBackgroundTop = Rgba(7, 20, 42);
constexpr uint32_t ColBackgroundBottom = Rgba(4, 13, 31);
constexpr uint32_t ColWhite = Rgba(255, 255, 255);
constexpr uint32_t ColSeparator = Rgba(30, 113, 184, 235);  ///< lines under dialog and About titles

// The style argument of DialogButton and IconButton; any other value draws
// as primary.
enum ButtonStyle : int { kButtonPrimary = 0, kButtonDanger = 1, kButtonSecondary = 2 };

struct ButtonColours {
  uint32_t top, bottom;                    ///< gradient, enabled
  uint32_t glow;                           ///< glow and outline
  uint32_t label;                          ///< label and icon
  uint32_t disabled_top, disabled_bottom;  ///< gradient, disabled
};
const ButtonColours& ColoursOfStyle(int style);

}  // namespace kzel::gui
