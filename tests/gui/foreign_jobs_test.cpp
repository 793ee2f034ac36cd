// The jobs and the preview on archives of other formats, read through the
// foreign-archive reader: extract, test, convert, and what the preview
// shows of them.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <regex>
#include <thread>

#include "gui/jobs/start_jobs.hpp"
#include "gui/names/display_names.hpp"
#include "gui/app/archive_preview.hpp"
#include "gui/screens/extract_rules.hpp"
#include "gui/task/command_line.hpp"
#include "gui/task/task_batch.hpp"
#include "gui_job_fixtures.hpp"
#include "io/foreign/foreign_archive.hpp"
#include "io/foreign_fixtures.hpp"
#include "support/fifo_opens.hpp"
#include "support/run_tool.hpp"
#include "support/test_support.hpp"

namespace kzel::gui {
namespace {

using test::Logged;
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

// A conversion of a set split over several files measured the set by its
// first piece: "4.7 MB -> 5.6 MB (119.6%)".
TEST_F(ForeignJobs, AConversionOfASplitSetMeasuresTheWholeSet) {
  const std::vector<uint8_t> noise = kzel::test::RandomBytes(30000, 3);
  const std::vector<uint8_t> tar = kzel::test::MakeTar({kzel::test::File("n.bin", std::string(noise.begin(), noise.end()))});
  const size_t half = tar.size() / 2;
  kzel::test::WriteFileBytes((dir_ / "n.tar.001").string(), std::vector<uint8_t>(tar.begin(), tar.begin() + half));
  kzel::test::WriteFileBytes((dir_ / "n.tar.002").string(), std::vector<uint8_t>(tar.begin() + half, tar.end()));
  const std::string destination = (dir_ / "n.zel").string();
  ZelApp app;
  ASSERT_TRUE(StartConvertJob(app, (dir_ / "n.tar.001").string(), destination, "", 0, 0));
  WaitForJob(app);
  ASSERT_TRUE(app.result) << app.last_error;
  const std::string done = "Done: " + FormatSize(tar.size()) + " -> ";
  bool found = false;
  for (const std::string& line : LogLines(app)) found = found || line.rfind(done, 0) == 0;
  EXPECT_TRUE(found) << "no line begins " << done << ": " << ::testing::PrintToString(LogLines(app));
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

// A 7z whose data is encrypted asked for a password, then said it could
// not be read whatever the password: libarchive cannot decrypt a 7z.  The
// preview says so at once, asks for nothing, and offers no extraction.
TEST_F(ForeignJobs, AnEncryptionNoPasswordCanUndoIsSaidAtOnce) {
  dir_.Write("src/secret.txt", "classified");
  const std::string locked = (dir_ / "locked.7z").string();
  ASSERT_TRUE(kzel::test::RunTool({"7zz", "a", "-bd", "-pright", locked, "secret.txt"}, dir_ / "src"));
  app_.load_preview(locked, "");
  while (app_.preview_loading) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  const auto preview = app_.CurrentPreview();
  ASSERT_TRUE(preview);
  EXPECT_FALSE(PasswordRowShown(preview.get()));
  EXPECT_FALSE(ExtractEnabled(preview.get(), locked, "/out", ""));
  EXPECT_EQ(preview->error, kUnreadableEncryption);
  const std::vector<std::string> lines = PreviewLogLines(preview.get());
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), std::string("Error: ") + kUnreadableEncryption);
  // The jobs, which take every member they can without a password, find
  // none here, and say so in the same words.
  ZelApp extract, tested;
  ASSERT_TRUE(StartExtractJob(extract, locked, (dir_ / "out").string(), 0, ""));
  WaitForJob(extract);
  ASSERT_TRUE(StartTestJob(tested, locked, 0, ""));
  WaitForJob(tested);
  for (ZelApp* app : {&extract, &tested}) {
    EXPECT_FALSE(app->result);
    EXPECT_EQ(app->last_error, kUnreadableEncryption);
  }
}

// A 7z of which only some members are encrypted was refused whole, as
// though every member were, while an extraction without a password wrote
// the others and then stopped at the first encrypted one.  The preview
// lists it and offers the others; the jobs take them, and name and count
// those left out.
TEST_F(ForeignJobs, MembersNoPasswordOpensAreLeftOutAndTheOthersTaken) {
  dir_.Write("src/plain.txt", "plain");
  dir_.Write("src/big.bin", std::string(20000, 'b'));
  dir_.Write("src/secret.txt", "secret");
  const std::string mixed = (dir_ / "mixed.7z").string();
  ASSERT_TRUE(kzel::test::RunTool({"7zz", "a", "-bd", mixed, "plain.txt", "big.bin"}, dir_ / "src"));
  ASSERT_TRUE(kzel::test::RunTool({"7zz", "a", "-bd", "-pX", mixed, "secret.txt"}, dir_ / "src"));
  app_.load_preview(mixed, "");
  while (app_.preview_loading) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  const auto preview = app_.CurrentPreview();
  ASSERT_TRUE(preview);
  EXPECT_TRUE(preview->loaded) << preview->error;
  EXPECT_FALSE(PasswordRowShown(preview.get()));
  EXPECT_TRUE(ExtractEnabled(preview.get(), mixed, "/out", ""));
  EXPECT_EQ(preview->file_count, 3u);
  EXPECT_EQ(PreviewLogLines(preview.get()).back(),
            "Warning: 1 of its 3 files is encrypted in a way this program cannot read: extraction leaves it out");

  const std::string left_out = "1 file left out: encrypted in a way this program cannot read";
  const std::string named = "Skipped secret.txt: encrypted in a way this program cannot read";
  const std::string out = (dir_ / "out").string();
  ZelApp extract, tested, converted;
  ASSERT_TRUE(StartExtractJob(extract, mixed, out, 0, ""));
  WaitForJob(extract);
  ASSERT_TRUE(StartTestJob(tested, mixed, 0, ""));
  WaitForJob(tested);
  ASSERT_TRUE(StartConvertJob(converted, mixed, (dir_ / "mixed.zel").string(), "", 0, 0));
  WaitForJob(converted);
  for (ZelApp* app : {&extract, &tested, &converted}) {
    EXPECT_EQ(app->left_out.total(), 1u) << app->last_error;
    EXPECT_TRUE(Logged(*app, named)) << ::testing::PrintToString(LogLines(*app));
    EXPECT_TRUE(Logged(*app, left_out)) << ::testing::PrintToString(LogLines(*app));
    for (const std::string& line : LogLines(*app)) EXPECT_EQ(line.find("Stopped"), std::string::npos) << line;
  }
  EXPECT_EQ(test::ReadText(dir_ / "out/plain.txt"), "plain");
  EXPECT_EQ(std::filesystem::file_size(dir_ / "out/big.bin"), 20000u);
  EXPECT_FALSE(std::filesystem::exists(dir_ / "out/secret.txt"));
  EXPECT_EQ(kzel::test::ArchiveContents((dir_ / "mixed.zel").string()).size(), 2u);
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

// a.txt, b.txt, c.txt with one bit of b.txt's header flipped: libarchive
// skips from there to c.txt.
std::string TarWithADamagedHeader(const TempFolder& dir) {
  std::vector<uint8_t> tar = kzel::test::MakeTar({kzel::test::File("a.txt", "aaaa\n"),
                                                  kzel::test::File("b.txt", "bbbb\n"),
                                                  kzel::test::File("c.txt", "cccc\n")});
  tar[1024 + 1] ^= 0x01;
  const std::string path = (dir / "t.tar").string();
  kzel::test::WriteFileBytes(path, tar);
  return path;
}

// Six deflated members, the second one's data broken.
std::string ZipWithItsSecondOfSixDamaged(const TempFolder& dir) {
  std::vector<kzel::test::RawMember> members;
  for (int k = 1; k <= 6; ++k) {
    members.push_back(kzel::test::File("f" + std::to_string(k) + ".txt", std::string(300, 'a' + k)));
    members.back().zip_method = 8;
  }
  std::vector<uint8_t> zip = kzel::test::MakeZip(members);
  zip[kzel::test::ZipDataOffset(zip, 1)] |= 0x06;  // a block of the reserved type
  const std::string path = (dir / "six.zip").string();
  kzel::test::WriteFileBytes(path, zip);
  return path;
}

// Four members in a tar.gz, the third one's header zeroed, as a sector
// read back as zeros: libarchive ends the tar there.
std::string TarGzWithAZeroedHeader(const TempFolder& dir) {
  std::vector<uint8_t> tar = kzel::test::MakeTar(
      {kzel::test::File("a.txt", "aaaa\n"), kzel::test::File("b.txt", "bbbb\n"), kzel::test::File("c.txt", "cccc\n"),
       kzel::test::File("d.txt", "dddd\n")});
  std::fill(tar.begin() + 2048, tar.begin() + 2560, uint8_t{0});
  const std::string path = (dir / "zeroed.tar.gz").string();
  kzel::test::WriteFileBytes(path, kzel::test::GzipMember(tar));
  return path;
}

// f1.txt, f2.txt and f3.txt, f2.txt stored under deflate64's number, a
// method libarchive does not decode.
std::string ZipWithADeflate64Member(const TempFolder& dir) {
  kzel::test::RawMember deflate64 = kzel::test::File("f2.txt", "two\n");
  deflate64.zip_method = 9;
  const std::string path = (dir / "d64.zip").string();
  kzel::test::WriteFileBytes(
      path, kzel::test::MakeZip({kzel::test::File("f1.txt", "one\n"), deflate64, kzel::test::File("f3.txt", "three\n")}));
  return path;
}

// a.txt, big (300000 random bytes) and z.txt as a tar.gz cut in its
// middle, inside big.
std::string CutTarGz(const TempFolder& dir) {
  const std::vector<uint8_t> noise = kzel::test::RandomBytes(300000, 3);
  std::vector<uint8_t> gz = kzel::test::GzipMember(kzel::test::MakeTar(
      {kzel::test::File("a.txt", "aaaa\n"), kzel::test::File("big", std::string(noise.begin(), noise.end())),
       kzel::test::File("z.txt", "zzzz\n")}));
  gz.resize(gz.size() / 2);
  const std::string path = (dir / "t.tar.gz").string();
  kzel::test::WriteFileBytes(path, gz);
  return path;
}

// CutTarGz's bytes in numbered pieces of 100000 (p.tar.gz.001, .002), the
// last cut short.
std::string CutTarGzInPieces(const TempFolder& dir) {
  const std::string bytes = kzel::test::ReadFileBytes(CutTarGz(dir));
  const std::string path = (dir / "p.tar.gz").string();
  kzel::test::WriteFileBytes(path + ".001", bytes.substr(0, 100000));
  kzel::test::WriteFileBytes(path + ".002", bytes.substr(100000));
  return path + ".001";
}

// a.txt in a gzip member of its own, then b.txt, big (300000 random
// bytes) and z.txt in a second one, cut in its middle, inside big.
std::string CutTarGzInTwoMembers(const TempFolder& dir) {
  const std::vector<uint8_t> noise = kzel::test::RandomBytes(300000, 3);
  const std::vector<uint8_t> tar = kzel::test::MakeTar(
      {kzel::test::File("a.txt", "aaaa\n"), kzel::test::File("b.txt", "bbbb\n"),
       kzel::test::File("big", std::string(noise.begin(), noise.end())), kzel::test::File("z.txt", "zzzz\n")});
  std::vector<uint8_t> second = kzel::test::GzipMember(std::vector<uint8_t>(tar.begin() + 1024, tar.end()));
  second.resize(second.size() / 2);
  const std::string path = (dir / "t2.tar.gz").string();
  kzel::test::WriteFileBytes(
      path, kzel::test::Joined({kzel::test::GzipMember(std::vector<uint8_t>(tar.begin(), tar.begin() + 1024)), second}));
  return path;
}

// A 7z cut short: its list of files, at its end, is gone.
std::string Cut7z(const TempFolder& dir) {
  kzel::test::WriteFileBytes(dir / "src/t.txt", kzel::test::TextBytes(5000));
  const std::string path = (dir / "c.7z").string();
  EXPECT_TRUE(kzel::test::RunTool({"7zz", "a", "-bd", path, "t.txt"}, dir / "src"));
  std::filesystem::resize_file(path, std::filesystem::file_size(path) - 40);
  return path;
}

TEST_F(ForeignJobs, ADamagedArchiveGivesWhatItCanAndFailsSayingWhere) {
  // A tar with a damaged header was extracted, tested and converted "OK"
  // without the members libarchive skipped; a zip stopped at its damaged
  // member, leaving the intact ones after it unwritten.
  // A zip member of a method libarchive does not decode was called damage;
  // a tar.gz cut short could not be read at all, and then the files out of
  // its gzip member cut short, whose checksum no one read, were "the files
  // that could be read"; in numbered pieces they were written, and the job
  // "stopped after" them.
  struct Case {
    const char* what;
    std::string archive;
    std::vector<std::string> written;
    std::string damage;  // the line naming the damage, when there is one
    std::string error;   // the job's failure
    std::string wrote;   // extraction's last line, when not "Wrote the ... that could be read"
  };
  const std::string destination = (dir_ / "out").string();
  const Case cases[] = {
      {"a damaged tar header", TarWithADamagedHeader(dir_), {"a.txt", "c.txt"},
       "a damaged stretch of the archive after a.txt, before c.txt, was skipped (Damaged tar archive): "
       "members may be missing there",
       "the archive is damaged after a.txt: members may be missing or wrong there", ""},
      // Every job said OK with the first two members alone.
      {"a tar.gz whose third header is zeroed", TarGzWithAZeroedHeader(dir_), {"a.txt", "b.txt"},
       "data follows its end mark at byte 2048: members may be missing there, or the data was appended to the "
       "archive",
       "the archive is damaged after b.txt, or data was appended to it: members may be missing or wrong there", ""},
      {"a zip's damaged member", ZipWithItsSecondOfSixDamaged(dir_),
       {"f1.txt", "f3.txt", "f4.txt", "f5.txt", "f6.txt"},
       "f2.txt: its compressed data is damaged (ZIP decompression failed (-3))",
       "the archive is damaged: 1 member could not be read", ""},
      {"a zip member of a method this program cannot read", ZipWithADeflate64Member(dir_), {"f1.txt", "f3.txt"},
       "f2.txt: it uses a compression method this program cannot read (deflate64)",
       "1 member uses a compression method this program cannot read: deflate64", ""},
      {"a tar.gz cut short", CutTarGz(dir_), {"a.txt"}, "", "the archive is incomplete: it ends inside member big",
       "Wrote 1 file, but the archive's compressed data is cut short before it could be checked: it may hold wrong "
       "bytes (it stays in " + destination + ")"},
      {"a tar.gz whose second gzip member is cut short", CutTarGzInTwoMembers(dir_), {"a.txt", "b.txt"}, "",
       "the archive is incomplete: it ends inside member big",
       "Wrote 2 files (they stay in " + destination + "), but 1 of them, b.txt, comes from compressed data cut "
       "short before it could be checked: it may hold wrong bytes"},
      {"a tar.gz in numbered pieces, the last cut short", CutTarGzInPieces(dir_), {"a.txt"}, "",
       "big: truncated gzip input (the set's next volume " + (dir_ / "p.tar.gz.003").string() + " is not there)",
       "Wrote 1 file, but the archive's compressed data is cut short before it could be checked: it may hold wrong "
       "bytes (it stays in " + destination + ")"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all(destination);
    ZelApp extract;
    ASSERT_TRUE(StartExtractJob(extract, c.archive, destination, 0, ""));
    WaitForJob(extract);
    EXPECT_FALSE(extract.result);
    EXPECT_EQ(extract.last_error, c.error);
    EXPECT_EQ(kzel::test::ListTree(destination), c.written);
    const size_t count = c.written.size();
    std::vector<std::string> lines = {"Extracting " + c.archive};
    if (!c.damage.empty()) lines.push_back("Error: " + c.damage);
    lines.push_back("Error: " + c.error);
    lines.push_back(!c.wrote.empty() ? c.wrote
                                     : "Wrote the " + std::to_string(count) + (count == 1 ? " file" : " files") +
                                           " that could be read (" + (count == 1 ? "it stays" : "they stay") +
                                           " in " + destination + ")");
    EXPECT_EQ(LogLines(extract), lines);

    ZelApp tested;
    ASSERT_TRUE(StartTestJob(tested, c.archive, 0, ""));
    WaitForJob(tested);
    EXPECT_FALSE(tested.result);
    if (!c.damage.empty()) {
      EXPECT_TRUE(Logged(tested, "Error: " + c.damage));
    }
    EXPECT_EQ(LogLines(tested).back(), "Error: " + c.error);

    const std::string converted = (dir_ / "converted.zel").string();
    ZelApp convert;
    ASSERT_TRUE(StartConvertJob(convert, c.archive, converted, "", 0, 0));
    WaitForJob(convert);
    EXPECT_FALSE(convert.result);
    if (!c.damage.empty()) {
      EXPECT_TRUE(Logged(convert, "Error: " + c.damage));
    }
    EXPECT_EQ(LogLines(convert).back(), "Error: " + c.error);
    EXPECT_FALSE(std::filesystem::exists(converted));
    EXPECT_FALSE(std::filesystem::exists(converted + ".partial"));
  }
}

// A tar.gz whose gzip data fails its check after it has inflated (a byte
// flipped inside r.bin's stored data): r.bin is written with the wrong
// byte, and the job learns of it only at the stream's end.  Extraction
// said it had written "the 2 files that could be read", vouching for r.bin;
// and every job logged the damage twice, once as a damaged place and once
// as its failure.  Any file written may be wrong, and the damage is told
// once, whatever words the check finds for it.
TEST_F(ForeignJobs, CompressedDataThatFailsItsCheckVouchesForNoFileAndIsToldOnce) {
  const std::vector<uint8_t> noise = kzel::test::RandomBytes(200000, 7);
  const std::vector<uint8_t> gz = kzel::test::GzipMember(kzel::test::MakeTar(
      {kzel::test::File("r.bin", std::string(noise.begin(), noise.end())), kzel::test::File("h.txt", "hello\n")}));
  const std::string archive = (dir_ / "t.tar.gz").string();
  kzel::test::WriteFileBytes(archive, kzel::test::Flipped(gz, gz.size() / 2));
  const auto errors = [](ZelApp& app) {
    std::vector<std::string> lines;
    for (const std::string& line : LogLines(app))
      if (line.rfind("Error: ", 0) == 0) lines.push_back(line);
    return lines;
  };

  const std::string destination = (dir_ / "out").string();
  ZelApp extract;
  ASSERT_TRUE(StartExtractJob(extract, archive, destination, 0, ""));
  WaitForJob(extract);
  EXPECT_FALSE(extract.result);
  EXPECT_EQ(extract.last_error.rfind("the archive is damaged: ", 0), 0u) << extract.last_error;
  EXPECT_NE(kzel::test::ReadFileBytes(dir_ / "out/r.bin"), std::string(noise.begin(), noise.end()));
  EXPECT_EQ(LogLines(extract), (std::vector<std::string>{
                                   "Extracting " + archive, "Error: " + extract.last_error,
                                   "Wrote 2 files, but the archive's compressed data is damaged: any of them "
                                   "may hold wrong bytes (they stay in " + destination + ")"}));

  ZelApp tested;
  ASSERT_TRUE(StartTestJob(tested, archive, 0, ""));
  WaitForJob(tested);
  EXPECT_FALSE(tested.result);
  EXPECT_EQ(tested.last_error, extract.last_error);
  EXPECT_EQ(errors(tested), std::vector<std::string>{"Error: " + tested.last_error});

  const std::string converted = (dir_ / "converted.zel").string();
  ZelApp convert;
  ASSERT_TRUE(StartConvertJob(convert, archive, converted, "", 0, 0));
  WaitForJob(convert);
  EXPECT_FALSE(convert.result);
  EXPECT_EQ(convert.last_error, extract.last_error);
  EXPECT_EQ(errors(convert), std::vector<std::string>{"Error: " + convert.last_error});
  EXPECT_FALSE(std::filesystem::exists(converted));
}

// A whole tar.gz followed by a line of text was refused by every job
// ("cannot check the archive: its gzip data is followed by 10 bytes that
// are not gzip data"), and the window could not open it.  Its end mark,
// followed by zeros alone, shows it whole: it opens and every job reads
// it, the text a warning.
TEST_F(ForeignJobs, AWholeTarGzFollowedByTextReadsWithAWarning) {
  const std::string archive = (dir_ / "text.tgz").string();
  kzel::test::WriteFileBytes(
      archive, kzel::test::Joined({kzel::test::GzipMember(kzel::test::MakeTar(
                                       {kzel::test::File("a.txt", "aaaa\n"), kzel::test::File("b.txt", "bbbb\n")})),
                                   {'s', 'o', 'm', 'e', ' ', 't', 'e', 'x', 't', '\n'}}));
  const std::string warning =
      "Warning: bytes after the archive were left unread: its gzip data is followed by 10 bytes that are not gzip "
      "data";

  app_.load_preview(archive, "");
  while (app_.preview_loading) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  const auto preview = app_.CurrentPreview();
  ASSERT_TRUE(preview);
  EXPECT_TRUE(preview->loaded) << preview->error;
  EXPECT_EQ(preview->file_count, 2u);
  EXPECT_TRUE(preview->damage.empty()) << preview->damage;

  const std::string destination = (dir_ / "out").string();
  ZelApp extract;
  ASSERT_TRUE(StartExtractJob(extract, archive, destination, 10, ""));
  WaitForJob(extract);
  EXPECT_TRUE(extract.result) << extract.last_error;
  EXPECT_EQ(kzel::test::ListTree(destination), (std::vector<std::string>{"a.txt", "b.txt"}));
  EXPECT_EQ(LogLines(extract).at(1), warning);

  ZelApp tested;
  ASSERT_TRUE(StartTestJob(tested, archive, 10, ""));
  WaitForJob(tested);
  EXPECT_TRUE(tested.result) << tested.last_error;
  EXPECT_EQ(LogLines(tested).at(1), warning);

  const std::string converted = (dir_ / "text.zel").string();
  ZelApp convert;
  ASSERT_TRUE(StartConvertJob(convert, archive, converted, "", 0, 0));
  WaitForJob(convert);
  EXPECT_TRUE(convert.result) << convert.last_error;
  EXPECT_EQ(LogLines(convert).at(1), warning);
  EXPECT_EQ(kzel::test::ArchiveContents(converted).size(), 2u);
}

TEST_F(ForeignJobs, AFewHundredBytesOfDamageLogAFewHundredLines) {
  // Each damaged place and each member left out was a line of the log:
  // 467 bytes of archive gave 32,767.
  const std::string archive = kzel::test::TarBz2OfEndlessDamage(dir_.path()).string();
  ASSERT_TRUE(StartExtractJob(app_, archive, (dir_ / "out").string(), 0, ""));
  WaitForJob(app_);
  EXPECT_FALSE(app_.result);
  EXPECT_LE(LogLines(app_).size(), 2 * kMostListed + 10);
  EXPECT_TRUE(Logged(app_, "Skipped " + std::to_string(16383 - kMostListed) + " more members, not listed"));
  EXPECT_TRUE(Logged(app_, "Error: " + std::to_string(16384 - kMostListed) +
                               " more damaged places or members, not listed"));
}

TEST_F(ForeignJobs, ThePreviewOfADamagedArchiveListsWhatItCanAndSaysSo) {
  // The extract screen called a tar with a damaged header "Ready for
  // extraction."; a tar.gz cut short it could not open, in libarchive's
  // words ("Truncated input file (needed 23552 bytes, only 0 available)"),
  // Decompress staying off; a 7z cut short it called "Not a Korvane ZEL
  // archive", of the File Type "Not an archive".
  const struct {
    const char* what;
    std::string archive;
    bool loaded;
    std::vector<std::string> lines;
  } cases[] = {
      {"a damaged tar header", TarWithADamagedHeader(dir_), true,
       {"Found archive: t.tar", "Reading archive structure: 2 files, 0 folders",
        "The archive is damaged after a.txt: members may be missing or wrong there"}},
      {"a tar.gz cut short", CutTarGz(dir_), true,
       {"Found archive: t.tar.gz", "Reading archive structure: 2 files, 0 folders",
        "The archive is incomplete: it ends inside member big"}},
      {"a 7z cut short", Cut7z(dir_), false,
       {"Found archive: c.7z", "Error: a damaged 7z archive: its end, where 7z keeps its list of files, is missing"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    app_.load_preview(c.archive, "");
    while (app_.preview_loading) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const auto preview = app_.CurrentPreview();
    ASSERT_TRUE(preview);
    EXPECT_EQ(preview->loaded, c.loaded) << preview->error;
    EXPECT_FALSE(preview->damaged) << "no repair is looked for in a foreign archive";
    EXPECT_EQ(preview->repair_state, kRepairNone);
    EXPECT_EQ(PreviewLogLines(preview.get()), c.lines);
    EXPECT_NE(FileTypeText(preview.get()), kKindNotAnArchive);
    // What can be read can be extracted.
    EXPECT_EQ(ExtractEnabled(preview.get(), c.archive, "/out", ""), c.loaded);
  }
}

// a.txt, a symbolic and a hard link to it, a symbolic link out of the
// destination, then big as a tar.gz whose data fails inside big: its
// second gzip member begins with a block of the reserved type.
std::string TarGzOfLinksThatFailsInBig(const TempFolder& dir) {
  const std::vector<uint8_t> text = kzel::test::TextBytes(300000, 4);
  const std::vector<uint8_t> tar = kzel::test::MakeTar(
      {kzel::test::File("a.txt", "aaaa\n"), kzel::test::SymLink("s", "a.txt"), kzel::test::HardLink("h", "a.txt"),
       kzel::test::SymLink("up", "../../outside"), kzel::test::File("big", std::string(text.begin(), text.end()))});
  const size_t inside_big = 512 * 5 + 150000;
  std::vector<uint8_t> second = kzel::test::GzipMember(std::vector<uint8_t>(tar.begin() + inside_big, tar.end()));
  second[10] = 0x07;
  const std::string path = (dir / "links.tar.gz").string();
  kzel::test::WriteFileBytes(
      path, kzel::test::Joined(
                {kzel::test::GzipMember(std::vector<uint8_t>(tar.begin(), tar.begin() + inside_big)), second}));
  return path;
}

// The links read before the place where the archive could not be read on
// were neither made nor said: symbolic links are made after every file,
// hard links in a second reading.  They are made, and the one left out is
// said, as when the walk gets past damage.
TEST_F(ForeignJobs, LinksReadBeforeTheArchiveStopsAreMadeOrSaid) {
  const std::string archive = TarGzOfLinksThatFailsInBig(dir_);
  const std::string destination = (dir_ / "out").string();
  ZelApp extract;
  ASSERT_TRUE(StartExtractJob(extract, archive, destination, 10, ""));
  WaitForJob(extract);
  EXPECT_FALSE(extract.result);
  EXPECT_EQ(extract.last_error, "the archive is damaged: its gzip member 2 is damaged (invalid block type)");
  EXPECT_EQ(kzel::test::ListTree(destination), (std::vector<std::string>{"a.txt", "h", "s"}));
  EXPECT_TRUE(std::filesystem::is_symlink(dir_ / "out/s"));
  EXPECT_EQ(kzel::test::ReadFileBytes(dir_ / "out/h"), "aaaa\n");
  const std::vector<std::string> lines = LogLines(extract);
  EXPECT_TRUE(std::any_of(lines.begin(), lines.end(),
                          [](const std::string& line) { return line.starts_with("Skipped the link up -> "); }))
      << ::testing::PrintToString(lines);
}

// A FIFO no writer opens, given as the archive: the probe that every job,
// the preview and the window's command line run first opened it, and that
// open waits for a writer for ever, no cancel ending it.  Each ends at once
// now, the FIFO never opened to wait.
TEST_F(ForeignJobs, AFifoNoWriterOpensHoldsNothing) {
  const std::string fifo = (dir_ / "incoming").string();
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const kzel::test::FifoOpens opens(fifo);
  ZelApp extract;
  ASSERT_TRUE(StartExtractJob(extract, fifo, (dir_ / "out").string(), 0, ""));
  WaitForJob(extract);
  EXPECT_FALSE(extract.result);
  EXPECT_EQ(extract.last_error.rfind("cannot read " + fifo + ": ", 0), 0u) << extract.last_error;
  ZelApp tested;
  ASSERT_TRUE(StartTestJob(tested, fifo, 0, ""));
  WaitForJob(tested);
  EXPECT_FALSE(tested.result);
  app_.load_preview(fifo, "");
  while (app_.preview_loading) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  const auto preview = app_.CurrentPreview();
  ASSERT_TRUE(preview);
  EXPECT_FALSE(preview->loaded);
  TaskBatch task;
  EXPECT_EQ(HandleLaunchArgs({"kzel_gui", fifo}, task, app_).screen, LaunchRequest::kCompress);
  EXPECT_EQ(opens.Waiting(), 0) << "an open waited for the FIFO's writer";
}

}  // namespace
}  // namespace kzel::gui
