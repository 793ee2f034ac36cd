// The widget kit's rules without a display: the palette, the glow and
// brightness arithmetic, the button styles and middle elision.
#include <gtest/gtest.h>

#include <string>

#include "gui/widgets/draw_recipes.hpp"
#include "gui/widgets/elide_middle.hpp"
#include "gui/widgets/palette.hpp"

namespace kzel::gui {
namespace {

TEST(Palette, PackedColoursAreAbgr) {
  struct Case {
    uint32_t colour, packed;
  };
  const Case cases[] = {
      {ColError, 0xFF4848E0},      {ColSuccess, 0xFF6EBE26},          {ColFieldBorder, 0xFF9A6421},
      {ColAccent, 0xFFF6DB5C},     {ColTextMuted, 0xFFD6B08C},        {ColText, 0xFFFFF2E8},
      {ColHighlight, 0xFFFFBE46},  {ColFrame, 0xFFE68C34},            {ColBackgroundTop, 0xFF2A1407},
      {ColBackgroundBottom, 0xFF1F0D04},
  };
  for (const Case& c : cases) EXPECT_EQ(c.colour, c.packed);
}

TEST(Palette, GlowAlphaFadesOutwards) {
  struct Case {
    int n;
    float fade, strength;
    int alpha;
  };
  // trunc((1 - n/D)^2 * f * 0.55 * 255)
  const Case cases[] = {
      {1, 6, 0.22f, 21},   // button, idle, innermost ring
      {5, 6, 0.22f, 0},    // button, idle, outermost ring
      {1, 10, 0.7f, 79},   // button, hovered
      {1, 11, 0.6f, 69},   // dialog frame
      {14, 15, 0.35f, 0},  // header panel, outermost
      {0, 2, 10.0f, 255},  // capped
  };
  for (const Case& c : cases) EXPECT_EQ(GlowAlpha(c.n, c.fade, c.strength, 255), c.alpha) << c.n << " " << c.fade;
}

TEST(Palette, BrightnessIsTruncatedAndCapped) {
  EXPECT_EQ(Brighten(Rgba(52, 182, 254, 200), 1.12f), Rgba(58, 203, 255, 200));
  EXPECT_EQ(Brighten(Rgba(52, 182, 254), 0.82f), Rgba(42, 149, 208));
  EXPECT_EQ(ScaleAlpha(ColFrame, 0.42f), WithAlpha(ColFrame, 107));
  EXPECT_EQ(ScaleAlpha(ColAccent, 0.85f), WithAlpha(ColAccent, 216));
}

TEST(Palette, UnknownButtonStylesDrawAsPrimary) {
  EXPECT_EQ(ColoursOfStyle(7).top, ColoursOfStyle(kButtonPrimary).top);
  EXPECT_EQ(ColoursOfStyle(-1).label, Rgba(2, 36, 92));
  EXPECT_EQ(ColoursOfStyle(kButtonDanger).label, ColWhite);
  EXPECT_EQ(ColoursOfStyle(kButtonSecondary).disabled_bottom, Rgba(6, 21, 41));
}

// Every character 10 pixels wide, "…" included.
float FixedWidth(const std::string& text) {
  float width = 0;
  for (const char c : text) width += (static_cast<unsigned char>(c) & 0xC0) == 0x80 ? 0 : 10;
  return width;
}

TEST(ElideMiddle, KeepsAHeadAndATailAroundTheEllipsis) {
  struct Case {
    std::string text;
    float width;
    std::string shown;
  };
  const std::string e = kEllipsis;
  const Case cases[] = {
      {"abcdef", 60, "abcdef"},                       // fits as it is
      {"abcdefghij", 80, "abc" + e + "ghij"},         // k = 7 kept: 3 before, 4 after
      {"abcdefghij", 90, "abcd" + e + "ghij"},        // k = 8
      {"abcdefghij", 60, "ab" + e + "hij"},           // k = 5
      {"abcdefghij", 20, "" + e + "j"},               // k = 1: the one kept character is the tail's
      {"abcdefghij", 5, e},                           // nothing fits: the ellipsis alone
      {"", -1, e},                                    // an empty text on a negative width
      {"\xC3\xA9t\xC3\xA9 d\xC3\xA9j\xC3\xA0", 50,    // "été déjà": cut between characters only
       "\xC3\xA9t" + e + "j\xC3\xA0"},
  };
  for (const Case& c : cases) EXPECT_EQ(ElideMiddleBy(c.text, c.width, FixedWidth), c.shown) << c.text << " " << c.width;
}

TEST(ElideMiddle, MeasuresFewCandidates) {
  int measured = 0;
  const std::string text(1000, 'x');
  ElideMiddleBy(text, 300, [&](const std::string& s) {
    ++measured;
    return FixedWidth(s);
  });
  EXPECT_LE(measured, 12);  // log2(1000) + 2
}

}  // namespace
}  // namespace kzel::gui
