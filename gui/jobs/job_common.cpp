// \file
// \brief Job helpers: see job_common.hpp.
#include "gui/jobs/job_common.hpp"

#include <iomanip>
#include <sstream>

namespace kzel::gui {

std::string FormatSeconds(double seconds) {
  std::ostringstream text;
  text << std::fixed << std::setprecision(2) << seconds;
  return text.str();
}

}  // namespace kzel::gui
