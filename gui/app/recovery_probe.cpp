// \file
// \brief The recovery-record look-ups of the jobs and the preview: whether
// a damaged archive can be repaired, and what a record ending the archive
// finds before a test decodes it.
#include "gui/app/recovery_probe.hpp"

#include "engine/recovery/recovery_record.hpp"
#include "engine/recovery/repair.hpp"
#include "gui/app/zel_app.hpp"
#include "io/archive_files.hpp"

namespace kzel::gui {

int HasRecoveryRecord(const std::string& archive) {
  FileArchiveSource source(archive, true);
  RecoveryRecord record;
  return source.IsOpen() && FindRecoveryRecord(source, &record) ? kRepairPossible
                                                                 : kRepairImpossible;
}

void ZelApp::ProbeRepair(const std::string& archive) {
  repair_source = archive;
  if (HasRecoveryRecord(archive) == kRepairPossible) {
    repair_offer.exchange(kRepairPossible);
    Log("The archive has a recovery record: press Repair to rebuild it");
  } else {
    repair_offer.exchange(kRepairImpossible);
    // A plain line: the last error keeps the job's own message.
    Log("Error: the archive is corrupt and cannot be repaired (no recovery record)");
  }
}

bool ZelApp::ReportRecovery(const std::string& archive) {
  FileArchiveSource source(archive, true);
  RecoveryRecord record;
  if (!source.IsOpen() || !ReadRecoveryTrailer(source, source.Size(), &record)) return false;
  RepairReport report;
  std::string error;
  if (!CheckRecoverable(source, record, &report, &error)) {
    LogError("Recovery record: " + error);
    return false;
  }
  repair_source = archive;
  const std::string head = "Recovery record (" + std::to_string(record.percent) + "%): ";
  if (report.damaged_pieces > 0) {
    const std::string count = std::to_string(report.damaged_pieces) + " of " +
                              std::to_string(record.piece_count) + " pieces damaged: ";
    if (report.repairable) {
      repair_offer.exchange(kRepairPossible);
      Log(head + count + "press Repair to rebuild them");
    } else {
      repair_offer.exchange(kRepairImpossible);
      Log("Error: " + head + count + "too many to repair");
    }
    return true;
  }
  const bool record_damaged = report.damaged_recovery_pieces > 0 || report.table_damaged;
  // A repair would still write a fresh record.
  repair_offer.exchange(record_damaged ? kRepairPossible : kRepairNone);
  Log(head + "the archive's pieces are all sound" +
      (record_damaged ? "; the record itself is damaged" : ""));
  return true;
}

}  // namespace kzel::gui
