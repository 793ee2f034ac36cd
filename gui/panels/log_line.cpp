// \file
// \brief Splitting and colouring a log line: see log_line.hpp.
#include "gui/panels/log_line.hpp"

#include "gui/widgets/palette.hpp"

namespace kzel::gui {

LogLineView ParseLogLine(std::string_view line) {
  LogLineView view{{}, line, 0};
  if (line.size() > 11 && line[0] == '[') {  // "[HH:MM:SS] " as ZelApp::Log writes it
    view.stamp = line.substr(0, 10);
    view.text = line.substr(11);
  }
  const bool finished = view.text.substr(0, 8) == "Finished";
  // A batch's closing line with failures in it is no success.
  if (view.text.substr(0, 5) == "Error" || (finished && view.text.find(" failed") != std::string_view::npos)) {
    view.colour = Rgba(255, 120, 120);
  } else if (view.text.substr(0, 4) == "Done" || finished) {
    view.colour = Rgba(110, 230, 160);
  } else {
    view.colour = Rgba(150, 215, 255);
  }
  return view;
}

}  // namespace kzel::gui
