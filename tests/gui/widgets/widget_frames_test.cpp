// The widget behaviours that need frames, in a Dear ImGui context without a
// window: the text field's idle elision and its Enter flag, buttons that
// click on mouse-down and never while disabled, the tier selector's clamp,
// the rounded-polygon path, and every icon drawn without a failed check.
#include <gtest/gtest.h>

#include <cstring>

#include "gui/widgets/icons.hpp"
#include "gui/widgets/palette.hpp"
#include "gui/widgets/widgets.hpp"
#include "gui/window/window_fonts.hpp"
#include "headless_imgui.hpp"

namespace kzel::gui {
namespace {

using test::HeadlessImGui;

constexpr ImWchar kEllipsisChar = 0x2026;

TEST(TextField, ElidesWhileIdleAndShowsAllWhileEdited) {
  HeadlessImGui gui;
  char path[2048] = "/home/someone/with/a/rather/long/path/to/a/folder/deep/inside/the/disk/archive.zel";
  bool active = false, enter = false;
  auto field = [&] {
    TextField("f", path, sizeof path, "Path...", IconFile, &active, ImVec2(20, 20), 220, false, false, &enter, true);
  };
  auto elided = [&] { return gui.DrewGlyph(Fonts().regular, 16.5f, kEllipsisChar, ColText); };

  gui.Frame(field);
  EXPECT_TRUE(elided());
  EXPECT_FALSE(active);

  gui.MouseTo(ImVec2(120, 37));
  gui.Frame(field);
  gui.MouseButton(true);
  gui.Frame(field);  // the click starts editing; the elided form still shows this frame
  EXPECT_TRUE(active);
  EXPECT_TRUE(elided());
  gui.MouseButton(false);
  gui.Frame(field);  // from the frame after the click, the whole text
  EXPECT_TRUE(active);
  EXPECT_FALSE(elided());

  gui.Key(ImGuiKey_Enter, true);
  gui.Frame(field);  // Enter leaves the field and says so, once
  EXPECT_FALSE(active);
  EXPECT_TRUE(enter);
  gui.Key(ImGuiKey_Enter, false);
  gui.Frame(field);
  EXPECT_FALSE(enter);
  EXPECT_TRUE(elided());  // elided again the frame after editing ended

  gui.MouseButton(true);
  gui.Frame(field);
  gui.MouseButton(false);
  gui.Frame(field);
  ASSERT_TRUE(active);
  gui.MouseTo(ImVec2(600, 400));  // leaving with a click elsewhere is no Enter
  gui.Frame(field);
  gui.MouseButton(true);
  gui.Frame(field);
  EXPECT_FALSE(active);
  EXPECT_FALSE(enter);
  gui.MouseButton(false);
  gui.Frame(field);
  EXPECT_EQ(HeadlessImGui::FailedChecks(), 0);
}

TEST(TextField, ShowsTheHintWhenEmptyAndNeverElidesAPassword) {
  HeadlessImGui gui;
  char empty[64] = "";
  gui.Frame([&] {
    TextField("e", empty, sizeof empty, "Hint", nullptr, nullptr, ImVec2(20, 20), 200, false, false, nullptr, true);
  });
  EXPECT_TRUE(gui.DrewGlyph(Fonts().regular, 16.5f, 'H', Rgba(112, 172, 218)));
  EXPECT_FALSE(gui.DrewGlyph(Fonts().regular, 16.5f, kEllipsisChar, ColText));

  char password[256];
  std::memset(password, 'x', 200);
  password[200] = 0;
  gui.Frame([&] {
    TextField("p", password, sizeof password, "", IconLock, nullptr, ImVec2(20, 20), 200, false, true, nullptr, true);
  });
  EXPECT_FALSE(gui.DrewGlyph(Fonts().regular, 16.5f, kEllipsisChar, ColText));
}

TEST(DialogButton, ClicksWhenTheButtonGoesDownAndNeverWhileDisabled) {
  for (const bool enabled : {true, false}) {
    HeadlessImGui gui;
    int clicks_on_press = 0, clicks_after = 0;
    bool clicked = false;
    auto button = [&] {
      clicked = DialogButton("##go", "Go", kButtonPrimary, IconFolder, enabled, ImVec2(100, 100), ImVec2(120, 40));
    };
    gui.MouseTo(ImVec2(150, 120));
    gui.Frame(button);
    EXPECT_FALSE(clicked);
    gui.MouseButton(true);
    gui.Frame(button);
    clicks_on_press += clicked;
    gui.Frame(button);
    clicks_after += clicked;
    gui.MouseButton(false);
    gui.Frame(button);
    clicks_after += clicked;
    EXPECT_EQ(clicks_on_press, enabled ? 1 : 0) << "enabled " << enabled;
    EXPECT_EQ(clicks_after, 0) << "enabled " << enabled;
  }
}

TEST(TierSelector, TakesATierAboveTheLastAsTheLast) {
  HeadlessImGui gui;
  int tier = 7;
  gui.Frame([&] { TierSelector("t", &tier, 20, 20, 120); });
  EXPECT_EQ(tier, 3);
  tier = 2;
  gui.Frame([&] { TierSelector("t", &tier, 20, 20, 120); });
  EXPECT_EQ(tier, 2);
}

TEST(PathRoundedPolygon, CutsTheRadiusAndKeepsCoincidentCornersSharp) {
  HeadlessImGui gui;
  gui.Frame([] {
    ImDrawList* list = ImGui::GetWindowDrawList();
    const ImVec2 square[4] = {{0, 0}, {100, 0}, {100, 100}, {0, 100}};
    list->PathClear();
    PathRoundedPolygon(list, square, 4, 10);
    ASSERT_GT(list->_Path.Size, 8);  // each corner: a line and a curve
    EXPECT_EQ(list->_Path[0].x, 0);  // the first corner's curve starts 10 before it, on the edge from the last
    EXPECT_EQ(list->_Path[0].y, 10);
    list->PathClear();
    PathRoundedPolygon(list, square, 4, 80);  // more than half of the 100 px edges
    EXPECT_EQ(list->_Path[0].y, 50);
    list->PathClear();
    const ImVec2 doubled[4] = {{0, 0}, {0, 0}, {100, 0}, {0, 100}};
    PathRoundedPolygon(list, doubled, 4, 10);
    EXPECT_EQ(list->_Path[0].x, 0);  // both corners at the doubled point are that point alone
    EXPECT_EQ(list->_Path[0].y, 0);
    EXPECT_EQ(list->_Path[1].x, 0);
    EXPECT_EQ(list->_Path[1].y, 0);
    EXPECT_EQ(list->_Path[2].x, 90);  // the next corner rounds again
    list->PathClear();
  });
}

TEST(Icons, EveryIconAndPictureDrawsAtButtonAndHeaderSizes) {
  HeadlessImGui gui;
  const int failed_before = HeadlessImGui::FailedChecks();
  int count = 0;
  const NamedIcon* icons = AllIcons(&count);
  ASSERT_EQ(count, 16);
  for (const float size : {16.0f, 26.0f}) {
    for (int i = 0; i < count; ++i) {
      gui.Frame([&] {
        ImDrawList* list = ImGui::GetWindowDrawList();
        const int before = list->VtxBuffer.Size;
        icons[i].paint(list, ColText, ImVec2(200, 200), size);
        EXPECT_GT(list->VtxBuffer.Size, before) << icons[i].name << " at " << size;
      });
    }
  }
  gui.Frame([] {
    ImDrawList* list = ImGui::GetWindowDrawList();
    DrawGear(list, ColText, ImVec2(100, 100), 40, 1.4f);
    DrawLogoGlyph(list, ColAccent, ImVec2(100, 100), 17, 2.2f);
    DrawCompressIllustration(list, ImVec2(300, 200), 84);
    DrawExtractIllustration(list, ImVec2(500, 200), 78);
    DrawRowFolderSymbol(list, ImVec2(50, 300));
    DrawRowFileSymbol(list, ImVec2(80, 300));
    for (int kind = 0; kind <= 3; ++kind) {
      TitleBarButton(kind == 0 ? "##a" : kind == 1 ? "##b" : kind == 2 ? "##c" : "##d", kind, kind == 1,
                     ImVec2(600 + 40.0f * kind, 10), 34);
    }
  });
  EXPECT_EQ(HeadlessImGui::FailedChecks(), failed_before);
}

}  // namespace
}  // namespace kzel::gui
