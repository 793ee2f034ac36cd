// The application object's plumbing: job flags, the log (one line of UTF-8
// each, whatever names the jobs meet), cancel, the password-error rule,
// wiped password copies, the GUI-thread queue and what a hurried exit
// removes.
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <regex>
#include <thread>

#include "engine/archive/archive_messages.hpp"
#include "gui/app/job_texts.hpp"
#include "gui/app/secret.hpp"
#include "gui/app/zel_app.hpp"
#include "gui/jobs/start_jobs.hpp"
#include "gui/platform/gui_queue.hpp"
#include "gui/window/shutdown_jobs.hpp"
#include "gui_job_fixtures.hpp"
#include "io/disk/archive_files.hpp"
#include "io/exchange_names.hpp"
#include "io/foreign_fixtures.hpp"
#include "io/io_test_folder.hpp"

namespace kzel::gui {
namespace {

// Drives a ZelApp without a window and checks what it leaves behind: its flags, its log and the
// files on disk. Some tests play the job themselves, calling BeginJob and then FinishJob or
// FailJob; others start a real compress or extract job and wait for it before they read the log.
// BeginJob clears what the last job left, the log included unless keep_log is set, so the lines
// compared are those of the job just run. The password holder and the queue of callbacks for the
// GUI thread are tested on their own, without an app.
std::vector<std::string> Lines(ZelApp& app) {
  std::vector<std::string> lines = app.LogSnapshot();
  for (std::string& line : lines) {
    // A stamp such as "[12:34:56] " is 11 characters: two brackets, eight for the time and a
    // space. Raw lines carry no stamp and stay whole.
    if (line.size() >= 11 && line[0] == '[') line.erase(0, 11);
  }
  return lines;
}

// The match is exact about case ("Wrong password" fails) and takes "unsupported" with or without
// more text after it, but not the shorter "unsupporte". Cancelling and a too new version count as
// well, since neither says anything about the archive's bytes.
TEST(JobTexts, PasswordErrorsAreNoSignOfDamage) {
  const std::pair<std::string, bool> cases[] = {
      {"the archive is encrypted: it needs a password", true},
      {"wrong password", true},
      {"cancelled", true},
      {kMsgTestVersion, true},
      {"unsupported codec 9", true},
      {"unsupported", true},
      {kMsgNewerVersion, true},
      {"an encrypted archive of a newer version (update Korvane ZEL)", true},
      {"unsupporte", false},
      {"cannot read x.zel", false},
      {"checksum mismatch", false},
      {"Wrong password", false},
      {"", false},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(IsPasswordError(text), expected) << text;
  EXPECT_EQ(EncryptionText(true), ", encrypted (AES-256)");
  EXPECT_EQ(EncryptionText(false), "");
  // An index of -1 must still give a name instead of reading before the first tier.
  EXPECT_STREQ(TierNameAt(-1), "fast");
  EXPECT_STREQ(TierNameAt(1), "balanced");
  EXPECT_STREQ(TierNameAt(7), "supermax");
}

TEST(AppLog, LinesCarryTheLocalTime) {
  ZelApp app;
  app.Log("hello");
  app.LogRaw("bare", false);
  app.LogError("it broke");
  const std::vector<std::string> lines = app.LogSnapshot();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_TRUE(std::regex_match(lines[0], std::regex(R"(\[\d\d:\d\d:\d\d\] hello)"))) << lines[0];
  EXPECT_EQ(lines[1], "bare");
  EXPECT_TRUE(std::regex_match(lines[2], std::regex(R"(\[\d\d:\d\d:\d\d\] Error: it broke)")));
  EXPECT_EQ(app.last_error, "it broke");
  // Taking the flag clears it: three lines logged give one true, and the next call gives false
  // until something new is logged.
  EXPECT_TRUE(app.TakeLogChanged());
  EXPECT_FALSE(app.TakeLogChanged());
}

// A name from an archive or a disk holding a newline would start a line of
// its own (a forged "Error: ..." line), and one with bytes that are not
// UTF-8 or a direction override would garble its line: every job puts such
// a name into its lines escaped, once.
TEST(AppLog, NamesFromArchivesAndDisksStayOnTheirLine) {
  // FF can never occur in UTF-8 and the newline would split the line. E2 80 AE is valid UTF-8, the
  // right-to-left override U+202E, so a check for valid UTF-8 alone would let it through.
  const std::string forged = "\xff\nError: forged\xe2\x80\xae";
  const std::string shown = "\\xFF\\x0AError: forged\\xE2\\x80\\xAE";
  struct Case {
    const char* what;
    std::function<void(ZelApp&, const test::TempFolder&)> run;
    std::string line;  // a line the log must hold, the name in it escaped once
  };
  // The returned function holds its own copy of the members, because the vector passed in is a
  // temporary that is gone before the case runs. A failed ASSERT inside it leaves only that
  // function; the checks in the loop below still run.
  const auto extract_tar = [&](const std::vector<kzel::test::RawMember>& members) {
    return [members](ZelApp& app, const test::TempFolder& dir) {
      const std::string tar = (dir / "a.tar").string();
      kzel::test::WriteFileBytes(tar, kzel::test::MakeTar(members));
      ASSERT_TRUE(StartExtractJob(app, tar, (dir / "out").string(), 0, ""));
      test::WaitForJob(app);
    };
  };
  const Case cases[] = {
      {"a foreign archive's link that leaves the folder",
       extract_tar({kzel::test::File("a.txt", "a"), kzel::test::SymLink("ln", "../" + forged)}),
       "Skipped the link ln -> ../" + shown + ": it points outside the folder"},
      {"a foreign archive's member that leaves the folder",
       extract_tar({kzel::test::File("a.txt", "a"), kzel::test::File("../" + forged, "b")}),
       "Skipped ../" + shown + ": its name leaves the destination folder"},
      {"an own archive's link that leaves the folder",
       [&](ZelApp& app, const test::TempFolder& dir) {
         dir.Write("in/a.txt", "a");
         // The target need not exist for the link to be made. Extracted as out/in/ln, the first
         // ".." leads to out and the second above it, so two are needed here where the tar's
         // top-level link needs one.
         ASSERT_EQ(::symlink(("../../" + forged).c_str(), (dir / "in/ln").c_str()), 0);
         const std::string archive = (dir / "own.zel").string();
         test::MakeArchive({(dir / "in").string()}, archive);
         ASSERT_TRUE(StartExtractJob(app, archive, (dir / "out").string(), 0, ""));
         test::WaitForJob(app);
       },
       "Skipped the link in/ln -> ../../" + shown + ": it points outside the folder"},
      {"a name on disk that cannot be stored",
       [&](ZelApp& app, const test::TempFolder& dir) {
         dir.Write("in/bad:" + forged, "x");
         ASSERT_TRUE(StartCompressJob(app, {(dir / "in").string()}, (dir / "out.zel").string(), 0, "", 0));
         test::WaitForJob(app);
       },
       "Error: cannot store the name in/bad:" + shown + ": names holding ':' cannot be stored"},
      {"the folder being compressed",
       [&](ZelApp& app, const test::TempFolder& dir) {
         dir.Write("in" + forged + "/a.txt", "a");
         const std::string input = (dir / ("in" + forged)).string();
         ASSERT_TRUE(StartCompressJob(app, {input}, (dir / "out.zel").string(), 0, "", 0));
         test::WaitForJob(app);
       },
       "/in" + shown},
  };
  // The folder is declared before the app and so destroyed after it: the files outlast the object
  // whose jobs use them.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test::TempFolder dir;
    ZelApp app;
    c.run(app, dir);
    const std::vector<std::string> lines = test::LogLines(app);
    // The expected text is looked for anywhere in a line, since the stamp and, for the compressed
    // folder, the temporary path stand before it.
    EXPECT_NE(std::find_if(lines.begin(), lines.end(),
                           [&](const std::string& line) { return line.find(c.line) != std::string::npos; }),
              lines.end())
        << c.line;
    for (const std::string& line : app.LogSnapshot()) {
      if (line.rfind("[", 0) != 0) continue;  // the banner, with its tabs
      EXPECT_EQ(line.find_first_of("\n\xff"), std::string::npos) << line;
      // Searched as one sequence, not byte by byte: E2 and 80 also occur in harmless characters,
      // such as the en dash E2 80 93.
      EXPECT_EQ(line.find("\xe2\x80\xae"), std::string::npos) << line;
    }
    EXPECT_EQ(app.last_error.find_first_of("\n\xff"), std::string::npos) << app.last_error;
  }
}

TEST(AppJobs, FlagsThroughBeginFinishAndFail) {
  struct Case {
    const char* outcome;  ///< "ok", "fail:<message>"
    bool result, cancelled;
    std::vector<std::string> log;
    std::string last_error;
  };
  const Case cases[] = {
      {"ok", true, false, {}, ""},
      {"fail:cancelled", false, true, {"Cancelled"}, ""},
      {"fail:checksum mismatch", false, false, {"Error: checksum mismatch"}, "checksum mismatch"},
  };
  // Each field is first set to something a previous job could have left, so that the checks after
  // BeginJob show a reset and not just the values of a new object.
  for (const Case& c : cases) {
    ZelApp app;
    app.Log("from an earlier job");
    app.last_error = "old";
    app.repair_offer = kRepairPossible;
    app.repair_source = "a.zel";
    app.cancel = true;
    app.bytes_done = 5;
    app.BeginJob();
    EXPECT_TRUE(app.busy);
    EXPECT_FALSE(app.finished);
    EXPECT_FALSE(app.cancel);
    EXPECT_EQ(app.bytes_done, 0u);
    EXPECT_EQ(app.passes, 1);
    EXPECT_EQ(app.repair_offer, kRepairNone);
    EXPECT_EQ(app.repair_source, "");
    EXPECT_EQ(app.last_error, "");
    EXPECT_TRUE(app.LogSnapshot().empty());
    const std::string outcome = c.outcome;
    if (outcome == "ok") {
      app.FinishJob(true);
    } else {
      // "fail:" is five characters, so "fail:cancelled" passes on "cancelled". That exact message
      // is treated as the user's choice: it sets the cancelled flag, logs "Cancelled" without
      // "Error:" and leaves last_error empty.
      app.FailJob(outcome.substr(5));
    }
    EXPECT_FALSE(app.busy) << c.outcome;
    EXPECT_TRUE(app.finished) << c.outcome;
    EXPECT_EQ(app.result, c.result) << c.outcome;
    EXPECT_EQ(app.cancelled, c.cancelled) << c.outcome;
    EXPECT_EQ(Lines(app), c.log) << c.outcome;
    EXPECT_EQ(app.last_error, c.last_error) << c.outcome;
  }
}

// A request with no job running must leave no trace, or the flag would be waiting for the next
// job. The second request while busy adds no second line.
TEST(AppJobs, CancelIsLoggedOnceAndOnlyWhileBusy) {
  ZelApp app;
  app.RequestCancel();
  EXPECT_FALSE(app.cancel);
  EXPECT_TRUE(app.LogSnapshot().empty());
  app.BeginJob();
  app.RequestCancel();
  app.RequestCancel();
  EXPECT_TRUE(app.cancel);
  EXPECT_EQ(Lines(app), std::vector<std::string>{"Cancelling..."});
}

TEST(AppJobs, TaskModeKeepsTheLogAcrossJobs) {
  for (const bool keep : {false, true}) {
    ZelApp app;
    app.keep_log = keep;
    for (int job = 0; job < 3; ++job) {
      app.BeginJob();
      app.Log("job " + std::to_string(job));
      app.FinishJob(true);
    }
    EXPECT_EQ(app.LogSnapshot().size(), keep ? 3u : 1u);
  }
}

TEST(AppJobs, BeginJobWaitsForThePreviousWorkersCleanUp) {
  ZelApp app;
  app.partial_output = "x.zel.partial";
  app.BeginJob();
  EXPECT_EQ(app.partial_output, "") << "an earlier job's partial file is forgotten";
  std::atomic<bool> cleaned{false};
  // The worker reports the job finished while it still has 100 ms of work left, which is the gap a
  // new job could slip into.
  app.worker = std::thread([&] {
    app.FinishJob(true);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    cleaned = true;
  });
  while (!app.finished) std::this_thread::yield();
  // Must join the old worker first: cleaned is then true for certain, and the thread object is
  // free again. Assigning a new thread to one still joinable would end the program.
  app.BeginJob();
  EXPECT_TRUE(cleaned);
  EXPECT_FALSE(app.worker.joinable());
  app.FinishJob(true);
}

// When the job ignores the cancel the window leaves without it and removes
// the job's partial file: by name, whatever the name led to by then.  Here
// the user's file was moved in at the partial name while the job wrote.
TEST(AppJobs, AHurriedExitLeavesAFileMovedInAtThePartialName) {
  test::TempFolder tmp;
  const std::string output = (tmp / "o.zel").string();
  tmp.Write("thesis.txt", "years of work");
  FileArchiveSink sink(output);
  ASSERT_TRUE(sink.IsOpen());
  ZelApp app;
  app.BeginJob();  // a job that never ends
  app.partial_output = output + ".partial";
  // Swaps the two names, so the partial name now leads to the user's text and thesis.txt to what
  // the sink had opened.
  kzel::test::Exchange(app.partial_output, tmp / "thesis.txt");
  EXPECT_FALSE(ShutdownJobs(app));
  EXPECT_EQ(test::ReadText(app.partial_output), "years of work");
  app.FinishJob(false);
}

// A string of seven characters usually lies inside the string object itself, so moving it copies
// the bytes and may leave the old ones behind. The pointer therefore still leads into a, which is
// alive, and shows whether they were zeroed.
TEST(Secret, CopiesAreWipedWhenMovedOrCleared) {
  Secret a(std::string("hunter2"));
  const char* short_bytes = a.str().data();
  Secret b(std::move(a));
  EXPECT_EQ(b.str(), "hunter2");
  EXPECT_TRUE(a.empty());
  for (int i = 0; i < 7; ++i) EXPECT_EQ(short_bytes[i], 0) << "a moved short string keeps no bytes";
  Secret c;
  c = b;
  EXPECT_EQ(c.str(), "hunter2");
  c.Clear();
  EXPECT_TRUE(c.empty());
}

TEST(GuiQueue, CallbacksRunInOrderAndLaterPostsWaitAFrame) {
  // The queue belongs to the process, not to an app, so anything an earlier test left in it is
  // taken out first and dropped.
  TakeGuiCallbacks();
  std::vector<int> ran;
  PostToGuiThread([&] { ran.push_back(1); });
  PostToGuiThread([&] {
    ran.push_back(2);
    PostToGuiThread([&] { ran.push_back(4); });
  });
  // Joined before the queue is run, so 3 is surely posted after 1 and 2 and the order can be
  // checked. The 4 is posted only while 2 runs, and must wait for the next run, or a callback that
  // posts itself again would never let the frame end.
  std::thread([&] { PostToGuiThread([&] { ran.push_back(3); }); }).join();
  RunGuiCallbacks();
  EXPECT_EQ(ran, (std::vector<int>{1, 2, 3}));
  RunGuiCallbacks();
  EXPECT_EQ(ran, (std::vector<int>{1, 2, 3, 4}));
  RunGuiCallbacks();
  EXPECT_EQ(ran.size(), 4u);
}

}  // namespace
}  // namespace kzel::gui
