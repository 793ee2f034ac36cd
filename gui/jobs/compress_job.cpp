// \file
// \brief The compress job: scans the inputs, compresses them into
// "<output>.partial" (encrypted when a password is given), appends the
// recovery record and renames the file onto the output, logging each step;
// what the scan left out (pipes, sockets, devices, and the archive itself
// where an input folder holds it) is named and counted in the closing
// lines, which are then no plain "Done".  Inputs that are nothing but the
// archive itself leave nothing to compress: the job fails, the archive
// untouched.  An input at the partial file's name fails the job before
// anything is written: it is the user's, not a partial file to take over,
// unless it is what a killed job left below an input folder, which is
// taken over and left out as the archive being written.
// On failure or cancellation the file sink removes the partial file, so
// nothing is left under either name.
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <memory>

#include "base/machine_probe.hpp"
#include "base/message_text.hpp"
#include "base/system_reason.hpp"
#include "engine/compress/compress.hpp"
#include "engine/crypt/encrypting_sink.hpp"
#include "engine/recovery/recovery_record.hpp"
#include "gui/app/job_texts.hpp"
#include "gui/app/secret.hpp"
#include "gui/app/version.hpp"
#include "gui/app/zel_app.hpp"
#include "gui/jobs/job_common.hpp"
#include "gui/jobs/start_jobs.hpp"
#include "gui/names/display_names.hpp"
#include "io/disk/archive_files.hpp"
#include "io/disk/disk_reader.hpp"

namespace kzel::gui {
namespace {

constexpr uint32_t kKeyIterations = 600000;

// An input folder may hold the archive being written: the one at the
// output's name, which the job replaces, and its own partial file (one a
// killed job left there, taken over).
constexpr LeftOutReason kArchiveReplaced{"file", "left out", "it is the archive being replaced",
                                         "they are names of the archive being replaced"};
constexpr LeftOutReason kArchiveWritten{"file", "left out", "it is the archive being written",
                                        "they are names of the archive being written"};

struct CompressJob {
  std::vector<std::string> inputs;
  std::string output;  ///< without ".partial"
  int tier = 1;
  Secret password;
  int recovery_percent = 0;
};

void LogBanner(ZelApp& app) {
  const std::string rule = "(*)=" + std::string(48, '-') + "=(*)";
  app.LogRaw(rule, false);
  app.LogRaw(std::string("\tKorvane ZEL v") + GetVersion() + " - Archival Compressor", false);
  app.LogRaw("\tby the Korvane ZEL developers", false);
  app.LogRaw(rule, false);
  app.LogRaw("", false);
}

void FailCompress(ZelApp& app, const std::string& error) {
  if (error == "cancelled") {
    app.cancelled.exchange(true);
    app.Log("Cancelled: no archive written");
  } else {
    app.LogError(error);
  }
  app.FinishJob(false);
}

// Every name the archive cannot store, one line each: the failure itself
// names only the first few of each reason.  One name alone is the failure.
void LogRefusedNames(ZelApp& app, const std::vector<Entry>& entries) {
  const std::vector<std::string> notes = RefusedNameNotes(entries);
  if (notes.size() < 2) return;
  for (const std::string& note : notes) app.Log("Cannot store the name " + note);
}

// The scan's files split into those the user named (each the whole of an
// input, an entry name of no folder) and those met below input folders.
PartialFileInputs InputsOf(const std::vector<Entry>& entries, const std::vector<FileIdentity>& identities) {
  PartialFileInputs inputs;
  for (size_t i = 0; i < entries.size(); ++i) {
    if (!identities[i].known()) continue;
    (entries[i].name.find('/') == std::string::npos ? inputs.named : inputs.found).push_back(identities[i]);
  }
  return inputs;
}

void RunCompressJob(ZelApp* app_pointer, CompressJob job) {
  ZelApp& app = *app_pointer;
  const std::string tier_name = TierNameAt(job.tier);
  const bool encrypt = !job.password.empty();
  if (!app.keep_log) LogBanner(app);
  app.Log("Compressing " + (job.inputs.size() == 1
                                ? DisplayName(app.keep_log, job.inputs[0])
                                : std::to_string(job.inputs.size()) + " items"));
  app.Log("Level : -" + tier_name + EncryptionText(encrypt));
  app.Log("Starting compression...");

  std::vector<Entry> entries;
  std::vector<std::filesystem::path> paths;
  std::vector<FileIdentity> identities;
  LeftOutList left_out;
  std::string error;
  // The file the commit replaces, as it is before the scan can meet it (a
  // link at the output's name is replaced itself, not what it leads to).
  struct stat replaced;
  const bool replacing = ::lstat(job.output.c_str(), &replaced) == 0 && S_ISREG(replaced.st_mode);
  if (!DiskReader::Scan(job.inputs, &entries, &paths, &error, &app.cancel, &identities, &left_out)) {
    return FailCompress(app, error);
  }

  Settings settings;
  settings.tier = FindTier(tier_name);
  settings.threads = UsableCpuCount();
  settings.progress = &app.bytes_done;
  settings.stage = &app.stage;
  settings.stage_work = &app.stage_work;
  settings.coded = &app.bytes_coded;
  settings.cancel = &app.cancel;
  settings.knobs = app.knobs;
  // Names the archive cannot store, and the like, are told before the
  // archive file is made or a file is read.
  if (!CheckBeforeCompress(entries, settings, &error)) {
    LogRefusedNames(app, entries);
    return FailCompress(app, error);
  }
  DiskReader reader(&paths, &identities);
  // An input at the partial file's name is the user's to keep, and fails
  // the job rather than be taken over, but for a killed job's partial file
  // below an input folder.
  const PartialFileInputs inputs = InputsOf(entries, identities);
  FileArchiveSink file(job.output, &inputs);
  file.SetCounter(&app.bytes_written);
  // Failures of the file carry the reason its system call gave.
  const auto cannot_write = [&] {
    return WithReason("cannot write " + EscapedForMessage(job.output), file.last_error());
  };
  const auto failed_file = [&](const std::string& message) { return WithFileReason(message, file.last_error()); };
  if (!file.IsOpen()) return FailCompress(app, file.OpenFailure());
  // Neither the archive replaced nor the partial file (one a killed job
  // left below an input folder, taken over) is stored: known by device and
  // inode, under whatever names the inputs hold them.
  if (replacing) DiskReader::LeaveOut(replaced, kArchiveReplaced, &entries, &paths, &identities, &left_out);
  DiskReader::LeaveOut(file.partial_file(), kArchiveWritten, &entries, &paths, &identities, &left_out);
  // Inputs that were nothing but the archive being replaced are no job: the
  // commit would replace that archive with an empty one.  The partial file
  // goes with the failure, and the archive stays as it was.
  if (entries.empty()) {
    return FailCompress(app, std::string("nothing to compress: ") +
                                 (job.inputs.size() == 1 ? "the only input is " : "every input is ") +
                                 "the archive being replaced");
  }
  uint64_t input_total = 0;
  for (const Entry& entry : entries) input_total += entry.size;
  app.bytes_expected.exchange(input_total);
  std::unique_ptr<EncryptingSink> encrypting;
  if (encrypt) {
    encrypting = std::make_unique<EncryptingSink>(file, job.password.str(), kKeyIterations);
    job.password.Clear();
    if (!encrypting->Ok()) return FailCompress(app, cannot_write());
  }
  ArchiveSink& sink = encrypting ? static_cast<ArchiveSink&>(*encrypting) : file;

  ArchiveInfo info;
  const auto t0 = std::chrono::steady_clock::now();
  if (!Compress(entries, reader, settings, sink, &info, &error))
    return FailCompress(app, failed_file(reader.ReadFailureMessage(entries, error)));
  const double seconds = SecondsSince(t0);
  if (encrypting && !encrypting->Finish()) return FailCompress(app, cannot_write());
  if (job.recovery_percent > 0) {
    app.Log("Adding a " + std::to_string(job.recovery_percent) + "% recovery record...");
    if (!AppendRecoveryRecord(file, job.recovery_percent, &error)) return FailCompress(app, failed_file(error));
  }
  if (!file.Commit()) return FailCompress(app, file.CommitFailure());
  app.Log(CompressDoneLine(input_total, file.Size(), seconds, left_out.tally));
  for (const std::string& note : left_out.notes) app.Log("Skipped " + note);
  LogLeftOut(app, left_out.tally);
  app.Log("Wrote " + DisplayName(app.keep_log, job.output));
  app.FinishJob(true);
}

}  // namespace

bool StartCompressJob(ZelApp& app, const std::vector<std::string>& inputs, const std::string& output, int tier,
                      const std::string& password, int recovery_percent) {
  if (app.busy.load() || inputs.empty()) return false;
  app.BeginJob();
  app.job_kind.exchange(kJobCompress);
  app.tier.exchange(tier);
  app.partial_output = output + ".partial";
  CompressJob job{inputs, output, tier, Secret(password), recovery_percent};
  app.worker = JobThread(RunCompressJob, &app, std::move(job));
  return true;
}

}  // namespace kzel::gui
