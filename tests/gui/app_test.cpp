// The application object's plumbing: job flags, the log, cancel, the
// password-error rule, wiped password copies and the GUI-thread queue.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <regex>
#include <thread>

#include "engine/archive/archive_messages.hpp"
#include "gui/app/job_texts.hpp"
#include "gui/app/secret.hpp"
#include "gui/app/zel_app.hpp"
#include "gui/platform/gui_queue.hpp"

namespace kzel::gui {
namespace {

std::vector<std::string> Lines(ZelApp& app) {
  std::vector<std::string> lines = app.LogSnapshot();
  for (std::string& line : lines) {
    if (line.size() >= 11 && line[0] == '[') line.erase(0, 11);
  }
  return lines;
}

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
  EXPECT_TRUE(app.TakeLogChanged());
  EXPECT_FALSE(app.TakeLogChanged());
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
  app.worker = std::thread([&] {
    app.FinishJob(true);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    cleaned = true;
  });
  while (!app.finished) std::this_thread::yield();
  app.BeginJob();
  EXPECT_TRUE(cleaned);
  EXPECT_FALSE(app.worker.joinable());
  app.FinishJob(true);
}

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
  TakeGuiCallbacks();
  std::vector<int> ran;
  PostToGuiThread([&] { ran.push_back(1); });
  PostToGuiThread([&] {
    ran.push_back(2);
    PostToGuiThread([&] { ran.push_back(4); });
  });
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
