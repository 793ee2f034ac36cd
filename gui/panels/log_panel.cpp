// \file
// \brief The job log panel and the label/value rows.
#include <algorithm>
#include <mutex>

#include "gui/app/zel_app.hpp"
#include "gui/panels/log_line.hpp"
#include "gui/panels/panels.hpp"
#include "gui/widgets/draw_recipes.hpp"
#include "gui/widgets/elide_middle.hpp"
#include "gui/widgets/palette.hpp"
#include "gui/widgets/widgets.hpp"
#include "gui/window/window_fonts.hpp"

namespace kzel::gui {
namespace {

constexpr float kLogFontSize = 14;

void DrawLogLine(ImDrawList* list, const std::string& line, bool wrap, float right_edge) {
  ImFont* font = Fonts().mono;
  const ImVec2 start = ImGui::GetCursorScreenPos();
  float x = start.x;
  const LogLineView view = ParseLogLine(line);
  if (!view.stamp.empty()) {
    const char* stamp = view.stamp.data();
    DrawText(list, font, kLogFontSize, start, kLogStampColour, stamp, stamp + view.stamp.size());
    x += TextSize(font, kLogFontSize, stamp, stamp + view.stamp.size()).x + 12;
  }
  const float wrap_width = wrap ? std::max(40.0f, right_edge - x) : 0.0f;
  const char* text = view.text.data();
  const char* end = text + view.text.size();
  DrawText(list, font, kLogFontSize, ImVec2(x, start.y), view.colour, text, end, wrap_width);
  const ImVec2 size = TextSize(font, kLogFontSize, text, end, wrap_width);
  ImGui::Dummy(ImVec2(x - start.x + size.x,
                      std::max(size.y, ImGui::GetTextLineHeight()) + ImGui::GetStyle().ItemSpacing.y));
}

}  // namespace

void LogPanel(bool wrap, ImVec2 origin, float width, float top, float height) {
  ZelApp& app = App();
  const ImVec2 p0(origin.x + 22, origin.y + top), p1(origin.x + width - 22, origin.y + top + height);
  DrawPanel(ImGui::GetWindowDrawList(), p0, p1, 8);
  ImGui::SetCursorScreenPos(ImVec2(p0.x + 4, p0.y + 4));
  ImGui::PushStyleColor(ImGuiCol_ChildBg, IM_COL32(0, 0, 0, 0));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(10, 6));
  const bool visible = ImGui::BeginChild("##log", ImVec2(p1.x - p0.x - 8, height - 8),
                                         ImGuiChildFlags_AlwaysUseWindowPadding,
                                         wrap ? ImGuiWindowFlags_None : ImGuiWindowFlags_HorizontalScrollbar);
  if (visible) {
    ImGui::PushFont(Fonts().mono, kLogFontSize);
    ImDrawList* list = ImGui::GetWindowDrawList();
    const float right_edge = ImGui::GetCursorScreenPos().x + ImGui::GetContentRegionAvail().x;
    std::lock_guard<std::mutex> lock(app.log_mutex);
    for (const std::string& line : app.log_lines) DrawLogLine(list, line, wrap, right_edge);
    if (app.log_changed) {
      ImGui::SetScrollHereY(1.0f);
      app.log_changed = false;
    }
    ImGui::PopFont();
  }
  ImGui::EndChild();
  ImGui::PopStyleVar();
  ImGui::PopStyleColor();
}

void StatRows::Row(const char* label, const std::string& value) {
  DrawText(list, Fonts().regular, 14.5f, ImVec2(x + 16, y), ColTextMuted, label);
  const std::string shown = value_width > 0 ? ElideMiddle(value, Fonts().regular, 14.5f, value_width) : value;
  DrawText(list, Fonts().regular, 14.5f, ImVec2(x + 98, y), ColText, shown.c_str());
  y += 20;
}

void TaskRows::Row(const char* label, const std::string& value) {
  DrawText(list, Fonts().regular, 16.5f, ImVec2(x + 24, y + dy), ColTextMuted, label);
  const std::string shown = ElideMiddle(value, Fonts().regular, 16.5f, width - 98);
  DrawText(list, Fonts().regular, 16.5f, ImVec2(x + 76, y + dy), ColText, shown.c_str());
  dy += 24;
}

void AboutRow(ImDrawList* list, float x, float y, IconPainter icon, const char* label, const char* value,
              uint32_t value_colour, float dy) {
  icon(list, ColAccent, ImVec2(x + 40, y + dy + 10), 18);
  DrawText(list, Fonts().regular, 15, ImVec2(x + 64, y + dy + 1), ColTextMuted, label);
  DrawText(list, Fonts().regular, 15, ImVec2(x + 200, y + dy + 1), value_colour, value);
}

}  // namespace kzel::gui
