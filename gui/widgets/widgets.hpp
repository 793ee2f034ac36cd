// \file
// \brief The basic widgets every screen is built of.  Each places one Dear
// ImGui item for hit testing, focus and its id, and paints its own look
// into the current window's draw list.  Positions are absolute screen
// pixels; no widget keeps state of its own beyond what Dear ImGui keeps per
// id.  GUI thread, while a frame is being built.
#pragma once

#include <cstddef>

#include "gui/widgets/icons.hpp"
#include "imgui.h"

namespace kzel::gui {

constexpr float kTextFieldHeight = 34;

// A one-line text input 34 high.  True on the frame the text changed.
// active_out: being edited now; enter_out: left with Enter this frame (both
// may be null).  An idle field with elide_when_idle shows a long text as
// its start, "…" and its end; a password field never is.
bool TextField(const char* id, char* buf, size_t buf_size, const char* hint, IconPainter icon, bool* active_out,
               ImVec2 pos, float width, bool read_only, bool password, bool* enter_out, bool elide_when_idle);

// A button in one of the three ButtonStyle looks, with an optional icon
// before its label.  Clicks count on the frame the mouse button goes down
// over it; a disabled one never clicks.
bool DialogButton(const char* id, const char* label, int style, IconPainter icon, bool enabled, ImVec2 pos,
                  ImVec2 size);
bool IconButton(const char* id, const char* label, int style, IconPainter icon, ImVec2 pos, ImVec2 size);

enum TitleBarButtonKind : int { kTitleMinimize = 0, kTitleMaximize = 1, kTitleClose = 2, kTitleHelp = 3 };
// A square title-bar button; true when a click is released over it.
bool TitleBarButton(const char* id, int kind, bool maximised, ImVec2 pos, float size);

// A radio option; a click stores value into *target.  True when clicked.
bool OptionToggle(const char* id, const char* label, int value, int* target, ImVec2 pos);
// The four tiers "Fast" .. "Supermax" as options spaced apart; a stored
// tier of 4 or more is taken as 3.
void TierSelector(const char* id_prefix, int* tier, float x, float y, float spacing);

// A tooltip for the item the caller found hovered, wrapped at wrap_width.
void ShowTooltip(const char* text, float wrap_width);
// The translucent dark panel behind a group of controls.
void DrawPanel(ImDrawList* list, ImVec2 p0, ImVec2 p1, float rounding);

}  // namespace kzel::gui
