// \file
// \brief ZelApp, the window's one application object: the running job's
// progress and outcome, cancel requests, the log, the archive preview, the
// job's worker thread and the preview thread, and the repair offer made
// after a damaged archive was met.
//
// Three threads share it: the GUI thread starts jobs and previews, requests
// cancels and reads everything every frame; the worker writes progress, log
// and outcome; the preview thread publishes the preview.  Flags and counters
// are atomics (the engine adds to the byte counters through pointers, from
// threads of its own).  The log is guarded by the log mutex and the preview
// pointer by the preview mutex.  What describes a job's outcome beyond its
// flags (last error, what was left out, repair source, repaired output) is
// written by the worker before it sets `finished` and read by the GUI
// thread after it saw it set.
// Only one job runs at a time: starting one (gui/jobs/start_jobs.hpp) does
// nothing and returns false while one is busy.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/compress/developer_knobs.hpp"
#include "engine/compress/stage_work.hpp"
#include "io/common/left_out.hpp"

namespace kzel::gui {

struct ArchivePreview;

// What the progress text describes (convert and repair show none).
enum JobKind : int { kJobNone = 0, kJobCompress = 1, kJobExtract = 2, kJobTest = 3 };

// What the screens may offer after a failure.
enum RepairOfferKind : int {
  kRepairNone = 0,        ///< nothing to offer
  kRepairPossible = 1,    ///< the archive has a recovery record: offer Repair
  kRepairImpossible = 2,  ///< damaged and without a usable record
};

class ZelApp {
 public:
  ZelApp() = default;
  // Joins the preview thread, then the worker.
  virtual ~ZelApp();
  ZelApp(const ZelApp&) = delete;
  ZelApp& operator=(const ZelApp&) = delete;

  /// Over all passes; the engine adds to it.  Extract: the bytes on disk,
  /// as the disk writer puts them there; test (and a repair's check of an
  /// archive without a record): the files' bytes checked.
  std::atomic<uint64_t> bytes_done{0};
  std::atomic<uint64_t> bytes_expected{0};  ///< bytes of one pass
  std::atomic<uint64_t> bytes_written{0};   ///< archive bytes on disk (compress only)
  std::atomic<uint64_t> bytes_coded{0};     ///< compress: packed bytes of the blocks coded so far
  std::atomic<uint64_t> bytes_decoded{0};   ///< extract, test, repair's check: bytes the blocks have decoded
  std::atomic<uint64_t> decode_expected{0}; ///< extract, test, repair's check: the blocks' decoded bytes in all
  std::atomic<int32_t> stage{-1};           ///< compress: the engine's CompressStage; -1 otherwise
  std::atomic<int32_t> tier{-1};            ///< compress, extract, test, repair's check: the TierId, for the ring
  StageWork stage_work;                     ///< compress: how far a stage before the blocks has got
  std::atomic<int> job_kind{kJobNone};
  std::atomic<bool> busy{false};
  std::atomic<bool> finished{false};  ///< the last job has ended
  std::atomic<bool> result{false};    ///< the last job succeeded
  std::atomic<bool> cancel{false};    ///< read by the engine through a pointer
  std::atomic<bool> cancelled{false}; ///< the last job ended because it was cancelled
  std::atomic<int> passes{1};         ///< 3 for a conversion
  bool keep_log = false;  ///< task mode: the log runs on across jobs, names are short
  DeveloperKnobs knobs;   ///< set at the program's start, before any job; handed to every job
  std::string last_error;
  LeftOutTally left_out;  ///< what the last job left out, by reason (written before `finished`)

  std::mutex log_mutex;
  std::vector<std::string> log_lines;  ///< under log_mutex
  bool log_changed = false;            ///< under log_mutex; cleared by the log panel

  std::mutex preview_mutex;
  std::shared_ptr<ArchivePreview> preview;  ///< under preview_mutex; null when none
  std::atomic<bool> preview_loading{false};
  std::atomic<int> preview_generation{0};
  std::thread preview_thread;
  std::atomic<bool> preview_cancel{false};

  std::thread worker;
  std::string partial_output;  ///< removed at a hurried exit while the job's sink holds it; GUI thread only
  std::atomic<int> repair_offer{kRepairNone};
  std::string repair_source;    ///< the archive the repair offer is about
  std::string repaired_output;  ///< the archive a repair job wrote

  // Log lines, each prefixed with the local time "[HH:MM:SS] ".  Any thread.
  void Log(const std::string& line);
  void LogRaw(const std::string& line, bool with_time);
  void LogError(const std::string& message);
  // Copies of the log for drawing, and the log-changed flag taken.
  std::vector<std::string> LogSnapshot();
  bool TakeLogChanged();

  // GUI thread: asks the running job to stop; logs "Cancelling..." once.
  void RequestCancel();
  // GUI thread, before a worker starts: joins the previous worker, resets
  // the job's state and, outside task mode, clears the log.
  void BeginJob();
  // Worker: the job's outcome is known and logged.
  void FinishJob(bool ok);
  // Worker: ends the job with a failure ("cancelled" is not an error).
  void FailJob(const std::string& message);
  // Worker, after a failure that may be damage: "Error: " + message (the
  // last error either way), between (the files a stopped job leaves), then
  // whether a recovery record makes a repair possible.  A file cut short is told once, by the probe's
  // line, which says what is missing where the reader only ran out.
  void LogDamageAndProbe(const std::string& archive, const std::string& message,
                         const std::function<void()>& between = nullptr);
  // Worker: reports what a recovery record ending the archive finds; true
  // when there was one to examine (see the test job).
  bool ReportRecovery(const std::string& archive);

  // GUI thread: drops the current preview and reads path on a new preview
  // thread (an empty path only clears).
  virtual void load_preview(const std::string& path, const std::string& password);
  // The current preview, copied under the preview mutex; null when none.
  std::shared_ptr<ArchivePreview> CurrentPreview();
};

// The program's one application object.
ZelApp& App();

}  // namespace kzel::gui
