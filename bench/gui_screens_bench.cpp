// \file
// \brief A frame of the extract screen with a very large archive preview:
// 100,000 files (or the preview of a given archive), every folder open,
// the tree scrolled by the mouse wheel every frame, in the real window
// (OpenGL through Mesa's llvmpipe under Xvfb).  Goal: every frame under
// 16 ms.  It also reports the one frame that lays the tree out again after
// all folders were opened.
//
//   scripts/with-xvfb kzel_gui_screens_bench [--frames N] [ARCHIVE]
//
// A frame is timed from the start of the frame loop's pass to the end of
// the buffer swap; the bench holds each pass long enough that the loop's
// pacing never sleeps inside the next one.  Beside the wall time it reports
// the processor time the whole process spent on the frame (the GUI thread
// and the renderer's threads together): on a busy shared machine the wall
// time mostly measures the wait for a processor, and the processor time
// bounds what the frame costs on an idle one.  Only passes that presented a
// frame are timed: the window skips frames that would show nothing new.
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "gui/app/zel_app.hpp"
#include "gui/app/archive_preview.hpp"
#include "gui/panels/screen_state.hpp"
#include "gui/screens/screens.hpp"
#include "gui/window/frame_loop.hpp"
#include "gui/window/program.hpp"
#include "gui/window/window_services.hpp"
#include "imgui.h"

namespace {

using Clock = std::chrono::steady_clock;
using kzel::gui::App;

// 100 projects x 10 modules x 100 files.
std::shared_ptr<kzel::gui::ArchivePreview> SyntheticPreview(const std::string& path) {
  std::vector<kzel::Entry> entries;
  entries.reserve(100000);
  char name[96];
  for (int p = 0; p < 100; ++p) {
    for (int m = 0; m < 10; ++m) {
      for (int f = 0; f < 100; ++f) {
        std::snprintf(name, sizeof name, "project_%03d/module_%02d/source_file_%03d.cpp", p, m, f);
        kzel::Entry entry;
        entry.name = name;
        entry.size = 1000 + static_cast<uint64_t>(f) * 37;
        entries.push_back(entry);
      }
    }
  }
  auto preview = std::make_shared<kzel::gui::ArchivePreview>();
  preview->path = path;
  preview->loaded = true;
  preview->kind_text = "Korvane ZEL Archive";
  preview->tier = "balanced";
  kzel::gui::BuildPreviewTree(*preview, entries);
  preview->unpacked_size = preview->root.TotalSize();
  return preview;
}

int OpenAll(kzel::gui::PreviewNode& node) {
  int rows = 1;
  node.expanded = true;
  for (auto& child : node.children) rows += OpenAll(*child);
  return rows;
}

double ProcessCpuMs() {
  timespec now;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) * 1e-6;
}

double Percentile(std::vector<double> values, double q) {
  std::sort(values.begin(), values.end());
  return values[std::min(values.size() - 1, static_cast<size_t>(q * static_cast<double>(values.size())))];
}

}  // namespace

int main(int argc, char** argv) {
  int frames = 240;
  std::string archive;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--frames" && i + 1 < argc) {
      frames = std::max(10, std::atoi(argv[++i]));
    } else {
      archive = arg;
    }
  }
  if (!std::getenv("DISPLAY")) {
    std::fprintf(stderr, "kzel_gui_screens_bench needs a display: run it under scripts/with-xvfb\n");
    return 2;
  }

  enum Phase { kLoading, kSettling, kFolded, kOpening, kMeasuring } phase = kLoading;
  int phase_frames = 0, rows = 0, triangles = 0, folded_passes = 0, measured_passes = 0;
  uint64_t presented = 0;
  double open_frame_ms = 0;
  std::vector<double> frame_ms, folded_ms, frame_cpu_ms, folded_cpu_ms;
  Clock::time_point frame_start = Clock::now();
  double cpu_start = ProcessCpuMs();
  std::shared_ptr<kzel::gui::ArchivePreview> preview;

  kzel::gui::ProgramHooks hooks;
  hooks.after_start = [&] {
    if (!archive.empty()) return kzel::gui::OpenDecompressScreen(archive);
    kzel::gui::OpenDecompressScreen("");
    preview = SyntheticPreview("/bench/synthetic 100000 files.zel");
    {
      std::lock_guard<std::mutex> lock(App().preview_mutex);
      App().preview = preview;
    }
    kzel::gui::ExtractState().previewed_path = preview->path;
    std::snprintf(kzel::gui::ExtractState().archive, kzel::gui::kPathBytes, "%s", preview->path.c_str());
  };
  hooks.after_frame = [&] {
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - frame_start).count();
    const double cpu_ms = ProcessCpuMs() - cpu_start;
    const bool drew = kzel::gui::PresentedFrameCount() != presented;
    presented = kzel::gui::PresentedFrameCount();
    ++phase_frames;
    switch (phase) {
      case kLoading:
        preview = App().CurrentPreview();
        if (preview && preview->loaded) phase = kSettling, phase_frames = 0;
        if (preview && !preview->loaded && !App().preview_loading.load()) {
          std::fprintf(stderr, "cannot read the archive's preview: %s\n", preview->error.c_str());
          kzel::gui::RequestQuit();
        }
        break;
      case kSettling:  // the window takes its size, the first rows show
        if (phase_frames == 30) {
          kzel::gui::ExtractState().preview_unfolded = false;
          phase = kFolded, phase_frames = 0;
        }
        break;
      case kFolded:  // the same screen without its tree, for comparison
        if (phase_frames > 2) {
          ++folded_passes;
          if (drew) folded_ms.push_back(ms), folded_cpu_ms.push_back(cpu_ms);
        }
        if (folded_passes >= frames / 4) {
          kzel::gui::ExtractState().preview_unfolded = true;
          rows = OpenAll(preview->root);
          kzel::gui::ExtractState().tree_dirty = true;
          phase = kOpening;
        }
        break;
      case kOpening:
        open_frame_ms = ms;
        phase = kMeasuring, phase_frames = 0;
        break;
      case kMeasuring:
        ++measured_passes;
        if (drew) {
          frame_ms.push_back(ms);
          frame_cpu_ms.push_back(cpu_ms);
          triangles = ImGui::GetDrawData()->TotalIdxCount / 3;
        }
        if (measured_passes >= frames) kzel::gui::RequestQuit();
        break;
    }
    ImGuiIO& io = ImGui::GetIO();
    io.AddMousePosEvent(200, 500);  // over the tree
    io.AddMouseWheelEvent(0, -3);
    // Hold the pass past one display refresh so the loop does not sleep in the next.
    std::this_thread::sleep_for(std::chrono::milliseconds(40));
    frame_start = Clock::now();
    cpu_start = ProcessCpuMs();
  };
  const int status = kzel::gui::RunProgram({"kzel_gui"}, kzel::gui::ProgramContent(), hooks);
  if (frame_ms.empty()) return status == 0 ? 1 : status;
  std::printf("extract screen, %s, %d rows open\n",
              archive.empty() ? "synthetic 100,000-file preview" : archive.c_str(), rows);
  std::printf("triangles drawn per frame: %d\n", triangles);
  std::printf("%zu of %d passes presented a frame\n", frame_ms.size(), measured_passes);
  std::printf("%zu frames, wall: median %.2f ms  p90 %.2f ms  max %.2f ms  (goal: under 16 ms)\n", frame_ms.size(),
              Percentile(frame_ms, 0.5), Percentile(frame_ms, 0.9), Percentile(frame_ms, 1.0));
  std::printf("%zu frames, processor time of all threads: median %.2f ms  p90 %.2f ms\n", frame_cpu_ms.size(),
              Percentile(frame_cpu_ms, 0.5), Percentile(frame_cpu_ms, 0.9));
  std::printf("the frame that laid out the tree again with every folder open: %.2f ms\n", open_frame_ms);
  if (folded_ms.empty()) {
    std::printf("the same screen with its preview folded: nothing new to show, no frame presented in %d passes\n",
                folded_passes);
  } else {
    std::printf("the same screen with its preview folded: %zu of %d passes presented, wall median %.2f ms, "
                "processor time median %.2f ms\n",
                folded_ms.size(), folded_passes, Percentile(folded_ms, 0.5), Percentile(folded_cpu_ms, 0.5));
  }
  return status;
}
