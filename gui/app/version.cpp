// \file
// \brief The version comes from the project's own (CMakeLists.txt).
#include "gui/app/version.hpp"

namespace kzel::gui {

const char* GetVersion() { return KZEL_VERSION_TEXT; }

}  // namespace kzel::gui
