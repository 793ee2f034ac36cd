// \file
// \brief The extract job: unlocks an encrypted archive, reads its tables,
// decodes every block (each CRC checked) and hands the files to the disk
// writer, which puts them below the destination and nowhere else.  A
// failure that may be damage leads to the recovery-record probe.  Archives
// of other formats are read through the foreign-archive reader into the
// same disk writer.
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>

#include "base/machine_probe.hpp"
#include "base/message_text.hpp"
#include "base/system_reason.hpp"
#include "engine/archive/archive_messages.hpp"
#include "engine/archive/tier_table.hpp"
#include "engine/decompress/decompress.hpp"
#include "gui/app/job_texts.hpp"
#include "gui/app/secret.hpp"
#include "gui/app/zel_app.hpp"
#include "gui/jobs/job_common.hpp"
#include "gui/jobs/start_jobs.hpp"
#include "gui/names/display_names.hpp"
#include "io/disk/archive_files.hpp"
#include "io/disk/disk_writer.hpp"
#include "io/foreign/foreign_archive.hpp"

namespace kzel::gui {
namespace {

struct ExtractJob {
  std::string archive;
  std::string destination;
  uint64_t expected = 0;  ///< the preview's unpacked total (foreign archives)
  Secret password;
};

uint64_t CountFiles(const std::vector<Entry>& entries) {
  uint64_t count = 0;
  for (const Entry& entry : entries)
    if (!entry.is_folder && !entry.is_part && entry.link.empty()) ++count;
  return count;
}

// Fails the job with message, probing for a recovery record when the
// failure may be damage to the archive.
void FailExtract(ZelApp& app, const std::string& archive, const std::string& message, bool probe) {
  if (probe && !IsPasswordError(message)) {
    app.LogDamageAndProbe(archive, message);
  } else {
    app.LogError(message);
  }
  app.FinishJob(false);
}

// A job that wrote no file leaves no folder of its own either: the
// destination it made and the archive's folders, while still empty.
void RemoveFoldersOfNothingWritten(DiskWriter& writer, int written) {
  if (written == 0) writer.RemoveEmptyFoldersMade();
}

// Removes the writer's temporary folder before the job ends, so that one
// that had to stay is named however the job ends; the writer takes no
// entry afterwards.
void LogTempFolderLeft(ZelApp& app, DiskWriter& writer) {
  writer.Settle();
  if (writer.temp_folder_left().empty()) return;
  const std::string left = EscapedForMessage(writer.temp_folder_left());
  app.Log("Left the temporary folder " + left +
          ": it holds what this extraction did not put there, or could not be removed (look inside "
          "before removing it)");
  if (writer.temp_folder_unmarked())
    app.Log("Warning: the temporary folder " + left +
            " could not be marked as kept (is the disk full?): the next extraction into the same folder may "
            "remove it with what it holds");
}

// "it may hold wrong bytes" of one file, "any of them may hold wrong bytes"
// of more.
std::string MayHoldWrongBytes(uint64_t files) {
  return files == 1 ? "it may hold wrong bytes" : "any of them may hold wrong bytes";
}

// After a failure part way: the files already written stay where they are.
// A foreign archive read to its end despite damage gave every file it could;
// one whose compressed data failed its check may have given any of them
// with wrong bytes, and one whose compressed data is cut short before the
// checksum of some of them did not check those: the line must not vouch
// for them.
void LogStoppedAfter(ZelApp& app, DiskWriter& writer, const std::string& destination,
                     const ForeignReport* report = nullptr, bool every_file = false) {
  const int written = writer.FilesWritten();
  const std::string shown = DisplayName(app.keep_log, destination);
  if (written > 0 && every_file) {
    app.Log("Wrote every file: " + Counted(written, "file") + ", every block's CRC checked " + StayIn(written, shown));
  } else if (written > 0 && report &&
             (report->stream_damaged || report->unchecked_files >= static_cast<uint64_t>(written))) {
    app.Log("Wrote " + Counted(written, "file") + ", but the archive's compressed data " +
            (report->stream_damaged ? "is damaged: " : "is cut short before it could be checked: ") +
            MayHoldWrongBytes(written) + " " + StayIn(written, shown));
  } else if (written > 0 && report && report->unchecked_files > 0) {
    const uint64_t unchecked = report->unchecked_files;
    app.Log("Wrote " + Counted(written, "file") + " " + StayIn(written, shown) + ", but " +
            (unchecked == 1 ? "1 of them, " + EscapedForMessage(report->first_unchecked) + ", comes"
                            : std::to_string(unchecked) + " of them, " + EscapedForMessage(report->first_unchecked) +
                                  " and those after it, come") +
            " from compressed data cut short before it could be checked: " + MayHoldWrongBytes(unchecked));
  } else if (written > 0 && report && report->reached_end) {
    app.Log("Wrote the " + Counted(written, "file") + " that could be read " + StayIn(written, shown));
  } else {
    app.Log(ExtractStoppedLine(written, shown));
  }
  RemoveFoldersOfNothingWritten(writer, written);
  LogTempFolderLeft(app, writer);
}

void LogCancelledAfter(ZelApp& app, DiskWriter& writer, const std::string& destination) {
  app.cancelled.exchange(true);
  const int written = writer.FilesWritten();
  app.Log("Cancelled after " + Counted(written, "file") + " " +
          StayIn(written, DisplayName(app.keep_log, destination)));
  RemoveFoldersOfNothingWritten(writer, written);
  LogTempFolderLeft(app, writer);
  app.FinishJob(false);
}

// The extract job for an archive of another format.
void ExtractForeign(ZelApp& app, const std::string& archive, const std::string& destination, uint64_t expected,
                    const std::string& password) {
  app.bytes_expected.exchange(expected);
  app.Log("Extracting " + DisplayName(app.keep_log, archive));
  std::string error;
  OpenedForeignArchive opened;
  if (!OpenForeignArchive(archive, password, &opened, &error)) {
    app.LogError(error);
    return app.FinishJob(false);
  }
  if (const std::string fault = DestinationFault(destination); !fault.empty()) {
    app.LogError(fault);
    return app.FinishJob(false);
  }
  DiskWriter writer(destination, true);
  writer.SetThreads(UsableCpuCount());
  // The foreign reader reports no progress of its own: the bytes on disk
  // are the job's.
  writer.SetWrittenCounter(&app.bytes_done);
  std::vector<Entry> entries;
  ForeignReport report;
  const auto t0 = std::chrono::steady_clock::now();
  const ForeignReadOptions options{
      .cancel = &app.cancel, .entries = &entries, .report = &report, .error = &error};
  if (!ReadForeignArchive(opened, writer, options)) {
    if (error == "cancelled") return LogCancelledAfter(app, writer, destination);
    LogSkipped(app, report);
    // The links read before the failure were made, but for these.
    LogLinkNotes(app, writer);
    LogWarnings(app, report);
    LogDamaged(app, report);
    app.LogError(error);
    LogStoppedAfter(app, writer, destination, &report);
    return app.FinishJob(false);
  }
  const double seconds = SecondsSince(t0);
  LogSkipped(app, report);
  LogWarnings(app, report);
  LeftOutTally left_out = report.left_out;
  left_out.Merge(writer.left_out());
  LogExtractDone(app, writer, report.bytes, seconds, "", destination, left_out);
  app.FinishJob(true);
}

void RunExtractJob(ZelApp* app_pointer, ExtractJob job) {
  ZelApp& app = *app_pointer;
  if (ProbeForeignArchive(job.archive)) {
    ExtractForeign(app, job.archive, job.destination, job.expected, job.password.str());
    return;
  }
  FileArchiveSource file(job.archive, false);
  if (!file.IsOpen()) {
    return FailExtract(app, job.archive, file.OpenFailure(), false);
  }
  OpenedArchive archive;
  std::string error;
  const OpenStage stage = OpenArchive(file, job.password.str(), &archive, &error);
  job.password.Clear();
  if (stage != OpenStage::kOpened) return FailExtract(app, job.archive, error, true);
  const ArchiveTables& tables = archive.tables;
  if (tables.from_copy) app.Log(kDamagedStartLine);
  ExpectDecoding(app, tables);
  const uint64_t files = CountFiles(tables.entries);
  app.Log("Extracting " + DisplayName(app.keep_log, job.archive) + ": " + Counted(files, "file") + ", " +
          FormatSize(tables.total_size) + ", tier " + TierName(tables.tier) +
          EncryptionText(archive.password_encrypted));

  // The screen looked before the job began; the destination may have
  // changed since, and the writer would name the archive's first folder.
  if (const std::string fault = DestinationFault(job.destination); !fault.empty())
    return FailExtract(app, job.archive, fault, false);
  // Replacing is allowed: the screens ask before an extraction replaces
  // files.  No download origin is kept on this platform, so no file gets a
  // mark of the web.
  DiskWriter writer(job.destination, true);
  writer.SetThreads(UsableCpuCount());
  // "Extracted" means on disk; the decoding counts apart (ExpectDecoding).
  writer.SetWrittenCounter(&app.bytes_done);
  const auto t0 = std::chrono::steady_clock::now();
  const DecodeOptions options{.threads = UsableCpuCount(), .done = &app.bytes_decoded,
                              .cancel = &app.cancel, .error = &error};
  if (!Decompress(archive, writer, options)) {
    if (error == "cancelled") return LogCancelledAfter(app, writer, job.destination);
    const std::string message =
        WithFileReason(DecryptErrorText(archive.decryption.get(), error), file.last_error());
    // A writing failure says nothing about the archive.
    // Failures at the archive's end come once every file is written.
    const bool every_file = error == kMsgEndMissing || error == kMsgEndCopyDamaged;
    if (!writer.failed && !IsPasswordError(message)) {
      app.LogDamageAndProbe(job.archive, message,
                            [&] { LogStoppedAfter(app, writer, job.destination, nullptr, every_file); });
    } else {
      app.LogError(message);
      LogStoppedAfter(app, writer, job.destination);
    }
    return app.FinishJob(false);
  }
  const double seconds = SecondsSince(t0);
  LogExtractDone(app, writer, tables.total_size, seconds, ", every block's CRC checked",
                 job.destination, writer.left_out());
  app.FinishJob(true);
}

}  // namespace

std::string DestinationFault(const std::string& destination) {
  namespace fs = std::filesystem;
  // Taken as the kernel takes it: ".." after a symbolic link goes up from
  // where the link leads, so the path is not simplified as text.
  fs::path given = fs::path(destination);
  while (given.has_relative_path() && !given.has_filename()) given = given.parent_path();
  // The nearest part of the path that is there decides: a folder takes
  // what is missing below it; anything else takes nothing.
  for (fs::path at = given; !at.empty(); at = at.parent_path()) {
    const std::string cannot = "cannot extract into " + EscapedForMessage(destination) + ": " +
                               (at == given ? std::string("it") : EscapedForMessage(at.native()));
    struct stat st;
    if (::stat(at.c_str(), &st) == 0) {
      if (S_ISDIR(st.st_mode)) return "";
      return cannot + (S_ISREG(st.st_mode) ? " is a file, not a folder" : " is not a folder");
    }
    if ((errno != ENOENT && errno != ENOTDIR) || at == at.parent_path()) return "";
    // A link to nothing: the writer makes no folder through a link.
    std::error_code ec;
    if (errno == ENOENT && fs::is_symlink(fs::symlink_status(at, ec))) {
      const fs::path target = fs::read_symlink(at, ec);
      return cannot + " is a link to " + EscapedForMessage(target.native()) + ", which is not there";
    }
  }
  return "";
}

void LogSkipped(ZelApp& app, const ForeignReport& report) {
  for (const std::string& note : report.skipped) app.Log("Skipped " + note);
  const uint64_t more = report.skipped_unlisted;
  if (more > 0)
    app.Log("Skipped " + Counted(more, "more member") + ", not listed");
}

void LogWarnings(ZelApp& app, const ForeignReport& report) {
  for (const std::string& note : report.warnings) app.Log("Warning: " + note);
}

void LogDamaged(ZelApp& app, const ForeignReport& report) {
  for (const std::string& note : report.damaged) app.Log("Error: " + note);
  const uint64_t more = report.damaged_unlisted;
  if (more > 0) {
    app.Log("Error: " + std::to_string(more) +
            (more == 1 ? " more damaged place or member" : " more damaged places or members") + ", not listed");
  }
}

void LogLinkNotes(ZelApp& app, DiskWriter& writer) {
  for (const std::string& note : writer.member_notes()) app.Log("Skipped " + note);
  for (const std::string& note : writer.link_notes()) app.Log("Skipped the link " + note);
}

void LogLeftOut(ZelApp& app, const LeftOutTally& left_out) {
  for (const std::string& line : LeftOutLines(left_out)) app.Log(line);
  app.left_out = left_out;
}

void LogExtractDone(ZelApp& app, DiskWriter& writer, uint64_t total, double seconds,
                    const char* check_clause, const std::string& destination, const LeftOutTally& left_out) {
  const int written = writer.FilesWritten();
  // The files left out for their names were handed over whole, and counted
  // so, but never written.
  const uint64_t bytes = total - std::min(total, writer.bytes_left_out());
  std::string line = DoneStart(left_out) + Counted(written, "file") + ", " + FormatSize(bytes) +
                     check_clause + ", in " + FormatSeconds(seconds) + " s";
  if (seconds > 0) line += " (" + FormatSpeed(bytes, seconds) + ")";
  app.Log(line);
  const int replaced = writer.FilesReplaced();
  if (replaced > 0) app.Log("Replaced " + Counted(replaced, "existing file"));
  LogLinkNotes(app, writer);
  LogLeftOut(app, left_out);
  LogTempFolderLeft(app, writer);
  app.Log("Into " + DisplayName(app.keep_log, destination));
}

bool StartExtractJob(ZelApp& app, const std::string& archive, const std::string& destination, uint64_t expected,
                     const std::string& password) {
  if (app.busy.load()) return false;
  app.BeginJob();
  app.job_kind.exchange(kJobExtract);
  app.worker = JobThread(RunExtractJob, &app, ExtractJob{archive, destination, expected, Secret(password)});
  return true;
}

}  // namespace kzel::gui
