// The repair job with the real engine: output names, its three outcomes and
// its refusals.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>

#include "engine/archive/tier_table.hpp"
#include "engine/recovery/recovery_record.hpp"
#include "gui/jobs/start_jobs.hpp"
#include "gui/jobs/repair_names.hpp"
#include "gui_job_fixtures.hpp"
#include "io/disk/archive_files.hpp"

namespace kzel::gui {
namespace {

using test::LogLines;
using test::TempFolder;
using test::WaitForJob;

TEST(RepairNames, BesideTheArchiveWithACounter) {
  TempFolder dir;
  const std::string base = dir.path().string() + "/";
  EXPECT_EQ(RepairOutputName(base + "x.zel"), base + "x.repaired.zel");
  dir.Write("x.repaired.zel", "");
  std::filesystem::create_directory(dir / "x.repaired (2).zel");
  EXPECT_EQ(RepairOutputName(base + "x.zel"), base + "x.repaired (3).zel");
  std::filesystem::create_directory(dir / "old.d");
  EXPECT_EQ(RepairOutputName(base + "old.d/archive"), base + "old.d/archive.repaired.zel");
  EXPECT_EQ(RepairOutputName("backup.kzel"), "backup.repaired.zel");
}

class RepairJob : public ::testing::Test {
 protected:
  void SetUp() override {
    input_ = test::MakeFiles(dir_, "in", 4, 60000);
    archive_ = (dir_ / "x.zel").string();
    test::MakeArchive({input_}, archive_, "", 5);
    FileArchiveSource source(archive_, true);
    ASSERT_TRUE(FindRecoveryRecord(source, &record_));
  }
  void Run(ZelApp& app) {
    ASSERT_TRUE(StartRepairJob(app, archive_));
    WaitForJob(app);
  }
  // The repaired archive tests sound.
  void ExpectSound(const std::string& path) {
    ZelApp app;
    ASSERT_TRUE(StartTestJob(app, path, 0, ""));
    WaitForJob(app);
    EXPECT_TRUE(app.result) << app.last_error;
  }
  TempFolder dir_;
  std::string input_, archive_;
  RecoveryRecord record_;
};

TEST_F(RepairJob, NothingToRepair) {
  ZelApp app;
  Run(app);
  EXPECT_TRUE(app.result);
  EXPECT_EQ(LogLines(app), (std::vector<std::string>{
                               "Repairing " + archive_,
                               "Done: the recovery record finds nothing damaged; nothing to repair"}));
  EXPECT_EQ(app.repair_offer, kRepairImpossible);
  EXPECT_EQ(app.repaired_output, "");
  EXPECT_FALSE(std::filesystem::exists(dir_ / "x.repaired.zel"));
}

// An intact archive made without a record failed "no recovery record, so it
// cannot be repaired", and a batch of repairs counted it as failed.  It is
// checked whole and needs no repair: a success that writes nothing (task
// mode counts it intact, not repaired).  A damaged one still cannot be
// repaired, and says what is wrong first.
TEST_F(RepairJob, WithoutARecordAnIntactArchiveNeedsNoRepair) {
  const std::string plain = (dir_ / "plain.zel").string();
  test::MakeArchive({input_}, plain);
  ZelApp intact;
  ASSERT_TRUE(StartRepairJob(intact, plain));
  WaitForJob(intact);
  EXPECT_TRUE(intact.result) << intact.last_error;
  EXPECT_EQ(LogLines(intact), (std::vector<std::string>{
                                  "Repairing " + plain,
                                  "Done: every file decodes and checks; nothing to repair (the archive has no "
                                  "recovery record)"}));
  EXPECT_EQ(intact.repaired_output, "");
  EXPECT_EQ(intact.repair_offer, kRepairImpossible);
  EXPECT_FALSE(std::filesystem::exists(dir_ / "plain.repaired.zel"));

  test::FlipByte(plain, std::filesystem::file_size(plain) / 2);
  ZelApp damaged;
  ASSERT_TRUE(StartRepairJob(damaged, plain));
  WaitForJob(damaged);
  EXPECT_FALSE(damaged.result);
  const std::vector<std::string> lines = LogLines(damaged);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[1].rfind("Error: ", 0), 0u) << lines[1];
  EXPECT_EQ(lines[2], "Error: the archive has no recovery record, so it cannot be repaired");
  EXPECT_EQ(damaged.repair_offer, kRepairImpossible);
}

// The check of an archive without a record counts as a test does: the
// files' bytes checked toward their total, the blocks' decoding apart.  It
// once counted the decoding toward the files' total, and gzipped pages,
// kept as parts that decode to about three times their size, put the ring
// at 99 % a third of the way into the check.
TEST_F(RepairJob, WithoutARecordItsCheckCountsTheFilesBytes) {
  uint64_t total = 0;
  for (const auto& page : test::MakeGzippedPages(dir_, "pages")) total += page.second.size();
  const std::string plain = (dir_ / "pages.zel").string();
  test::MakeArchive({(dir_ / "pages").string()}, plain);
  ZelApp app;
  ASSERT_TRUE(StartRepairJob(app, plain));
  WaitForJob(app);
  ASSERT_TRUE(app.result) << app.last_error;
  EXPECT_EQ(app.bytes_expected.load(), total);
  EXPECT_EQ(app.bytes_done.load(), total) << "bytes counted as checked that are no file's";
  EXPECT_GT(app.decode_expected.load(), 2 * total);
  EXPECT_GE(app.bytes_decoded.load(), app.decode_expected.load());
  EXPECT_EQ(app.tier.load(), kTierFast);
}

TEST_F(RepairJob, RebuildsIntoANewFileAndLeavesTheDamagedOne) {
  struct Case {
    const char* damage;
    const char* done;
  };
  const Case cases[] = {
      {"trailing bytes", R"(Done: 0 pieces rebuilt, in \d+\.\d\d s)"},
      {"one piece", R"(Done: 1 piece rebuilt, in \d+\.\d\d s)"},
  };
  for (const Case& c : cases) {
    const std::string damage = c.damage;
    if (damage == "trailing bytes") std::ofstream(archive_, std::ios::app) << "junk";
    if (damage == "one piece") test::FlipByte(archive_, record_.piece_size + 7);
    const std::string before = test::ReadText(archive_);
    ZelApp app;
    Run(app);
    ASSERT_TRUE(app.result) << app.last_error;
    const std::vector<std::string> lines = LogLines(app);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_TRUE(std::regex_match(lines[1], std::regex(c.done))) << lines[1];
    const std::string output = (dir_ / "x.repaired.zel").string();
    EXPECT_EQ(lines[2], "Wrote " + output + " (with a new recovery record; the damaged archive is left as it was)");
    EXPECT_EQ(app.repaired_output, output);
    EXPECT_EQ(app.repair_source, archive_);
    EXPECT_EQ(test::ReadText(archive_), before);
    ExpectSound(output);
    std::filesystem::remove(output);
  }
}

TEST_F(RepairJob, RefusesWhatCannotBeRepaired) {
  TempFolder other;
  other.Write("plain.zel", "no record here");
  ZelApp no_record;
  ASSERT_TRUE(StartRepairJob(no_record, (other / "plain.zel").string()));
  WaitForJob(no_record);
  EXPECT_EQ(LogLines(no_record).back(), "Error: the archive has no recovery record, so it cannot be repaired");
  EXPECT_EQ(no_record.repair_offer, kRepairImpossible);

  for (uint64_t piece = 0; piece < record_.piece_count; ++piece)
    test::FlipByte(archive_, std::min(piece * record_.piece_size + 3, record_.archive_size - 1));
  ZelApp too_much;
  Run(too_much);
  EXPECT_FALSE(too_much.result);
  const std::string n = std::to_string(record_.piece_count);
  EXPECT_EQ(LogLines(too_much).back(),
            "Error: " + n + " of " + n + " pieces are damaged: more than its 5% recovery record can rebuild");
  EXPECT_EQ(too_much.repair_offer, kRepairImpossible);

  ZelApp missing;
  ASSERT_TRUE(StartRepairJob(missing, (other / "none.zel").string()));
  WaitForJob(missing);
  EXPECT_EQ(LogLines(missing).back(), "Error: cannot read " + (other / "none.zel").string() + ": no such file or directory");
  EXPECT_EQ(missing.repair_offer, kRepairNone);
}

}  // namespace
}  // namespace kzel::gui
