// \file
// \brief The task-mode state machine: see task_batch.hpp.
#include "gui/task/task_batch.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include "base/system_reason.hpp"
#include "engine/crypt/decrypting_source.hpp"
#include "gui/app/zel_app.hpp"
#include "gui/jobs/job_common.hpp"
#include "gui/names/display_names.hpp"
#include "gui/platform/plat.hpp"
#include "gui/app/archive_preview.hpp"
#include "io/common/file_helpers.hpp"
#include "io/foreign/foreign_archive.hpp"
#include "io/foreign/foreign_names.hpp"

namespace kzel::gui {
namespace {

// Carries a batch of archives through one kind of job, an item at a time. TaskStep acts on the
// present state only, watching the application's flags for a preview that has arrived or a job
// that has ended, while the TaskAction functions answer the states that wait for the user.
// TaskAdvance moves to the next item and clears the password of the last; a stop or a cancelled
// job instead puts the index past the end, which the next step turns into the finished state. The
// counters gathered on the way make up the closing line.
void WipeString(std::string& text) {
  // The capacity, not the size: a longer password held earlier can have left bytes beyond the
  // present end.
  plat::SecureWipe(text.data(), text.capacity());
  text.clear();
}

void WipePasswordText(TaskBatch& task) {
  plat::SecureWipe(task.password_text, sizeof task.password_text);
}

// "/" itself becomes empty here; TaskOutputFolder adds one slash and so gets "/" back.
std::string WithoutTrailingSeparators(std::string path) {
  while (!path.empty() && path.back() == '/') path.pop_back();
  return path;
}

// What became of the items that went well.  A test says "all OK" only when
// every item of the batch was tested whole; members left out of some are
// no failure, but no "OK" either.
const char* FinishedWord(const TaskBatch& task) {
  switch (task.kind) {
    case kTaskExtractTo: return "extracted";
    case kTaskTest:
      if (!task.left_out.empty()) return "tested";
      return task.failed_count == 0 && task.cancelled_count == 0 && task.skipped_count == 0 ? "tested, all OK"
                                                                                          : "tested OK";
    case kTaskConvert: return "converted";
    default: return "repaired";
  }
}

// A proposal that does not fit the field is not cut (a cut path would name
// another folder): the field stays empty and the user picks one.
void SetOutputFolderText(TaskBatch& task, const std::string& proposal) {
  std::memset(task.output_folder_text, 0, sizeof task.output_folder_text);
  // Strictly less, so that one of the zeros set above remains as the terminator: a field of 2048
  // bytes holds at most 2047 characters.
  if (proposal.size() < sizeof task.output_folder_text)
    std::memcpy(task.output_folder_text, proposal.data(), proposal.size());
}

// Reached when the index is past the last item, whether the batch ran through or was ended early.
// TaskStep does nothing in the finished state, so the closing lines are logged once.
void FinishBatch(TaskBatch& task, ZelApp& app) {
  if (task.items.size() > 1) {
    app.Log(TaskFinishedLine(task));
    for (const std::string& line : LeftOutLines(task.left_out)) app.Log(line);
  }
  task.state = kTaskFinished;
}

// State 5: the job has ended; count it and move on, or ask again.
void TakeJobOutcome(TaskBatch& task, ZelApp& app) {
  const std::string& item = task.items[task.index];
  // Success is looked at before the cancel flag, so an item with both set counts as done.
  if (app.result.load()) {
    ++task.done_count;
    // A repair that found nothing to rebuild wrote no file.
    if (task.kind == kTaskRepair && app.repaired_output.empty()) ++task.intact_count;
    task.left_out.Merge(app.left_out);
    if (task.kind == kTaskRepair) task.output = app.repaired_output;
    // A test, or a repair that wrote nothing, has an empty output and leaves the last real one in
    // place for the Open folder button.
    if (!task.output.empty()) task.last_output = task.output;
    return TaskAdvance(task);
  }
  if (app.cancelled.load()) {
    ++task.cancelled_count;
    task.stopped = true;
    // The cancelled item has its own counter, hence the - 1: cancelled at index 1 of 5, 5 - 1 - 1
    // = 3 items are skipped.
    task.skipped_count += static_cast<int>(task.items.size() - task.index - 1);
    task.index = task.items.size();
    task.state = kTaskNextItem;
    return;
  }
  // Only a password that was tried and turned down asks again, with the index unchanged so that
  // the same item is retried. Without one, the same error counts as a failure.
  if (!task.password.empty() &&
      (app.last_error == kNeedsPassword || app.last_error == kWrongPassword)) {
    task.prompt = "Wrong password";
    WipePasswordText(task);
    task.state = kTaskAskPassword;
    return;
  }
  ++task.failed_count;
  // The offer must be about this very item. Repair batches collect no repairable items, so a
  // finished repair does not offer itself again.
  if (task.kind != kTaskRepair && app.repair_offer.load() == kRepairPossible &&
      app.repair_source == item) {
    task.repairable.push_back(item);
  }
  TaskAdvance(task);
}

// Why an item cannot be read, empty when it can: "not found" only when
// nothing is at its path; a file that is there but refused (no permission
// on it or on a folder on its way) says the system's reason.  The open does
// not wait on a pipe put at the path.
std::string ItemUnreadableReason(const std::string& item) {
  // Tested first because opening a folder for reading can succeed, which would make it look
  // readable.
  if (plat::IsDirectory(item)) return "a folder, not an archive";
  const int flags = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
  const int fd = CurrentFileCalls().open_at(AT_FDCWD, item.c_str(), flags, 0);
  if (fd >= 0) {
    ::close(fd);
    return {};
  }
  const int why = errno;
  // ENOTDIR means that a part of the path before the last is no folder, so nothing can exist at
  // the path.
  return why == ENOENT || why == ENOTDIR ? "not found" : SystemReason(why);
}

// State 1 with an item left: decide its output, then read its preview.
void TakeNextItem(TaskBatch& task, ZelApp& app) {
  task.last_taken = task.index;
  const std::string item = task.items[task.index];
  const std::string unreadable = ItemUnreadableReason(item);
  if (!unreadable.empty()) return TaskItemFailed(task, app, unreadable);
  switch (task.kind) {
    case kTaskTest:
    case kTaskRepair:
      // An output left from the item before would otherwise be recorded as this one's when its job
      // succeeds.
      task.output.clear();
      break;
    case kTaskExtractTo: {
      task.output = TaskOutputFolder(task);
      // Several archives each get a subfolder of their own; a lone one goes straight into the
      // confirmed folder.
      if (task.items.size() > 1) task.output += LastPathComponent(DefaultExtractFolder(item));
      task.output = WithoutTrailingSeparators(task.output);
      // The slash had to go first, as the suffix belongs to the name: with a file at "/out/a" the
      // output becomes "/out/a files/".
      if (plat::IsFile(task.output)) task.output += " files";
      task.output += "/";
      break;
    }
    default:  // convert
      // The content decides: a text file named "x.zel" is no archive of ours.
      if (StartsLikeOwnArchive(item)) return TaskItemFailed(task, app, "already a Korvane ZEL archive");
      task.output = TaskOutputFolder(task) + LastPathComponent(ConvertedArchiveName(item));
      break;
  }
  // A repair needs neither the preview nor a password, so it skips states 2 to 4.
  if (task.kind == kTaskRepair) return TaskStartJob(task, app);
  // The first read is made without a password; TaskOnPreview asks for one if the archive turns out
  // to need it.
  app.load_preview(item, "");
  task.state = kTaskReadingPreview;
}

// State 2: the item's preview could not be read.  A damaged archive gets
// the extract screen's words on repairing it, and one its record can mend
// joins those the Repair button is for.
void PreviewFailed(TaskBatch& task, ZelApp& app, const ArchivePreview& preview) {
  if (!preview.damaged) return TaskItemFailed(task, app, preview.error);
  if (task.kind != kTaskRepair && preview.repair_state == kRepairPossible) {
    // Must come before TaskItemFailed, which moves the index on to the next item.
    task.repairable.push_back(task.items[task.index]);
  }
  TaskItemFailed(task, app, preview.error);
  app.Log(PreviewRepairLine(preview));
}

}  // namespace

TaskBatch& Task() {
  static TaskBatch task;
  return task;
}

bool IsTaskMode() { return Task().active; }

std::string TaskFinishedLine(const TaskBatch& task) {
  // Intact archives are among the done ones, so they are taken off: 3 done with 1 intact reads
  // "Finished: 2 repaired, 1 intact".
  const int counted = task.kind == kTaskRepair ? task.done_count - task.intact_count : task.done_count;
  std::string text = "Finished: " + std::to_string(counted) + " " + FinishedWord(task);
  if (task.intact_count > 0) text += ", " + std::to_string(task.intact_count) + " intact";
  if (!task.left_out.empty()) text += ", " + LeftOutCounts(task.left_out);
  if (task.failed_count > 0) text += ", " + std::to_string(task.failed_count) + " failed";
  if (!task.repairable.empty()) text += " (" + std::to_string(task.repairable.size()) + " repairable: press Repair)";
  if (task.cancelled_count > 0) text += ", " + std::to_string(task.cancelled_count) + " cancelled";
  if (task.skipped_count > 0) text += ", " + std::to_string(task.skipped_count) + " skipped";
  return text;
}

size_t TaskShownItem(const TaskBatch& task) {
  // Without this, size() - 1 would wrap round to a huge number for an empty batch.
  if (task.items.empty()) return 0;
  return std::min<size_t>(task.last_taken, task.items.size() - 1);
}

bool TaskMovesOnAlone(const TaskBatch& task) {
  return task.active && (task.state == kTaskNextItem || task.state == kTaskReadingPreview ||
                         task.state == kTaskJobRunning);
}

const char* TaskTitle(int kind) {
  switch (kind) {
    case kTaskExtractTo: return "Extract to folders";
    case kTaskTest: return "Test archive";
    case kTaskConvert: return "Convert to .zel";
    default: return "Repair archive";
  }
}

// For extract-to and convert the batch must have at least one item, since the proposal is made
// from the first.
void InitTaskOutputFolder(TaskBatch& task) {
  if (task.kind == kTaskTest || task.kind == kTaskRepair) {
    task.state = kTaskNextItem;
    return;
  }
  std::string proposal = WithoutTrailingSeparators(ParentFolder(task.items[0]));
  // A lone archive is offered its own folder; several are offered the first one's parent, below
  // which TakeNextItem makes a folder for each.
  if (task.kind == kTaskExtractTo && task.items.size() == 1) proposal = DefaultExtractFolder(task.items[0]);
  SetOutputFolderText(task, proposal);
  task.state = kTaskConfirmOutput;
}

std::string TaskOutputFolder(const TaskBatch& task) {
  return WithoutTrailingSeparators(task.output_folder_text) + "/";
}

void TaskStep(TaskBatch& task, ZelApp& app) {
  switch (task.state) {
    case kTaskReadingPreview:
      if (!app.preview_loading.load() && app.CurrentPreview()) TaskOnPreview(task, app);
      return;
    case kTaskJobRunning:
      // Both flags are needed: not busy alone does not show that a job has ended.
      if (!app.busy.load() && app.finished.load()) TakeJobOutcome(task, app);
      return;
    case kTaskNextItem:
      if (task.index < task.items.size()) return TakeNextItem(task, app);
      return FinishBatch(task, app);
    default:
      // The states that ask, and the finished one, are left only through a user's action.
      return;
  }
}

// Also called by TaskActionUnlock, so it may run twice for one preview. The password questions
// come before the test for a failed read, so that a locked archive asks instead of counting as
// failed.
void TaskOnPreview(TaskBatch& task, ZelApp& app) {
  const std::shared_ptr<ArchivePreview> preview = app.CurrentPreview();
  if (!preview) return;
  if (preview->needs_password) {
    if (!task.password.empty()) {
      // The prompt is set only after a password was tried; the first question carries no
      // complaint.
      task.prompt = preview->error == kWrongPassword ? "Wrong password" : preview->error;
      WipePasswordText(task);
    }
    task.state = kTaskAskPassword;
    return;
  }
  // The preview could be read without a password, but the job will need one, so it is asked for
  // before anything starts.
  if (preview->encrypted && task.password.empty()) {
    task.state = kTaskAskPassword;
    return;
  }
  if (!preview->loaded) return PreviewFailed(task, app, *preview);
  // Counted afresh for each item, or the number from an earlier one would raise the replace
  // question again.
  task.existing_count = 0;
  if (task.kind == kTaskConvert) {
    task.existing_count = plat::IsFile(task.output) ? 1 : 0;
  } else if (task.kind == kTaskExtractTo) {
    task.existing_count = CountExistingFiles(preview->root, task.output);
  }
  if (task.existing_count > 0) {
    task.state = kTaskAskReplace;
    return;
  }
  TaskStartJob(task, app);
}

void TaskStartJob(TaskBatch& task, ZelApp& app) {
  const std::shared_ptr<ArchivePreview> preview = app.CurrentPreview();
  // 0 when no loaded preview is at hand.
  const uint64_t expected = preview && preview->loaded ? preview->unpacked_size : 0;
  const std::string& item = task.items[task.index];
  if (!app.busy.load()) {
    switch (task.kind) {
      case kTaskExtractTo: task.jobs.extract(app, item, task.output, expected, task.password); break;
      case kTaskTest: task.jobs.test(app, item, expected, task.password); break;
      case kTaskRepair: task.jobs.repair(app, item); break;
      default: {  // convert
        std::error_code ignored;
        // The error_code form does not throw when the folder cannot be made; the job is started
        // all the same.
        std::filesystem::create_directories(ParentFolder(task.output), ignored);
        task.jobs.convert(app, item, task.output, task.password, task.convert_tier, expected);
        break;
      }
    }
  }
  task.state = kTaskJobRunning;
}

void TaskAdvance(TaskBatch& task) {
  ++task.index;
  // A password belongs to one item and is not tried on the next.
  WipeString(task.password);
  task.prompt.clear();
  WipePasswordText(task);
  task.state = kTaskNextItem;
}

void TaskItemFailed(TaskBatch& task, ZelApp& app, const std::string& message) {
  // The name is taken before TaskAdvance moves the index.
  const std::string text = DisplayName(true, task.items[task.index]) + ": " + message;
  app.last_error = text;
  app.Log("Error: " + text);
  ++task.failed_count;
  TaskAdvance(task);
}

void TaskActionStart(TaskBatch& task) {
  // An empty field must not start the batch: TaskOutputFolder would turn it into "/".
  if (task.state == kTaskConfirmOutput && task.output_folder_text[0] != 0) task.state = kTaskNextItem;
}

void TaskActionUnlock(TaskBatch& task, ZelApp& app) {
  if (task.state != kTaskAskPassword || task.password_text[0] == 0) return;
  WipeString(task.password);
  task.password = task.password_text;
  task.prompt.clear();
  const std::shared_ptr<ArchivePreview> preview = app.CurrentPreview();
  // A preview that is still locked is read again with the password. One that was readable already
  // goes straight on, and the password now set lets it past the encrypted check.
  if (preview && preview->needs_password) {
    app.load_preview(task.items[task.index], task.password);
    task.state = kTaskReadingPreview;
    return;
  }
  TaskOnPreview(task, app);
}

void TaskActionReplace(TaskBatch& task, ZelApp& app) {
  if (task.state == kTaskAskReplace) TaskStartJob(task, app);
}

void TaskActionSkip(TaskBatch& task, ZelApp& app) {
  if (task.state != kTaskAskPassword && task.state != kTaskAskReplace) return;
  app.Log("Skipped " + DisplayName(false, task.items[task.index]));
  ++task.skipped_count;
  TaskAdvance(task);
}

// Only asks for the cancel; TakeJobOutcome counts it once the job has ended.
void TaskActionCancel(ZelApp& app) { app.RequestCancel(); }

void TaskActionStop(TaskBatch& task, ZelApp& app) {
  // While a job is busy the way out is to cancel it.
  if (app.busy.load() || task.state == kTaskConfirmOutput || task.state == kTaskFinished) return;
  task.stopped = true;
  // Here the current item counts as skipped too: stopped at index 2 of 5, 5 - 2 = 3 items are
  // skipped.
  task.skipped_count += static_cast<int>(task.items.size() - task.index);
  task.index = task.items.size();
  task.state = kTaskNextItem;
  app.Log("Stopped");
}

void TaskActionRepair(TaskBatch& task, ZelApp& app) {
  if (task.state != kTaskFinished || task.repairable.empty()) return;
  // What the new batch needs is taken out before the reset below empties everything, counters and
  // active flag included.
  std::vector<std::string> items = std::move(task.repairable);
  // Wiped by hand first, since assigning a fresh batch does not promise to overwrite the old
  // bytes.
  WipeString(task.password);
  WipePasswordText(task);
  const std::string folder_text = task.output_folder_text;
  TaskJobs jobs = std::move(task.jobs);
  task = TaskBatch{};
  task.jobs = std::move(jobs);
  task.active = true;
  task.kind = kTaskRepair;
  task.items = std::move(items);
  SetOutputFolderText(task, folder_text);
  if (task.items.size() > 1) app.Log("Repairing " + std::to_string(task.items.size()) + " archives");
  InitTaskOutputFolder(task);
}

void TaskActionOpenFolder(const TaskBatch& task) {
  if (task.state != kTaskFinished || task.last_output.empty() || task.kind == kTaskTest) return;
  // An extraction's output is a folder and is opened itself; the other outputs are files, shown in
  // the folder that holds them.
  if (task.kind == kTaskExtractTo) {
    plat::OpenFolder(task.last_output);
  } else {
    plat::ShowInFolder(task.last_output);
  }
}

}  // namespace kzel::gui
