// The frame loop's record of the frame on the screen: a frame that draws
// the same is not presented again, any change in what it draws is.
#include <gtest/gtest.h>

#include "gui/window/shown_frame.hpp"
#include "headless_imgui.hpp"

namespace kzel::gui {
namespace {

// A frame with one rectangle; the cases change one thing about it.
struct Scene {
  ImVec2 min{100, 100};
  ImU32 colour = IM_COL32(200, 100, 50, 255);
  bool clipped = false;
  bool extra_line = false;
};

void DrawScene(test::HeadlessImGui& gui, const Scene& scene) {
  gui.Frame([&] {
    ImDrawList* list = ImGui::GetWindowDrawList();
    if (scene.clipped) list->PushClipRect(ImVec2(0, 0), ImVec2(300, 300));
    list->AddRectFilled(scene.min, ImVec2(scene.min.x + 50, scene.min.y + 20), scene.colour);
    if (scene.clipped) list->PopClipRect();
    if (scene.extra_line) list->AddLine(ImVec2(0, 0), ImVec2(10, 10), scene.colour);
  });
}

TEST(ShownFrame, PresentsOnlyFramesThatDrawSomethingElse) {
  test::HeadlessImGui gui;
  ShownFrame shown;
  const Scene base;
  DrawScene(gui, base);
  ASSERT_TRUE(shown.Differs(*ImGui::GetDrawData())) << "nothing was shown yet";
  shown.Shown();
  DrawScene(gui, base);
  EXPECT_FALSE(shown.Differs(*ImGui::GetDrawData())) << "the same frame again";

  Scene moved, recoloured, clipped, longer;
  moved.min.x += 1;
  recoloured.colour = IM_COL32(200, 100, 50, 254);
  clipped.clipped = true;
  longer.extra_line = true;
  for (const Scene& changed : {moved, recoloured, clipped, longer}) {
    DrawScene(gui, changed);
    EXPECT_TRUE(shown.Differs(*ImGui::GetDrawData()));
    // Not presented: the screen still shows the base frame.
    DrawScene(gui, base);
    EXPECT_FALSE(shown.Differs(*ImGui::GetDrawData()));
  }

  DrawScene(gui, moved);
  ASSERT_TRUE(shown.Differs(*ImGui::GetDrawData()));
  shown.Shown();
  DrawScene(gui, base);
  EXPECT_TRUE(shown.Differs(*ImGui::GetDrawData())) << "the moved frame is on the screen now";
  EXPECT_EQ(test::HeadlessImGui::FailedChecks(), 0);
}

TEST(ShownFrame, AWindowResizedDrawsAnotherFrame) {
  test::HeadlessImGui gui;
  ShownFrame shown;
  DrawScene(gui, Scene{});
  shown.Differs(*ImGui::GetDrawData());
  shown.Shown();
  ImGui::GetIO().DisplaySize = ImVec2(640, 480);
  DrawScene(gui, Scene{});
  EXPECT_TRUE(shown.Differs(*ImGui::GetDrawData()));
}

}  // namespace
}  // namespace kzel::gui
