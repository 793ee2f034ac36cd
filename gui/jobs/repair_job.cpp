// \file
// \brief The repair job: rebuilds a damaged archive from its recovery record
// into a new file beside it ("x.repaired.zel", then "x.repaired (2).zel",
// ...) with a fresh record.  The damaged archive is only read.  Rebuilding
// has no cancellation point: once started, it runs to its end.  An archive
// without a record cannot be repaired, but may need no repair: it is
// decoded and checked whole (which a cancel stops) to tell the two apart.
#include <chrono>
#include <filesystem>

#include "base/message_text.hpp"
#include "base/system_reason.hpp"
#include "engine/decompress/opened_archive.hpp"
#include "engine/recovery/recovery_record.hpp"
#include "engine/recovery/repair.hpp"
#include "gui/app/job_texts.hpp"
#include "gui/app/zel_app.hpp"
#include "gui/jobs/job_common.hpp"
#include "gui/jobs/start_jobs.hpp"
#include "gui/jobs/repair_names.hpp"
#include "gui/names/display_names.hpp"
#include "io/disk/archive_files.hpp"
#include "io/disk/repair_writer.hpp"

namespace kzel::gui {
namespace {

void FailRepair(ZelApp& app, const std::string& message) {
  app.repair_offer.exchange(kRepairImpossible);
  app.FailJob(message);
}

// Decodes and checks every file of an archive without a recovery record,
// writing nothing; false with what is wrong in *error, "cancelled" when
// stopped, or a password text for an encrypted one (which cannot be
// checked without it).
bool DecodesWhole(ZelApp& app, const std::string& archive, std::string* error) {
  FileArchiveSource file(archive, false);
  if (!file.IsOpen()) {
    *error = file.OpenFailure();
    return false;
  }
  OpenedArchive opened;
  if (OpenArchive(file, "", &opened, error) != OpenStage::kOpened) return false;
  if (opened.tables.from_copy) {
    *error = "the archive's start is damaged: its files decode only through the copy of its tables at its end";
    return false;
  }
  if (CheckEveryFile(app, opened, error)) return true;
  *error = WithFileReason(*error, file.last_error());
  return false;
}

// No record to repair by: an intact archive needs none (its own outcome,
// neither repaired nor failed); a damaged one cannot have one.
void RepairWithoutRecord(ZelApp& app, const std::string& archive) {
  std::string damage;
  if (DecodesWhole(app, archive, &damage)) {
    app.Log("Done: every file decodes and checks; nothing to repair (the archive has no recovery record)");
    app.repair_offer.exchange(kRepairImpossible);
    return app.FinishJob(true);
  }
  if (damage == "cancelled") return app.FailJob(damage);
  if (!IsPasswordError(damage)) app.Log("Error: " + damage);
  FailRepair(app, "the archive has no recovery record, so it cannot be repaired");
}

void RunRepairJob(ZelApp* app_pointer, std::string archive) {
  ZelApp& app = *app_pointer;
  app.Log("Repairing " + DisplayName(app.keep_log, archive));
  app.repair_source = archive;
  FileArchiveSource source(archive, true);
  if (!source.IsOpen()) {
    return app.FailJob(source.OpenFailure());
  }
  RecoveryRecord record;
  if (!FindRecoveryRecord(source, &record)) return RepairWithoutRecord(app, archive);
  RepairReport report;
  std::string error;
  if (!CheckRecoverable(source, record, &report, &error)) return FailRepair(app, error);
  if (!report.repairable) {
    return FailRepair(app, CountedOf(report.damaged_pieces, record.piece_count, "piece") +
                               (report.damaged_pieces == 1 ? " is" : " are") + " damaged: more than its " +
                               std::to_string(record.percent) + "% recovery record can rebuild");
  }
  const uint64_t file_size = source.Size();
  if (report.damaged_pieces == 0 && report.damaged_recovery_pieces == 0 && !report.table_damaged &&
      file_size == record.archive_size + record.record_size()) {
    app.Log("Done: the recovery record finds nothing damaged; nothing to repair");
    app.repair_offer.exchange(kRepairImpossible);
    return app.FinishJob(true);
  }
  const std::string output = RepairOutputName(archive);
  app.bytes_expected.exchange(file_size);
  const auto t0 = std::chrono::steady_clock::now();
  if (!WriteRepairedArchive(source, record, output, &report, &error)) return FailRepair(app, error);
  const double seconds = SecondsSince(t0);
  app.bytes_done.exchange(file_size);
  const uint64_t rebuilt = report.damaged_pieces;
  app.Log("Done: " + Counted(rebuilt, "piece") + " rebuilt, in " + FormatSeconds(seconds) + " s");
  app.Log("Wrote " + DisplayName(app.keep_log, output) +
          " (with a new recovery record; the damaged archive is left as it was)");
  app.repaired_output = output;
  app.FinishJob(true);
}

}  // namespace

std::string RepairOutputName(const std::string& archive) {
  const size_t dot = archive.rfind('.');
  const size_t separator = archive.find_last_of("/\\");
  const bool has_extension = dot != std::string::npos && (separator == std::string::npos || dot > separator);
  const std::string stem = has_extension ? archive.substr(0, dot) : archive;
  std::string candidate = stem + ".repaired.zel";
  for (int k = 2;; ++k) {
    std::error_code ec;
    if (!std::filesystem::exists(std::filesystem::symlink_status(candidate, ec))) return candidate;
    candidate = stem + ".repaired (" + std::to_string(k) + ").zel";
  }
}

bool StartRepairJob(ZelApp& app, const std::string& archive) {
  if (app.busy.load()) return false;
  app.BeginJob();
  app.worker = JobThread(RunRepairJob, &app, archive);
  return true;
}

}  // namespace kzel::gui
