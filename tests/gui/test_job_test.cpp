// The test job with the real engine: the done line, the recovery report
// before decoding, what a failure offers, and what its progress counts.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <regex>

#include "base/byte_order.hpp"
#include "engine/archive/archive_messages.hpp"
#include "engine/archive/tier_table.hpp"
#include "engine/layout/archive_layout.hpp"
#include "gui/jobs/start_jobs.hpp"
#include "engine/recovery/recovery_record.hpp"
#include "gui_job_fixtures.hpp"
#include "io/disk/archive_files.hpp"
#include "io/foreign_fixtures.hpp"

namespace kzel::gui {
namespace {

using test::LogLines;
using test::TempFolder;
using test::WaitForJob;

const std::regex kDone(R"(Done: \d+\.\d KB decoded, all OK, in \d+\.\d\d s( \(\d+\.\d\d MB/s\))?)");

RecoveryRecord RecordOf(const std::string& archive) {
  FileArchiveSource source(archive, true);
  RecoveryRecord record;
  EXPECT_TRUE(FindRecoveryRecord(source, &record));
  return record;
}

// Appends a fresh 5% record over the file as it is now.
void AppendFreshRecord(const std::string& path) {
  const std::string bytes = test::ReadText(path);
  MemoryArchive memory(std::vector<uint8_t>(bytes.begin(), bytes.end()));
  std::string error;
  ASSERT_TRUE(AppendRecoveryRecord(memory, 5, &error)) << error;
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(memory.bytes().data()),
                                              static_cast<std::streamsize>(memory.bytes().size()));
}

class TestJob : public ::testing::Test {
 protected:
  void SetUp() override { input_ = test::MakeFiles(dir_, "in", 4, 60000); }
  std::string Archive(const std::string& name, int recovery) {
    const std::string path = (dir_ / name).string();
    test::MakeArchive({input_}, path, "", recovery);
    return path;
  }
  void Run(const std::string& archive, const std::string& password = "") {
    ASSERT_TRUE(StartTestJob(app_, archive, 0, password));
    WaitForJob(app_);
  }
  TempFolder dir_;
  std::string input_;
  ZelApp app_;
};

TEST_F(TestJob, AnIntactArchive) {
  const std::string archive = Archive("plain.zel", 0);
  Run(archive);
  ASSERT_TRUE(app_.result) << app_.last_error;
  const std::vector<std::string> lines = LogLines(app_);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "Testing " + archive);
  EXPECT_TRUE(std::regex_match(lines[1], kDone)) << lines[1];
  EXPECT_EQ(app_.bytes_expected, 240000u);
  EXPECT_EQ(app_.job_kind, kJobTest);
}

TEST_F(TestJob, TheRecoveryReportComesFirst) {
  const std::string archive = Archive("rr.zel", 5);
  const RecoveryRecord record = RecordOf(archive);
  const std::string n = std::to_string(record.piece_count);
  struct Case {
    const char* damage;  ///< "none", "record", "one piece", "every piece"
    bool ok;
    int offer;
    std::string report;
  };
  const Case cases[] = {
      {"none", true, kRepairNone, "Recovery record (5%): the archive's pieces are all sound"},
      {"record", false, kRepairPossible,
       "Recovery record (5%): the archive's pieces are all sound; the record itself is damaged"},
      {"one piece", false, kRepairPossible,
       "Recovery record (5%): 1 of " + n + " pieces damaged: press Repair to rebuild it"},
      {"every piece", false, kRepairImpossible,
       "Error: Recovery record (5%): " + n + " of " + n + " pieces damaged: too many to repair"},
  };
  for (const Case& c : cases) {
    const std::string copy = (dir_ / (std::string(c.damage) + ".zel")).string();
    std::filesystem::copy_file(archive, copy);
    const std::string damage = c.damage;
    if (damage == "record") test::FlipByte(copy, record.recovery_offset() + 1);
    if (damage == "one piece") test::FlipByte(copy, 3000);  // block data
    if (damage == "every piece") {
      for (uint64_t piece = 0; piece < record.piece_count; ++piece)
        test::FlipByte(copy, std::min(piece * record.piece_size + 1, record.archive_size - 1));
    }
    ZelApp app;
    ASSERT_TRUE(StartTestJob(app, copy, 0, ""));
    WaitForJob(app);
    EXPECT_EQ(app.result, c.ok) << c.damage;
    EXPECT_EQ(app.repair_offer, c.offer) << c.damage;
    const std::vector<std::string> lines = LogLines(app);
    ASSERT_GE(lines.size(), 3u) << c.damage;
    EXPECT_EQ(lines[1], c.report);
    if (c.ok) {
      EXPECT_TRUE(std::regex_match(lines[2], kDone)) << lines[2];
    } else {
      EXPECT_EQ(lines.back(), "Error: " + app.last_error) << "no probe after the report";
    }
  }
}

// Where the copy of the tables that sits before the trailer lies: from the
// offset the trailer names to the trailer.
struct CopyRange {
  uint64_t offset = 0, end = 0;
};
CopyRange CopyOf(const std::string& archive, uint64_t archive_size) {
  const std::string bytes = test::ReadText(archive);
  const auto* trailer = reinterpret_cast<const uint8_t*>(bytes.data()) + archive_size - kTrailerSize;
  return {LoadLe64(trailer + kTrailerCopyOffset), archive_size - kTrailerSize};
}

// Writes up to `count` bytes of 0x55 over [from, end).
void Overwrite(const std::string& path, uint64_t from, uint64_t end, uint64_t count) {
  std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
  file.seekp(static_cast<std::streamoff>(from));
  file << std::string(std::min(count, end - from), '\x55');
}

// The copy of the tables before the trailer is read only once the start is
// damaged, so the test never looked at it and called an archive whose copy
// was overwritten (and a damaged start read through the copy, or damage
// the recovery record finds elsewhere) "all OK": the one thing that saves
// such an archive was gone unseen, and task mode said "press Repair" with
// no Repair button.  Now each fails the test, with the repair offer.
TEST_F(TestJob, DamageOutsideTheFilesDataFailsTheTest) {
  struct Case {
    const char* damage;  ///< "copy", "start"
    int recovery;
    std::string error;
    int offer;
  };
  const std::string start_error =
      "the archive's start is damaged: its files decode only through the copy of its tables at its end";
  const Case cases[] = {
      {"copy", 0, kMsgEndCopyDamaged, kRepairImpossible},
      {"copy", 3, kMsgEndCopyDamaged, kRepairPossible},
      {"start", 0, start_error, kRepairImpossible},
      {"start", 3, start_error, kRepairPossible},
  };
  for (const Case& c : cases) {
    const std::string name = std::string(c.damage) + "-" + std::to_string(c.recovery) + ".zel";
    SCOPED_TRACE(name);
    const std::string archive = Archive(name, c.recovery);
    const std::string intact = test::ReadText(archive);
    const uint64_t archive_size = c.recovery ? RecordOf(archive).archive_size : intact.size();
    if (std::string(c.damage) == "copy") {
      const CopyRange copy = CopyOf(archive, archive_size);
      ASSERT_LT(copy.offset, copy.end);
      Overwrite(archive, copy.offset + (copy.end - copy.offset) / 4, copy.end, 498);
    } else {
      test::FlipByte(archive, 9);
    }
    ZelApp app;
    ASSERT_TRUE(StartTestJob(app, archive, 0, ""));
    WaitForJob(app);
    EXPECT_FALSE(app.result);
    EXPECT_EQ(app.last_error, c.error);
    EXPECT_EQ(app.repair_offer, c.offer);
    const std::vector<std::string> lines = LogLines(app);
    EXPECT_TRUE(std::none_of(lines.begin(), lines.end(), [](const std::string& line) {
      return line.find("all OK") != std::string::npos;
    }));
    if (c.recovery) {
      ASSERT_GE(lines.size(), 3u);
      EXPECT_TRUE(lines[1].find("pieces damaged: press Repair to rebuild ") != std::string::npos) << lines[1];
      EXPECT_EQ(lines.back(), "Error: " + c.error);
      // The record mends it byte for byte.
      ASSERT_TRUE(StartRepairJob(app, archive));
      WaitForJob(app);
      ASSERT_TRUE(app.result) << app.last_error;
      EXPECT_EQ(test::ReadText(app.repaired_output), intact);
    } else {
      EXPECT_EQ(lines.back(), "Error: the archive is corrupt and cannot be repaired (no recovery record)");
    }
  }
}

TEST_F(TestJob, ARecordMadeOverDamageCannotHelp) {
  const std::string archive = Archive("bad-from-the-start.zel", 0);
  test::FlipByte(archive, 3000);
  AppendFreshRecord(archive);
  Run(archive);
  EXPECT_FALSE(app_.result);
  const std::vector<std::string> lines = LogLines(app_);
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[1], "Recovery record (5%): the archive's pieces are all sound");
  EXPECT_EQ(lines[2], "Error: " + app_.last_error);
  EXPECT_EQ(lines[3], "Error: the recovery record finds every piece as it was written, so repairing cannot help");
  EXPECT_EQ(app_.repair_offer, kRepairNone);
}

TEST_F(TestJob, FailuresWithoutARecord) {
  const std::string damaged = Archive("damaged.zel", 0);
  test::FlipByte(damaged, 3000);
  Run(damaged);
  EXPECT_EQ(LogLines(app_).back(), "Error: the archive is corrupt and cannot be repaired (no recovery record)");
  EXPECT_EQ(app_.repair_offer, kRepairImpossible);

  const std::string locked = (dir_ / "locked.zel").string();
  test::MakeArchive({input_}, locked, "pw");
  ZelApp wrong;
  ASSERT_TRUE(StartTestJob(wrong, locked, 0, "nope"));
  WaitForJob(wrong);
  EXPECT_EQ(LogLines(wrong), (std::vector<std::string>{"Testing " + locked, "Error: wrong password"}));
  EXPECT_EQ(wrong.repair_offer, kRepairNone);

  ZelApp missing;
  ASSERT_TRUE(StartTestJob(missing, (dir_ / "none.zel").string(), 0, ""));
  WaitForJob(missing);
  EXPECT_EQ(LogLines(missing).back(), "Error: cannot read " + (dir_ / "none.zel").string() + ": no such file or directory");
}

// The cancel comes while the worker is held at its start: asked for just
// after the start, it could otherwise come after a quick job had ended.
TEST_F(TestJob, CancelOffersNoRepair) {
  const std::string archive = Archive("cancel.zel", 5);
  test::HeldJobStart held;
  ASSERT_TRUE(StartTestJob(app_, archive, 0, ""));
  app_.RequestCancel();
  held.Open();
  WaitForJob(app_);
  EXPECT_TRUE(app_.cancelled);
  EXPECT_EQ(LogLines(app_).back(), "Cancelled");
  EXPECT_EQ(app_.repair_offer, kRepairNone);
}

// "Checked" counts the bytes of the files the test has checked.  The count
// once followed the blocks' decoding, which takes in the parts that files
// made again from parts are rebuilt from: gzipped pages decode to about
// three times their size, so the ring stood at 99 % a third of the way
// into such a test.  The count now comes from what the files' receiver has
// taken, and the decoding counts apart (see DecodeShare).  An archive of
// another format counts what its reader hands over; it has no decoding of
// its own to count.
TEST_F(TestJob, BytesCheckedAreTheFilesBytes) {
  std::vector<kzel::test::RawMember> members;
  uint64_t total = 0;
  for (const auto& [name, page] : test::MakeGzippedPages(dir_, "pages")) {
    members.push_back(kzel::test::File(name, page));
    total += page.size();
  }
  const std::string own = (dir_ / "pages.zel").string();
  test::MakeArchive({(dir_ / "pages").string()}, own);
  const std::string zip = (dir_ / "pages.zip").string();
  kzel::test::WriteFileBytes(zip, kzel::test::MakeZip(members));
  for (const std::string& archive : {own, zip}) {
    SCOPED_TRACE(archive);
    ZelApp app;
    ASSERT_TRUE(StartTestJob(app, archive, archive == zip ? total : 0, ""));
    WaitForJob(app);
    ASSERT_TRUE(app.result) << app.last_error;
    EXPECT_EQ(app.bytes_expected.load(), total);
    EXPECT_EQ(app.bytes_done.load(), total) << "bytes counted as checked that are no file's";
    if (archive == zip) {
      EXPECT_EQ(app.decode_expected.load(), 0u);
      continue;
    }
    // The pages were stored as parts, which decode to far more than the
    // files hold; all of that was counted on its own, and the ring knew
    // the archive's tier.
    EXPECT_GT(app.decode_expected.load(), 2 * total);
    EXPECT_GE(app.bytes_decoded.load(), app.decode_expected.load());
    EXPECT_EQ(app.tier.load(), kTierFast);
  }
}

}  // namespace
}  // namespace kzel::gui
