// \file
// \brief The life of a job in ZelApp: begin, finish, fail, cancel.
//
// A worker sets `finished` as soon as its outcome is logged; its clean-up
// (closing files, joining the engine's helpers, removing an uncommitted
// partial file) runs after that, which is why the next BeginJob and the
// shut-down join the thread before anything else.
#include "gui/app/zel_app.hpp"
#include "gui/app/archive_preview.hpp"

namespace kzel::gui {

ZelApp::~ZelApp() {
  if (preview_thread.joinable()) preview_thread.join();
  if (worker.joinable()) worker.join();
}

ZelApp& App() {
  static ZelApp app;
  return app;
}

void ZelApp::RequestCancel() {
  if (!busy.load()) return;
  if (!cancel.exchange(true)) Log("Cancelling...");
}

void ZelApp::BeginJob() {
  if (worker.joinable()) worker.join();
  busy.exchange(true);
  finished.exchange(false);
  result.exchange(false);
  cancel.exchange(false);
  cancelled.exchange(false);
  bytes_done.exchange(0);
  bytes_expected.exchange(0);
  bytes_written.exchange(0);
  bytes_coded.exchange(0);
  bytes_decoded.exchange(0);
  decode_expected.exchange(0);
  stage.exchange(-1);
  tier.exchange(-1);
  stage_work.total.exchange(0);
  stage_work.done.exchange(0);
  job_kind.exchange(kJobNone);
  passes.exchange(1);
  left_out.Clear();
  last_error.clear();
  repair_offer.exchange(kRepairNone);
  repair_source.clear();
  repaired_output.clear();
  // Only the compress and convert jobs write a partial file; a path left by
  // an earlier job must not be removed at a hurried exit, where a file of
  // that name may since belong to someone else.
  partial_output.clear();
  if (!keep_log) {
    std::lock_guard<std::mutex> lock(log_mutex);
    log_lines.clear();
  }
}

void ZelApp::FinishJob(bool ok) {
  result.exchange(ok);
  finished.exchange(true);
  busy.exchange(false);
}

void ZelApp::FailJob(const std::string& message) {
  if (message == "cancelled") {
    cancelled.exchange(true);
    Log("Cancelled");
  } else {
    last_error = message;
    Log("Error: " + message);
  }
  result.exchange(false);
  finished.exchange(true);
  busy.exchange(false);
}

std::shared_ptr<ArchivePreview> ZelApp::CurrentPreview() {
  std::lock_guard<std::mutex> lock(preview_mutex);
  return preview;
}

}  // namespace kzel::gui
