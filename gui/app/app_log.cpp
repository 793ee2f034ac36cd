// \file
// \brief The job log of ZelApp: every line in memory, in order, each with
// the local time in front unless the caller asks for a bare line.
#include <ctime>

#include "gui/app/zel_app.hpp"

namespace kzel::gui {
namespace {

std::string TimePrefix() {
  const std::time_t now = std::time(nullptr);
  struct tm local;
  char text[16] = "";
  // localtime_r: workers and the GUI thread log at the same time.
  if (localtime_r(&now, &local)) std::strftime(text, sizeof text, "[%H:%M:%S] ", &local);
  return text;
}

}  // namespace

void ZelApp::Log(const std::string& line) { LogRaw(line, true); }

void ZelApp::LogRaw(const std::string& line, bool with_time) {
  std::string text = with_time ? TimePrefix() + line : line;
  std::lock_guard<std::mutex> lock(log_mutex);
  log_lines.push_back(std::move(text));
  log_changed = true;
}

void ZelApp::LogError(const std::string& message) {
  last_error = message;
  Log("Error: " + message);
}

std::vector<std::string> ZelApp::LogSnapshot() {
  std::lock_guard<std::mutex> lock(log_mutex);
  return log_lines;
}

bool ZelApp::TakeLogChanged() {
  std::lock_guard<std::mutex> lock(log_mutex);
  const bool changed = log_changed;
  log_changed = false;
  return changed;
}

}  // namespace kzel::gui
