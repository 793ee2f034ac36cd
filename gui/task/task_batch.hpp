// \file
// \brief Task mode: one job kind (extract to a folder, test, convert,
// repair) run over a batch of archives one after the other, as a file
// manager's context menu starts it.  A state machine stepped once per frame
// by the task window, which turns the user's clicks into the actions below.
// GUI thread only.
//
// Per item: take it (1) -> read its preview (2) -> ask for a password (3)
// or whether to replace existing files (4) when needed -> run its job (5)
// -> next item; a repair item goes straight from 1 to 5.  A failed item
// never stops the batch; a cancelled job ends it, the rest counted skipped.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "gui/jobs/start_jobs.hpp"
#include "io/common/left_out.hpp"

namespace kzel::gui {

class ZelApp;

enum TaskKind : int { kTaskExtractTo = 0, kTaskTest = 1, kTaskConvert = 2, kTaskRepair = 3 };

enum TaskState : int {
  kTaskConfirmOutput = 0,  ///< waiting for the user to confirm the output folder
  kTaskNextItem = 1,
  kTaskReadingPreview = 2,
  kTaskAskPassword = 3,
  kTaskAskReplace = 4,
  kTaskJobRunning = 5,
  kTaskFinished = 6,
};

// The jobs a batch starts: the real ones, unless a test scripts them.
struct TaskJobs {
  std::function<bool(ZelApp&, const std::string& archive, const std::string& destination, uint64_t expected,
                     const std::string& password)>
      extract = StartExtractJob;
  std::function<bool(ZelApp&, const std::string& archive, uint64_t expected, const std::string& password)> test =
      StartTestJob;
  std::function<bool(ZelApp&, const std::string& source, const std::string& destination,
                     const std::string& password, int tier, uint64_t expected)>
      convert = StartConvertJob;
  std::function<bool(ZelApp&, const std::string& archive)> repair = StartRepairJob;
};

constexpr size_t kTaskOutputFolderBytes = 2048;
constexpr size_t kTaskPasswordBytes = 256;

struct TaskBatch {
  bool active = false;
  int kind = kTaskTest;
  std::vector<std::string> items;  ///< the archives, in command-line order
  uint64_t index = 0;              ///< the current item
  int state = kTaskNextItem;
  int convert_tier = 1;            ///< 0 fast .. 3 supermax
  std::string output;    ///< extract-to: folder ending in "/"; convert: new archive; repair: repaired archive
  std::string password;  ///< for the current item; wiped, never merely cleared
  std::string prompt;    ///< shown with the password question ("Wrong password")
  int existing_count = 0;
  int done_count = 0;    ///< items whose job succeeded
  int intact_count = 0;  ///< of those, repairs that found nothing to rebuild
  int failed_count = 0;
  int cancelled_count = 0;  ///< the item whose job was cancelled, which stopped the batch
  int skipped_count = 0;
  LeftOutTally left_out;    ///< what the items' jobs left out, by reason
  bool stopped = false;
  uint64_t last_taken = 0;  ///< the item last taken up: the one the window shows
  std::string last_output;              ///< output of the last item that succeeded
  std::vector<std::string> repairable;  ///< failed items that have a recovery record
  char output_folder_text[kTaskOutputFolderBytes] = {};  ///< the folder the user confirms
  char password_text[kTaskPasswordBytes] = {};           ///< the password field
  TaskJobs jobs;
};

// The program's batch.
TaskBatch& Task();
bool IsTaskMode();
// The batch's closing line: "Finished: 2 tested, all OK" only when every
// item was tested whole; else the items that went well, then what was left
// out of them, failed ("(1 repairable: press Repair)" when a recovery
// record can mend some), cancelled and skipped: "Finished: 1 tested OK,
// 1 cancelled, 2 skipped".  Repairs that found nothing to rebuild are
// counted intact, not repaired.
std::string TaskFinishedLine(const TaskBatch& task);
// The item the window names: the last one taken up, so that a batch that
// stopped early never names an item it did not reach.
size_t TaskShownItem(const TaskBatch& task);
// True while the batch goes on without the user: between items, reading a
// preview, running a job (not while it asks or has finished).
bool TaskMovesOnAlone(const TaskBatch& task);
// "Extract to folders", "Test archive", "Convert to .zel", "Repair archive".
const char* TaskTitle(int kind);

// The first state of a batch: test and repair start at once; extract-to and
// convert propose an output folder and wait.
void InitTaskOutputFolder(TaskBatch& task);
// The output folder text without trailing separators, plus one "/".
std::string TaskOutputFolder(const TaskBatch& task);

void TaskStep(TaskBatch& task, ZelApp& app);
void TaskOnPreview(TaskBatch& task, ZelApp& app);
void TaskStartJob(TaskBatch& task, ZelApp& app);
void TaskAdvance(TaskBatch& task);
void TaskItemFailed(TaskBatch& task, ZelApp& app, const std::string& message);

// The task window's actions.
void TaskActionStart(TaskBatch& task);                   // state 0: go
void TaskActionUnlock(TaskBatch& task, ZelApp& app);     // state 3: use the typed password
void TaskActionReplace(TaskBatch& task, ZelApp& app);    // state 4: replace
void TaskActionSkip(TaskBatch& task, ZelApp& app);       // states 3, 4: leave the item out
void TaskActionCancel(ZelApp& app);                      // while a job runs
void TaskActionStop(TaskBatch& task, ZelApp& app);       // between jobs: end the batch
void TaskActionRepair(TaskBatch& task, ZelApp& app);     // state 6: repair the repairable
void TaskActionOpenFolder(const TaskBatch& task);        // state 6: show the last output

}  // namespace kzel::gui
