// \file
// \brief The job log panel and the label/value rows.
#include <algorithm>
#include <mutex>

#include "gui/app/zel_app.hpp"
#include "gui/panels/log_layout.hpp"
#include "gui/panels/log_line.hpp"
#include "gui/panels/panels.hpp"
#include "gui/widgets/draw_recipes.hpp"
#include "gui/widgets/elide_middle.hpp"
#include "gui/widgets/palette.hpp"
#include "gui/widgets/widgets.hpp"
#include "gui/window/window_fonts.hpp"

namespace kzel::gui {
namespace {

// Draws the job log in a scrolling child window, and the label and value rows of other panels. For
// the log, each frame goes from LogPanel into DrawLogLines, which calls back to size lines not yet
// measured and to draw those in view. Sizing and drawing both take their geometry from ShapeOf, so
// a line fills exactly the room the layout kept for it. The layout outlives the frame, while the
// lines themselves are read under the app's log mutex.
constexpr float kLogFontSize = 14;

// How a line lies: its time stamp and text, where the text begins after
// the stamp, and how wide it may run (0: it does not wrap).  avail is the
// panel's width.
struct LogLineShape {
  // Its stamp and text are views into the line passed to ShapeOf, so a shape must not outlive that
  // string.
  LogLineView view;
  float text_x = 0;
  float wrap_width = 0;
};

LogLineShape ShapeOf(const std::string& line, bool wrap, float avail) {
  LogLineShape shape{ParseLogLine(line)};
  if (!shape.view.stamp.empty()) {
    const char* stamp = shape.view.stamp.data();
    shape.text_x = TextSize(Fonts().mono, kLogFontSize, stamp, stamp + shape.view.stamp.size()).x + 12;
  }
  // The floor of 40 keeps a narrow panel from giving 0, which would mean no wrapping, or a
  // negative width: with text_x 92, avail 500 gives 408, but avail 100 gives 40 instead of 8.
  if (wrap) shape.wrap_width = std::max(40.0f, avail - shape.text_x);
  return shape;
}

// A line's width, and its height with the space below it.
ImVec2 LogLineSize(const std::string& line, bool wrap, float avail) {
  const LogLineShape shape = ShapeOf(line, wrap, avail);
  const char* text = shape.view.text.data();
  const ImVec2 size = TextSize(Fonts().mono, kLogFontSize, text, text + shape.view.text.size(), shape.wrap_width);
  const float spacing = ImGui::GetStyle().ItemSpacing.y;
  // A line with empty text still takes one full row, because its height never falls below the
  // current font's line height.
  return ImVec2(shape.text_x + size.x, std::max(size.y, ImGui::GetTextLineHeight()) + 2 * spacing);
}

void DrawLogLine(ImDrawList* list, const std::string& line, bool wrap, float avail, ImVec2 pos) {
  ImFont* font = Fonts().mono;
  const LogLineShape shape = ShapeOf(line, wrap, avail);
  if (!shape.view.stamp.empty()) {
    const char* stamp = shape.view.stamp.data();
    DrawText(list, font, kLogFontSize, pos, kLogStampColour, stamp, stamp + shape.view.stamp.size());
  }
  const char* text = shape.view.text.data();
  DrawText(list, font, kLogFontSize, ImVec2(pos.x + shape.text_x, pos.y), shape.view.colour, text,
           text + shape.view.text.size(), shape.wrap_width);
}

// The panel's layout: one log, drawn by one panel at a time.
LogLayout& PanelLayout() {
  static LogLayout layout;
  return layout;
}

}  // namespace

void LogPanel(bool wrap, ImVec2 origin, float width, float top, float height) {
  ZelApp& app = App();
  const ImVec2 p0(origin.x + 22, origin.y + top), p1(origin.x + width - 22, origin.y + top + height);
  DrawPanel(ImGui::GetWindowDrawList(), p0, p1, 8);
  ImGui::SetCursorScreenPos(ImVec2(p0.x + 4, p0.y + 4));
  // A transparent child background lets the panel drawn beneath show through.
  ImGui::PushStyleColor(ImGuiCol_ChildBg, IM_COL32(0, 0, 0, 0));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(10, 6));
  const bool visible = ImGui::BeginChild("##log", ImVec2(p1.x - p0.x - 8, height - 8),
                                         ImGuiChildFlags_AlwaysUseWindowPadding,
                                         wrap ? ImGuiWindowFlags_None : ImGuiWindowFlags_HorizontalScrollbar);
  if (visible) {
    // Pushed before the layout runs, since both its line height and LogLineSize's minimum height
    // come from the current font.
    ImGui::PushFont(Fonts().mono, kLogFontSize);
    ImDrawList* list = ImGui::GetWindowDrawList();
    const float avail = ImGui::GetContentRegionAvail().x;
    std::lock_guard<std::mutex> lock(app.log_mutex);
    // Unwrapped, the width passed is 0, so resizing the panel does not make the layout measure
    // every line again.
    DrawLogLines(
        PanelLayout(), app.log_lines, wrap ? avail : 0,
        [&](const std::string& line) { return LogLineSize(line, wrap, avail); },
        [&](const std::string& line, ImVec2 pos) { DrawLogLine(list, line, wrap, avail, pos); });
    FollowLogEnd(app.log_changed);
    // Cleared only in a frame that drew the log; while the child is not visible the flag stays
    // set, and the next visible frame still scrolls to the end.
    app.log_changed = false;
    ImGui::PopFont();
  }
  // ImGui requires EndChild even when BeginChild returned false, so it stands outside the visible
  // branch.
  ImGui::EndChild();
  ImGui::PopStyleVar();
  ImGui::PopStyleColor();
}

void StatRows::Row(const char* label, const std::string& value) {
  DrawText(list, Fonts().regular, 14.5f, ImVec2(x + 16, y), ColTextMuted, label);
  // A value_width of 0 or less shows the value uncut.
  const std::string shown = value_width > 0 ? ElideMiddle(value, Fonts().regular, 14.5f, value_width) : value;
  DrawText(list, Fonts().regular, 14.5f, ImVec2(x + 98, y), ColText, shown.c_str());
  y += 20;
}

void TaskRows::Row(const char* label, const std::string& value) {
  DrawText(list, Fonts().regular, 16.5f, ImVec2(x + 24, y + dy), ColTextMuted, label);
  // Values start at x + 76, so a width of 400 allows 302 and leaves 22 free at the right edge.
  const std::string shown = ElideMiddle(value, Fonts().regular, 16.5f, width - 98);
  DrawText(list, Fonts().regular, 16.5f, ImVec2(x + 76, y + dy), ColText, shown.c_str());
  dy += 24;
}

// Unlike the Row methods, this advances nothing: the caller passes a new dy for each row.
void AboutRow(ImDrawList* list, float x, float y, IconPainter icon, const char* label, const char* value,
              uint32_t value_colour, float dy) {
  icon(list, ColAccent, ImVec2(x + 40, y + dy + 10), 18);
  DrawText(list, Fonts().regular, 15, ImVec2(x + 64, y + dy + 1), ColTextMuted, label);
  DrawText(list, Fonts().regular, 15, ImVec2(x + 200, y + dy + 1), value_colour, value);
}

}  // namespace kzel::gui
