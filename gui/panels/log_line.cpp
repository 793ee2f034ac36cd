// \file
// \brief Splitting and colouring a log line: see log_line.hpp.
#include "gui/panels/log_line.hpp"

#include "gui/widgets/palette.hpp"

namespace kzel::gui {
namespace {

bool Says(std::string_view text, std::string_view words) { return text.find(words) != std::string_view::npos; }

// The words with which the closing lines count what was not done
// (DoneStart, LeftOutCounts, TaskFinishedLine).
bool LeavesSomethingUndone(std::string_view text) {
  return Says(text, " left out") || Says(text, " not restored") || Says(text, " cancelled") ||
         Says(text, " skipped");
}

}  // namespace

LogLineView ParseLogLine(std::string_view line) {
  LogLineView view{{}, line, 0};
  if (line.size() > 11 && line[0] == '[') {  // "[HH:MM:SS] " as ZelApp::Log writes it
    view.stamp = line.substr(0, 10);
    view.text = line.substr(11);
  }
  const bool finished = view.text.substr(0, 8) == "Finished";
  const bool summary = finished || view.text.substr(0, 4) == "Done";
  // A job's or a batch's closing line is green only for work done whole:
  // with failures in it red, with anything left out, cancelled or skipped
  // in the colour of a partial result.
  if (view.text.substr(0, 5) == "Error" || (finished && Says(view.text, " failed"))) {
    view.colour = kLogErrorColour;
  } else if (summary && LeavesSomethingUndone(view.text)) {
    view.colour = kLogPartialColour;
  } else if (summary) {
    view.colour = kLogDoneColour;
  } else {
    view.colour = kLogTextColour;
  }
  return view;
}

}  // namespace kzel::gui
