// \file
// \brief The body of the GUI thread between start-up and shut-down: run
// what other threads posted, take the window's events, apply a window-size
// request, draw every screen and present, once per display refresh; a
// frame that would show what is on the screen already is left out.
#pragma once

#include <cstdint>
#include <functional>

#include "gui/window/frame_content.hpp"

struct SDL_Window;

namespace kzel::gui {

// The three GL calls the loop makes itself, looked up at start-up.
struct GlCalls {
  void (*viewport)(int x, int y, int width, int height) = nullptr;
  void (*clear_color)(float r, float g, float b, float a) = nullptr;
  void (*clear)(unsigned mask) = nullptr;
};

// Runs frames of content until the quit flag is set.  after_frame (may be
// empty) runs after each pass of the loop, whether it drew a frame or not (a
// window where nothing changes draws none).
void RunFrameLoop(SDL_Window* window, const GlCalls& gl, const FrameContent& content,
                  const std::function<void()>& after_frame);

// The frames put on the screen so far (GUI thread): the tests and benches
// see with it whether a pass presented one.
uint64_t PresentedFrameCount();

}  // namespace kzel::gui
