// \file
// \brief Where the log panel's lines stand, kept from frame to frame: each
// line is measured once for the width it wraps at, so that a frame draws
// only the lines in view, however long the log (a damaged archive can add
// millions of lines).
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "imgui.h"

namespace kzel::gui {

class LogLayout {
 public:
  // A line's size as drawn: its width, and its height with the space below it.
  using Measure = std::function<ImVec2(const std::string& line)>;

  // Brings the layout to lines as measure sizes them, wrapped at wrap_width
  // (0: not wrapped) in a font of line_height: the lines appended since the
  // last call are measured, all of them again when the width or the font
  // changed or the lines are no longer those measured (the log was emptied,
  // and maybe filled again).
  void Update(const std::vector<std::string>& lines, float wrap_width, float line_height,
              const Measure& measure);

  // The lines [first, end) that reach into the band from top to bottom,
  // measured from the first line's top.
  std::pair<size_t, size_t> InView(double top, double bottom) const;
  double TopOf(size_t line) const { return tops_[line]; }
  double height() const { return tops_.back(); }
  float width() const { return width_; }

 private:
  float wrap_width_ = -1;
  float line_height_ = -1;
  std::vector<double> tops_ = {0};  ///< where each line begins; the height of them all last
  float width_ = 0;                 ///< the widest line's
  /// the last line measured: the lines are those measured while it stands
  /// where it stood (the log only grows between the times it is emptied)
  std::string last_;
};

// A line of the log drawn with its top-left corner at pos (screen space).
using DrawLogLineAt = std::function<void(const std::string& line, ImVec2 pos)>;

// Draws, from the current window's cursor down, the lines of layout that
// are in view (draw), and takes the room of all of them (one item), so
// that the window scrolls over the whole log.
void DrawLogLines(LogLayout& layout, const std::vector<std::string>& lines, float wrap_width,
                  const LogLayout::Measure& measure, const DrawLogLineAt& draw);

}  // namespace kzel::gui
