// \file
// \brief The five font slots the widgets draw with, filled once at
// start-up from the embedded fonts; a face that fails to load falls back
// to one already filled.
#pragma once

#include <functional>

struct ImFont;

namespace kzel::gui {

struct FontSlots {
  ImFont* regular = nullptr;   ///< body text: DejaVu Sans 15
  ImFont* bold = nullptr;      ///< bold text: DejaVu Sans Bold 15
  ImFont* heading = nullptr;   ///< headings: Open Sans Bold 15
  ImFont* semibold = nullptr;  ///< button labels: Open Sans Semibold 15
  ImFont* mono = nullptr;      ///< the log: Inconsolata 13
};

// The program's slots.
FontSlots& Fonts();

// Adds one TrueType or OpenType face from memory to the current context's
// atlas; null when the data is not a font.
ImFont* LoadFont(const void* begin, const void* end, const char* face_name, float pixel_size);
// Fills the empty slots in the order regular (the library's built-in font),
// heading (regular), semibold (heading), bold (heading), mono (regular).
void ResolveFontFallbacks(FontSlots& slots, const std::function<ImFont*()>& builtin);
// Loads the five embedded faces into Fonts(), resolves the fallbacks and
// makes the regular face the default.
void LoadProgramFonts();

}  // namespace kzel::gui
