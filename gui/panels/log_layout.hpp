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

// Whether the log's view is to be brought to its end this frame: when
// lines came, or while it stands there.  Scrolled away by hand, the view
// stays where it was put until the next line comes (or the user takes it
// back to the end).  Asking again in every frame it stands at the end
// keeps it there: the log grows taller with no new line when its lines
// wrap anew (a scroll bar came and narrowed them, the box was resized),
// and a box made shorter leaves the old position short of the end.
// scroll_y and scroll_max are the frame's, before anything asks.
bool FollowsLogEnd(bool log_changed, float scroll_y, float scroll_max);

// A line of the log drawn with its top-left corner at pos (screen space).
using DrawLogLineAt = std::function<void(const std::string& line, ImVec2 pos)>;

// Draws, from the current window's cursor down, the lines of layout that
// are in view (draw), and takes the room of all of them (one item), so
// that the window scrolls over the whole log.
void DrawLogLines(LogLayout& layout, const std::vector<std::string>& lines, float wrap_width,
                  const LogLayout::Measure& measure, const DrawLogLineAt& draw);
// After DrawLogLines: brings the current window's view to the log's end
// when FollowsLogEnd says so; log_changed: lines came since the last frame.
void FollowLogEnd(bool log_changed);

}  // namespace kzel::gui
