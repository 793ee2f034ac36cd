// \file
// \brief The frame loop: see frame_loop.hpp.  It never waits for a job: the
// screens read the job's atomics and copy the log and the preview under
// their mutexes while they draw.
#include "gui/window/frame_loop.hpp"

#include <SDL3/SDL.h>

#include <chrono>
#include <thread>

#include "gui/window/frame_content.hpp"
#include "gui/window/frame_rules.hpp"
#include "gui/platform/gui_queue.hpp"
#include "gui/task/task_batch.hpp"
#include "gui/window/window_services.hpp"
#include "imgui.h"
#include "imgui_impl_opengl3.h"
#include "imgui_impl_sdl3.h"

namespace kzel::gui {
namespace {

constexpr unsigned kGlColorBufferBit = 0x00004000;

void TakeEvents(bool* drop_gesture) {
  SDL_Event event;
  while (SDL_PollEvent(&event)) {
    const bool has_path = event.type == SDL_EVENT_DROP_FILE && event.drop.data != nullptr;
    const EventDecision decision =
        DecideEvent(event.type, OpenDialogCount() > 0, IsTaskMode(), has_path, drop_gesture);
    if (!decision.to_imgui) continue;
    ImGui_ImplSDL3_ProcessEvent(&event);
    if (decision.quit) RequestQuit();
    if (decision.take_drop) SetDroppedFile(event.drop.data, event.drop.x);
  }
}

void ApplyResizeRequest(SDL_Window* window) {
  int width = 0, height = 0;
  if (!TakeResizeRequest(&width, &height) || IsMaximized()) return;
  SDL_Rect bounds{0, 0, width, height};
  if (!SDL_GetDisplayUsableBounds(SDL_GetDisplayForWindow(window), &bounds)) bounds = {0, 0, width, height};
  Rect current;
  SDL_GetWindowPosition(window, &current.x, &current.y);
  SDL_GetWindowSize(window, &current.w, &current.h);
  Rect placed;
  if (!PlaceResizedWindow(width, height, {bounds.x, bounds.y, bounds.w, bounds.h}, current, &placed)) return;
  SDL_SetWindowSize(window, placed.w, placed.h);
  SDL_SetWindowPosition(window, placed.x, placed.y);
}

void Present(SDL_Window* window, const GlCalls& gl) {
  ImGui::Render();
  int width = 0, height = 0;
  SDL_GetWindowSizeInPixels(window, &width, &height);
  gl.viewport(0, 0, width, height);
  gl.clear_color(0.02f, 0.06f, 0.13f, 1.0f);
  gl.clear(kGlColorBufferBit);
  ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
  SDL_GL_SwapWindow(window);
}

double RefreshRate(SDL_Window* window) {
  const SDL_DisplayMode* mode = SDL_GetCurrentDisplayMode(SDL_GetDisplayForWindow(window));
  return mode ? mode->refresh_rate : 0;
}

}  // namespace

void RunFrameLoop(SDL_Window* window, const GlCalls& gl, const std::function<void()>& after_frame) {
  using Clock = std::chrono::steady_clock;
  const FramePacer pacer(RefreshRate(window));
  bool drop_gesture = false;
  Clock::time_point frame_start = Clock::now();
  for (;;) {
    RunGuiCallbacks();
    TakeEvents(&drop_gesture);
    if (QuitRequested()) return;
    ApplyResizeRequest(window);
    if (SDL_GetWindowFlags(window) & SDL_WINDOW_MINIMIZED) SDL_Delay(30);
    ImGui_ImplOpenGL3_NewFrame();
    ImGui_ImplSDL3_NewFrame();
    ImGui::NewFrame();
    DrawRoot();
    DrawBrowser();
    DrawQuestionBox();
    Present(window, gl);
    if (after_frame) after_frame();
    if (QuitRequested()) return;
    const double sleep = pacer.SleepAfter(std::chrono::duration<double>(Clock::now() - frame_start).count());
    if (sleep > 0) std::this_thread::sleep_for(std::chrono::duration<double>(sleep));
    frame_start = Clock::now();
  }
}

}  // namespace kzel::gui
