// The archive preview on its thread, with the real engine: what it shows
// of intact, encrypted, foreign-looking and damaged files, and which of two
// loads gets published.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fcntl.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "engine/layout/archive_layout.hpp"
#include "engine/recovery/recovery_record.hpp"
#include "gui/jobs/start_jobs.hpp"
#include "gui/app/archive_preview.hpp"
#include "gui/screens/extract_rules.hpp"
#include "gui_job_fixtures.hpp"
#include "io/disk/archive_files.hpp"
#include "io/common/file_helpers.hpp"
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
  dir_.Write("notarch.zel", "a text file named like an archive\n");
  MemoryArchive with_record(noise);
  std::string error;
  ASSERT_TRUE(AppendRecoveryRecord(with_record, 5, &error)) << error;
  dir_.Write("noise-rr.bin", std::string(with_record.bytes().begin(), with_record.bytes().end()));
  const std::string front = (dir_ / "front.zel").string();
  test::MakeArchive({input_}, front, "", 5);
  test::FlipByte(front, 9);

  // The file type the extract screen shows is what the preview found: a
  // failed preview used to leave it empty, and the screen said "Archive"
  // for a text file and for a path where nothing is.
  struct Case {
    std::string path;
    bool loaded, damaged;
    int repair_state;
    std::string error, kind;
  };
  const std::string missing = (dir_ / "missing.zel").string();
  // A file that is no archive was "not a Korvane ZEL archive", though the
  // screen takes zip, 7z and tar files too; a pipe could not be read for
  // no reason given.
  dir_.Write("empty.txt", "");
  const std::string pipe = (dir_ / "pipe.zip").string();
  ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
  const std::string no_archive = "not an archive of a format this program reads";
  const Case cases[] = {
      {(dir_ / "noise.bin").string(), false, false, kRepairNone, no_archive, kKindNotAnArchive},
      {(dir_ / "notarch.zel").string(), false, false, kRepairNone, no_archive, kKindNotAnArchive},
      {(dir_ / "empty.txt").string(), false, false, kRepairNone, "the file is empty, not an archive",
       kKindNotAnArchive},
      {pipe, false, false, kRepairNone,
       "Cannot read " + pipe + ": it is a pipe, not a file: archives are read from files", kKindUnreadable},
      {(dir_ / "noise-rr.bin").string(), false, true, kRepairPossible, "not a Korvane ZEL archive", kKindOwnArchive},
      {front, true, true, kRepairPossible, "", kKindOwnArchive},
      {missing, false, false, kRepairNone, "Cannot read " + missing + ": no such file or directory", kKindMissing},
  };
  for (const Case& c : cases) {
    const auto preview = Load(app_, c.path);
    ASSERT_TRUE(preview);
    EXPECT_EQ(preview->loaded, c.loaded) << c.path;
    EXPECT_EQ(preview->damaged, c.damaged) << c.path;
    EXPECT_EQ(preview->repair_state, c.repair_state) << c.path;
    EXPECT_EQ(preview->error, c.error) << c.path;
    EXPECT_EQ(FileTypeText(preview.get()), c.kind) << c.path;
  }
  EXPECT_EQ(FileTypeText(nullptr), "Archive") << "while nothing has been read";
}

int RefuseReading(int folder, const char* path, int flags, mode_t mode) {
  if (flags & O_CREAT) return SystemFileCalls().open_at(folder, path, flags, mode);
  errno = EACCES;
  return -1;
}

// An archive the system refuses to open (no permission on it or on a
// folder on its way; the tests run as root, so the open is refused through
// the io layer's call record) said "Cannot read PATH" with no reason.
TEST_F(Preview, AnArchiveThatCannotBeOpenedSaysWhy) {
  const std::string archive = (dir_ / "a.zel").string();
  test::MakeArchive({input_}, archive);
  FileCalls refusing = SystemFileCalls();
  refusing.open_at = RefuseReading;
  SetFileCallsForTests(&refusing);
  const auto preview = Load(app_, archive);
  SetFileCallsForTests(nullptr);
  ASSERT_TRUE(preview);
  EXPECT_FALSE(preview->loaded);
  EXPECT_EQ(preview->error, "Cannot read " + archive + ": permission denied");
  EXPECT_EQ(FileTypeText(preview.get()), kKindUnreadable);
}

// Cuts a file to its first `size` bytes.
void CutTo(const std::string& path, uint64_t size) { std::filesystem::resize_file(path, size); }

// Writes `count` bytes of 0x55 at offset.
void Overwrite(const std::string& path, uint64_t offset, uint64_t count) {
  std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
  file.seekp(static_cast<std::streamoff>(offset));
  file << std::string(count, '\x55');
}

// An archive of incompressible files, so that its record has many pieces.
class DamagedPreview : public Preview {
 protected:
  void SetUp() override {
    const std::vector<uint8_t> noise = kzel::test::RandomBytes(400000, 3);
    dir_.Write("big/noise.bin", std::string(noise.begin(), noise.end()));
  }
  std::string MakeCopy(const std::string& name, const std::string& password, int percent) {
    const std::string path = (dir_ / name).string();
    test::MakeArchive({(dir_ / "big").string()}, path, password, percent);
    return path;
  }
  static uint64_t SizeOf(const std::string& path) { return std::filesystem::file_size(path); }
};

TEST_F(DamagedPreview, ACutFileIsCalledIncompleteWithTheSizeItShouldHave) {
  struct Case {
    std::string name, password;
    bool keep_record_start;  ///< cut inside the record, after its first header
    int offer;
    std::string line;
    std::string box;  ///< empty when the listing still reads
  };
  const Case cases[] = {
      {"plain.zel", "", false, kRepairImpossible,
       "Error: the file is incomplete: it ends after @ bytes; a recovery record at its end, if it had one, is lost "
       "with it",
       "The archive is incomplete: it ends after @ bytes.\n\nIts end is missing, and a recovery record, if it had "
       "one, was lost with it."},
      {"locked.zel", "pw", false, kRepairImpossible,
       "Error: the file is incomplete: it ends after @ bytes; a recovery record at its end, if it had one, is lost "
       "with it",
       "The archive is incomplete: it ends after @ bytes.\n\nIts end is missing, and a recovery record, if it had "
       "one, was lost with it."},
      {"record-cut.zel", "", true, kRepairPossible,
       "The file is incomplete: it has @ of the # bytes its recovery record expects; press Repair to rebuild it "
       "from its recovery record",
       ""},
  };
  for (const Case& c : cases) {
    const std::string path = MakeCopy(c.name, c.password, 5);
    const uint64_t full = SizeOf(path);
    RecoveryRecord record;
    {
      FileArchiveSource file(path, true);
      ASSERT_TRUE(FindRecoveryRecord(file, &record));
    }
    const uint64_t cut = c.keep_record_start ? record.archive_size + 100 : record.archive_size / 2;
    CutTo(path, cut);
    auto fill = [&](std::string text) {
      text.replace(text.find('@'), 1, std::to_string(cut));
      if (text.find('#') != std::string::npos) text.replace(text.find('#'), 1, std::to_string(full));
      return text;
    };

    // The test job's last word on it, and the offer it leaves.
    ZelApp job;
    ASSERT_TRUE(StartTestJob(job, path, 0, c.password));
    test::WaitForJob(job);
    EXPECT_FALSE(job.result) << c.name;
    EXPECT_EQ(test::LogLines(job).back(), fill(c.line)) << c.name;
    EXPECT_EQ(job.repair_offer, c.offer) << c.name;
    // Told once: the reader's own complaint ("truncated archive") came
    // before the line that says what is missing.
    EXPECT_EQ(test::LogLines(job).size(), 2u) << c.name << ": " << ::testing::PrintToString(test::LogLines(job));
    ZelApp extract;
    ASSERT_TRUE(StartExtractJob(extract, path, (dir_ / "out").string(), 0, c.password));
    test::WaitForJob(extract);
    for (const std::string& line : test::LogLines(extract)) {
      if (line == fill(c.line)) continue;
      EXPECT_EQ(line.find("Error"), std::string::npos) << c.name << ": " << line;
    }
    {
      const auto listed = Load(app_, path, c.password);
      ASSERT_TRUE(listed);
      const std::vector<std::string> lines = PreviewLogLines(listed.get());
      ASSERT_GE(lines.size(), 2u);
      EXPECT_EQ(lines.back(), fill(c.line)) << c.name;
      const std::string before = lines[lines.size() - 2];
      EXPECT_TRUE(before.rfind("Found archive", 0) == 0 || before.rfind("Reading archive structure", 0) == 0)
          << c.name << ": " << before;
    }

    // The extract screen's account when the listing fails.
    if (c.box.empty()) continue;
    const auto preview = Load(app_, path, c.password);
    ASSERT_TRUE(preview);
    EXPECT_FALSE(preview->loaded) << c.name;
    EXPECT_TRUE(preview->damaged) << c.name;
    EXPECT_TRUE(preview->repair.cut_short) << c.name;
    EXPECT_EQ(preview->repair_state, c.offer) << c.name;
    EXPECT_EQ(PreviewLogLines(preview.get()).back(), fill(c.line)) << c.name;
    bool is_error = false;
    EXPECT_EQ(TreeBoxMessage(preview.get(), false, path, &is_error), fill(c.box)) << c.name;
  }
}

// An archive that lost only its last byte, or whose copy of the tables at
// its end is damaged, still lists: the preview called it "Ready for
// extraction", as the engine's open said nothing of its end.  The open now
// notes a missing trailer and a copy that fails the trailer's CRC, and the
// preview says so before the repair outlook.
TEST_F(DamagedPreview, ALostEndOrADamagedCopyIsSaidBeforeExtraction) {
  struct Case {
    std::string name;
    int percent;
    std::string damage, outlook;
  };
  const Case cases[] = {
      // A cut is told once, by the line that says what is missing.
      {"last-byte.zel", 0, "",
       "Error: the file is incomplete: it ends after @ bytes; a recovery record at its end, if it had one, is lost "
       "with it"},
      {"copy.zel", 0, "The copy of the tables at the archive's end is damaged",
       "Error: the archive is corrupt and cannot be repaired (no recovery record)"},
      {"copy-rr.zel", 5, "The copy of the tables at the archive's end is damaged",
       "The archive has a recovery record: press Repair to rebuild it"},
  };
  for (const Case& c : cases) {
    const std::string path = MakeCopy(c.name, "", c.percent);
    uint64_t size = SizeOf(path);
    if (c.percent) {
      FileArchiveSource file(path, true);
      RecoveryRecord record;
      ASSERT_TRUE(FindRecoveryRecord(file, &record));
      size = record.archive_size;
    }
    if (c.name == "last-byte.zel") {
      CutTo(path, --size);
    } else {
      Overwrite(path, size - kTrailerSize - 20, 10);  // inside the copy, before the trailer
    }
    const auto preview = Load(app_, path);
    ASSERT_TRUE(preview);
    EXPECT_TRUE(preview->loaded) << c.name;
    EXPECT_TRUE(preview->damaged) << c.name;
    std::string outlook = c.outlook;
    if (outlook.find('@') != std::string::npos) outlook.replace(outlook.find('@'), 1, std::to_string(size));
    const std::vector<std::string> lines = PreviewLogLines(preview.get());
    std::vector<std::string> expected = {"Found archive: " + std::string(c.name), lines.at(1)};
    if (!c.damage.empty()) expected.push_back(c.damage);
    expected.push_back(outlook);
    EXPECT_EQ(lines, expected) << c.name;
  }
}

TEST_F(DamagedPreview, ARecordTooSmallForTheDamageIsNotOfferedAgain) {
  const std::string path = MakeCopy("worn.zel", "", 3);
  RecoveryRecord record;
  {
    FileArchiveSource file(path, true);
    ASSERT_TRUE(FindRecoveryRecord(file, &record));
  }
  Overwrite(path, 8, record.archive_size / 2);  // the tables at its start, and much of the data
  const auto preview = Load(app_, path);
  ASSERT_TRUE(preview);
  EXPECT_TRUE(preview->damaged);
  EXPECT_FALSE(preview->repair.cut_short);
  EXPECT_EQ(preview->repair_state, kRepairImpossible);
  ASSERT_TRUE(preview->repair.too_damaged);
  EXPECT_EQ(preview->repair.piece_count, record.piece_count);
  EXPECT_GT(preview->repair.damaged_pieces, 0u);
  const std::string count = "(" + std::to_string(preview->repair.damaged_pieces) + " of " +
                            std::to_string(record.piece_count) + ")";
  EXPECT_EQ(PreviewLogLines(preview.get()).back(),
            "Error: the archive cannot be repaired: too many damaged pieces to repair " + count);

  // A job that fails on it says the same and offers no repair.
  ZelApp job;
  ASSERT_TRUE(StartTestJob(job, path, 0, ""));
  test::WaitForJob(job);
  EXPECT_FALSE(job.result);
  EXPECT_EQ(job.repair_offer, kRepairImpossible);
  ASSERT_TRUE(StartExtractJob(job, path, (dir_ / "out").string(), 0, ""));
  test::WaitForJob(job);
  EXPECT_FALSE(job.result);
  EXPECT_EQ(job.repair_offer, kRepairImpossible);
  EXPECT_EQ(test::LogLines(job).back(), "Error: the archive cannot be repaired: too many damaged pieces to repair " + count);
}

TEST(RepairOutlookTexts, EachOutlookHasItsLineAndItsBox) {
  struct Case {
    RepairOutlook outlook;
    std::string error, line, box;
  };
  RepairOutlook possible, none, cut, cut_known, worn;
  possible.offer = kRepairPossible;
  none.offer = cut.offer = worn.offer = kRepairImpossible;
  cut.cut_short = true, cut.file_size = 900;
  cut_known = cut, cut_known.offer = kRepairPossible, cut_known.expected_size = 5000;
  worn.too_damaged = true, worn.damaged_pieces = 40, worn.piece_count = 100;
  const Case cases[] = {
      {possible, "bad block table", "The archive has a recovery record: press Repair to rebuild it",
       "The archive is damaged: bad block table\n\nIt has a recovery record: press Repair to rebuild it."},
      {none, "the archive is damaged or was altered (a chunk failed its check)",
       "Error: the archive is corrupt and cannot be repaired (no recovery record)",
       "The archive is damaged or was altered (a chunk failed its check)\n\nIt cannot be repaired: it was made "
       "without a recovery record."},
      {cut, "truncated archive",
       "Error: the file is incomplete: it ends after 900 bytes; a recovery record at its end, if it had one, is "
       "lost with it",
       "The archive is incomplete: it ends after 900 bytes.\n\nIts end is missing, and a recovery record, if it "
       "had one, was lost with it."},
      {cut_known, "truncated archive",
       "The file is incomplete: it has 900 of the 5000 bytes its recovery record expects; press Repair to "
       "rebuild it from its recovery record",
       "The archive is incomplete: it has 900 of the 5000 bytes its recovery record expects.\n\nIt has a "
       "recovery record: press Repair to rebuild it."},
      {worn, "bad block table", "Error: the archive cannot be repaired: too many damaged pieces to repair (40 of 100)",
       "The archive is damaged: bad block table\n\nIts recovery record cannot rebuild it: too many damaged "
       "pieces to repair (40 of 100)."},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(RepairOutlookLine(c.outlook), c.line);
    EXPECT_EQ(DamagedArchiveMessage(c.error, c.outlook), c.box);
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
