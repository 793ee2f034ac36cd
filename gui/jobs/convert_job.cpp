// \file
// \brief The convert job: turns an archive of another format into one of
// this system's, which the engine decodes again and compares file by file
// with the source before keeping it (no new archive is left on failure).
// This job fills the settings, times the work and reports.
#include <chrono>
#include <filesystem>

#include "base/machine_probe.hpp"
#include "gui/app/job_texts.hpp"
#include "gui/app/secret.hpp"
#include "gui/app/zel_app.hpp"
#include "gui/jobs/job_common.hpp"
#include "gui/jobs/start_jobs.hpp"
#include "gui/names/display_names.hpp"
#include "io/convert/convert_archive.hpp"
#include "io/disk/settings.hpp"
#include "io/foreign/foreign_volumes.hpp"

namespace kzel::gui {
namespace {

struct ConvertJob {
  std::string source;
  std::string destination;
  Secret password;
  int tier = 1;
};

uint64_t SizeOnDisk(const std::string& path) {
  std::error_code ec;
  const uint64_t size = std::filesystem::file_size(path, ec);
  return ec ? 0 : size;
}

// The source as the conversion read it: a set split over several files is
// every volume it read, not its first.
uint64_t SourceSize(const std::string& path) {
  uint64_t size = 0;
  for (const std::string& volume : ForeignVolumesOf(path).names) size += SizeOnDisk(volume);
  return size;
}

// A spill folder that had to stay is named, whatever the outcome.
void LogSpillLeft(ZelApp& app, const ForeignReport& report) {
  if (report.spill_left.empty()) return;
  app.Log("Left the folder " + DisplayName(app.keep_log, report.spill_left) +
          ": it holds what this conversion did not put there, or could not be removed (look inside "
          "before removing it)");
}

void RunConvertJob(ZelApp* app_pointer, ConvertJob job) {
  ZelApp& app = *app_pointer;
  const std::string tier_name = TierNameAt(job.tier);
  app.Log("Converting " + DisplayName(app.keep_log, job.source) + " at -" + tier_name);
  std::string error;
  const std::string& password = job.password.str();
  if (!password.empty() && !ForeignArchiveInfo(job.source, password, &error)) return app.FailJob(error);
  Settings settings;
  settings.tier = FindTier(tier_name);
  settings.threads = UsableCpuCount();
  settings.progress = &app.bytes_done;
  settings.cancel = &app.cancel;
  settings.mark_of_the_web = PolicyMarkOfTheWeb(SettingMarkOfTheWeb()) ? 1 : 0;
  settings.recovery_percent = SettingRecoveryPercent();
  settings.knobs = app.knobs;
  ForeignReport report;
  ArchiveInfo info;
  const auto t0 = std::chrono::steady_clock::now();
  if (!ConvertArchive(job.source, job.destination, settings, password, &report, &info, &error,
                      &app.bytes_expected)) {
    LogSpillLeft(app, report);
    if (error != "cancelled") {
      LogSkipped(app, report);
      LogWarnings(app, report);
      LogDamaged(app, report);
    }
    return app.FailJob(error);
  }
  const double seconds = SecondsSince(t0);
  job.password.Clear();
  LogSkipped(app, report);
  LogWarnings(app, report);
  app.Log(ConvertDoneLine(SourceSize(job.source), SizeOnDisk(job.destination), seconds, report.left_out));
  LogLeftOut(app, report.left_out);
  LogSpillLeft(app, report);
  app.Log("Wrote " + DisplayName(app.keep_log, job.destination));
  app.FinishJob(true);
}

}  // namespace

bool StartConvertJob(ZelApp& app, const std::string& source, const std::string& destination,
                     const std::string& password, int tier, uint64_t expected) {
  if (app.busy.load()) return false;
  app.BeginJob();
  app.partial_output = destination + ".partial";
  app.passes.exchange(3);
  app.bytes_expected.exchange(expected);
  app.worker = JobThread(RunConvertJob, &app, ConvertJob{source, destination, Secret(password), tier});
  return true;
}

}  // namespace kzel::gui
