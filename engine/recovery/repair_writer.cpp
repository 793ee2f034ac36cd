// \file
// \brief Writing a repaired archive to a new file with a fresh recovery
// record of the old record's percent.
//
// The output goes to path + ".partial" and is renamed into place only when
// the archive and its new record are complete; on any failure the partial
// file is removed and nothing is left at `path`.
#include "engine/base/error.hpp"
#include "engine/recovery/repair.hpp"
#include "engine/recovery/repair_output_file.hpp"

namespace kzel {

bool WriteRepairedArchive(ArchiveSource& source, const RecoveryRecord& record, const std::string& path,
                          RepairReport* report, std::string* error) {
  RepairOutputFile output(path);
  if (!output.is_open()) return Fail(error, "cannot write " + path);
  if (!RepairWithRecord(source, record, &output, report, error)) return false;
  if (!AppendRecoveryRecord(output, static_cast<unsigned>(record.percent), error)) return false;
  if (!output.Commit()) return Fail(error, "cannot write " + path);
  return true;
}

}  // namespace kzel
