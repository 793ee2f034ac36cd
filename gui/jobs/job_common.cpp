// \file
// \brief Job helpers: see job_common.hpp.
#include "gui/jobs/job_common.hpp"

#include <iomanip>
#include <sstream>

#include "gui/names/display_names.hpp"

namespace kzel::gui {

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
