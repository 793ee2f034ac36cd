// \file
// \brief The frame loop: see frame_loop.hpp.  It never waits for a job: the
// screens read the job's atomics and copy the log and the preview under
// their mutexes while they draw.
//
// A pass builds a frame only when something may have changed (RedrawPolicy)
// and presents it only when it differs from the one on the screen: an idle
// window then costs next to nothing, where a software renderer spends tens
// of milliseconds of processor time on every frame.
#include "gui/window/frame_loop.hpp"

#include <SDL3/SDL.h>

#include <chrono>
#include <thread>

#include "gui/app/zel_app.hpp"
#include "gui/window/frame_rules.hpp"
#include "gui/platform/gui_queue.hpp"
#include "gui/task/task_batch.hpp"
#include "gui/window/shown_frame.hpp"
#include "gui/window/window_services.hpp"
#include "imgui.h"
#include "imgui_impl_opengl3.h"
#include "imgui_impl_sdl3.h"
#include "imgui_internal.h"

namespace kzel::gui {
namespace {

constexpr unsigned kGlColorBufferBit = 0x00004000;

uint64_t presented_frames = 0;

struct EventsTaken {
  bool any = false;
  bool window = false;  ///< shown, exposed, resized...: the picture must be put up again
};

EventsTaken TakeEvents(bool* drop_gesture) {
  EventsTaken taken;
  SDL_Event event;
  while (SDL_PollEvent(&event)) {
    taken.any = true;
    if (event.type >= SDL_EVENT_WINDOW_FIRST && event.type <= SDL_EVENT_WINDOW_LAST) taken.window = true;
    const bool has_path = event.type == SDL_EVENT_DROP_FILE && event.drop.data != nullptr;
    const EventDecision decision =
        DecideEvent(event.type, OpenDialogCount() > 0, has_path, drop_gesture);
    if (!decision.to_imgui) continue;
    ImGui_ImplSDL3_ProcessEvent(&event);
    if (decision.quit) RequestQuit();
    if (decision.take_drop) SetDroppedFile(event.drop.data, event.drop.x);
  }
  return taken;
}

// True when a request was taken.
bool ApplyResizeRequest(SDL_Window* window) {
  int width = 0, height = 0;
  if (!TakeResizeRequest(&width, &height)) return false;
  if (IsMaximized()) return true;
  SDL_Rect bounds{0, 0, width, height};
  if (!SDL_GetDisplayUsableBounds(SDL_GetDisplayForWindow(window), &bounds)) bounds = {0, 0, width, height};
  Rect current;
  SDL_GetWindowPosition(window, &current.x, &current.y);
  SDL_GetWindowSize(window, &current.w, &current.h);
  Rect placed;
  if (!PlaceResizedWindow(width, height, {bounds.x, bounds.y, bounds.w, bounds.h}, current, &placed)) return true;
  SDL_SetWindowSize(window, placed.w, placed.h);
  SDL_SetWindowPosition(window, placed.x, placed.y);
  return true;
}

// Something held down keeps the frames coming: a drag, a key's repeat and
// the text cursor's blink are worked out by the GUI library frame by frame.
bool InputHeld() {
  const ImGuiIO& io = ImGui::GetIO();
  if (io.WantTextInput || ImGui::IsAnyItemActive()) return true;
  for (const bool down : io.MouseDown) {
    if (down) return true;
  }
  return false;
}

// Input the GUI library holds for its next frame: events it spreads over
// frames (a press and a release in one pass), or input handed to it directly.
bool InputQueued() { return ImGui::GetCurrentContext()->InputEventsQueue.Size > 0; }

bool Working() { return App().busy.load() || App().preview_loading.load() || TaskMovesOnAlone(Task()); }

void BuildFrame(const FrameContent& content) {
  ImGui_ImplOpenGL3_NewFrame();
  ImGui_ImplSDL3_NewFrame();
  ImGui::NewFrame();
  content.draw_root();
  content.draw_browser();
  content.draw_question_box();
  ImGui::Render();
}

void Present(SDL_Window* window, const GlCalls& gl) {
  int width = 0, height = 0;
  SDL_GetWindowSizeInPixels(window, &width, &height);
  gl.viewport(0, 0, width, height);
  gl.clear_color(0.02f, 0.06f, 0.13f, 1.0f);
  gl.clear(kGlColorBufferBit);
  ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
  SDL_GL_SwapWindow(window);
  ++presented_frames;
}

double RefreshRate(SDL_Window* window) {
  const SDL_DisplayMode* mode = SDL_GetCurrentDisplayMode(SDL_GetDisplayForWindow(window));
  return mode ? mode->refresh_rate : 0;
}

}  // namespace

void RunFrameLoop(SDL_Window* window, const GlCalls& gl, const FrameContent& content,
                  const std::function<void()>& after_frame) {
  using Clock = std::chrono::steady_clock;
  const FramePacer pacer(RefreshRate(window));
  const Clock::time_point loop_start = Clock::now();
  RedrawPolicy policy;
  ShownFrame shown;
  bool drop_gesture = false, repaint = true;
  Clock::time_point frame_start = loop_start;
  for (;;) {
    PassActivity activity;
    activity.input = RunGuiCallbacks();
    const EventsTaken events = TakeEvents(&drop_gesture);
    if (QuitRequested()) return;
    activity.input |= ApplyResizeRequest(window) || events.any || InputQueued();
    activity.held = InputHeld();
    activity.working = Working();
    repaint |= events.window;
    if (SDL_GetWindowFlags(window) & SDL_WINDOW_MINIMIZED) SDL_Delay(30);
    if (policy.ShouldBuild(std::chrono::duration<double>(frame_start - loop_start).count(), activity)) {
      BuildFrame(content);
      const ImDrawData& frame = *ImGui::GetDrawData();
      if (shown.Differs(frame) || repaint || TexturesPending(frame)) {
        Present(window, gl);
        shown.Shown();
        repaint = false;
      }
    }
    if (after_frame) after_frame();
    if (QuitRequested()) return;
    const double sleep = pacer.SleepAfter(std::chrono::duration<double>(Clock::now() - frame_start).count());
    if (sleep > 0) std::this_thread::sleep_for(std::chrono::duration<double>(sleep));
    frame_start = Clock::now();
  }
}

uint64_t PresentedFrameCount() { return presented_frames; }

}  // namespace kzel::gui
