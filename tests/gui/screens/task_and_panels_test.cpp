// The task window's button sets and ring per state, the About box's build
// text, and the progress panel's Cancel button over frames.
#include <gtest/gtest.h>

#include "gui/app/zel_app.hpp"
#include "gui/panels/panels.hpp"
#include "gui/panels/progress_state.hpp"
#include "gui/screens/about_texts.hpp"
#include "gui/screens/task_window_rules.hpp"
#include "gui/task/task_batch.hpp"
#include "gui/widgets/palette.hpp"
#include "headless_imgui.hpp"

namespace kzel::gui {
namespace {

// Checks how a batch's state becomes what the task window shows: which buttons it offers, and the
// fraction, colour and text of its ring. These tests fill a TaskBatch by hand and pass it to the
// rule functions, so no job runs and nothing is drawn. The progress panel test is different: it
// draws frames in a headless ImGui and works on the application object from App(), whose busy and
// cancel flags it sets beforehand and puts back at the end.
TaskBatch Batch(int kind, int items) {
  TaskBatch task;
  task.active = true;
  task.kind = kind;
  for (int i = 0; i < items; ++i) task.items.push_back("/a/" + std::to_string(i) + ".zel");
  return task;
}

TEST(TaskWindow, ButtonsPerState) {
  TaskBatch task = Batch(kTaskExtractTo, 3);
  TaskButtonSet set = TaskButtonsFor(task, kTaskConfirmOutput, kTaskConfirmOutput, false);
  EXPECT_TRUE(set.start);
  EXPECT_EQ(set.count, 2);
  // The two states differ here, and the one button is still the Cancel of the running job.
  set = TaskButtonsFor(task, kTaskReadingPreview, kTaskJobRunning, true);
  EXPECT_TRUE(set.cancel_job);
  EXPECT_EQ(set.count, 1);
  set = TaskButtonsFor(task, kTaskAskPassword, kTaskAskPassword, false);
  EXPECT_TRUE(set.stop);
  EXPECT_EQ(set.count, 1);

  set = TaskButtonsFor(task, kTaskFinished, kTaskFinished, false);
  EXPECT_TRUE(set.close);
  EXPECT_FALSE(set.open_folder);  // nothing was written
  EXPECT_EQ(set.count, 1);
  // An output path and a repairable archive each add a button beside Close: 1 + 1 + 1 = 3.
  task.last_output = "/a/0/";
  task.repairable = {"/a/1.zel"};
  set = TaskButtonsFor(task, kTaskFinished, kTaskFinished, false);
  EXPECT_TRUE(set.open_folder);
  EXPECT_TRUE(set.repair);
  EXPECT_EQ(set.count, 3);

  TaskBatch tests = Batch(kTaskTest, 2);
  tests.last_output = "/somewhere";
  set = TaskButtonsFor(tests, kTaskFinished, kTaskFinished, false);
  EXPECT_FALSE(set.open_folder);  // tests write nothing to open
  // Each button is 132 wide with a gap of 10 between two: 2 * 132 + 10 = 274, and 3 * 132 + 2 * 10
  // = 416.
  EXPECT_EQ(TaskButtonsWidth(1), 132);
  EXPECT_EQ(TaskButtonsWidth(2), 274);
  EXPECT_EQ(TaskButtonsWidth(3), 416);
}

TEST(TaskWindow, RingPerState) {
  JobSnapshot job;
  struct Case {
    TaskBatch task;
    int rows_state, state;
    bool prompt;
    JobSnapshot job;
    float fraction;
    uint32_t colour;
    const char* text;
  };
  TaskBatch four = Batch(kTaskExtractTo, 4);
  TaskBatch second = four;
  // With index 1 of four items, one item lies behind, so the ring starts from 1/4.
  second.index = 1;
  JobSnapshot half;
  // Half of the second item's job: (1 + 50/100) / 4 = 0.375, which the text rounds to 38%.
  half.busy = true, half.done = 50, half.expected = 100;
  JobSnapshot ended;
  // A finished job counts as a whole item although the index has not moved on yet: (1 + 1) / 4 =
  // 0.5.
  ended.finished = true;
  TaskBatch failed = four;
  // Failed items fill the ring as done ones do, (1 + 1) / 4 = 0.5, and a failure outranks the stop
  // in colour and text.
  failed.failed_count = 1, failed.done_count = 1, failed.stopped = true;
  TaskBatch stopped = four;
  stopped.done_count = 1, stopped.stopped = true;
  TaskBatch done = four;
  done.done_count = 4;
  TaskBatch failed_all_run = four;
  failed_all_run.failed_count = 1, failed_all_run.done_count = 3;
  // Every item done, but links of one left out: no whole success.
  static constexpr LeftOutReason kOutside{"link", "not restored", "it points outside the folder",
                                          "they point outside the folder"};
  TaskBatch left_out = done;
  left_out.left_out.Add(kOutside, 378);
  // An item skipped at its question: the batch's line says so in amber,
  // and so does the ring.
  TaskBatch skipped = four;
  // Skipped items count towards the fraction too: (3 + 1) / 4 = 1.
  skipped.done_count = 3, skipped.skipped_count = 1;
  // The reading row is given the half-done job as well and still expects 0.25: a job's progress
  // counts while a job runs, not while a preview is read.
  const Case cases[] = {
      {four, kTaskConfirmOutput, kTaskConfirmOutput, false, job, 0, ColHighlight, "Ready"},
      {second, kTaskAskPassword, kTaskAskPassword, true, job, 0.25f, ColHighlight, "Waiting"},
      {second, kTaskJobRunning, kTaskJobRunning, false, half, 0.375f, ColHighlight, "38%"},
      {second, kTaskJobRunning, kTaskJobRunning, false, ended, 0.5f, ColHighlight, "50%"},
      {second, kTaskReadingPreview, kTaskReadingPreview, false, half, 0.25f, ColHighlight, "25%"},
      {failed, kTaskFinished, kTaskFinished, false, job, 0.5f, ColError, "Error"},
      {failed_all_run, kTaskFinished, kTaskFinished, false, job, 1, ColError, "Error"},
      {stopped, kTaskFinished, kTaskFinished, false, job, 0.25f, ColHighlight, "Stopped"},
      {done, kTaskFinished, kTaskFinished, false, job, 1, ColSuccess, "Done"},
      {left_out, kTaskFinished, kTaskFinished, false, job, 1, ColPartial, "Done"},
      {skipped, kTaskFinished, kTaskFinished, false, job, 1, ColPartial, "Done"},
  };
  for (const Case& c : cases) {
    const TaskRingView ring = TaskRingFor(c.task, c.job, c.rows_state, c.state, c.prompt);
    EXPECT_FLOAT_EQ(ring.fraction, c.fraction) << c.text;
    EXPECT_EQ(ring.colour, c.colour) << c.text;
    EXPECT_EQ(ring.text, c.text);
  }
}

TEST(AboutBox, BuildTextHasFourParts) {
  // Missing parts are filled with zeros up to four; a version that has four stays as it is.
  EXPECT_EQ(BuildVersionText("1.1.5"), "1.1.5.0");
  EXPECT_EQ(BuildVersionText("2"), "2.0.0.0");
  EXPECT_EQ(BuildVersionText("1.2.3.4"), "1.2.3.4");
}

TEST(ProgressPanel, CancelTurnsIntoADisabledCancellingAndLogsOnce) {
  ZelApp& app = App();
  app.busy.store(true);
  app.cancel.store(false);
  {
    // The lock ends with this block, before the frames below, in which the click adds a line to
    // the same log.
    std::lock_guard<std::mutex> lock(app.log_mutex);
    app.log_lines.clear();
  }
  test::HeadlessImGui gui(ImVec2(900, 520));
  bool acted = false;
  auto panel = [&] { acted = ProgressPanel("Compress", IconFileDown, true, nullptr, nullptr, nullptr, ImVec2(0, 0), 900, 520, false); };
  gui.MouseTo(ImVec2(790, 476));  // Cancel stands where the action does
  // One frame with the mouse in place and no button down, so that the press and the release each
  // get a frame of their own.
  gui.Frame(panel);
  // The first click asks for the cancel; the second lands on the button once it is disabled and
  // must not log another line.
  for (int click = 0; click < 2; ++click) {
    gui.MouseButton(true);
    gui.Frame(panel);
    EXPECT_FALSE(acted);
    gui.MouseButton(false);
    gui.Frame(panel);
  }
  EXPECT_TRUE(app.cancel.load());
  int cancelling = 0;
  for (const std::string& line : app.LogSnapshot()) cancelling += line.find("Cancelling...") != std::string::npos;
  EXPECT_EQ(cancelling, 1);
  // The flags belong to the application object, not to this test, so they are put back for
  // whatever uses it next.
  app.busy.store(false);
  app.cancel.store(false);
  EXPECT_EQ(test::HeadlessImGui::FailedChecks(), 0);
}

}  // namespace
}  // namespace kzel::gui
