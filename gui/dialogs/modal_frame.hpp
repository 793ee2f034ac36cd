// \file
// \brief The look every dialog of the window shares: a centred, borderless
// modal popup with a rounded, glowing frame drawn into it, the logo, a
// title and a close button.  Content starts below min.y + 52.
#pragma once

#include "imgui.h"

namespace kzel::gui {

// Begins the modal popup id (opened beforehand with OpenPopup), width x
// height, centred on the main viewport, with no background, border, title
// bar, scroll bar or saved settings.  True when it is open; the caller then
// ends it with EndPopup.
bool BeginCenteredPopup(const char* id, float width, float height);
// Draws the frame between min and max; true in the frame its close button
// is clicked.
bool ModalFrame(const char* title, ImVec2 min, ImVec2 max);

}  // namespace kzel::gui
