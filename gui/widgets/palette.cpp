// \file
// \brief Colour arithmetic and the button styles: see palette.hpp.
#include "gui/widgets/palette.hpp"

#include <algorithm>

namespace kzel::gui {

// Does arithmetic on packed colours one channel at a time, and picks a button's colour set from a
// fixed table by style number.
uint32_t ScaleAlpha(uint32_t colour, float factor) {
  const float alpha = static_cast<float>(AlphaOf(colour)) * factor;
  // Clamped while still a float, since converting a negative or oversized float to an unsigned
  // integer is undefined. Alpha 255 times 0.42 is 107.1, stored as 107.
  return WithAlpha(colour, static_cast<uint32_t>(std::clamp(alpha, 0.0f, 255.0f)));
}

uint32_t Brighten(uint32_t colour, float factor) {
  auto channel = [&](int shift) {
    const float value = static_cast<float>((colour >> shift) & 0xFF) * factor;
    // The cap comes before the shift, or a channel would spill into the next one: 200 times 1.5 is
    // 300, kept as 255.
    return std::min<uint32_t>(255, static_cast<uint32_t>(value)) << shift;
  };
  return channel(0) | channel(8) | channel(16) | (colour & 0xFF000000u);
}

const ButtonColours& ColoursOfStyle(int style) {
  static constexpr ButtonColours kStyles[3] = {
      {Rgba(52, 182, 254), Rgba(11, 141, 243), Rgba(120, 214, 255), Rgba(2, 36, 92), Rgba(23, 81, 114),
       Rgba(4, 63, 109)},
      {Rgba(176, 62, 70), Rgba(112, 32, 44), Rgba(240, 120, 120), ColWhite, Rgba(79, 27, 31), Rgba(50, 14, 19)},
      {Rgba(24, 70, 120), Rgba(14, 48, 92), Rgba(70, 150, 230), ColWhite, Rgba(10, 31, 54), Rgba(6, 21, 41)},
  };
  // Only 1 and 2 pass through; a style of 7 or -1 becomes 0, so the index stays inside the table.
  return kStyles[style == kButtonDanger || style == kButtonSecondary ? style : kButtonPrimary];
}

}  // namespace kzel::gui
