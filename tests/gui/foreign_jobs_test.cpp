// The jobs and the preview on archives of other formats, read through the
// foreign-archive reader: extract, test, convert, and what the preview
// shows of them.
#include <gtest/gtest.h>

#include <chrono>
#include <regex>
#include <thread>

#include "gui/jobs/start_jobs.hpp"
#include "gui/app/archive_preview.hpp"
#include "gui_job_fixtures.hpp"
#include "io/foreign_fixtures.hpp"
#include "support/test_support.hpp"

namespace kzel::gui {
namespace {

using test::LogLines;
using test::TempFolder;
using test::WaitForJob;

// The line that says why the member "../up.txt" was left out.
const std::string kUpLeftOut = "1 file left out: its name leaves the destination folder";

class ForeignJobs : public ::testing::Test {
 protected:
  void SetUp() override {
    zip_ = (dir_ / "photos.zip").string();
    const std::vector<uint8_t> noise = kzel::test::RandomBytes(3000, 5);
    kzel::test::WriteFileBytes(zip_, kzel::test::MakeZip({kzel::test::File("a.txt", std::string(noise.begin(), noise.end())),
                                                          kzel::test::Folder("d/"),
                                                          kzel::test::File("d/b.txt", "bee\n"),
                                                          kzel::test::File("../up.txt", "climbs")}));
  }
  TempFolder dir_;
  std::string zip_;
  ZelApp app_;
};

TEST_F(ForeignJobs, ExtractWritesThroughTheDiskWriter) {
  const std::string destination = (dir_ / "out").string();
  ASSERT_TRUE(StartExtractJob(app_, zip_, destination, 3004, ""));
  WaitForJob(app_);
  ASSERT_TRUE(app_.result) << app_.last_error;
  const std::vector<std::string> lines = LogLines(app_);
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[0], "Extracting " + zip_);
  EXPECT_EQ(lines[1].rfind("Skipped ../up.txt", 0), 0u) << lines[1];
  // The member left out shows in the final line, not only in the lines above.
  EXPECT_TRUE(std::regex_match(
      lines[2], std::regex(R"(Done, 1 file left out: 2 files, 3004 bytes, in \d+\.\d\d s( \(.*\))?)")))
      << lines[2];
  EXPECT_EQ(lines[3], kUpLeftOut);
  EXPECT_EQ(lines[4], "Into " + destination);
  EXPECT_EQ(app_.left_out.total(), 1u);
  EXPECT_EQ(test::ReadText(dir_ / "out/d/b.txt"), "bee\n");
  EXPECT_FALSE(std::filesystem::exists(dir_ / "up.txt"));
  EXPECT_EQ(app_.bytes_expected, 3004u);
  EXPECT_EQ(app_.bytes_done, 3004u);
}

TEST_F(ForeignJobs, TestReadsEveryFileAndWritesNothing) {
  ASSERT_TRUE(StartTestJob(app_, zip_, 3004, ""));
  WaitForJob(app_);
  ASSERT_TRUE(app_.result) << app_.last_error;
  const std::vector<std::string> lines = LogLines(app_);
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0], "Testing " + zip_);
  EXPECT_EQ(lines[1].rfind("Skipped ../up.txt", 0), 0u) << lines[1];
  EXPECT_TRUE(std::regex_match(
      lines[2], std::regex(R"(Done, 1 file left out: 3004 bytes decoded, in \d+\.\d\d s( \(.*\))?)")))
      << lines[2];
  EXPECT_EQ(lines[3], kUpLeftOut);
  EXPECT_EQ(app_.repair_offer, kRepairNone);
}

TEST_F(ForeignJobs, ConvertChecksTheNewArchive) {
  struct Case {
    int tier;
    const char* name;
  };
  for (const Case c : {Case{-1, "fast"}, Case{7, "supermax"}}) {
    const std::string destination = (dir_ / (std::string(c.name) + "/photos.zel")).string();
    std::filesystem::create_directories(dir_ / c.name);
    ZelApp app;
    ASSERT_TRUE(StartConvertJob(app, zip_, destination, "", c.tier, 0));
    EXPECT_EQ(app.passes, 3);
    EXPECT_EQ(app.partial_output, destination + ".partial");
    WaitForJob(app);
    ASSERT_TRUE(app.result) << app.last_error;
    const std::vector<std::string> lines = LogLines(app);
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[0], "Converting " + zip_ + " at -" + c.name);
    EXPECT_EQ(lines[1].rfind("Skipped ../up.txt", 0), 0u) << lines[1];
    EXPECT_TRUE(std::regex_match(
        lines[2], std::regex(
                      R"(Done, 1 file left out: \d+ bytes -> \d+ bytes \(\d+\.\d%\), every file checked, in \d+\.\d\d s)")))
        << lines[2];
    EXPECT_EQ(lines[3], kUpLeftOut);
    EXPECT_EQ(lines[4], "Wrote " + destination);
    EXPECT_EQ(app.bytes_expected, 3004u);
    EXPECT_FALSE(std::filesystem::exists(destination + ".partial"));
    ZelApp check;
    ASSERT_TRUE(StartTestJob(check, destination, 0, ""));
    WaitForJob(check);
    EXPECT_TRUE(check.result) << check.last_error;
  }
}

TEST_F(ForeignJobs, PasswordsAreCheckedBeforeAnyData) {
  dir_.Write("src/secret.txt", "classified");
  const std::string locked = (dir_ / "locked.zip").string();
  ASSERT_TRUE(kzel::test::RunTool({"7zz", "a", "-tzip", "-pright", "-mem=AES256", locked, "secret.txt"},
                                  dir_ / "src"));
  struct Case {
    const char* job;
    const char* password;
    std::string last;
  };
  const Case cases[] = {
      {"extract", "wrong", "Error: wrong password"},
      {"test", "wrong", "Error: wrong password"},
      {"convert", "wrong", "Error: wrong password"},
      {"test", "", "Error: the archive is encrypted: it needs a password"},
  };
  for (const Case& c : cases) {
    ZelApp app;
    const std::string job = c.job;
    if (job == "extract") StartExtractJob(app, locked, (dir_ / "out").string(), 0, c.password);
    if (job == "test") StartTestJob(app, locked, 0, c.password);
    if (job == "convert") StartConvertJob(app, locked, (dir_ / "locked.zel").string(), c.password, 0, 0);
    WaitForJob(app);
    EXPECT_FALSE(app.result) << c.job;
    EXPECT_EQ(LogLines(app).back(), c.last) << c.job;
    EXPECT_EQ(app.repair_offer, kRepairNone) << "foreign archives are never probed for a record";
  }
  EXPECT_FALSE(std::filesystem::exists(dir_ / "locked.zel"));
  ZelApp right;
  ASSERT_TRUE(StartExtractJob(right, locked, (dir_ / "out").string(), 0, "right"));
  WaitForJob(right);
  EXPECT_TRUE(right.result) << right.last_error;
  EXPECT_EQ(test::ReadText(dir_ / "out/secret.txt"), "classified");
}

TEST_F(ForeignJobs, PreviewListsTheArchive) {
  app_.load_preview(zip_, "");
  while (app_.preview_loading) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  const auto preview = app_.CurrentPreview();
  ASSERT_TRUE(preview);
  EXPECT_TRUE(preview->loaded) << preview->error;
  EXPECT_EQ(preview->kind_text.rfind("ZIP", 0), 0u) << preview->kind_text;
  EXPECT_EQ(preview->tier, "");
  EXPECT_EQ(preview->unpacked_size, 3004u);
  EXPECT_EQ(preview->file_count, 2u);
  EXPECT_EQ(preview->folder_count, 1u);
  EXPECT_FALSE(preview->encrypted || preview->damaged || preview->needs_password);
  EXPECT_EQ(preview->repair_state, kRepairNone);
}

}  // namespace
}  // namespace kzel::gui
