// \file
// \brief The program from its command line to its exit status: the window
// with its OpenGL 3.2 context, Dear ImGui with the program's style and
// fonts, the frame loop, and the shut-down.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "gui/window/frame_content.hpp"
#include "engine/compress/developer_knobs.hpp"

namespace kzel::gui {

// Points where a test harness may look in; all may be empty.
struct ProgramHooks {
  std::function<void()> after_start;      ///< the window shows, before the first frame
  std::function<void()> after_frame;      ///< after each pass of the frame loop, drawn or not
  std::function<void()> before_shutdown;  ///< the loop has ended
};

// Everything after the version request, with content drawn every frame:
// returns the exit status (0 after the usage asked for with --help, 2 for a
// command line it refuses with the usage on standard error, both without a
// window), or leaves the process with status 1 when a job does not stop
// within 3 seconds of the window closing.  Every job runs with `knobs` (the
// program's start fills them from the environment).
int RunProgram(const std::vector<std::string>& args, const FrameContent& content, const ProgramHooks& hooks = {},
               const DeveloperKnobs& knobs = {});

}  // namespace kzel::gui
