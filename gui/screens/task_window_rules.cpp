// \file
// \brief The task window's rules: see task_window_rules.hpp.
#include "gui/screens/task_window_rules.hpp"

#include <algorithm>

#include "gui/panels/progress_state.hpp"
#include "gui/task/task_batch.hpp"
#include "gui/widgets/palette.hpp"

namespace kzel::gui {

// Works out what the task window shows from a batch and a job snapshot: the bottom bar's buttons,
// their total width, and the ring's fraction, colour and word. Nothing is stored and no argument
// is changed. For the buttons, confirming the output comes first, then a finished batch, then a
// busy program; the ring puts a finished batch before everything else.
TaskButtonSet TaskButtonsFor(const TaskBatch& task, int rows_state, int state, bool busy) {
  TaskButtonSet set;
  if (rows_state == kTaskConfirmOutput) {
    set.start = true;
    set.count = 2;
  } else if (state == kTaskFinished) {
    set.close = true;
    set.open_folder = !task.last_output.empty() && task.kind != kTaskTest;
    set.repair = !task.repairable.empty();
    // Each bool adds 0 or 1: a finished extraction with an output and a repairable item gives 1 +
    // 1 + 1 = 3.
    set.count = 1 + set.open_folder + set.repair;
  } else if (busy) {
    set.cancel_job = true;
    set.count = 1;
  } else {
    set.stop = true;
    set.count = 1;
  }
  return set;
}

// Three buttons take 3 * 132 + 2 * 10 = 416; without the test, no buttons would give -10.
float TaskButtonsWidth(int count) { return count > 0 ? 132.0f * count + 10.0f * (count - 1) : 0; }

TaskRingView TaskRingFor(const TaskBatch& task, const JobSnapshot& job, int rows_state, int state, bool prompt_shown) {
  TaskRingView view;
  // At least 1, so that an empty batch does not divide by zero.
  const float n = static_cast<float>(std::max<size_t>(1, task.items.size()));
  const float settled = std::min(1.0f, static_cast<float>(task.failed_count + task.done_count) / n);
  if (state == kTaskFinished) {
    if (task.failed_count >= 1) {
      view = {task.stopped ? settled : 1.0f, ColError, "Error"};
    } else if (task.stopped) {
      view = {settled, ColHighlight, "Stopped"};
    } else {
      // Done, but not everything: not in the colour of a whole success.
      const bool whole = task.left_out.empty() && task.skipped_count == 0 && task.cancelled_count == 0;
      view = {1.0f, whole ? ColSuccess : ColPartial, "Done"};
    }
    return view;
  }
  float t = 0;
  if (state == kTaskJobRunning) t = job.finished ? 1.0f : JobFraction(job);
  // The items before index count whole and the current one by its job: index 1 of 4, half done,
  // gives (1 + 0.5) / 4 = 0.375.
  view.fraction = (static_cast<float>(task.index) + t) / n;
  view.colour = ColHighlight;
  if (prompt_shown) {
    view.text = "Waiting";
  } else if (rows_state == kTaskConfirmOutput) {
    view.text = "Ready";
  } else {
    view.text = PercentText(view.fraction);
  }
  return view;
}

}  // namespace kzel::gui
