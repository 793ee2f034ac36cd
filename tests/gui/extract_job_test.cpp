// The extract job with the real engine: its log, replaced files, cancel,
// passwords, and the repair probe after damage.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <regex>

#include "engine/archive/tier_table.hpp"
#include "gui/jobs/start_jobs.hpp"
#include "gui/names/display_names.hpp"
#include "gui/panels/log_line.hpp"
#include "gui/panels/progress_state.hpp"
#include "gui/widgets/palette.hpp"
#include "gui_job_fixtures.hpp"
#include "io/common/file_helpers.hpp"
#include "io/foreign_fixtures.hpp"
#include "support/test_support.hpp"

namespace kzel::gui {
namespace {

using test::LogLines;
using test::Logged;
using test::TempFolder;
using test::WaitForJob;

// "N files (they stay", and of one file "1 file (it stays", as a pattern.
const std::string kFilesThatStay = R"((1 file \(it stays|([02-9]|\d\d+) files \(they stay))";

void Extract(ZelApp& app, const std::string& archive, const std::string& destination,
             const std::string& password = "") {
  ASSERT_TRUE(StartExtractJob(app, archive, destination, 0, password));
  WaitForJob(app);
}

TEST(ExtractJob, LogsCountsTierAndWhereTheFilesWent) {
  TempFolder dir;
  const std::string input = test::MakeFiles(dir, "in", 1, 50000);
  const std::string archive = (dir / "one.zel").string();
  test::MakeArchive({input}, archive);
  const std::string destination = (dir / "out").string();
  ZelApp app;
  Extract(app, archive, destination);
  ASSERT_TRUE(app.result) << app.last_error;
  const std::vector<std::string> lines = LogLines(app);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], "Extracting " + archive + ": 1 file, 48.8 KB, tier fast");
  EXPECT_TRUE(std::regex_match(
      lines[1], std::regex(R"(Done: 1 file, 48\.8 KB, every block's CRC checked, in \d+\.\d\d s( \(\d+\.\d\d MB/s\))?)")))
      << lines[1];
  EXPECT_EQ(lines[2], "Into " + destination);
  EXPECT_EQ(test::ReadText(dir / "out/in/file0.txt"), test::ReadText(dir / "in/file0.txt"));
  EXPECT_EQ(app.bytes_expected, 50000u);
  EXPECT_EQ(app.job_kind, kJobExtract);

  // Again into the same folder: the three files of a bigger archive, two of
  // them already there, and one more beside them.
  test::MakeFiles(dir, "in", 3, 1000);
  const std::string three = (dir / "three.zel").string();
  test::MakeArchive({input}, three);
  ZelApp again;
  again.keep_log = true;  // task mode: short names
  Extract(again, three, destination);
  ASSERT_TRUE(again.result) << again.last_error;
  EXPECT_EQ(LogLines(again)[0], "Extracting three.zel: 3 files, 3000 bytes, tier fast");
  EXPECT_TRUE(Logged(again, "Replaced 1 existing file"));
  EXPECT_EQ(LogLines(again).back(), "Into out");
}

// A folder whose links point outside it ended "Done: ... every block's
// CRC checked" in green, the links left out said only one by one in the
// lines above.  The final line counts them, a line says why, the result
// carries them by reason, and nothing of it is in the colour of success.
TEST(ExtractJob, LinksLeftOutAreCountedWithTheirReason) {
  TempFolder dir;
  const std::string input = test::MakeFiles(dir, "in", 1, 50000);
  std::filesystem::create_symlink("../../../etc", dir / "in/up");
  std::filesystem::create_symlink("/etc/passwd", dir / "in/abs");
  std::filesystem::create_symlink("file0.txt", dir / "in/same");
  const std::string archive = (dir / "links.zel").string();
  test::MakeArchive({input}, archive);
  ZelApp app;
  Extract(app, archive, (dir / "out").string());
  ASSERT_TRUE(app.result) << app.last_error;
  const std::vector<std::string> lines = LogLines(app);
  ASSERT_EQ(lines.size(), 6u);
  EXPECT_TRUE(std::regex_match(
      lines[1],
      std::regex(R"(Done, 2 links not restored: 1 file, 48\.8 KB, every block's CRC checked, in \d+\.\d\d s( \(.*\))?)")))
      << lines[1];
  EXPECT_EQ(lines[4], "2 links not restored: they point outside the folder");
  EXPECT_EQ(lines[5], "Into " + (dir / "out").string());
  EXPECT_EQ(std::filesystem::read_symlink(dir / "out/in/same"), "file0.txt");
  EXPECT_EQ(app.left_out.total(), 2u);
  EXPECT_EQ(ParseLogLine(lines[1]).colour, kLogPartialColour);
  EXPECT_EQ(ProgressOf(SnapshotOf(app)).colour, ColPartial);
}

// A member left out for its name (one this program gives its own
// temporary files) is not written, yet its bytes were counted in the final
// line as extracted beside the files that were: "1 file, 5.9 KB" of a
// file of 1000 bytes.  The line counts what was written, of this system's
// archives and of other formats alike.
TEST(ExtractJob, TheBytesOfAMemberLeftOutForItsNameAreNotCountedAsWritten) {
  TempFolder dir;
  const std::string swept = ".kzel-removing-0123456789abcdef";
  const std::string input = test::MakeFiles(dir, "in", 1, 1000);
  dir.Write("in/" + swept, std::string(5000, 'x'));
  const std::string archive = (dir / "in.zel").string();
  test::MakeArchive({input}, archive);
  const std::string tar = (dir / "in.tar").string();
  kzel::test::WriteFileBytes(tar, kzel::test::MakeTar({kzel::test::File("in/" + swept, std::string(5000, 'x')),
                                                       kzel::test::File("in/file0.txt", std::string(1000, 'a'))}));
  for (const std::string& source : {archive, tar}) {
    SCOPED_TRACE(source);
    ZelApp app;
    Extract(app, source, (dir / ("out-" + std::filesystem::path(source).extension().string())).string());
    ASSERT_TRUE(app.result) << app.last_error;
    const std::vector<std::string> lines = LogLines(app);
    const std::string checked = source == archive ? ", every block's CRC checked" : "";
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [&](const std::string& line) {
                              return std::regex_match(
                                  line, std::regex("Done, 1 member left out: 1 file, 1000 bytes" + checked +
                                                   R"(, in \d+\.\d\d s( \(.*\))?)"));
                            }),
              1)
        << testing::PrintToString(lines);
    EXPECT_TRUE(Logged(app, "1 member left out: its name is one this program gives its own temporary files"));
  }
}

// An archive of this system and a tar, each holding the folder mix.
std::vector<std::string> MixArchives(const TempFolder& dir) {
  const std::string input = test::MakeFiles(dir, "mix", 2, 1000);
  const std::string archive = (dir / "mix.zel").string();
  test::MakeArchive({input}, archive);
  const std::string tar = (dir / "mix.tar").string();
  kzel::test::WriteFileBytes(tar, kzel::test::MakeTar({kzel::test::File("mix/a.txt", "abc")}));
  return {archive, tar};
}

// Extracting into a location that is a file failed with "cannot create
// folder mix: not a directory", naming the archive's own folder.  The
// location is named as given, before a file is written, of this system's
// archives and of other formats alike.
TEST(ExtractJob, ALocationThatIsAFileIsNamed) {
  TempFolder dir;
  const std::vector<std::string> sources = MixArchives(dir);
  dir.Write("notes.txt", "mine");
  for (const std::string& source : sources) {
    SCOPED_TRACE(source);
    const std::string file = (dir / "notes.txt").string();
    for (const std::string& destination : {file, file + "/", file + "/out"}) {
      ZelApp app;
      Extract(app, source, destination);
      EXPECT_FALSE(app.result);
      const std::string expected =
          "cannot extract into " + destination + ": " +
          (destination == file + "/out" ? file + " is a file, not a folder" : "it is a file, not a folder");
      EXPECT_EQ(app.last_error, expected);
      EXPECT_EQ(LogLines(app).back(), "Error: " + expected);
      EXPECT_EQ(app.repair_offer.load(), 0) << "nothing wrong with the archive";
      EXPECT_EQ(kzel::test::ReadText(dir / "notes.txt"), "mine");
    }
  }
}

TEST(ExtractJob, WhereADestinationCannotBe) {
  TempFolder dir;
  dir.Write("file", "x");
  std::filesystem::create_directories(dir / "folder");
  std::filesystem::create_symlink(dir / "folder", dir / "link-to-folder");
  std::filesystem::create_symlink(dir / "file", dir / "link-to-file");
  // "lead/.." is the parent of where the link leads, x, whose d is a folder,
  // while the d beside the link is a file.
  std::filesystem::create_directories(dir / "x" / "y");
  std::filesystem::create_directories(dir / "x" / "d");
  std::filesystem::create_symlink("x/y", dir / "lead");
  dir.Write("d", "x");
  std::filesystem::create_symlink("gone", dir / "dangling");
  const std::string d = dir.path().string();
  const struct {
    std::string destination;
    std::string fault;
  } cases[] = {
      {d + "/folder", ""},
      {d + "/folder/", ""},
      {d + "/folder/new/deeper", ""},  // made by the job
      {d + "/link-to-folder", ""},
      {d + "/missing", ""},
      {d + "/lead/../d", ""},
      {d + "/file/../x", "cannot extract into " + d + "/file/../x: " + d + "/file is a file, not a folder"},
      {d + "/file", "cannot extract into " + d + "/file: it is a file, not a folder"},
      {d + "/link-to-file", "cannot extract into " + d + "/link-to-file: it is a file, not a folder"},
      {d + "/file/a/b", "cannot extract into " + d + "/file/a/b: " + d + "/file is a file, not a folder"},
      {"/dev/null", "cannot extract into /dev/null: it is not a folder"},
      // The writer would make nothing through the link, and blamed the
      // archive's first folder.
      {d + "/dangling", "cannot extract into " + d + "/dangling: it is a link to gone, which is not there"},
      {d + "/dangling/", "cannot extract into " + d + "/dangling/: it is a link to gone, which is not there"},
      {d + "/dangling/out",
       "cannot extract into " + d + "/dangling/out: " + d + "/dangling is a link to gone, which is not there"},
  };
  for (const auto& c : cases) EXPECT_EQ(DestinationFault(c.destination), c.fault) << c.destination;
}

// A location the writer could not make failed naming the archive's first
// folder ("cannot create folder mix"), as though that were the fault.
TEST(ExtractJob, ALocationThatCannotBeMadeIsNamed) {
  TempFolder dir;
  const std::vector<std::string> sources = MixArchives(dir);
  // No file system takes a name this long, whoever asks.
  const std::string destination = (dir / std::string(300, 'o')).string();
  for (const std::string& source : sources) {
    SCOPED_TRACE(source);
    ZelApp app;
    Extract(app, source, destination);
    EXPECT_FALSE(app.result);
    EXPECT_EQ(app.last_error, "cannot write in " + destination + ": file name too long");
  }
}

// A cancel asked for right after the start used to race the worker: on a
// loaded machine the job could log its first line, or end, before the
// cancel came.  The worker is now held at its start until the cancel is in.
TEST(ExtractJob, CancelKeepsTheFilesAlreadyWritten) {
  TempFolder dir;
  const std::string input = test::MakeFiles(dir, "in", 8, 200000);
  const std::string archive = (dir / "big.zel").string();
  test::MakeArchive({input}, archive);
  test::HeldJobStart held;
  ZelApp app;
  ASSERT_TRUE(StartExtractJob(app, archive, (dir / "out").string(), 0, ""));
  app.RequestCancel();  // seen by the decoder at its first block
  held.Open();
  WaitForJob(app);
  EXPECT_TRUE(app.cancelled);
  EXPECT_FALSE(app.result);
  EXPECT_EQ(app.repair_offer, kRepairNone);
  const std::vector<std::string> lines = LogLines(app);
  EXPECT_EQ(lines.front(), "Cancelling...");
  EXPECT_TRUE(std::regex_match(lines.back(), std::regex("Cancelled after " + kFilesThatStay + " in " +
                                                        (dir / "out").string() + "\\)")))
      << lines.back();
  for (const std::string& line : lines) EXPECT_EQ(line.rfind("Error", 0), std::string::npos) << line;
  // Whatever was written is whole: every file under its own name matches.
  for (int i = 0; i < 8; ++i) {
    const auto out = dir / ("out/in/file" + std::to_string(i) + ".txt");
    if (std::filesystem::exists(out)) {
      EXPECT_EQ(test::ReadText(out), test::ReadText(dir / ("in/file" + std::to_string(i) + ".txt")));
    }
  }
}

TEST(ExtractJob, PasswordsAndEncryptionClause) {
  TempFolder dir;
  const std::string input = test::MakeFiles(dir, "in", 2, 3000);
  const std::string archive = (dir / "locked.zel").string();
  test::MakeArchive({input}, archive, "right");
  struct Case {
    const char* password;
    bool ok;
    std::string last;
  };
  const Case cases[] = {
      {"", false, "Error: the archive is encrypted: it needs a password"},
      {"wrong", false, "Error: wrong password"},
      {"right", true, "Into " + (dir / "out").string()},
  };
  for (const Case& c : cases) {
    ZelApp app;
    Extract(app, archive, (dir / "out").string(), c.password);
    EXPECT_EQ(app.result, c.ok);
    EXPECT_EQ(LogLines(app).back(), c.last);
    EXPECT_EQ(app.repair_offer, kRepairNone) << "a password error offers no repair";
    if (c.ok) {
      EXPECT_EQ(LogLines(app)[0], "Extracting " + archive + ": 2 files, 6000 bytes, tier fast, encrypted (AES-256)");
    }
  }
}

TEST(ExtractJob, DamageLeadsToTheRepairProbe) {
  TempFolder dir;
  const std::string input = test::MakeFiles(dir, "in", 4, 40000);
  struct Case {
    int recovery;
    int offer;
    std::string last;
  };
  const Case cases[] = {
      {0, kRepairImpossible, "Error: the archive is corrupt and cannot be repaired (no recovery record)"},
      {5, kRepairPossible, "The archive has a recovery record: press Repair to rebuild it"},
  };
  for (const Case& c : cases) {
    const std::string archive = (dir / ("damaged" + std::to_string(c.recovery) + ".zel")).string();
    test::MakeArchive({input}, archive, "", c.recovery);
    test::FlipByte(archive, 2000);
    ZelApp app;
    Extract(app, archive, (dir / "out").string());
    EXPECT_FALSE(app.result);
    const std::vector<std::string> lines = LogLines(app);
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines.back(), c.last);
    const std::regex stopped("(Stopped after " + kFilesThatStay + R"( in .*/out\))|No files were written)");
    EXPECT_TRUE(std::regex_match(lines[lines.size() - 2], stopped)) << lines[lines.size() - 2];
    EXPECT_EQ(lines[lines.size() - 3], "Error: " + app.last_error) << "the engine's message stays the last error";
    EXPECT_EQ(app.repair_offer, c.offer);
    EXPECT_EQ(app.repair_source, archive);
  }
  ZelApp missing;
  Extract(missing, (dir / "none.zel").string(), (dir / "out").string());
  EXPECT_EQ(LogLines(missing),
            std::vector<std::string>{"Error: cannot read " + (dir / "none.zel").string() + ": no such file or directory"});
}

TEST(ExtractJob, ADamagedStartIsReadFromTheCopy) {
  TempFolder dir;
  const std::string input = test::MakeFiles(dir, "in", 2, 3000);
  const std::string archive = (dir / "front.zel").string();
  test::MakeArchive({input}, archive);
  test::FlipByte(archive, 9);
  ZelApp app;
  Extract(app, archive, (dir / "out").string());
  ASSERT_TRUE(app.result) << app.last_error;
  EXPECT_EQ(LogLines(app)[0], "The archive's start is damaged: its tables were read from the copy at its end");
}

// What the writes of an extraction have really put on disk, and the most
// the job's count of bytes extracted was ever ahead of it.
std::atomic<ZelApp*> watched_job{nullptr};
std::atomic<uint64_t> really_written{0};
std::atomic<uint64_t> most_ahead{0};

ssize_t WriteAndCompare(int fd, const void* data, size_t n) {
  if (const ZelApp* app = watched_job.load()) {
    const uint64_t shown = app->bytes_done.load();
    const uint64_t on_disk = really_written.load();
    uint64_t ahead = most_ahead.load();
    while (shown > on_disk && shown - on_disk > ahead && !most_ahead.compare_exchange_weak(ahead, shown - on_disk)) {
    }
  }
  const ssize_t w = SystemFileCalls().write(fd, data, n);
  if (w > 0) really_written += static_cast<uint64_t>(w);
  return w;
}

// "Extracted" means on disk.  The count once followed the blocks' decoding,
// which runs ahead of the writing (a block is decoded whole before its
// files are written, and files made again from parts wait for the last
// one): a many-file job showed 99 % with no file on disk.  An archive of
// another format was counted as its files were handed to the writer, which
// keeps up to 64 MiB in memory.  The count now comes from the writer, never
// ahead of its writes by more than the piece being counted; the ring takes
// the decoding apart (see DecodeShare).
TEST(ExtractJob, BytesExtractedAreBytesOnDisk) {
  TempFolder dir;
  const std::string input = test::MakeFiles(dir, "in", 8, 1 << 20);
  const std::string own = (dir / "eight.zel").string();
  test::MakeArchive({input}, own);
  const std::string zip = (dir / "eight.zip").string();
  std::vector<kzel::test::RawMember> members;
  for (int i = 0; i < 8; ++i) {
    const std::string name = "in/file" + std::to_string(i) + ".txt";
    members.push_back(kzel::test::File(name, test::ReadText(dir / name)));
  }
  kzel::test::WriteFileBytes(zip, kzel::test::MakeZip(members));
  for (const std::string& archive : {own, zip}) {
    SCOPED_TRACE(archive);
    const std::string destination = archive + ".out";
    ZelApp app;
    FileCalls calls = SystemFileCalls();
    calls.write = WriteAndCompare;
    really_written = 0;
    most_ahead = 0;
    watched_job = &app;
    SetFileCallsForTests(&calls);
    ASSERT_TRUE(StartExtractJob(app, archive, destination, 8 << 20, ""));
    WaitForJob(app);
    SetFileCallsForTests(nullptr);
    watched_job = nullptr;
    ASSERT_TRUE(app.result) << app.last_error;
    EXPECT_LE(most_ahead.load(), uint64_t{1} << 20) << "bytes counted as extracted before they were written";
    EXPECT_EQ(app.bytes_done.load(), 8u << 20);
    EXPECT_EQ(really_written.load(), 8u << 20);
    if (archive != own) continue;
    // The decoding was counted on its own, all of it, and the ring knew
    // the archive's tier.
    EXPECT_EQ(app.bytes_decoded.load(), 8u << 20);
    EXPECT_EQ(app.decode_expected.load(), 8u << 20);
    EXPECT_EQ(app.tier.load(), kTierFast);
  }
}

}  // namespace
}  // namespace kzel::gui
