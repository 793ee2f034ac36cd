// \file
// \brief The one window and the small services the screens use: its size
// and title by mode, quit, minimise and maximise, window-size requests, the
// title-bar drag limit, the dropped-file slot and the count of desktop file
// dialogs open.  GUI thread only.
#pragma once

#include <string>

struct SDL_Window;

namespace kzel::gui {

// The normal window: 900 x 520, at least 640 x 480, resizable, title bar 64.
// Task mode: 620 x 490 fixed, title bar 52, title naming the task.
std::string WindowTitle();
void WindowSize(int* width, int* height);
void MinWindowSize(int* width, int* height);
bool IsResizable();
float TitleBarHeight();

SDL_Window* MainWindow();
void SetMainWindow(SDL_Window* window);

// The frame loop ends once this is set.
void RequestQuit();
bool QuitRequested();
void MinimizeWindow();
void ToggleMaximize();
bool IsMaximized();

// The x (window pixels) where the title-bar buttons begin; the root frame
// writes it every frame, the hit test reads it.
float TitleBarDragLimit();
void SetTitleBarDragLimit(float x);

// A screen asks for a new window size; the frame loop applies it.
void RequestWindowSize(int width, int height);
// Copies the request out and clears it; true when a width was requested.
bool TakeResizeRequest(int* width, int* height);

// The file dropped on the window, for the root frame to route.
struct DroppedFile {
  bool pending = false;
  std::string path;
  int x = 0;  ///< window pixels, truncated toward zero
};
void SetDroppedFile(const std::string& path, float x);
DroppedFile& DroppedFileSlot();

// Desktop file dialogs shown and not yet answered.  While above 0 the
// window ignores input and the title bar neither drags nor resizes.
int& OpenDialogCount();

}  // namespace kzel::gui
