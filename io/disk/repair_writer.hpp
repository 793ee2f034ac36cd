// \file
// \brief Writing a repaired archive to a new file on disk.
#pragma once

#include <string>

#include "engine/recovery/repair.hpp"

namespace kzel {

// Repairs into a new archive file at `path` (written under path + ".partial"
// and renamed only when complete) with a new record of the record's percent.
bool WriteRepairedArchive(ArchiveSource& source, const RecoveryRecord& record, const std::string& path,
                          RepairReport* report, std::string* error);

}  // namespace kzel
