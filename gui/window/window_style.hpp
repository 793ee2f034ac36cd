// \file
// \brief The program's Dear ImGui style: the dark set with rounder corners,
// a slim scroll bar and the program's blues.
#pragma once

namespace kzel::gui {

// Sets the current context's style; in task mode the keyboard-navigation
// frame is fully transparent.
void ApplyStyle();

}  // namespace kzel::gui
