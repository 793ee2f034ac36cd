// A Dear ImGui context without a window or a renderer, for the widget
// behaviours that need frames: the program's fonts, a display size, frames
// built and rendered into draw lists, input handed in as a backend would,
// and a count of Dear ImGui's failed checks.
#pragma once

#include <functional>

#include "imgui.h"

namespace kzel::gui::test {

class HeadlessImGui {
 public:
  explicit HeadlessImGui(ImVec2 display = ImVec2(900, 520));
  ~HeadlessImGui();
  HeadlessImGui(const HeadlessImGui&) = delete;
  HeadlessImGui& operator=(const HeadlessImGui&) = delete;

  // One frame: body runs inside a full-display window without decoration
  // (as the root frame's), then the frame is rendered.
  void Frame(const std::function<void()>& body);
  // One frame whose body makes its own windows (the root frame does).
  void RootFrame(const std::function<void()>& body);
  // Input for the next frame.
  void MouseTo(ImVec2 pos);
  void MouseButton(bool down);
  void Key(ImGuiKey key, bool down);
  void Type(const char* text);

  // Dear ImGui's checks that failed since the context was made.
  static int FailedChecks();
  // True when the last frame drew the glyph of c from font at size in colour.
  bool DrewGlyph(ImFont* font, float size, ImWchar c, ImU32 colour) const;
};

}  // namespace kzel::gui::test
