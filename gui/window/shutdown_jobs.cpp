// \file
// \brief The shut-down wait: see shutdown_jobs.hpp.
#include "gui/window/shutdown_jobs.hpp"

#include <chrono>
#include <thread>

#include "gui/app/zel_app.hpp"
#include "io/disk/archive_files.hpp"

namespace kzel::gui {

bool ShutdownJobs(ZelApp& app) {
  app.cancel.exchange(true);
  app.preview_cancel.exchange(true);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  auto running = [&app] { return app.busy.load() || app.preview_loading.load(); };
  while (running() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (running()) {
    // Only the file the job's sink holds: the job may not have made its
    // partial file yet, and the name may lead to another file by now.
    if (!app.partial_output.empty()) RemoveHeldPartialFile(app.partial_output);
    return false;
  }
  if (app.preview_thread.joinable()) app.preview_thread.join();
  if (app.worker.joinable()) app.worker.join();
  return true;
}

}  // namespace kzel::gui
