// \file
// \brief Writing a repaired archive to a new file with a fresh recovery
// record of the old record's percent.
//
// The output goes to path + ".partial" and is renamed into place only when
// the archive and its new record are complete; on any failure the partial
// file is removed and nothing is left at `path`.
#include "base/error.hpp"
#include "io/repair_writer.hpp"
#include "io/archive_files.hpp"

namespace kzel {

bool WriteRepairedArchive(ArchiveSource& source, const RecoveryRecord& record, const std::string& path,
                          RepairReport* report, std::string* error) {
  FileArchiveSink output(path);
  if (!output.IsOpen()) return Fail(error, "cannot write " + path);
  if (!RepairWithRecord(source, record, &output, report, error)) return false;
  if (!AppendRecoveryRecord(output, static_cast<unsigned>(record.percent), error)) return false;
  if (!output.Commit()) return Fail(error, "cannot write " + path);
  return true;
}

}  // namespace kzel
