// \file
// \brief Writing a repaired archive to a new file with a fresh recovery
// record of the old record's percent.
//
// The output goes to path + ".partial" and is renamed into place only when
// the archive and its new record are complete; on any failure the partial
// file is removed and nothing is left at `path`.
#include "base/error.hpp"
#include "base/message_text.hpp"
#include "base/system_reason.hpp"
#include "io/disk/repair_writer.hpp"
#include "io/disk/archive_files.hpp"

namespace kzel {

bool WriteRepairedArchive(ArchiveSource& source, const RecoveryRecord& record, const std::string& path,
                          RepairReport* report, std::string* error) {
  FileArchiveSink output(path);
  if (!output.IsOpen()) return Fail(error, output.OpenFailure());
  if (!RepairWithRecord(source, record, &output, report, error) ||
      !AppendRecoveryRecord(output, static_cast<unsigned>(record.percent), error)) {
    if (error) *error = WithFileReason(*error, output.last_error());
    return false;
  }
  if (!output.Commit()) return Fail(error, output.CommitFailure());
  return true;
}

}  // namespace kzel
