// \file
// \brief The larger pieces the screens are built of: the screen header with
// its Home button, a path row with its Browse button, the progress panel of
// the running or last job with the screen's action buttons, the job log,
// and the label/value rows of the extract screen's statistics, the About
// box and the task window.  GUI thread, while a frame is being built.
#pragma once

#include <string>

#include "gui/widgets/icons.hpp"
#include "imgui.h"

namespace kzel::gui {

// The header of the compress screen (file_glyph) and of the extract screen.
void ScreenHeader(const char* title, const char* subtitle, bool file_glyph, ImVec2 origin, float width);
// The header's panel and its icon tile with the glyph in it; returns the
// tile's top-left corner.  The task window draws the same card.
ImVec2 DrawHeaderCard(ImDrawList* list, ImVec2 p0, ImVec2 p1, IconPainter glyph);

// The chevron of a section that folds: pointing right when folded, down
// when open, around c.
void DrawFoldChevron(ImDrawList* list, ImVec2 c, bool open);

// A text field for a path (buf holds 2048 bytes) and its Browse button,
// both disabled while a job runs.  True on the frame Browse is clicked.
bool PathField(const char* id, char* buf, const char* hint, IconPainter icon, bool* changed_out, bool* active_out,
               ImVec2 origin, float width, float row_y, bool read_only);

// The ring, bar and status line of the job, and the action button (Cancel
// while a job runs).  True on the frame the action is clicked.  With a
// second label a second button stands left of the action; its clicks go to
// *second_clicked.
bool ProgressPanel(const char* action_label, IconPainter action_icon, bool action_enabled, const char* second_label,
                   IconPainter second_icon, bool* second_clicked, ImVec2 origin, float width, float height,
                   bool second_is_primary);
// The ring and bar of a fraction p in a colour, with a text beside the
// ring: the progress panel's drawing, shared with the task window.
// bar_x1 is the bar's right end; returns the bar's left end.
float DrawProgressRingAndBar(ImDrawList* list, ImVec2 ring_centre, float p, uint32_t colour, const char* text,
                             const char* widest_text, float gap, float bar_x1);

// The job log, scrolled to its end whenever it grows, and kept there
// while it stands there (see FollowsLogEnd).
void LogPanel(bool wrap, ImVec2 origin, float width, float top, float height);

// Label/value rows.  Each keeps the block's origin and moves down a row.
struct StatRows {
  ImDrawList* list;
  float x, y;
  float value_width = 0;  ///< a longer value is shortened in its middle; 0: no limit
  void Row(const char* label, const std::string& value);
};
struct TaskRows {
  ImDrawList* list;
  float x, y, width;
  float dy;
  void Row(const char* label, const std::string& value);
};
void AboutRow(ImDrawList* list, float x, float y, IconPainter icon, const char* label, const char* value,
              uint32_t value_colour, float dy);

}  // namespace kzel::gui
