// \file
// \brief The screens' shared state: see screen_state.hpp.
#include "gui/screens/screen_state.hpp"

#include <cstring>
#include <mutex>

#include "gui/app/zel_app.hpp"
#include "gui/platform/plat.hpp"
#include "gui/preview/archive_preview.hpp"
#include "gui/window/window_services.hpp"

namespace kzel::gui {

// Holds the screens' state in function-local statics, built on the first call and returned by
// reference, so every caller edits the same object. LeaveToHome wipes the password fields before
// it switches screen.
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

// A path of exactly size bytes is refused, since the terminator needs one: a field of 4 takes
// "abc", not "abcd". On refusal the old text stays.
bool CopyPathText(char* field, size_t size, const std::string& path) {
  if (path.size() >= size) return false;
  std::memset(field, 0, size);
  std::memcpy(field, path.data(), path.size());
  return true;
}

void WipeScreenPasswords() {
  plat::SecureWipe(CompressState().password, kPasswordBytes);
  plat::SecureWipe(CompressState().password_again, kPasswordBytes);
  plat::SecureWipe(ExtractState().password, kPasswordBytes);
}

void ResetJobDisplay(ZelApp& app) {
  app.finished.store(false);
  app.result.store(false);
  app.cancelled.store(false);
  app.bytes_done.store(0);
  app.bytes_expected.store(0);
  app.bytes_written.store(0);
  app.job_kind.store(kJobNone);
  // The lock covers only the log lines; the atomics above are reset one by one.
  std::lock_guard<std::mutex> lock(app.log_mutex);
  app.log_lines.clear();
}

void LeaveToHome() {
  WipeScreenPasswords();
  CurrentScreen() = kScreenHome;
  RequestWindowSize(900, 520);
}

}  // namespace kzel::gui
