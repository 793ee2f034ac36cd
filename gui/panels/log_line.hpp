// \file
// \brief How the log panel splits and colours one log line: the time stamp
// "[HH:MM:SS]" apart, errors red, finished work green (amber when it left
// something out or undone), the rest blue.
#pragma once

#include <cstdint>
#include <string_view>

#include "gui/widgets/palette.hpp"

namespace kzel::gui {

constexpr uint32_t kLogStampColour = Rgba(110, 190, 255);
constexpr uint32_t kLogErrorColour = Rgba(255, 120, 120);
constexpr uint32_t kLogDoneColour = Rgba(110, 230, 160);
constexpr uint32_t kLogPartialColour = Rgba(245, 196, 110);  ///< done, with something left out or not done
constexpr uint32_t kLogTextColour = Rgba(150, 215, 255);

struct LogLineView {
  std::string_view stamp;  ///< empty when the line carries none
  std::string_view text;
  uint32_t colour;
};
LogLineView ParseLogLine(std::string_view line);

}  // namespace kzel::gui
