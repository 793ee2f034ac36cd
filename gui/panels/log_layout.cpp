// \file
// \brief The log panel's line layout: see log_layout.hpp.
#include "gui/panels/log_layout.hpp"

#include <algorithm>

namespace kzel::gui {

void LogLayout::Update(const std::vector<std::string>& lines, float wrap_width, float line_height,
                       const Measure& measure) {
  const size_t measured = tops_.size() - 1;
  const bool still = wrap_width == wrap_width_ && line_height == line_height_ && measured <= lines.size() &&
                     (measured == 0 || lines[measured - 1] == last_);
  if (!still) {
    wrap_width_ = wrap_width;
    line_height_ = line_height;
    tops_.assign(1, 0);
    width_ = 0;
  }
  tops_.reserve(lines.size() + 1);
  for (size_t k = tops_.size() - 1; k < lines.size(); ++k) {
    const ImVec2 size = measure(lines[k]);
    tops_.push_back(tops_.back() + size.y);
    width_ = std::max(width_, size.x);
  }
  if (!lines.empty()) last_ = lines.back();
}

std::pair<size_t, size_t> LogLayout::InView(double top, double bottom) const {
  // Line k stands from tops_[k] to tops_[k + 1].
  const auto ends = tops_.begin() + 1;
  const size_t first = static_cast<size_t>(std::upper_bound(ends, tops_.end(), top) - ends);
  const size_t end = static_cast<size_t>(std::lower_bound(tops_.begin(), tops_.end() - 1, bottom) - tops_.begin());
  return {first, std::max(first, end)};
}

void DrawLogLines(LogLayout& layout, const std::vector<std::string>& lines, float wrap_width,
                  const LogLayout::Measure& measure, const DrawLogLineAt& draw) {
  layout.Update(lines, wrap_width, ImGui::GetTextLineHeight(), measure);
  if (lines.empty()) return;
  const ImVec2 start = ImGui::GetCursorScreenPos();
  ImDrawList* list = ImGui::GetWindowDrawList();
  const auto [first, end] =
      layout.InView(list->GetClipRectMin().y - start.y, list->GetClipRectMax().y - start.y);
  for (size_t k = first; k < end; ++k)
    draw(lines[k], ImVec2(start.x, start.y + static_cast<float>(layout.TopOf(k))));
  // The room of every line, its last one's space below left out as an
  // item's own spacing is: the window scrolls over the whole log.
  const float spacing = ImGui::GetStyle().ItemSpacing.y;
  ImGui::Dummy(ImVec2(layout.width(), std::max(0.0f, static_cast<float>(layout.height()) - spacing)));
}

bool FollowsLogEnd(bool log_changed, float scroll_y, float scroll_max) {
  // A pixel of slack: the window rounds its scroll position.
  return log_changed || scroll_y >= scroll_max - 1;
}

void FollowLogEnd(bool log_changed) {
  // Asked of the last item, the log's room: the end is its bottom.
  if (FollowsLogEnd(log_changed, ImGui::GetScrollY(), ImGui::GetScrollMaxY())) ImGui::SetScrollHereY(1.0f);
}

}  // namespace kzel::gui
