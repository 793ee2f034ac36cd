// The archive preview on its thread, with the real engine: what it shows
// of intact, encrypted, foreign-looking and damaged files, and which of two
// loads gets published.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "engine/recovery/recovery_record.hpp"
#include "gui/app/archive_preview.hpp"
#include "gui_job_fixtures.hpp"
#include "support/test_support.hpp"

namespace kzel::gui {
namespace {

using test::TempFolder;

std::shared_ptr<ArchivePreview> Load(ZelApp& app, const std::string& path, const std::string& password = "") {
  app.load_preview(path, password);
  while (app.preview_loading) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return app.CurrentPreview();
}

class Preview : public ::testing::Test {
 protected:
  void SetUp() override {
    input_ = test::MakeFiles(dir_, "in", 3, 5000);
    std::filesystem::create_directories(dir_ / "in/sub");
    dir_.Write("in/sub/deep.txt", "deep");
  }
  TempFolder dir_;
  std::string input_;
  ZelApp app_;
};

TEST_F(Preview, AnIntactArchive) {
  const std::string archive = (dir_ / "a.zel").string();
  test::MakeArchive({input_}, archive);
  const auto preview = Load(app_, archive);
  ASSERT_TRUE(preview);
  EXPECT_TRUE(preview->loaded) << preview->error;
  EXPECT_EQ(preview->path, archive);
  EXPECT_EQ(preview->kind_text, "Korvane ZEL Archive");
  EXPECT_EQ(preview->tier, "fast");
  EXPECT_EQ(preview->unpacked_size, 15004u);
  EXPECT_EQ(preview->file_count, 4u);
  EXPECT_EQ(preview->folder_count, 2u);
  EXPECT_FALSE(preview->encrypted || preview->damaged || preview->needs_password);
  ASSERT_EQ(preview->root.children.size(), 1u);
  EXPECT_EQ(preview->root.children[0]->name, "in");
  EXPECT_EQ(preview->root.children[0]->children[0]->name, "sub") << "folders first";
}

TEST_F(Preview, EncryptedArchives) {
  const std::string archive = (dir_ / "locked.zel").string();
  test::MakeArchive({input_}, archive, "pw");
  struct Case {
    const char* password;
    bool loaded, needs_password;
    const char* error;
  };
  const Case cases[] = {
      {"", false, true, "the archive is encrypted: it needs a password"},
      {"bad", false, true, "wrong password"},
      {"pw", true, false, ""},
  };
  for (const Case& c : cases) {
    const auto preview = Load(app_, archive, c.password);
    ASSERT_TRUE(preview);
    EXPECT_EQ(preview->loaded, c.loaded) << c.password;
    EXPECT_EQ(preview->needs_password, c.needs_password) << c.password;
    EXPECT_EQ(preview->error, c.error) << c.password;
    EXPECT_TRUE(preview->encrypted);
    EXPECT_FALSE(preview->damaged);
  }
}

TEST_F(Preview, FilesThatAreNoArchiveAndDamagedOnes) {
  const std::vector<uint8_t> noise = kzel::test::RandomBytes(100000, 7);
  dir_.Write("noise.bin", std::string(noise.begin(), noise.end()));
  MemoryArchive with_record(noise);
  std::string error;
  ASSERT_TRUE(AppendRecoveryRecord(with_record, 5, &error)) << error;
  dir_.Write("noise-rr.bin", std::string(with_record.bytes().begin(), with_record.bytes().end()));
  const std::string front = (dir_ / "front.zel").string();
  test::MakeArchive({input_}, front, "", 5);
  test::FlipByte(front, 9);

  struct Case {
    std::string path;
    bool loaded, damaged;
    int repair_state;
    std::string error;
  };
  const Case cases[] = {
      {(dir_ / "noise.bin").string(), false, false, kRepairNone, "not an Korvane ZEL archive"},
      {(dir_ / "noise-rr.bin").string(), false, true, kRepairPossible, "not an Korvane ZEL archive"},
      {front, true, true, kRepairPossible, ""},
      {(dir_ / "missing.zel").string(), false, false, kRepairNone, "Cannot read " + (dir_ / "missing.zel").string()},
  };
  for (const Case& c : cases) {
    const auto preview = Load(app_, c.path);
    ASSERT_TRUE(preview);
    EXPECT_EQ(preview->loaded, c.loaded) << c.path;
    EXPECT_EQ(preview->damaged, c.damaged) << c.path;
    EXPECT_EQ(preview->repair_state, c.repair_state) << c.path;
    EXPECT_EQ(preview->error, c.error) << c.path;
  }
}

TEST_F(Preview, OnlyTheLatestLoadIsPublished) {
  const std::string first = (dir_ / "first.zel").string();
  const std::string second = (dir_ / "second.zel").string();
  test::MakeArchive({input_}, first);
  test::MakeArchive({input_}, second);
  app_.load_preview(first, "");
  const auto preview = Load(app_, second);
  ASSERT_TRUE(preview);
  EXPECT_EQ(preview->path, second);
  EXPECT_EQ(app_.preview_generation, 2);
  app_.load_preview("", "");
  EXPECT_FALSE(app_.preview_loading);
  EXPECT_FALSE(app_.CurrentPreview());
}

}  // namespace
}  // namespace kzel::gui
