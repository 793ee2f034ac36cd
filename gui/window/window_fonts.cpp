// \file
// \brief The program's fonts: see window_fonts.hpp.
#include "gui/window/window_fonts.hpp"

#include <cstdio>

#include "gui/window/embedded_data.hpp"
#include "imgui.h"

namespace kzel::gui {

// Turns the embedded font data into ImGui faces and keeps them in one static set of slots.
// LoadProgramFonts tries every face, a null slot marks one that failed, and ResolveFontFallbacks
// then fills the nulls. An ImGui context must be current before loading.
FontSlots& Fonts() {
  static FontSlots slots;
  return slots;
}

ImFont* LoadFont(const void* begin, const void* end, const char* face_name, float pixel_size) {
  const auto size = static_cast<const char*>(end) - static_cast<const char*>(begin);
  if (size <= 0) return nullptr;
  ImFontConfig config;
  config.FontDataOwnedByAtlas = false;  // the data is the program's own
  std::snprintf(config.Name, sizeof config.Name, "%.39s", face_name);
  // The const_cast only satisfies the signature: with ownership refused above, the atlas does not
  // free the data, which must outlive it.
  return ImGui::GetIO().Fonts->AddFontFromMemoryTTF(const_cast<void*>(begin), static_cast<int>(size),
                                                    pixel_size, &config, nullptr);
}

void ResolveFontFallbacks(FontSlots& slots, const std::function<ImFont*()>& builtin) {
  // Order matters, as later slots borrow from earlier ones: with heading and bold both missing,
  // bold ends up as regular. The built-in font is added only when regular is missing.
  if (!slots.regular) slots.regular = builtin();
  if (!slots.heading) slots.heading = slots.regular;
  if (!slots.semibold) slots.semibold = slots.heading;
  if (!slots.bold) slots.bold = slots.heading;
  if (!slots.mono) slots.mono = slots.regular;
}

void LoadProgramFonts() {
  FontSlots& slots = Fonts();
  auto load = [](EmbeddedFile file, const char* name, float size) {
    return LoadFont(file.data, file.data + file.size, name, size);
  };
  slots.regular = load(FontRegularData(), "DejaVu Sans", 15);
  slots.bold = load(FontBoldData(), "DejaVu Sans Bold", 15);
  slots.heading = load(FontHeadingData(), "Open Sans Bold", 15);
  slots.semibold = load(FontSemiboldData(), "Open Sans Semibold", 15);
  slots.mono = load(FontMonoData(), "Inconsolata", 13);
  ResolveFontFallbacks(slots, [] { return ImGui::GetIO().Fonts->AddFontDefault(); });
  ImGui::GetIO().FontDefault = slots.regular;
}

}  // namespace kzel::gui
