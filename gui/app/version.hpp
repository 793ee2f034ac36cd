// \file
// \brief The program's version text.
#pragma once

namespace kzel::gui {

// "1.1.5"
const char* GetVersion();

}  // namespace kzel::gui
