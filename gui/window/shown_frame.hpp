// \file
// \brief The frame last put on the screen, kept as the bytes of its draw
// data, so the loop can skip presenting a frame that would show the same.
// Presenting is most of a frame's cost on a software renderer.
#pragma once

#include <vector>

#include "imgui.h"

namespace kzel::gui {

class ShownFrame {
 public:
  // True when data draws anything else than the frame shown last, or when
  // none was shown yet.  The frame is remembered as the candidate.
  bool Differs(const ImDrawData& data);
  // The candidate was presented.
  void Shown();

 private:
  std::vector<unsigned char> shown_;
  std::vector<unsigned char> candidate_;
  bool have_shown_ = false;
};

// True when a texture of the frame waits for the renderer (made, updated
// or destroyed while rendering), so the frame must be rendered.
bool TexturesPending(const ImDrawData& data);

}  // namespace kzel::gui
