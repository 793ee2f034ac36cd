// The window program with a few hooks for the tests and the benchmark
// (driven by environment variables, all optional):
//   KZEL_HARNESS_LOG=FILE          the log, rewritten whenever it grows
//   KZEL_HARNESS_JOB=stubborn:PATH a job that writes PATH.partial and ignores
//                                  cancel for an hour
//   KZEL_HARNESS_JOB=polite:PATH   a job that writes PATH.partial and, once
//                                  cancelled, removes it and ends at once
//   KZEL_HARNESS_JOB=compress:IN:OUT  a real compress job (tier max)
//   KZEL_HARNESS_TIER=N            the compress job's tier instead (0 fast ..
//                                  3 supermax)
//   KZEL_HARNESS_JOB_WHEN=FILE     the job starts once FILE appears rather
//                                  than with the window; FILE is removed
//   KZEL_HARNESS_FIRST_FRAME=FILE  the monotonic clock (ns) once the first
//                                  frame is presented
//   KZEL_HARNESS_FRAMES=FILE       the count of frames presented, rewritten
//                                  whenever it grows
//   KZEL_HARNESS_DROP=FILE         when FILE appears, holding "X PATH", PATH
//                                  is dropped on the window at x = X (the
//                                  events a file manager's drop makes); FILE
//                                  is removed once taken
//   KZEL_HARNESS_SHOWN=FILE        what the screens' fields, buttons and
//                                  rings show, one "name=value" a line (a
//                                  password by its length only, a ring by
//                                  its word and what its colour means),
//                                  rewritten whenever it changes
// Keys typed into the window never repeat: the GUI library's own repeat
// (it counts a key held from its frames' clock) is off, as the private X
// server's is (see scripts/with-xvfb).  Everything else is the program itself.
#include <SDL3/SDL.h>
#include <time.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "gui/app/zel_app.hpp"
#include "gui/jobs/start_jobs.hpp"
#include "gui/panels/progress_state.hpp"
#include "gui/panels/screen_state.hpp"
#include "gui/screens/compress_rules.hpp"
#include "gui/screens/extract_rules.hpp"
#include "gui/screens/screens.hpp"
#include "gui/screens/task_window_rules.hpp"
#include "gui/task/task_batch.hpp"
#include "gui/widgets/palette.hpp"
#include "gui/window/frame_loop.hpp"
#include "gui/window/program.hpp"
#include "gui/window/window_services.hpp"
#include "imgui.h"
#include "io/disk/archive_files.hpp"

namespace {

using kzel::gui::App;

std::string Env(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

void WriteFile(const std::string& path, const std::string& text) {
  const std::string temp = path + ".tmp";
  std::ofstream(temp, std::ios::binary) << text;
  std::rename(temp.c_str(), path.c_str());
}

void StartJob(const std::string& request) {
  if (request.rfind("stubborn:", 0) == 0) {
    const std::string path = request.substr(9);
    App().BeginJob();
    App().partial_output = path + ".partial";
    App().worker = std::thread([path] {
      kzel::FileArchiveSink sink(path);
      sink.Write("half an archive", 15);
      // Longer than any test waits: a window that waited for it never closes.
      std::this_thread::sleep_for(std::chrono::hours(1));  // cancel or not
      App().FinishJob(false);
    });
  } else if (request.rfind("polite:", 0) == 0) {
    const std::string path = request.substr(7);
    App().BeginJob();
    App().partial_output = path + ".partial";
    App().worker = std::thread([path] {
      {
        kzel::FileArchiveSink sink(path);  // removes its partial file when it goes
        sink.Write("half an archive", 15);
        while (!App().cancel.load()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      App().FailJob("cancelled");
    });
  } else if (request.rfind("compress:", 0) == 0) {
    const std::string rest = request.substr(9);
    const size_t colon = rest.find(':');
    const std::string tier = Env("KZEL_HARNESS_TIER");
    StartCompressJob(App(), {rest.substr(0, colon)}, rest.substr(colon + 1),
                     tier.empty() ? 2 : std::atoi(tier.c_str()), "", 0);
  }
}

// The ring's colours by what they mean.
std::string ColourName(uint32_t colour) {
  using namespace kzel::gui;
  if (colour == ColSuccess) return "success";
  if (colour == ColPartial) return "partial";
  if (colour == ColError) return "error";
  if (colour == ColHighlight) return "highlight";
  return "other";
}

// The text of the fields the screens test types into and whether the
// buttons it presses are enabled, as the last frame drew them.
std::string ShownText() {
  using namespace kzel::gui;
  ZelApp& app = App();
  const bool busy = app.busy.load();
  const CompressScreenState& compress = CompressState();
  const ExtractScreenState& extract = ExtractState();
  const TaskBatch& task = Task();
  const auto on = [](bool b) { return b ? "on" : "off"; };
  std::string text = "screen=" + std::to_string(CurrentScreen()) + "\n";
  text += std::string("compress.output=") + compress.output + "\n";
  text += std::string("compress.password_on=") + on(compress.password_on) + "\n";
  text += "compress.password=" + std::to_string(std::strlen(compress.password)) + "\n";
  text += "compress.password_again=" + std::to_string(std::strlen(compress.password_again)) + "\n";
  text += std::string("compress.button=") +
          on(!busy && CompressEnabled(compress.input, compress.output, compress.password_on,
                                      compress.password, compress.password_again)) +
          "\n";
  text += std::string("extract.destination=") + extract.destination + "\n";
  text += "extract.password=" + std::to_string(std::strlen(extract.password)) + "\n";
  text += std::string("extract.button=") +
          on(!busy && ExtractEnabled(app.CurrentPreview().get(), extract.archive, extract.destination, extract.password)) +
          "\n";
  text += std::string("task.start=") + on(task.active && TaskButtonsFor(task, task.state, task.state, busy).start) +
          "\n";
  // The ring's word and colour, on the screen or in the task window.
  const JobSnapshot job = SnapshotOf(app);
  const ProgressView screen_ring = ProgressOf(job);
  text += "ring=" + screen_ring.text + " " + ColourName(screen_ring.colour) + "\n";
  if (task.active) {
    const TaskRingView task_ring = TaskRingFor(task, job, task.state, task.state, false);
    text += "task.ring=" + task_ring.text + " " + ColourName(task_ring.colour) + "\n";
  }
  return text;
}

// Hands the window a drop gesture of one file, as SDL reports a real one.
void DropFromFile(const std::string& control) {
  std::ifstream in(control);
  float x = 0;
  static std::string path;  // the events point at it until they are taken
  if (!(in >> x) || !std::getline(in >> std::ws, path)) return;
  std::remove(control.c_str());
  SDL_Event event{};
  event.drop.windowID = SDL_GetWindowID(kzel::gui::MainWindow());
  event.drop.x = x;
  event.drop.y = 200;
  event.type = SDL_EVENT_DROP_BEGIN;
  SDL_PushEvent(&event);
  event.type = SDL_EVENT_DROP_FILE;
  event.drop.data = path.c_str();
  SDL_PushEvent(&event);
  event.type = SDL_EVENT_DROP_COMPLETE;
  event.drop.data = nullptr;
  SDL_PushEvent(&event);
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv, argv + argc);
  const std::string log_file = Env("KZEL_HARNESS_LOG");
  const std::string first_frame_file = Env("KZEL_HARNESS_FIRST_FRAME");
  const std::string job = Env("KZEL_HARNESS_JOB");
  const std::string drop_file = Env("KZEL_HARNESS_DROP");
  const std::string frames_file = Env("KZEL_HARNESS_FRAMES");
  const std::string shown_file = Env("KZEL_HARNESS_SHOWN");
  std::string shown;
  const std::string job_when = Env("KZEL_HARNESS_JOB_WHEN");
  size_t logged = 0;
  uint64_t frames_written = 0;
  bool first_frame = true;
  kzel::gui::ProgramHooks hooks;
  hooks.after_start = [&] {
    // A key whose release comes late on a loaded machine (Return, or the
    // Ctrl+A that selects a field's text) must act once.
    ImGui::GetIO().KeyRepeatDelay = 3600.0f;
    if (!job.empty() && job_when.empty()) StartJob(job);
  };
  hooks.after_frame = [&] {
    if (first_frame && !first_frame_file.empty()) {
      timespec now;
      clock_gettime(CLOCK_MONOTONIC, &now);
      WriteFile(first_frame_file, std::to_string(now.tv_sec * 1000000000LL + now.tv_nsec) + "\n");
    }
    first_frame = false;
    if (!job_when.empty() && std::remove(job_when.c_str()) == 0) StartJob(job);
    if (!drop_file.empty()) DropFromFile(drop_file);
    if (!frames_file.empty() && kzel::gui::PresentedFrameCount() != frames_written) {
      frames_written = kzel::gui::PresentedFrameCount();
      WriteFile(frames_file, std::to_string(frames_written) + "\n");
    }
    if (!shown_file.empty()) {
      std::string now = ShownText();
      if (now != shown) {
        shown = std::move(now);
        WriteFile(shown_file, shown);
      }
    }
    if (log_file.empty()) return;
    const std::vector<std::string> lines = App().LogSnapshot();
    if (lines.size() == logged) return;
    logged = lines.size();
    std::string text;
    for (const std::string& line : lines) text += line + "\n";
    WriteFile(log_file, text);
  };
  return kzel::gui::RunProgram(args, kzel::gui::ProgramContent(), hooks);
}
