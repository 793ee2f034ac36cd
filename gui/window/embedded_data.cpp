// \file
// \brief The embedded files, taken in by the assembler at build time (the
// paths come from gui/window/CMakeLists.txt).
#include "gui/window/embedded_data.hpp"

// Puts each file's bytes into read-only data between two global labels and hands them out as a
// pointer and a size, without copying. The end label stands before the extra zero byte, so that
// byte is not counted. The .previous directive returns the assembler to the section it was in, and
// extern "C" keeps the C++ names equal to the labels.
#define KZEL_EMBED(symbol, path)                                             \
  __asm__(".section .rodata\n.balign 16\n.global " #symbol "\n"              \
          ".type " #symbol ", @object\n" #symbol ":\n.incbin \"" path "\"\n" \
          ".global " #symbol "_end\n" #symbol "_end:\n.byte 0\n.previous\n");  \
  extern "C" const uint8_t symbol[];                                         \
  extern "C" const uint8_t symbol##_end[];

// Each path macro must expand to a quoted string, since it is joined to the assembler text around
// it.
KZEL_EMBED(kzel_font_regular, KZEL_FONT_REGULAR)
KZEL_EMBED(kzel_font_bold, KZEL_FONT_BOLD)
KZEL_EMBED(kzel_font_heading, KZEL_FONT_HEADING)
KZEL_EMBED(kzel_font_semibold, KZEL_FONT_SEMIBOLD)
KZEL_EMBED(kzel_font_mono, KZEL_FONT_MONO)
KZEL_EMBED(kzel_window_icon, KZEL_WINDOW_ICON)

namespace kzel::gui {
namespace {

EmbeddedFile Range(const uint8_t* begin, const uint8_t* end) {
  // Both pointers must come from the same symbol pair; an empty file gives size 0.
  return {begin, static_cast<size_t>(end - begin)};
}

}  // namespace

EmbeddedFile FontRegularData() { return Range(kzel_font_regular, kzel_font_regular_end); }
EmbeddedFile FontBoldData() { return Range(kzel_font_bold, kzel_font_bold_end); }
EmbeddedFile FontHeadingData() { return Range(kzel_font_heading, kzel_font_heading_end); }
EmbeddedFile FontSemiboldData() { return Range(kzel_font_semibold, kzel_font_semibold_end); }
EmbeddedFile FontMonoData() { return Range(kzel_font_mono, kzel_font_mono_end); }
EmbeddedFile WindowIconData() { return Range(kzel_window_icon, kzel_window_icon_end); }

}  // namespace kzel::gui
