// \file
// \brief Job helpers: see job_common.hpp.
#include "gui/jobs/job_common.hpp"

#include <malloc.h>

#include <iomanip>
#include <mutex>
#include <sstream>

#include "gui/names/display_names.hpp"

namespace kzel::gui {

void KeepFreedMemoryReturnable() {
  // Fixed thresholds turn off the allocator's growing ones: after a large
  // buffer is freed they would let every thread's arena keep up to 64 MB at
  // its top, which no trim reaches.  Large buffers are mapped on their own
  // and unmapped when freed.
  mallopt(M_MMAP_THRESHOLD, 1 << 20);
  mallopt(M_TRIM_THRESHOLD, 1 << 20);
}

void ReturnFreeMemory() { malloc_trim(0); }

namespace {
std::mutex job_start_mutex;
std::function<void()> job_start_hook;  ///< tests only, under job_start_mutex
}  // namespace

void SetJobStartHookForTests(std::function<void()> hook) {
  std::lock_guard<std::mutex> lock(job_start_mutex);
  job_start_hook = std::move(hook);
}

void RunJobStartHook() {
  std::function<void()> hook;
  {
    std::lock_guard<std::mutex> lock(job_start_mutex);
    hook = job_start_hook;
  }
  if (hook) hook();
}

std::string FormatSeconds(double seconds) {
  std::ostringstream text;
  text << std::fixed << std::setprecision(2) << seconds;
  return text.str();
}

std::string CompressDoneLine(uint64_t input, uint64_t archive, double seconds) {
  std::ostringstream line;
  line << std::fixed << "Done: " << FormatSize(input) << " -> " << FormatSize(archive);
  if (input > 0 && archive > 0) {
    line << std::setprecision(3) << "  (x" << static_cast<double>(input) / archive << ", "
         << static_cast<double>(archive) * 8 / input << " bpb)";
  }
  line << " in " << FormatSeconds(seconds) << " s";
  if (seconds > 0) line << " (" << FormatSpeed(input, seconds) << ")";
  return line.str();
}

std::string ExtractStoppedLine(int written, const std::string& destination) {
  if (written <= 0) return "No files were written";
  return "Stopped after " + std::to_string(written) + (written == 1 ? " file" : " files") + " (they stay in " +
         destination + ")";
}

std::string DoneStart(uint64_t left_out) {
  if (left_out == 0) return "Done: ";
  return "Done, " + std::to_string(left_out) + (left_out == 1 ? " file" : " files") + " left out: ";
}

std::string ConvertDoneLine(uint64_t source, uint64_t archive, double seconds, uint64_t left_out) {
  std::ostringstream line;
  line << DoneStart(left_out) << FormatSize(source) << " -> " << FormatSize(archive);
  if (source > 0) {
    line << " (" << std::fixed << std::setprecision(1) << static_cast<double>(archive) * 100 / source
         << "%)";
  }
  line << ", every file checked, in " << FormatSeconds(seconds) << " s";
  return line.str();
}

}  // namespace kzel::gui
