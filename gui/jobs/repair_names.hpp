// \file
// \brief Where a repair writes.
#pragma once

#include <string>

namespace kzel::gui {

// The archive's path without its extension (a '.' after the last
// separator), then ".repaired.zel"; while anything exists under that name,
// ".repaired (2).zel", ".repaired (3).zel" and so on.
std::string RepairOutputName(const std::string& archive);

}  // namespace kzel::gui
