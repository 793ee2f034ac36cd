// \file
// \brief The test job: decodes every file of an archive and checks every
// block and file checksum, writing nothing.  An archive that ends in a
// recovery record has the record's findings reported first; a failure that
// may be damage ends with the repair offer.  Damage outside the files' data
// (the start, the copy of the tables at the end, bytes the record finds
// changed) fails the test too, after every file was checked: such an
// archive is never called sound.  Archives of other formats are
// read through the foreign-archive reader into a writer that drops the
// data (they carry no recovery record to probe).
#include <chrono>

#include "base/message_text.hpp"
#include "base/system_reason.hpp"
#include "engine/archive/entry_writers.hpp"
#include "engine/decompress/opened_archive.hpp"
#include "gui/app/job_texts.hpp"
#include "gui/app/secret.hpp"
#include "gui/app/zel_app.hpp"
#include "gui/jobs/job_common.hpp"
#include "gui/jobs/start_jobs.hpp"
#include "gui/names/display_names.hpp"
#include "io/disk/archive_files.hpp"
#include "io/foreign/foreign_archive.hpp"

namespace kzel::gui {
namespace {

struct TestJob {
  std::string archive;
  uint64_t expected = 0;  ///< the preview's unpacked total (foreign archives)
  Secret password;
};

// "Done: 12.5 MB decoded, all OK, in 0.84 s (14.88 MB/s)"; with members
// left out "Done, 2 files left out: 12.5 MB decoded, in 0.84 s (...)" and
// a line per reason.
void LogTestDone(ZelApp& app, uint64_t total, double seconds, const LeftOutTally& left_out = {}) {
  std::string line = DoneStart(left_out) + FormatSize(total) + " decoded" +
                     (left_out.empty() ? ", all OK" : "") + ", in " + FormatSeconds(seconds) + " s";
  if (seconds > 0) line += " (" + FormatSpeed(total, seconds) + ")";
  app.Log(line);
  LogLeftOut(app, left_out);
}

// The failure step: password, cancel and version texts say nothing about
// damage; anything else looks for a repair unless the record already spoke.
void ReportTestFailure(ZelApp& app, const std::string& archive, bool recovery_reported,
                       const std::string& message) {
  if (IsPasswordError(message)) return app.FailJob(message);
  if (!recovery_reported) {
    app.LogDamageAndProbe(archive, message);
    return app.FinishJob(false);
  }
  app.LogError(message);
  if (app.repair_offer.load() == kRepairNone) {
    app.Log("Error: the recovery record finds every piece as it was written, so repairing cannot help");
  }
  app.FinishJob(false);
}

// The failure of a test whose files all decode while the archive is still
// damaged: its start (the tables came from the copy at its end), or bytes
// the recovery record finds changed where no file's data lies (the record
// itself included).  Null for a sound archive.
const char* DamageBesideTheFiles(const ZelApp& app, const ArchiveTables& tables, bool recovery_reported) {
  if (tables.from_copy) {
    return "the archive's start is damaged: its files decode only through the copy of its tables at its end";
  }
  if (recovery_reported && app.repair_offer.load() != kRepairNone) {
    return "every file decodes, but the recovery record finds the archive's file damaged";
  }
  return nullptr;
}

void TestForeign(ZelApp& app, const TestJob& job, std::chrono::steady_clock::time_point t0) {
  app.bytes_expected.exchange(job.expected);
  std::string error;
  const std::string& password = job.password.str();
  OpenedForeignArchive opened;
  if (!OpenForeignArchive(job.archive, password, &opened, &error)) return app.FailJob(error);
  NullWriter nothing;
  CountingWriter counting(nothing, &app.bytes_done);
  std::vector<Entry> entries;
  ForeignReport report;
  const ForeignReadOptions options{
      .cancel = &app.cancel, .entries = &entries, .report = &report, .error = &error};
  if (!ReadForeignArchive(opened, counting, options)) {
    if (error != "cancelled") {
      LogSkipped(app, report);
      LogWarnings(app, report);
      LogDamaged(app, report);
    }
    return app.FailJob(error);
  }
  LogSkipped(app, report);
  LogWarnings(app, report);
  LogTestDone(app, counting.total(), SecondsSince(t0), report.left_out);
  app.FinishJob(true);
}

void RunTestJob(ZelApp* app_pointer, TestJob job) {
  ZelApp& app = *app_pointer;
  app.Log("Testing " + DisplayName(app.keep_log, job.archive));
  const auto t0 = std::chrono::steady_clock::now();
  if (ProbeForeignArchive(job.archive)) return TestForeign(app, job, t0);
  FileArchiveSource file(job.archive, false);
  if (!file.IsOpen()) {
    return app.FailJob(file.OpenFailure());
  }
  const bool reported = file.recovery_percent() > 0 && app.ReportRecovery(job.archive);
  OpenedArchive opened;
  std::string error;
  const OpenStage stage = OpenArchive(file, job.password.str(), &opened, &error);
  job.password.Clear();
  if (stage != OpenStage::kOpened) return ReportTestFailure(app, job.archive, reported, error);
  const ArchiveTables& tables = opened.tables;
  if (tables.from_copy) app.Log(kDamagedStartLine);
  if (!CheckEveryFile(app, opened, &error)) {
    return ReportTestFailure(app, job.archive, reported,
                             WithFileReason(DecryptErrorText(opened.decryption.get(), error), file.last_error()));
  }
  if (const char* damage = DamageBesideTheFiles(app, tables, reported)) {
    return ReportTestFailure(app, job.archive, reported, damage);
  }
  LogTestDone(app, tables.total_size, SecondsSince(t0));
  app.FinishJob(true);
}

}  // namespace

bool StartTestJob(ZelApp& app, const std::string& archive, uint64_t expected, const std::string& password) {
  if (app.busy.load()) return false;
  app.BeginJob();
  app.job_kind.exchange(kJobTest);
  app.worker = JobThread(RunTestJob, &app, TestJob{archive, expected, Secret(password)});
  return true;
}

}  // namespace kzel::gui
