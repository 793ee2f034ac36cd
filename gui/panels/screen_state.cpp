// \file
// \brief The screens' shared state: see screen_state.hpp.
#include "gui/panels/screen_state.hpp"

#include <cstring>
#include <mutex>

#include "gui/app/zel_app.hpp"
#include "gui/platform/plat.hpp"
#include "gui/app/archive_preview.hpp"
#include "gui/window/window_services.hpp"
#include "imgui.h"

namespace kzel::gui {

// Holds what the screens share between frames in function-local statics, each made on first use
// and handed out by reference. Going home ties the parts together: it wipes the passwords,
// switches the screen and asks for the home size. Size requests are remembered with their time, so
// that layout code can ask for the coming size before the window reports it. The job display is
// reset here too, through the app's atomics and its locked log.
int& CurrentScreen() {
  static int screen = kScreenHome;
  return screen;
}

bool& AboutRequested() {
  static bool requested = false;
  return requested;
}

CompressScreenState& CompressState() {
  static CompressScreenState state;
  return state;
}

ExtractScreenState& ExtractState() {
  static ExtractScreenState state;
  return state;
}

bool CopyPathText(char* field, size_t size, const std::string& path) {
  if (path.size() >= size) return false;
  // Zeroing the whole field supplies the terminator and removes the tail of a longer old path.
  // With a size of 2048, a path of 2047 bytes fits and one of 2048 is refused.
  std::memset(field, 0, size);
  std::memcpy(field, path.data(), path.size());
  return true;
}

void WipeScreenPasswords() {
  // The whole buffer is wiped, not just the text up to its terminator, since a longer earlier
  // entry may have left bytes behind it.
  plat::SecureWipe(CompressState().password, kPasswordBytes);
  plat::SecureWipe(CompressState().password_again, kPasswordBytes);
  plat::SecureWipe(ExtractState().password, kPasswordBytes);
}

namespace {

// The screens' last size request and when it was made.
struct SizeRequest {
  int width = 0, height = 0;
  // Far enough in the past that at clock 0 the age is 1000 seconds, so the initial 0 by 0 is not
  // taken for a recent request.
  double time = -1000;  ///< the GUI library's clock, seconds
};
SizeRequest& LastSizeRequest() {
  static SizeRequest request;
  return request;
}
// The window has its new size by then.  A time, not a count of frames: a
// quiet window draws few frames.
constexpr double kResizeSettleSeconds = 1.0;

}  // namespace

void RequestScreenSize(int width, int height) {
  // The clock belongs to the GUI library's context and cannot be read without one; a request made
  // earlier counts as made at 0, where the clock starts.
  LastSizeRequest() = {width, height, ImGui::GetCurrentContext() ? ImGui::GetTime() : 0};
  RequestWindowSize(width, height);
}

void IntendedWindowSize(int* width, int* height) {
  const SizeRequest& last = LastSizeRequest();
  if (ImGui::GetTime() - last.time < kResizeSettleSeconds) {
    *width = last.width;
    *height = last.height;
    return;
  }
  const ImVec2 display = ImGui::GetIO().DisplaySize;
  *width = static_cast<int>(display.x);
  *height = static_cast<int>(display.y);
}

// Leaves the busy flag alone. The stage and tier go to -1, not 0, because 0 is a real stage and
// tier.
void ResetJobDisplay(ZelApp& app) {
  app.finished.store(false);
  app.result.store(false);
  app.cancelled.store(false);
  app.bytes_done.store(0);
  app.bytes_expected.store(0);
  app.bytes_written.store(0);
  app.bytes_coded.store(0);
  app.bytes_decoded.store(0);
  app.decode_expected.store(0);
  app.stage.store(-1);
  app.tier.store(-1);
  app.stage_work.total.store(0);
  app.stage_work.done.store(0);
  app.job_kind.store(kJobNone);
  // The log is guarded by a mutex, unlike the atomics above; the lock is released on return.
  std::lock_guard<std::mutex> lock(app.log_mutex);
  app.log_lines.clear();
}

void ShowRefusedJob(ZelApp& app, const std::string& message) {
  // The reset must come first, as it clears the log and would remove the message. It also leaves
  // result false, so setting finished makes an idle app's ring show "Error".
  ResetJobDisplay(app);
  app.LogError(message);
  app.finished.store(true);
}

void LeaveToHome() {
  WipeScreenPasswords();
  CurrentScreen() = kScreenHome;
  RequestScreenSize(900, 520);
}

}  // namespace kzel::gui
