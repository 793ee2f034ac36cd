// Task mode over damaged archives with the real engine, previews and jobs:
// what the batch says of each and whether it offers Repair.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "base/byte_order.hpp"
#include "engine/archive/archive_messages.hpp"
#include "engine/layout/archive_layout.hpp"
#include "engine/recovery/recovery_record.hpp"
#include "gui/app/zel_app.hpp"
#include "gui/screens/task_window_rules.hpp"
#include "gui/task/command_line.hpp"
#include "gui/task/task_batch.hpp"
#include "gui_job_fixtures.hpp"
#include "io/disk/archive_files.hpp"
#include "io/foreign_fixtures.hpp"

namespace kzel::gui {
namespace {

using test::LogLines;
using test::TempFolder;

// Steps the batch as the task window does until it has finished (its
// previews and jobs run on their own threads).
void StepToTheEnd(TaskBatch& task, ZelApp& app) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(5);
  while (task.state != kTaskFinished && std::chrono::steady_clock::now() < deadline) {
    TaskStep(task, app);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_EQ(task.state, kTaskFinished);
  if (app.worker.joinable()) app.worker.join();
}

// Writes 498 bytes of 0x55 inside the copy of the tables before the trailer
// (fewer when the copy is shorter).
void DamageTheCopy(const std::string& archive) {
  FileArchiveSource file(archive, true);
  RecoveryRecord record;
  ASSERT_TRUE(FindRecoveryRecord(file, &record));
  const std::string bytes = test::ReadText(archive);
  const uint64_t copy_end = record.archive_size - kTrailerSize;
  const uint64_t copy = LoadLe64(reinterpret_cast<const uint8_t*>(bytes.data()) + copy_end + kTrailerCopyOffset);
  ASSERT_LT(copy, copy_end);
  std::fstream out(archive, std::ios::in | std::ios::out | std::ios::binary);
  out.seekp(static_cast<std::streamoff>(copy));
  out << std::string(std::min<uint64_t>(498, copy_end - copy), '\x55');
}

// A test batch said "press Repair" for an archive whose copy of the tables
// was damaged, then "all OK", and ended green with no Repair button; an
// archive cut inside its data was only "truncated archive", without the
// extract screen's account of where it ends and what became of its record.
// Now the damaged one fails and is offered for repair, the cut one says what
// the extract screen says, and the repair rebuilds the archive exactly.
TEST(TaskDamagedArchives, AreNeverCountedOkAndTheRepairableAreOfferedRepair) {
  TempFolder dir;
  const std::string input = test::MakeFiles(dir, "in", 4, 60000);
  const std::string good = (dir / "good.zel").string(), copy = (dir / "copy.zel").string(),
                    cut = (dir / "cut.zel").string();
  test::MakeArchive({input}, good);
  test::MakeArchive({input}, copy, "", 3);
  test::MakeArchive({input}, cut);
  const std::string intact = test::ReadText(copy);
  DamageTheCopy(copy);
  const uint64_t cut_size = std::filesystem::file_size(cut) / 2;
  std::filesystem::resize_file(cut, cut_size);

  TaskBatch task;
  ZelApp app;
  ParseTaskArgs({"kzel_gui", "--task", "test", good, copy, cut}, task, app);
  ASSERT_TRUE(task.active);
  StepToTheEnd(task, app);
  const std::vector<std::string> lines = LogLines(app);
  EXPECT_TRUE(test::Logged(app, std::string("Error: ") + kMsgEndCopyDamaged));
  EXPECT_TRUE(test::Logged(app, "Error: cut.zel: truncated archive"));
  EXPECT_TRUE(test::Logged(app, "Error: the file is incomplete: it ends after " + std::to_string(cut_size) +
                                    " bytes; a recovery record at its end, if it had one, is lost with it"));
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), "Finished: 1 tested OK, 2 failed (1 repairable: press Repair)");
  EXPECT_EQ(task.repairable, std::vector<std::string>{copy});
  EXPECT_TRUE(TaskButtonsFor(task, task.state, task.state, false).repair);

  TaskActionRepair(task, app);
  StepToTheEnd(task, app);
  EXPECT_EQ(task.done_count, 1);
  ASSERT_FALSE(task.last_output.empty());
  EXPECT_EQ(test::ReadText(task.last_output), intact);
}

// An archive the preview cannot read for damage its record can mend is
// offered for repair too, with the extract screen's words.
TEST(TaskDamagedArchives, AnUnreadablePreviewWithARecordIsOfferedRepair) {
  TempFolder dir;
  const std::string input = test::MakeFiles(dir, "in", 4, 60000);
  const std::string archive = (dir / "both.zel").string();
  test::MakeArchive({input}, archive, "", 5);
  test::FlipByte(archive, 9);  // the start
  DamageTheCopy(archive);      // and the copy: the tables cannot be read
  TaskBatch task;
  ZelApp app;
  ParseTaskArgs({"kzel_gui", "--task", "extract-to", archive}, task, app);
  TaskActionStart(task);
  StepToTheEnd(task, app);
  const std::vector<std::string> lines = LogLines(app);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].rfind("Error: both.zel: ", 0), 0u) << lines[0];
  EXPECT_EQ(lines[1], "The archive has a recovery record: press Repair to rebuild it");
  EXPECT_EQ(task.repairable, std::vector<std::string>{archive});
}

// A tar with a damaged header was counted OK by a test batch and an
// extraction batch, the members libarchive skipped gone without a word.
TEST(TaskDamagedArchives, AForeignArchiveReadPastItsDamageFails) {
  TempFolder dir;
  std::vector<uint8_t> tar = kzel::test::MakeTar({kzel::test::File("a.txt", "aaaa\n"),
                                                  kzel::test::File("b.txt", "bbbb\n"),
                                                  kzel::test::File("c.txt", "cccc\n")});
  tar[1024 + 1] ^= 0x01;  // b.txt's header
  const std::string archive = (dir / "t.tar").string();
  kzel::test::WriteFileBytes(archive, tar);
  const std::string damage = "Error: the archive is damaged after a.txt: members may be missing or wrong there";
  for (const char* kind : {"test", "extract-to"}) {
    SCOPED_TRACE(kind);
    TaskBatch task;
    ZelApp app;
    ParseTaskArgs({"kzel_gui", "--task", kind, archive}, task, app);
    TaskActionStart(task);
    StepToTheEnd(task, app);
    EXPECT_TRUE(test::Logged(app, damage));
    EXPECT_EQ(task.failed_count, 1);
    EXPECT_EQ(task.done_count, 0);
  }
  EXPECT_EQ(test::ReadText(dir / "t/c.txt"), "cccc\n") << "the members after the damage are extracted";
}

}  // namespace
}  // namespace kzel::gui
