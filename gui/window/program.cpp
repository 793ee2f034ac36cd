// \file
// \brief Start-up and shut-down of the window program: see program.hpp.
// The window is made hidden and borderless (the program draws its own
// title bar) and shown only once its OpenGL context works.
#include "gui/window/program.hpp"

#include <SDL3/SDL.h>
#include <unistd.h>

#include <cstdio>

#include "base/machine_probe.hpp"
#include "gui/app/version.hpp"
#include "gui/app/zel_app.hpp"
#include "gui/jobs/job_common.hpp"
#include "gui/window/backdrop_picture.hpp"
#include "gui/window/frame_loop.hpp"
#include "gui/task/argument_check.hpp"
#include "gui/task/command_line.hpp"
#include "gui/task/task_batch.hpp"
#include "gui/window/embedded_data.hpp"
#include "gui/window/png_icon.hpp"
#include "gui/window/shutdown_jobs.hpp"
#include "gui/window/window_fonts.hpp"
#include "gui/window/window_hit_test.hpp"
#include "gui/window/window_services.hpp"
#include "gui/window/window_style.hpp"
#include "imgui.h"
#include "imgui_impl_opengl3.h"
#include "imgui_impl_sdl3.h"

namespace kzel::gui {
namespace {

// Takes the program through its whole life on one thread: check the arguments, create the window
// and its OpenGL context, start Dear ImGui, run the frame loop, then take everything down in
// roughly the reverse order. RunProgram drives the helpers above it, and their order matters: the
// GL attributes are set before the window exists because SDL reads them when it creates window and
// context, and GL functions are looked up only with the context current. A failure on the way
// releases what was made so far and returns status 1.
void SetGlAttributes() {
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_FLAGS, 0);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 2);
  SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
  SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 0);
  SDL_GL_SetAttribute(SDL_GL_STENCIL_SIZE, 0);
}

// Title, size and the resizable flag come from the window services, which choose them by task
// mode, so RunProgram parses the task arguments before calling this. Returns null when SDL cannot
// make the window.
SDL_Window* CreateMainWindow() {
  int width = 0, height = 0;
  WindowSize(&width, &height);
  SDL_WindowFlags flags = SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN | SDL_WINDOW_BORDERLESS;
  if (IsResizable()) flags |= SDL_WINDOW_RESIZABLE;
  const SDL_PropertiesID props = SDL_CreateProperties();
  // SDL copies the string, so the temporary title may end with this statement.
  SDL_SetStringProperty(props, SDL_PROP_WINDOW_CREATE_TITLE_STRING, WindowTitle().c_str());
  SDL_SetNumberProperty(props, SDL_PROP_WINDOW_CREATE_X_NUMBER, SDL_WINDOWPOS_CENTERED);
  SDL_SetNumberProperty(props, SDL_PROP_WINDOW_CREATE_Y_NUMBER, SDL_WINDOWPOS_CENTERED);
  SDL_SetNumberProperty(props, SDL_PROP_WINDOW_CREATE_WIDTH_NUMBER, width);
  SDL_SetNumberProperty(props, SDL_PROP_WINDOW_CREATE_HEIGHT_NUMBER, height);
  SDL_SetNumberProperty(props, SDL_PROP_WINDOW_CREATE_FLAGS_NUMBER, static_cast<Sint64>(flags));
  SDL_Window* window = SDL_CreateWindowWithProperties(props);
  // Needed only for the creation, so the properties are released whether or not a window came out.
  SDL_DestroyProperties(props);
  return window;
}

// A missing or undecodable icon is left out silently.
void SetWindowIcon(SDL_Window* window) {
  const EmbeddedFile icon = WindowIconData();
  // The true hands the stream to LoadPngIo to close. When SDL gives no stream for the data,
  // LoadPngIo answers null for that as well.
  SDL_Surface* surface = LoadPngIo(SDL_IOFromConstMem(icon.data, icon.size), true);
  if (!surface) return;
  SDL_SetWindowIcon(window, surface);
  SDL_DestroySurface(surface);
}

// Needs the context to be current. One missing function makes the whole look-up fail, so the frame
// loop gets all three pointers or does not start.
bool LookUpGlCalls(GlCalls* gl) {
  gl->viewport = reinterpret_cast<decltype(gl->viewport)>(SDL_GL_GetProcAddress("glViewport"));
  gl->clear_color = reinterpret_cast<decltype(gl->clear_color)>(SDL_GL_GetProcAddress("glClearColor"));
  gl->clear = reinterpret_cast<decltype(gl->clear)>(SDL_GL_GetProcAddress("glClear"));
  return gl->viewport && gl->clear_color && gl->clear;
}

// The ImGui context comes first, since everything after it works on the current context. The fonts
// go into that context's atlas before the first frame is built.
void StartImGui(SDL_Window* window, SDL_GLContext context) {
  IMGUI_CHECKVERSION();
  ImGui::CreateContext();
  ImGuiIO& io = ImGui::GetIO();
  io.ConfigFlags |= ImGuiConfigFlags_NavEnableKeyboard;
  io.IniFilename = nullptr;  // the program keeps no settings of the library's
  ApplyStyle();
  ImGui_ImplSDL3_InitForOpenGL(window, context);
  // GLSL 1.50 is the shader version that belongs to OpenGL 3.2, the version asked for in
  // SetGlAttributes; change the two together.
  ImGui_ImplOpenGL3_Init("#version 150");
  LoadProgramFonts();
}

}  // namespace

int RunProgram(const std::vector<std::string>& args, const FrameContent& content, const ProgramHooks& hooks,
               const DeveloperKnobs& knobs) {
  const ArgumentCheck check = CheckArguments(args);
  if (check.verdict == ArgumentCheck::kHelp) {
    std::fputs(UsageText(), stdout);
    return 0;
  }
  if (check.verdict == ArgumentCheck::kRefused) {
    std::fprintf(stderr, "kzel_gui: %s\n%s", check.reason.c_str(), UsageText());
    return 2;
  }
  App().knobs = knobs;
  ParseTaskArgs(args, Task(), App());
  KeepFreedMemoryReturnable();
  UsePerformanceCores(true);  // before any worker thread exists
  SDL_SetAppMetadata("Korvane ZEL", GetVersion(), "org.korvane.zel");
  // Lets the click that gives the window focus also reach the widget under it, instead of being
  // used up by the focus change.
  SDL_SetHint(SDL_HINT_MOUSE_FOCUS_CLICKTHROUGH, "1");
  if (!SDL_Init(SDL_INIT_VIDEO)) {
    std::fprintf(stderr, "kzel_gui: cannot open a window: %s\n"
                         "(Korvane ZEL needs an X11 display, or XWayland on Wayland.)\n",
                 SDL_GetError());
    return 1;
  }
  SetGlAttributes();
  SDL_Window* window = CreateMainWindow();
  if (!window) {
    std::fprintf(stderr, "kzel_gui: cannot create the window: %s\n", SDL_GetError());
    SDL_Quit();
    return 1;
  }
  int min_width = 0, min_height = 0;
  MinWindowSize(&min_width, &min_height);
  SDL_SetWindowMinimumSize(window, min_width, min_height);
  // A borderless window has no system frame to grab, so moving and resizing with the mouse depend
  // on this callback.
  SDL_SetWindowHitTest(window, HitTest, nullptr);
  SetWindowIcon(window);
  SDL_GLContext context = SDL_GL_CreateContext(window);
  GlCalls gl;
  // The tests run left to right and each needs the one before it. The clean-up therefore checks
  // the context, which may be null, while the window exists by now.
  if (!context || !SDL_GL_MakeCurrent(window, context) || !LookUpGlCalls(&gl)) {
    std::fprintf(stderr, "kzel_gui: no OpenGL 3.2: %s\n", SDL_GetError());
    if (context) SDL_GL_DestroyContext(context);
    SDL_DestroyWindow(window);
    SDL_Quit();
    return 1;
  }
  // The result is not checked: where the swap does not wait for the display, the frame loop's
  // pacing sleeps instead.
  SDL_GL_SetSwapInterval(1);
  SetMainWindow(window);
  SDL_ShowWindow(window);
  // Showing a window can be asynchronous, so this waits for the window system to catch up before
  // the start continues.
  SDL_SyncWindow(window);
  StartImGui(window, context);
  StartBackdropPictures();  // without, the background is painted every frame
  // Applied before after_start, so a harness looking in there finds the launch request already
  // handed over.
  content.apply_launch_request(HandleLaunchArgs(args, Task(), App()));
  if (hooks.after_start) hooks.after_start();

  RunFrameLoop(window, gl, content, hooks.after_frame);

  // Runs before ShutdownJobs asks anything to stop, so the hook may still find a job running.
  if (hooks.before_shutdown) hooks.before_shutdown();
  if (!ShutdownJobs(App())) _exit(1);  // no exit handlers: the job still runs
  StopBackdropPictures();
  // The backends go before the ImGui context that holds their state, and the OpenGL one while the
  // GL context is still there, because it deletes its GL objects.
  ImGui_ImplOpenGL3_Shutdown();
  ImGui_ImplSDL3_Shutdown();
  ImGui::DestroyContext();
  SDL_GL_DestroyContext(context);
  // Cleared before the window is destroyed, so the window services do not pass a dead pointer to
  // SDL.
  SetMainWindow(nullptr);
  SDL_DestroyWindow(window);
  SDL_Quit();
  return 0;
}

}  // namespace kzel::gui
