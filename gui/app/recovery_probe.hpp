// \file
// \brief Looking for an archive's recovery record after a failure.
#pragma once

#include <string>

namespace kzel::gui {

// kRepairPossible when the whole file opens and holds a recovery record,
// else kRepairImpossible (also when it cannot be opened).  Logs nothing.
int HasRecoveryRecord(const std::string& archive);

}  // namespace kzel::gui
