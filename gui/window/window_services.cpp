// \file
// \brief The window's state and services: see window_services.hpp.
#include "gui/window/window_services.hpp"

#include <SDL3/SDL_video.h>

#include "gui/task/task_batch.hpp"

namespace kzel::gui {
namespace {

// Holds the window's shared state in one static object behind free functions, so the screens and
// the window code need not know each other. Some calls act on the SDL window at once, while quit,
// size and drop requests are only stored until somebody asks for them. Nothing is locked, so the
// functions are for use from one thread.
struct WindowState {
  SDL_Window* window = nullptr;
  bool quit = false;
  float drag_limit = 0;
  int requested_width = 0;   ///< 0: no request
  int requested_height = 0;
  DroppedFile dropped;
  int open_dialogs = 0;
};

WindowState& State() {
  static WindowState state;
  return state;
}

}  // namespace

std::string WindowTitle() {
  return IsTaskMode() ? std::string("Korvane ZEL - ") + TaskTitle(Task().kind) : "Korvane ZEL";
}

void WindowSize(int* width, int* height) {
  *width = IsTaskMode() ? 620 : 900;
  *height = IsTaskMode() ? 490 : 520;
}

// In task mode this equals WindowSize, matching a window that is not resizable.
void MinWindowSize(int* width, int* height) {
  *width = IsTaskMode() ? 620 : 640;
  *height = IsTaskMode() ? 490 : 480;
}

bool IsResizable() { return !IsTaskMode(); }
float TitleBarHeight() { return IsTaskMode() ? 52.0f : 64.0f; }

SDL_Window* MainWindow() { return State().window; }
void SetMainWindow(SDL_Window* window) { State().window = window; }

void RequestQuit() { State().quit = true; }
bool QuitRequested() { return State().quit; }

void MinimizeWindow() {
  if (State().window) SDL_MinimizeWindow(State().window);
}

void ToggleMaximize() {
  // The window is null before SetMainWindow and again during shut-down.
  if (!State().window) return;
  if (IsMaximized()) {
    SDL_RestoreWindow(State().window);
  } else {
    SDL_MaximizeWindow(State().window);
  }
}

// Asks SDL each time, because the window manager can change the state too.
bool IsMaximized() {
  return State().window && (SDL_GetWindowFlags(State().window) & SDL_WINDOW_MAXIMIZED) != 0;
}

float TitleBarDragLimit() { return State().drag_limit; }
void SetTitleBarDragLimit(float x) { State().drag_limit = x; }

// Keeps one request: a later call replaces one not yet taken.
void RequestWindowSize(int width, int height) {
  State().requested_width = width;
  State().requested_height = height;
}

// Clears the request as it hands it out, so each is applied once. The width alone decides whether
// there was one.
bool TakeResizeRequest(int* width, int* height) {
  WindowState& state = State();
  *width = state.requested_width;
  *height = state.requested_height;
  state.requested_width = 0;
  state.requested_height = 0;
  return *width > 0;
}

void SetDroppedFile(const std::string& path, float x) {
  DroppedFile& dropped = State().dropped;
  dropped.path = path;
  dropped.x = static_cast<int>(x);
  dropped.pending = true;
}

DroppedFile& DroppedFileSlot() { return State().dropped; }

// Returned by reference so that callers can change it. It is a count, so the window stays blocked
// until the last of several dialogs closes.
int& OpenDialogCount() { return State().open_dialogs; }

}  // namespace kzel::gui
