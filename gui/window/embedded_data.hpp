// \file
// \brief The files built into the program: the five fonts and the window
// icon, each as a byte range in read-only memory.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kzel::gui {

struct EmbeddedFile {
  const uint8_t* data;
  size_t size;
};

EmbeddedFile FontRegularData();   // DejaVu Sans
EmbeddedFile FontBoldData();      // DejaVu Sans Bold
EmbeddedFile FontHeadingData();   // Open Sans Bold
EmbeddedFile FontSemiboldData();  // Open Sans Semibold
EmbeddedFile FontMonoData();      // Inconsolata
EmbeddedFile WindowIconData();    // PNG, 64 x 64 RGBA

}  // namespace kzel::gui
