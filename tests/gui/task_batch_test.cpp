// The task-mode state machine, stepped as the task window steps it, against
// an application object whose previews and jobs follow a script.
#include <gtest/gtest.h>

#include <fcntl.h>

#include <cerrno>
#include <functional>
#include <map>

#include "gui/app/zel_app.hpp"
#include "gui/app/archive_preview.hpp"
#include "gui/names/display_names.hpp"
#include "gui/panels/log_line.hpp"
#include "gui/task/command_line.hpp"
#include "gui/task/task_batch.hpp"
#include "engine/layout/archive_layout.hpp"
#include "io/common/file_helpers.hpp"
#include "io/io_test_folder.hpp"

namespace kzel::gui {
namespace {

using kzel::test::TempFolder;

// What a scripted job ends with.
struct Outcome {
  // The defaults describe a job that succeeded, so a script sets just the fields in which its job
  // differs.
  bool ok = true;
  bool cancelled = false;
  std::string error;
  int repair_offer = kRepairNone;
  // Left empty by a repair that succeeded, this makes the batch count the archive as intact, not
  // as repaired.
  std::string repaired_output;
  LeftOutTally left_out;  ///< what the job left out
};

// One job the batch started.
struct Call {
  // A convert job adds its tier and expected size to this text, as in "convert 3 1234", so that a
  // test can check both.
  std::string job;  ///< "extract", "test", "repair"
  std::string item, output, password;
};

// Stands in for the real application: previews and jobs are answered on the spot by two functions
// that a test can replace. Both finish before they return, so a test can drive the batch with
// plain TaskStep calls and needs no waiting. The calls and previews lists record what the batch
// asked for, in order.
class ScriptedApp : public ZelApp {
 public:
  // The preview of a path read with a password; loaded and plain by default.
  std::function<ArchivePreview(const std::string& path, const std::string& password)> preview_of =
      [](const std::string&, const std::string&) {
        ArchivePreview p;
        p.loaded = true;
        return p;
      };
  std::function<Outcome(const Call&)> outcome_of = [](const Call&) { return Outcome{}; };
  std::vector<Call> calls;
  std::vector<std::string> previews;

  void load_preview(const std::string& path, const std::string& password) override {
    // The password becomes part of the record, as in "a.zel with bad", so a test can tell a first
    // read from a retry.
    previews.push_back(path + (password.empty() ? "" : " with " + password));
    // The script runs before the lock is taken; just the exchange of the finished preview happens
    // under preview_mutex.
    auto p = std::make_shared<ArchivePreview>(preview_of(path, password));
    p->path = path;
    std::lock_guard<std::mutex> lock(preview_mutex);
    preview = std::move(p);
    preview_loading = false;
  }
  // The batch's jobs, scripted: each records its call and ends at once.
  TaskJobs Jobs() {
    // The functions below keep a pointer to this object, so a batch holding them must not start a
    // job after the application is gone.
    TaskJobs jobs;
    jobs.extract = [this](ZelApp&, const std::string& archive, const std::string& destination, uint64_t,
                          const std::string& password) { return Run({"extract", archive, destination, password}); };
    jobs.test = [this](ZelApp&, const std::string& archive, uint64_t, const std::string& password) {
      return Run({"test", archive, "", password});
    };
    jobs.repair = [this](ZelApp&, const std::string& archive) { return Run({"repair", archive, "", ""}); };
    jobs.convert = [this](ZelApp&, const std::string& source, const std::string& destination,
                          const std::string& password, int tier, uint64_t expected) {
      return Run({"convert " + std::to_string(tier) + " " + std::to_string(expected), source, destination, password});
    };
    return jobs;
  }

 private:
  // Plays one whole job. While another job is busy it returns false and records nothing. Otherwise
  // the outcome is copied into the application between BeginJob and FinishJob, so the results are
  // in place when the job is reported as finished.
  bool Run(const Call& call) {
    if (busy) return false;
    BeginJob();
    // Failed and cancelled jobs are recorded too, so the size of calls is the number of jobs
    // started, not of those that succeeded.
    calls.push_back(call);
    const Outcome outcome = outcome_of(call);
    last_error = outcome.error;
    cancelled = outcome.cancelled;
    repair_offer = outcome.repair_offer;
    repair_source = call.item;
    repaired_output = outcome.repaired_output;
    left_out = outcome.left_out;
    // A job cancelled without an error text adds no line here; what the log then says of it comes
    // from the batch.
    if (!outcome.error.empty()) Log("Error: " + outcome.error);
    FinishJob(outcome.ok);
    return true;
  }
};

// Starts a batch from a command line, with the scripted application's jobs.
void ParseScripted(const std::vector<std::string>& args, TaskBatch& task, ScriptedApp& app) {
  ParseTaskArgs(args, task, app);
  // Set after the parse, so that nothing the parse does to the batch can replace the scripted
  // jobs, and before the first TaskStep, which could start one.
  task.jobs = app.Jobs();
}

// GoogleTest builds a new fixture for each test, so the folder, the batch, the log and the
// recorded calls start out empty every time.
class TaskBatchTest : public ::testing::Test {
 protected:
  // Starts a batch as the command line would.
  void Start(const std::string& kind, const std::vector<std::string>& items) {
    std::vector<std::string> args = {"kzel_gui", "--task", kind};
    args.insert(args.end(), items.begin(), items.end());
    ParseScripted(args, task_, app_);
    // A fatal assertion leaves just this helper; the test that called it runs on.
    ASSERT_TRUE(task_.active);
  }
  // Steps until the batch waits for the user or has finished.
  void Step() {
    // At least one TaskStep runs before the state is looked at. The limit of 100 turns a batch
    // that makes no progress into a failed test instead of an endless loop.
    for (int i = 0; i < 100; ++i) {
      TaskStep(task_, app_);
      if (task_.state == kTaskConfirmOutput || task_.state == kTaskAskPassword ||
          task_.state == kTaskAskReplace || task_.state == kTaskFinished)
        return;
    }
    FAIL() << "the batch is stuck in state " << task_.state;
  }
  // Fills the window's password field as typing would; a text longer than the field is cut and
  // still ends in a zero.
  void Type(const char* password) { std::snprintf(task_.password_text, sizeof task_.password_text, "%s", password); }
  std::vector<std::string> Log() {
    std::vector<std::string> lines = app_.LogSnapshot();
    // Drops the time in front of each line, "[HH:MM:SS] ": ten characters and a space make 11.
    for (std::string& line : lines) line.erase(0, 11);
    return lines;
  }
  std::string Archive(const std::string& name) {
    // The content is no real archive. That is enough, because previews and jobs are scripted; the
    // file has to exist and must not begin with the magic.
    dir_.Write(name, "an archive");
    return (dir_ / name).string();
  }
  // A file that begins as an archive of this system does: the magic, then
  // a version byte.
  std::string OwnArchive(const std::string& name) {
    // The length is passed along with the magic, so its bytes are copied by count and need no
    // ending zero.
    dir_.Write(name, std::string(reinterpret_cast<const char*>(kArchiveMagic), kMagicSize) + '\x01' + "tables");
    return (dir_ / name).string();
  }
  TempFolder dir_;
  TaskBatch task_;
  ScriptedApp app_;
};

// A test batch has no question to answer first, so one Step runs it to the end, with one preview
// and one job per item in the order given.
TEST_F(TaskBatchTest, TestsEveryItemAndSumsUp) {
  const std::string a = Archive("a.zel"), b = Archive("b.zel");
  Start("test", {a, b});
  Step();
  EXPECT_EQ(task_.state, kTaskFinished);
  ASSERT_EQ(app_.calls.size(), 2u);
  EXPECT_EQ(app_.calls[1].item, b);
  EXPECT_EQ(app_.previews, (std::vector<std::string>{a, b}));
  EXPECT_EQ(Log().back(), "Finished: 2 tested, all OK");
  EXPECT_EQ(task_.done_count, 2);

  TaskBatch single;
  // An application of its own keeps the lines of the first batch out of the check for an empty
  // log.
  ScriptedApp app;
  ParseScripted({"kzel_gui", "--task", "test", a}, single, app);
  for (int i = 0; i < 10; ++i) TaskStep(single, app);
  EXPECT_EQ(single.state, kTaskFinished);
  EXPECT_TRUE(app.LogSnapshot().empty()) << "no Finished line for one item";
}

// The parts are the noun, what happened to it, and the reason for one and for several: "1 file
// left out: not a regular file", but "3 files left out: not regular files".
constexpr LeftOutReason kNotRegular{"file", "left out", "not a regular file", "not regular files"};
constexpr LeftOutReason kOutside{"link", "not restored", "it points outside the folder",
                                 "they point outside the folder"};

TEST_F(TaskBatchTest, WhatTheJobsLeftOutIsSummedByReasonAtTheEnd) {
  // Jobs that left members or links out: never "all OK", and the batch's
  // last lines say how many and why.
  const std::string a = Archive("a.zip"), b = Archive("b.tar"), c = Archive("c.zip");
  struct Case {
    const char* kind;
    std::vector<uint64_t> members, links;  ///< per item
    std::vector<std::string> last;
  };
  // Counts are summed over the three jobs, for each reason apart: 378 + 0 + 2 gives 380 links and
  // 0 + 1 + 0 gives 1 file. In the summary the links stand before the files, and each reason then
  // gets a line of its own.
  const Case cases[] = {
      {"test", {2, 0, 1}, {0, 0, 0}, {"Finished: 3 tested, 3 files left out", "3 files left out: not regular files"}},
      {"test", {0, 0, 0}, {0, 0, 0}, {"Finished: 3 tested, all OK"}},
      {"extract-to",
       {0, 1, 0},
       {378, 0, 2},
       {"Finished: 3 extracted, 380 links not restored, 1 file left out",
        "380 links not restored: they point outside the folder", "1 file left out: not a regular file"}},
  };
  for (const Case& item : cases) {
    SCOPED_TRACE(item.kind);
    TaskBatch task;
    ScriptedApp app;
    // Counts the jobs of one row to pick that item's numbers; being declared inside the loop, it
    // starts at 0 again for the next row.
    size_t job = 0;
    app.outcome_of = [&](const Call&) {
      Outcome outcome;
      // Many of these counts are 0, and adding 0 must leave no trace: the second row still ends in
      // "all OK".
      outcome.left_out.Add(kOutside, item.links[job]);
      outcome.left_out.Add(kNotRegular, item.members[job]);
      ++job;
      return outcome;
    };
    ParseScripted({"kzel_gui", "--task", item.kind, a, b, c}, task, app);
    // An extract-to batch waits for its folder to be confirmed; on the test rows, which have no
    // such question, the call must do no harm.
    TaskActionStart(task);
    for (int i = 0; i < 100 && task.state != kTaskFinished; ++i) TaskStep(task, app);
    ASSERT_EQ(task.state, kTaskFinished);
    std::vector<std::string> lines = app.LogSnapshot();
    for (std::string& line : lines) line.erase(0, 11);  // "[HH:MM:SS] "
    // Fatal, because with fewer lines the range below would begin before the start of the vector.
    ASSERT_GE(lines.size(), item.last.size());
    EXPECT_EQ(std::vector<std::string>(lines.end() - static_cast<long>(item.last.size()), lines.end()), item.last);
    // Done, but not whole: not in the colour of success.
    const bool whole = item.last.size() == 1;
    // Each reason adds a line after the summary, so a single expected line means that nothing was
    // left out.
    EXPECT_EQ(ParseLogLine(item.last[0]).colour, whole ? kLogDoneColour : kLogPartialColour);
  }
}

// The missing item fails without a job of its own, hence one call for two items. Its error comes
// first in the log because an archive that tests well adds no line.
TEST_F(TaskBatchTest, AMissingItemFailsAndTheBatchGoesOn) {
  const std::string a = Archive("a.zel");
  Start("test", {a, (dir_ / "gone.zel").string()});
  Step();
  EXPECT_EQ(Log(), (std::vector<std::string>{"Error: gone.zel: not found", "Finished: 1 tested OK, 1 failed"}));
  EXPECT_EQ(app_.last_error, "gone.zel: not found");
  EXPECT_EQ(app_.calls.size(), 1u);
}

// Opens that may create a file go through to the system. Any other open fails the way the system
// call does, with -1 and the reason in errno.
int RefuseReading(int folder, const char* path, int flags, mode_t mode) {
  if (flags & O_CREAT) return SystemFileCalls().open_at(folder, path, flags, mode);
  errno = EACCES;
  return -1;
}

// Any failed look at an item read as "not found", also for an archive that
// is there but that the system refuses to open (no permission on it or on a
// folder on its way).  The tests run as root, so the refusal comes through
// the io layer's call record.
TEST_F(TaskBatchTest, AnItemThatIsThereButCannotBeReadSaysWhyNotNotFound) {
  const std::string a = Archive("small.zel");
  // A copy of the real record with one entry changed, so the other file calls keep working.
  FileCalls refusing = SystemFileCalls();
  refusing.open_at = RefuseReading;
  SetFileCallsForTests(&refusing);
  Start("test", {a, dir_.path().string()});
  Step();
  // Taken back before the checks, because the record is a local variable that the io layer must
  // not use after this test. A fatal failure in Start or Step leaves just that helper, so this
  // line is still reached.
  SetFileCallsForTests(nullptr);
  // The folder is reported as a folder even while opening is refused, so that answer does not
  // depend on opening it.
  EXPECT_EQ(Log(), (std::vector<std::string>{"Error: small.zel: permission denied",
                                             "Error: " + LastPathComponent(dir_.path().string()) +
                                                 ": a folder, not an archive",
                                             "Finished: 0 tested OK, 2 failed"}));
  EXPECT_TRUE(app_.calls.empty());
}

// Convert refused any item named like an archive of ours, judging by the
// name alone: a text file "notarch.zel" was "already a Korvane ZEL archive".
// The content decides; what such a file is, the preview then says.
TEST_F(TaskBatchTest, ConvertJudgesAnArchiveOfOursByItsContentNotItsName) {
  // Name and content disagree in both files: the first has the name of an archive but not its
  // magic, the second has the magic under another name.
  const std::string text = Archive("notarch.zel"), own = OwnArchive("renamed.tar");
  Start("convert", {text, own});
  TaskActionStart(task_);
  Step();
  EXPECT_EQ(task_.state, kTaskFinished);
  ASSERT_EQ(app_.calls.size(), 1u);
  EXPECT_EQ(app_.calls[0].item, text);
  EXPECT_EQ(Log(), (std::vector<std::string>{"Error: renamed.tar: already a Korvane ZEL archive",
                                             "Finished: 1 converted, 1 failed"}));
}

// A password can be refused at two points, by the preview and by the job itself. Both must lead
// back to the question, and neither may count the item as failed.
TEST_F(TaskBatchTest, AWrongPasswordAsksAgain) {
  const std::string a = Archive("a.zel");
  app_.preview_of = [](const std::string&, const std::string& password) {
    ArchivePreview p;
    p.encrypted = true;
    p.loaded = password == "good" || password == "also good";
    p.needs_password = !p.loaded;
    // Three cases: no password was given, the password opened the archive, or it was wrong.
    p.error = password.empty() ? "the archive is encrypted: it needs a password" : p.loaded ? "" : "wrong password";
    return p;
  };
  int runs = 0;
  app_.outcome_of = [&runs](const Call&) {
    Outcome o;
    // The first run gives 1 > 1 and fails, the second 2 > 1 and succeeds.
    o.ok = ++runs > 1;
    if (!o.ok) o.error = "wrong password";
    return o;
  };
  Start("test", {a});
  Step();
  EXPECT_EQ(task_.state, kTaskAskPassword);
  // The preview did report an error, but no password had been typed yet, so the question comes
  // without a complaint.
  EXPECT_EQ(task_.prompt, "");
  TaskActionUnlock(task_, app_);
  EXPECT_EQ(task_.state, kTaskAskPassword) << "nothing typed: Unlock does nothing";
  Type("bad");
  TaskActionUnlock(task_, app_);
  Step();
  EXPECT_EQ(task_.state, kTaskAskPassword);
  EXPECT_EQ(task_.prompt, "Wrong password");
  EXPECT_EQ(task_.password_text[0], 0) << "the rejected password is wiped";
  Type("good");
  TaskActionUnlock(task_, app_);
  Step();
  // The job itself refused the password: asked again.
  EXPECT_EQ(task_.state, kTaskAskPassword);
  EXPECT_EQ(task_.prompt, "Wrong password");
  Type("also good");
  TaskActionUnlock(task_, app_);
  Step();
  EXPECT_EQ(task_.state, kTaskFinished);
  EXPECT_EQ(task_.done_count, 1);
  EXPECT_EQ(task_.failed_count, 0);
  EXPECT_EQ(app_.calls.back().password, "also good");
  // There is no entry for "also good": after the job's refusal the preview read with "good" still
  // serves, and just the job is run again.
  EXPECT_EQ(app_.previews, (std::vector<std::string>{a, a + " with bad", a + " with good"}));
  EXPECT_TRUE(task_.password.empty());
}

// Each preview asks for a password, so the batch halts at each item it reaches. Skip passes over
// the first; Stop gives up the second, now waiting, together with the third: 1 + 2 = 3 skipped,
// with a single "Stopped" line for the last two.
TEST_F(TaskBatchTest, SkipAndStopCountTheRestAsSkipped) {
  const std::string a = Archive("a.zel"), b = Archive("b.zel"), c = Archive("c.zel");
  app_.preview_of = [](const std::string&, const std::string&) {
    ArchivePreview p;
    p.encrypted = true;
    p.needs_password = true;
    return p;
  };
  Start("test", {a, b, c});
  Step();
  TaskActionSkip(task_, app_);
  Step();
  EXPECT_EQ(task_.index, 1u);
  TaskActionStop(task_, app_);
  Step();
  EXPECT_EQ(task_.state, kTaskFinished);
  EXPECT_TRUE(task_.stopped);
  EXPECT_EQ(Log(), (std::vector<std::string>{"Skipped " + a, "Stopped", "Finished: 0 tested OK, 3 skipped"}));
}

// A cancel ends the whole batch, not just the item. The four items split into 1 done, 1 cancelled
// and 2 skipped that never reached a job, which is why there are two calls.
TEST_F(TaskBatchTest, CancellingTheSecondOfFourSkipsTheRest) {
  std::vector<std::string> items;
  for (const char* name : {"1.zel", "2.zel", "3.zel", "4.zel"}) items.push_back(Archive(name));
  app_.outcome_of = [&](const Call& call) {
    Outcome o;
    o.ok = call.item != items[1];
    o.cancelled = !o.ok;
    return o;
  };
  Start("test", items);
  Step();
  EXPECT_EQ(task_.state, kTaskFinished);
  EXPECT_TRUE(task_.stopped);
  EXPECT_EQ(task_.done_count, 1);
  EXPECT_EQ(task_.failed_count, 0);
  EXPECT_EQ(task_.skipped_count, 2);
  EXPECT_EQ(task_.cancelled_count, 1);
  EXPECT_EQ(app_.calls.size(), 2u);
  EXPECT_EQ(Log().back(), "Finished: 1 tested OK, 1 cancelled, 2 skipped");
}

// A batch of two whose first job was cancelled ended "Finished: 0 tested,
// all OK, 1 skipped" in green, and its header named the second archive,
// which was never started.  Every kind: the cancelled item is counted as
// such, the line is not green, and the window names the item cancelled.
TEST_F(TaskBatchTest, ACancelledItemIsCountedAndNamedAsCancelled) {
  const std::string a = Archive("a.zip"), b = Archive("mix.zel");
  struct Case {
    const char* kind;
    const char* last;
  };
  const Case cases[] = {
      {"test", "Finished: 0 tested OK, 1 cancelled, 1 skipped"},
      {"extract-to", "Finished: 0 extracted, 1 cancelled, 1 skipped"},
      {"convert", "Finished: 0 converted, 1 cancelled, 1 skipped"},
      {"repair", "Finished: 0 repaired, 1 cancelled, 1 skipped"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    TaskBatch task;
    ScriptedApp app;
    app.outcome_of = [](const Call&) {
      Outcome outcome;
      outcome.ok = false;
      outcome.cancelled = true;
      return outcome;
    };
    ParseScripted({"kzel_gui", "--task", c.kind, a, b}, task, app);
    // Extract-to and convert first wait for a folder, and this accepts the one proposed.
    TaskActionStart(task);
    for (int i = 0; i < 100 && task.state != kTaskFinished; ++i) TaskStep(task, app);
    ASSERT_EQ(task.state, kTaskFinished);
    EXPECT_EQ(app.calls.size(), 1u);
    EXPECT_EQ(task.cancelled_count, 1);
    // The text after the 11 characters of the time, as in the fixture's Log.
    const std::string last = app.LogSnapshot().back().substr(11);
    EXPECT_EQ(last, c.last);
    EXPECT_EQ(last.find("all OK"), std::string::npos);
    EXPECT_EQ(ParseLogLine(last).colour, kLogPartialColour);
    EXPECT_EQ(TaskShownItem(task), 0u) << "the header names the item cancelled, not one never started";
  }
}

TEST(TaskFinishedLine, SaysAllOkOnlyWhenNothingFailedAndCountsIntactRepairsApart) {
  struct Case {
    int kind, done, intact, failed, skipped;
    const char* line;
  };
  // The done count includes the intact archives, so a repair line shows the difference: 2 done
  // with 1 intact reads "1 repaired, 1 intact". The words "all OK" belong to tests with nothing
  // failed or skipped.
  const Case cases[] = {
      {kTaskTest, 2, 0, 0, 0, "Finished: 2 tested, all OK"},
      {kTaskTest, 3, 0, 2, 0, "Finished: 3 tested OK, 2 failed"},
      {kTaskTest, 1, 0, 0, 2, "Finished: 1 tested OK, 2 skipped"},
      {kTaskExtractTo, 2, 0, 1, 1, "Finished: 2 extracted, 1 failed, 1 skipped"},
      {kTaskConvert, 1, 0, 0, 0, "Finished: 1 converted"},
      {kTaskRepair, 2, 0, 2, 0, "Finished: 2 repaired, 2 failed"},
      {kTaskRepair, 2, 1, 2, 0, "Finished: 1 repaired, 1 intact, 2 failed"},
      {kTaskRepair, 2, 2, 0, 0, "Finished: 0 repaired, 2 intact"},
  };
  for (const Case& c : cases) {
    TaskBatch task;
    task.kind = c.kind;
    task.done_count = c.done, task.intact_count = c.intact, task.failed_count = c.failed;
    task.skipped_count = c.skipped;
    EXPECT_EQ(TaskFinishedLine(task), c.line);
  }
}

// A repair that succeeds is told apart by its output path: with one the archive was repaired,
// without one it was intact.
TEST_F(TaskBatchTest, ARepairWithNothingToRebuildCountsAsIntact) {
  const std::string a = Archive("a.zel"), b = Archive("b.zel"), c = Archive("c.zel");
  app_.outcome_of = [&](const Call& call) {
    Outcome o;
    if (call.item == a) o.repaired_output = (dir_ / "a.repaired.zel").string();
    if (call.item == c) {
      o.ok = false;
      o.error = "too many damaged pieces";
    }
    return o;  // b: nothing to repair, no file written
  };
  Start("repair", {a, b, c});
  Step();
  EXPECT_EQ(task_.state, kTaskFinished);
  EXPECT_EQ(Log().back(), "Finished: 1 repaired, 1 intact, 1 failed");
  // The intact and the failed archive come later in the batch but leave this path alone, so it
  // still names the last file written.
  EXPECT_EQ(task_.last_output, (dir_ / "a.repaired.zel").string());
}

TEST_F(TaskBatchTest, DamagedArchivesWithARecordLeadToARepairBatch) {
  const std::string a = Archive("a.zel"), b = Archive("b.zel");
  // This one script serves both batches, so it looks at the kind of job first: the test of an
  // archive fails, its repair succeeds.
  app_.outcome_of = [&](const Call& call) {
    Outcome o;
    if (call.job == "repair") {
      o.repaired_output = (dir_ / "a.repaired.zel").string();
      return o;
    }
    o.ok = false;
    o.error = "checksum mismatch";
    // Both archives fail their test, but just the one with a possible repair ends up in the
    // repairable list.
    o.repair_offer = call.item == a ? kRepairPossible : kRepairImpossible;
    return o;
  };
  Start("test", {a, b});
  Step();
  EXPECT_EQ(task_.repairable, std::vector<std::string>{a});
  EXPECT_EQ(Log().back(), "Finished: 0 tested OK, 2 failed (1 repairable: press Repair)");
  // Turns the same batch into a repair batch: the repairable archives become its items. The
  // scripted jobs must survive this, as they are not set again.
  TaskActionRepair(task_, app_);
  EXPECT_EQ(task_.kind, kTaskRepair);
  EXPECT_EQ(task_.items, std::vector<std::string>{a});
  EXPECT_TRUE(task_.repairable.empty());
  Step();
  EXPECT_EQ(task_.state, kTaskFinished);
  EXPECT_EQ(app_.calls.back().job, "repair");
  EXPECT_EQ(task_.last_output, (dir_ / "a.repaired.zel").string());
  EXPECT_EQ(app_.previews.size(), 2u) << "a repair reads no preview";
}

// A single archive is offered a folder named after itself. Several are offered the folder they lie
// in, and each then gets a folder of its own inside it.
TEST_F(TaskBatchTest, ExtractToProposesFoldersAndAsksBeforeReplacing) {
  const std::string a = Archive("a.zel"), b = Archive("b.zip");
  // The name "b" is taken by a file, so b.zip has to go to "b files" instead.
  dir_.Write("b", "a file where b's folder would go");
  app_.preview_of = [](const std::string&, const std::string&) {
    ArchivePreview p;
    p.loaded = true;
    auto node = std::make_unique<PreviewNode>();
    // The preview has to list a file, because a clash is found by looking for the previewed names
    // in the output folder.
    node->name = "f.txt";
    p.root.children.push_back(std::move(node));
    return p;
  };
  const std::string d = dir_.path().string();
  Start("extract-to", {a});
  EXPECT_EQ(task_.state, kTaskConfirmOutput);
  EXPECT_STREQ(task_.output_folder_text, (d + "/a").c_str());
  TaskActionStart(task_);
  Step();
  EXPECT_EQ(app_.calls.back().output, d + "/a/");

  TaskBatch several;
  ScriptedApp app;
  app.preview_of = app_.preview_of;
  ParseScripted({"kzel_gui", "--task", "extract-to", a, b}, several, app);
  EXPECT_STREQ(several.output_folder_text, d.c_str());
  // Written after the first batch has run, so that one met no clash, while this batch finds
  // a/f.txt and asks once.
  dir_.Write("a/f.txt", "already there");
  TaskActionStart(several);
  // Step works on the fixture's own batch, so this one is driven by hand, with a limit for the
  // same reason.
  for (int i = 0; i < 10 && several.state != kTaskAskReplace; ++i) TaskStep(several, app);
  ASSERT_EQ(several.state, kTaskAskReplace);
  EXPECT_EQ(several.existing_count, 1);
  EXPECT_TRUE(app.calls.empty());
  TaskActionReplace(several, app);
  for (int i = 0; i < 10 && several.state != kTaskFinished; ++i) TaskStep(several, app);
  ASSERT_EQ(app.calls.size(), 2u);
  EXPECT_EQ(app.calls[0].output, d + "/a/");
  // The second archive starts without a question, as "b files" does not exist yet.
  EXPECT_EQ(app.calls[1].output, d + "/b files/");
  EXPECT_EQ(several.last_output, d + "/b files/");
}

TEST_F(TaskBatchTest, ABackslashEndingTheOutputFolderIsPartOfItsName) {
  const std::string a = Archive("a.zel");
  app_.preview_of = [](const std::string&, const std::string&) {
    ArchivePreview p;
    p.loaded = true;
    return p;
  };
  Start("extract-to", {a});
  // The literal holds one backslash. On Linux it is an ordinary character in a name, so the batch
  // must still add its own slash after it.
  std::snprintf(task_.output_folder_text, sizeof task_.output_folder_text, "%s/we\\", dir_.path().c_str());
  TaskActionStart(task_);
  Step();
  ASSERT_FALSE(app_.calls.empty());
  EXPECT_EQ(app_.calls.back().output, dir_.path().string() + "/we\\/");
}

TEST_F(TaskBatchTest, AProposalTooLongForTheFieldIsNotCut) {
  // A cut path would name another folder: the field stays empty instead,
  // and the batch waits for the user to choose one.
  const std::string deep = "/" + std::string(2100, 'd') + "/x.zip";
  // The archive does not exist, yet the batch starts and waits: the missing file is no obstacle at
  // this point.
  Start("extract-to", {deep});
  EXPECT_EQ(task_.state, kTaskConfirmOutput);
  EXPECT_EQ(task_.output_folder_text[0], 0);
  // With an empty field Start has no folder to use, so the state must stay where it is.
  TaskActionStart(task_);
  EXPECT_EQ(task_.state, kTaskConfirmOutput);
}

TEST_F(TaskBatchTest, ConvertNamesTheNewArchiveAndAsksBeforeReplacingIt) {
  // One item for each case: an archive of this system that is refused, a name that loses both
  // endings to become y.zel, and one whose new name is already taken.
  const std::string own = OwnArchive("x.ZEL"), zip = Archive("y.tar.gz"), taken = Archive("z.zip");
  dir_.Write("out/z.zel", "an older conversion");
  app_.preview_of = [](const std::string&, const std::string&) {
    ArchivePreview p;
    p.loaded = true;
    p.unpacked_size = 1234;
    return p;
  };
  Start("convert", {own, zip, taken});
  EXPECT_EQ(task_.state, kTaskConfirmOutput);
  EXPECT_STREQ(task_.output_folder_text, dir_.path().c_str());
  // Two slashes end the typed folder; the paths checked below have a single one.
  std::snprintf(task_.output_folder_text, sizeof task_.output_folder_text, "%s/out//", dir_.path().c_str());
  task_.convert_tier = 3;
  TaskActionStart(task_);
  // Runs past the refused item and converts the second, then halts at the third, whose target
  // exists. That is why there is one call so far.
  Step();
  EXPECT_EQ(task_.state, kTaskAskReplace);
  EXPECT_EQ(task_.existing_count, 1);
  ASSERT_EQ(app_.calls.size(), 1u);
  // The tier chosen in the window and the unpacked size from the preview both reach the job.
  EXPECT_EQ(app_.calls[0].job, "convert 3 1234");
  EXPECT_EQ(app_.calls[0].output, (dir_ / "out/y.zel").string());
  TaskActionReplace(task_, app_);
  Step();
  EXPECT_EQ(task_.state, kTaskFinished);
  EXPECT_EQ(app_.calls.back().output, (dir_ / "out/z.zel").string());
  EXPECT_EQ(Log().front(), "Error: x.ZEL: already a Korvane ZEL archive");
  EXPECT_EQ(Log().back(), "Finished: 2 converted, 1 failed");
  EXPECT_EQ(task_.last_output, (dir_ / "out/z.zel").string());
}

}  // namespace
}  // namespace kzel::gui
