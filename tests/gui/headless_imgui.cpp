// The headless Dear ImGui harness: see headless_imgui.hpp.
#include "headless_imgui.hpp"

#include <atomic>
#include <cstdio>

#include "gui/window/window_fonts.hpp"
#include "imgui_internal.h"

namespace kzel::gui::test {
namespace {

// Drives Dear ImGui frame by frame so tests can feed input and inspect what was drawn. The input
// methods only queue events, which a following NewFrame takes in, so they are called before Frame
// or RootFrame. DrewGlyph searches the draw data that Render leaves behind and so needs a finished
// frame. The failure count is file-wide because the hook is a plain function with no instance to
// reach.
std::atomic<int> failed_checks{0};

void CountFailedCheck(const char* expression, const char* file, int line) {
  std::fprintf(stderr, "Dear ImGui check failed: %s (%s:%d)\n", expression, file, line);
  ++failed_checks;
}

}  // namespace

HeadlessImGui::HeadlessImGui(ImVec2 display) {
  // Set before the context exists, so that checks failing during its creation are counted too.
  KzelSetImGuiCheckHook(CountFailedCheck);
  ImGui::CreateContext();
  ImGuiIO& io = ImGui::GetIO();
  // Without a settings file, no window state carries over from one run to the next.
  io.IniFilename = nullptr;
  io.ConfigFlags |= ImGuiConfigFlags_NavEnableKeyboard;
  io.BackendFlags |= ImGuiBackendFlags_RendererHasTextures;  // the atlas grows on demand; nothing uploads it
  io.DisplaySize = display;
  // A fixed step ties timed behaviour to the number of frames, not the machine's speed: 30 frames
  // are half a second.
  io.DeltaTime = 1.0f / 60;
  LoadProgramFonts();
}

HeadlessImGui::~HeadlessImGui() {
  ImGui::DestroyContext();
  // The context's font atlas went with it, so the slots must not keep pointing at its fonts.
  Fonts() = FontSlots{};
}

void HeadlessImGui::Frame(const std::function<void()>& body) {
  ImGui::NewFrame();
  ImGui::SetNextWindowPos(ImVec2(0, 0));
  ImGui::SetNextWindowSize(ImGui::GetIO().DisplaySize);
  ImGui::Begin("##test", nullptr,
               ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings |
                   ImGuiWindowFlags_NoBringToFrontOnFocus);
  body();
  ImGui::End();
  ImGui::Render();
}

void HeadlessImGui::RootFrame(const std::function<void()>& body) {
  ImGui::NewFrame();
  body();
  ImGui::Render();
}

void HeadlessImGui::MouseTo(ImVec2 pos) { ImGui::GetIO().AddMousePosEvent(pos.x, pos.y); }
// A click takes two calls, one with true and one with false.
void HeadlessImGui::MouseButton(bool down) { ImGui::GetIO().AddMouseButtonEvent(ImGuiMouseButton_Left, down); }
void HeadlessImGui::Key(ImGuiKey key, bool down) { ImGui::GetIO().AddKeyEvent(key, down); }
void HeadlessImGui::Type(const char* text) { ImGui::GetIO().AddInputCharactersUTF8(text); }

int HeadlessImGui::FailedChecks() { return failed_checks.load(); }

bool HeadlessImGui::DrewGlyph(ImFont* font, float size, ImWchar c, ImU32 colour) const {
  const ImFontGlyph* glyph = font->GetFontBaked(size)->FindGlyph(c);
  if (!glyph) return false;
  const ImDrawData* data = ImGui::GetDrawData();
  for (const ImDrawList* list : data->CmdLists) {
    for (const ImDrawVert& vertex : list->VtxBuffer) {
      // Exact float comparison works because text vertices copy the glyph's atlas coordinates; U0,
      // V0 is its top left corner.
      if (vertex.uv.x == glyph->U0 && vertex.uv.y == glyph->V0 && vertex.col == colour) return true;
    }
  }
  return false;
}

}  // namespace kzel::gui::test
