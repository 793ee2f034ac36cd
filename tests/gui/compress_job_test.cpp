// The compress job with the real engine: its log, line for line, its
// summary, and what it leaves on disk when it succeeds, is cancelled or
// cannot write.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <regex>

#include "gui/jobs/start_jobs.hpp"
#include "gui/panels/log_line.hpp"
#include "gui/panels/progress_state.hpp"
#include "gui/names/display_names.hpp"
#include "io/common/file_helpers.hpp"
#include "gui_job_fixtures.hpp"

namespace kzel::gui {
namespace {

using test::LogLines;
using test::TempFolder;
using test::WaitForJob;

const std::string kRule = "(*)=------------------------------------------------=(*)";

TEST(CompressJob, LogsEveryStepAndCommitsTheArchive) {
  TempFolder dir;
  const std::string input = test::MakeFiles(dir, "in", 3, 50000);
  const std::string output = (dir / "out.zel").string();
  ZelApp app;
  ASSERT_TRUE(StartCompressJob(app, {input}, output, 1, "", 0));
  EXPECT_FALSE(StartCompressJob(app, {input}, output, 1, "", 0)) << "one job at a time";
  EXPECT_EQ(app.partial_output, output + ".partial");
  WaitForJob(app);
  ASSERT_TRUE(app.result) << app.last_error;
  const std::vector<std::string> lines = LogLines(app);
  ASSERT_EQ(lines.size(), 10u);
  EXPECT_EQ(lines[0], kRule);
  EXPECT_EQ(lines[1], "\tKorvane ZEL v1.1.5 - Archival Compressor");
  EXPECT_EQ(lines[3], kRule);
  EXPECT_EQ(lines[4], "");
  EXPECT_EQ(app.LogSnapshot()[4], "") << "the banner has no time stamps";
  EXPECT_EQ(lines[5], "Compressing " + input);
  EXPECT_EQ(lines[6], "Level : -balanced");
  EXPECT_EQ(lines[7], "Starting compression...");
  const uint64_t size = std::filesystem::file_size(output);
  const std::regex summary("Done: 146\\.5 KB -> " + FormatSize(size) +
                           R"(  \(x\d+\.\d{3}, \d+\.\d{3} bpb\) in \d+\.\d\d s( \(\d+\.\d\d MB/s\))?)");
  EXPECT_TRUE(std::regex_match(lines[8], summary)) << lines[8];
  EXPECT_EQ(lines[9], "Wrote " + output);
  EXPECT_FALSE(std::filesystem::exists(output + ".partial"));
  EXPECT_EQ(app.bytes_expected, 150000u);
  EXPECT_EQ(app.bytes_written, size);
  EXPECT_EQ(app.job_kind, kJobCompress);
}

TEST(CompressJob, PasswordAndRecoveryRecord) {
  TempFolder dir;
  test::MakeFiles(dir, "in", 3, 20000);
  const std::vector<std::string> inputs = {(dir / "in/file0.txt").string(), (dir / "in/file1.txt").string(),
                                           (dir / "in/file2.txt").string()};
  const std::string output = (dir / "out.zel").string();
  ZelApp app;
  ASSERT_TRUE(StartCompressJob(app, inputs, output, 1, "secret", 5));
  WaitForJob(app);
  ASSERT_TRUE(app.result) << app.last_error;
  const std::vector<std::string> lines = LogLines(app);
  ASSERT_EQ(lines.size(), 11u);
  EXPECT_EQ(lines[5], "Compressing 3 items");
  EXPECT_EQ(lines[6], "Level : -balanced, encrypted (AES-256)");
  EXPECT_EQ(lines[8], "Adding a 5% recovery record...");
  const uint64_t size = std::filesystem::file_size(output);
  EXPECT_EQ(lines[9].rfind("Done: 58.6 KB -> " + FormatSize(size) + "  (x", 0), 0u) << lines[9];
}

TEST(CompressJob, EmptyInputsHaveNoRatio) {
  TempFolder dir;
  dir.Write("in/empty", "");
  std::filesystem::create_directories(dir / "in/folder");
  const std::string output = (dir / "out.zel").string();
  ZelApp app;
  ASSERT_TRUE(StartCompressJob(app, {(dir / "in").string()}, output, 0, "", 0));
  WaitForJob(app);
  ASSERT_TRUE(app.result) << app.last_error;
  const std::vector<std::string> lines = LogLines(app);
  EXPECT_TRUE(std::regex_match(lines[8], std::regex(R"(Done: 0 bytes -> \d+ bytes in \d+\.\d\d s( \(0\.00 MB/s\))?)")))
      << lines[8];
}

// The job to cancel at its first read of an input, and whether its partial
// file was there then.
std::atomic<ZelApp*> cancel_at_read{nullptr};
std::string partial_to_see;
std::atomic<bool> partial_seen{false};

size_t ReadThenCancel(void* dst, size_t size, size_t count, FILE* file) {
  if (ZelApp* app = cancel_at_read.exchange(nullptr)) {
    partial_seen = std::filesystem::exists(partial_to_see);
    app->RequestCancel();
  }
  return SystemFileCalls().fread(dst, size, count, file);
}

// The cancel used to be asked for once the progress moved, which raced the
// end of a quick job on a loaded machine.  It now comes at the engine's
// first read of an input: the partial file is there, and the engine looks
// at the cancel flag again after every stage.
TEST(CompressJob, CancelLeavesNothingBehind) {
  TempFolder dir;
  const std::string input = test::MakeFiles(dir, "in", 8, 2 << 20);
  const std::string output = (dir / "out.zel").string();
  ZelApp app;
  FileCalls calls = SystemFileCalls();
  calls.fread = ReadThenCancel;
  partial_to_see = output + ".partial";
  cancel_at_read = &app;
  SetFileCallsForTests(&calls);
  ASSERT_TRUE(StartCompressJob(app, {input}, output, 2, "", 0));
  WaitForJob(app);
  SetFileCallsForTests(nullptr);
  EXPECT_EQ(cancel_at_read.exchange(nullptr), nullptr) << "the job read no input";
  EXPECT_TRUE(partial_seen) << "the cancel came before the partial file was made";
  EXPECT_FALSE(app.result);
  EXPECT_TRUE(app.cancelled);
  const std::vector<std::string> lines = LogLines(app);
  EXPECT_EQ(lines.back(), "Cancelled: no archive written");
  for (const std::string& line : lines) EXPECT_EQ(line.rfind("Error", 0), std::string::npos) << line;
  EXPECT_FALSE(std::filesystem::exists(output));
  EXPECT_FALSE(std::filesystem::exists(output + ".partial"));
}

// Files the system opened while a job ran: its inputs and its output.
std::atomic<int> files_opened{0};

int CountedOpen(int folder, const char* path, int flags, mode_t mode) {
  ++files_opened;
  return SystemFileCalls().open_at(folder, path, flags, mode);
}

// Names the archive cannot store are all told, with why, before the
// archive file is made or an input opened.
TEST(CompressJob, NamesThatCannotBeStoredAreToldBeforeAnyWork) {
  TempFolder dir;
  dir.Write("man/man3/Algorithm::Diff.3pm.gz", "a");
  dir.Write("man/man3/Algorithm::LCS.3pm.gz", "b");
  dir.Write("man/man3/ok.3", "c");
  const std::string output = (dir / "out.zel").string();
  for (const char* password : {"", "pw"}) {
    SCOPED_TRACE(password);
    ZelApp app;
    FileCalls calls = SystemFileCalls();
    calls.open_at = CountedOpen;
    files_opened = 0;
    SetFileCallsForTests(&calls);
    ASSERT_TRUE(StartCompressJob(app, {(dir / "man").string()}, output, 1, password, 3));
    WaitForJob(app);
    SetFileCallsForTests(nullptr);
    EXPECT_FALSE(app.result);
    EXPECT_EQ(app.last_error,
              "cannot store 2 names: names holding ':' cannot be stored: man/man3/Algorithm::Diff.3pm.gz, "
              "man/man3/Algorithm::LCS.3pm.gz");
    EXPECT_EQ(LogLines(app).back(), "Error: " + app.last_error);
    EXPECT_EQ(files_opened, 0);
    EXPECT_FALSE(std::filesystem::exists(output + ".partial"));
  }
}

// A folder of manual pages with 64 names holding "::" failed naming five
// and "59 more": the other 59 were said nowhere.  The failure stays short;
// the lines above it name every one, with why.
TEST(CompressJob, EveryNameThatCannotBeStoredHasALineOfItsOwn) {
  TempFolder dir;
  std::vector<std::string> refused;
  for (int i = 0; i < 64; ++i) {
    refused.push_back("man/man3/Algorithm::Diff" + std::to_string(i) + ".3pm.gz");
    dir.Write(refused.back(), "a");
  }
  dir.Write("man/man3/ok.3", "c");
  std::sort(refused.begin(), refused.end());
  ZelApp app;
  ASSERT_TRUE(StartCompressJob(app, {(dir / "man").string()}, (dir / "out.zel").string(), 1, "", 0));
  WaitForJob(app);
  EXPECT_FALSE(app.result);
  EXPECT_NE(app.last_error.find(" and 59 more"), std::string::npos) << app.last_error;
  const std::vector<std::string> lines = LogLines(app);
  ASSERT_GE(lines.size(), 65u);
  EXPECT_EQ(lines.back(), "Error: " + app.last_error);
  const std::vector<std::string> listed(lines.end() - 65, lines.end() - 1);
  for (size_t k = 0; k < refused.size(); ++k)
    EXPECT_EQ(listed[k], "Cannot store the name " + refused[k] + ": names holding ':' cannot be stored");
}

// A pipe in a folder to compress was left out, as it should be, but
// without a word, under a green "Done".  What is left out is named, counted
// in the summary line and in lines of its own, and the summary is not in
// the colour of a whole success.
TEST(CompressJob, PipesAndSocketsLeftOutAreNamedAndCounted) {
  TempFolder dir;
  dir.Write("in/a.txt", "abc");
  ASSERT_EQ(mkfifo((dir / "in/pipe").c_str(), 0600), 0);
  const int sock = socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(sock, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string socket_path = (dir / "in/sock").string();
  ASSERT_LT(socket_path.size(), sizeof(address.sun_path));
  std::strcpy(address.sun_path, socket_path.c_str());
  ASSERT_EQ(bind(sock, reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0);
  const std::string output = (dir / "out.zel").string();
  ZelApp app;
  ASSERT_TRUE(StartCompressJob(app, {(dir / "in").string()}, output, 0, "", 0));
  WaitForJob(app);
  close(sock);
  ASSERT_TRUE(app.result) << app.last_error;
  const std::vector<std::string> lines = LogLines(app);
  ASSERT_GE(lines.size(), 6u);
  const std::vector<std::string> tail(lines.end() - 6, lines.end());
  EXPECT_EQ(tail[0].rfind("Done, 2 files left out: 3 bytes -> ", 0), 0u) << tail[0];
  EXPECT_EQ(ParseLogLine(tail[0]).colour, kLogPartialColour);
  EXPECT_EQ(tail[1], "Skipped in/pipe: it is a pipe");
  EXPECT_EQ(tail[2], "Skipped in/sock: it is a socket");
  EXPECT_EQ(tail[3], "1 file left out: it is a pipe");
  EXPECT_EQ(tail[4], "1 file left out: it is a socket");
  EXPECT_EQ(tail[5], "Wrote " + output);
  EXPECT_EQ(app.left_out.total(), 2u);
  EXPECT_NE(ProgressOf(SnapshotOf(app)).colour, ColSuccess) << "the ring is not green either";
}

// A whole archive of one small file, written by a job with `password` and
// a recovery record of `recovery_percent`.
std::string AnArchive(const TempFolder& dir, const std::string& password = "", int recovery_percent = 0) {
  dir.Write("other/b.txt", "abc");
  const std::string archive = (dir / "other.zel").string();
  ZelApp app;
  EXPECT_TRUE(StartCompressJob(app, {(dir / "other").string()}, archive, 0, password, recovery_percent));
  WaitForJob(app);
  EXPECT_TRUE(app.result) << app.last_error;
  const std::string bytes = test::ReadText(archive);
  std::filesystem::remove(archive);
  return bytes;
}

// The first bytes of an archive of one small file, as a job killed while
// it wrote that archive leaves them in its partial file.
std::string StartOfAnArchive(const TempFolder& dir) {
  const std::string bytes = AnArchive(dir);
  return bytes.substr(0, bytes.size() / 2);
}

// An archive written into a folder it compresses: the archive it replaces
// was read and stored in the new one, and the partial file a killed job
// left there (taken over, and emptied, as the job's own) was read while
// the job wrote it, or blocked every later job as one of the inputs.
// Both are left out by device and inode, each with a line, and the new
// archive holds the rest.
TEST(CompressJob, TheArchiveItReplacesAndItsOwnPartialFileAreLeftOut) {
  const struct {
    const char* what;
    const char* left;  ///< below the input folder
    bool killed_jobs;  ///< what a killed job left, else "an older archive"
    bool empty;        ///< of the killed job's: nothing written yet
    const char* line;
  } cases[] = {
      {"the archive replaced", "out.zel", false, false, "Skipped in/out.zel: it is the archive being replaced"},
      {"a partial file left by a killed job", "out.zel.partial", true, false,
       "Skipped in/out.zel.partial: it is the archive being written"},
      {"an empty partial file left by a job killed before it wrote", "out.zel.partial", true, true,
       "Skipped in/out.zel.partial: it is the archive being written"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempFolder dir;
    dir.Write("in/a.txt", "abc");
    dir.Write(std::string("in/") + c.left,
              !c.killed_jobs ? "an older archive" : c.empty ? std::string() : StartOfAnArchive(dir));
    const std::string output = (dir / "in/out.zel").string();
    for (int run = 0; run < 2; ++run) {  // the next job finds the first's partial file gone
      SCOPED_TRACE(run);
      ZelApp app;
      ASSERT_TRUE(StartCompressJob(app, {(dir / "in").string()}, output, 0, "", 0));
      WaitForJob(app);
      ASSERT_TRUE(app.result) << app.last_error;
      const std::vector<std::string> lines = LogLines(app);
      ASSERT_GE(lines.size(), 4u);
      const std::vector<std::string> tail(lines.end() - 4, lines.end());
      const std::string line = run == 0 ? c.line : "Skipped in/out.zel: it is the archive being replaced";
      EXPECT_EQ(tail[0].rfind("Done, 1 file left out: 3 bytes -> ", 0), 0u) << tail[0];
      EXPECT_EQ(tail[1], line);
      EXPECT_EQ(tail[2], "1 file left out: " + line.substr(line.find(": ") + 2));
      EXPECT_EQ(tail[3], "Wrote " + output);
      EXPECT_FALSE(std::filesystem::exists(output + ".partial"));
      ZelApp extract;
      const std::filesystem::path into = dir / ("x" + std::to_string(run));
      ASSERT_TRUE(StartExtractJob(extract, output, into.string(), 0, ""));
      WaitForJob(extract);
      ASSERT_TRUE(extract.result) << extract.last_error;
      EXPECT_EQ(test::ReadText(into / "in/a.txt"), "abc");
      EXPECT_FALSE(std::filesystem::exists(into / "in" / c.left));
      EXPECT_FALSE(std::filesystem::exists(into / "in/out.zel"));
    }
  }
}

// An archive compressed into itself (or any file chosen as its own
// output): left out as the archive being replaced, nothing was left to
// store, and the job replaced it with an empty archive under "Done".  With
// nothing left to compress the job fails before anything is replaced, and
// the file stays as it was.
TEST(CompressJob, AnInputThatIsOnlyTheArchiveBeingReplacedIsNotCompressed) {
  const struct {
    const char* what;
    std::vector<std::string> inputs;  ///< below the folder
    const char* output;
    const char* error;
  } cases[] = {
      {"an archive into itself", {"out.zel"}, "out.zel",
       "nothing to compress: the only input is the archive being replaced"},
      {"a file into itself", {"notes.txt"}, "notes.txt",
       "nothing to compress: the only input is the archive being replaced"},
      {"the archive under two names", {"out.zel", "same.zel"}, "out.zel",
       "nothing to compress: every input is the archive being replaced"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempFolder dir;
    dir.Write(c.inputs[0], "what the user keeps");
    if (c.inputs.size() > 1) std::filesystem::create_hard_link(dir / c.inputs[0], dir / c.inputs[1]);
    std::vector<std::string> inputs;
    for (const std::string& input : c.inputs) inputs.push_back((dir / input).string());
    const std::string output = (dir / c.output).string();
    ZelApp app;
    ASSERT_TRUE(StartCompressJob(app, inputs, output, 0, "", 0));
    WaitForJob(app);
    EXPECT_FALSE(app.result);
    EXPECT_EQ(app.last_error, c.error);
    EXPECT_EQ(LogLines(app).back(), std::string("Error: ") + c.error);
    EXPECT_EQ(test::ReadText(dir / c.output), "what the user keeps");
    EXPECT_FALSE(std::filesystem::exists(dir / (std::string(c.output) + ".partial")));
  }
}

// A file of the user's at the name of the archive's partial file, given as
// an input (or below an input folder), was taken over as a killed job's
// partial file, emptied, and then left out as the archive being written:
// the user's draft, or a whole archive saved under that name, was lost
// under "Done".  An input there is never taken over, unless it is what a
// killed job left below an input folder (the user's own file of one name,
// empty or beginning as an archive does, and not ending as a finished one
// does): an input named, a draft, a whole archive or a file of two names
// fails the job naming it, and the file stays as it was.
TEST(CompressJob, AnInputAtThePartialFilesNameIsNeverTakenOver) {
  enum class Content { kDraft, kArchiveStart, kWholeArchive, kWholeEncrypted, kWholeWithRecovery };
  const struct {
    const char* what;
    std::vector<std::string> inputs;  ///< below the folder
    const char* output;
    const char* partial;  ///< the partial file's name below the folder
    Content content;
    const char* second_name;  ///< a hard link to it, below the folder; or null
  } cases[] = {
      {"named beside another input", {"notes.txt", "out.zel.partial"}, "out.zel", "out.zel.partial", Content::kDraft,
       nullptr},
      {"the only input", {"out.zel.partial"}, "out.zel", "out.zel.partial", Content::kDraft, nullptr},
      {"below an input folder", {"in"}, "in/out.zel", "in/out.zel.partial", Content::kDraft, nullptr},
      {"named, though it begins as an archive", {"out.zel.partial"}, "out.zel", "out.zel.partial",
       Content::kArchiveStart, nullptr},
      {"named, and below an input folder", {"in", "in/out.zel.partial"}, "in/out.zel", "in/out.zel.partial",
       Content::kArchiveStart, nullptr},
      {"below an input folder, an archive's start under a second name", {"in"}, "in/out.zel", "in/out.zel.partial",
       Content::kArchiveStart, "keep.zel"},
      {"below an input folder, a whole archive", {"in"}, "in/out.zel", "in/out.zel.partial", Content::kWholeArchive,
       nullptr},
      {"below an input folder, a whole encrypted archive", {"in"}, "in/out.zel", "in/out.zel.partial",
       Content::kWholeEncrypted, nullptr},
      {"below an input folder, a whole archive with a recovery record", {"in"}, "in/out.zel", "in/out.zel.partial",
       Content::kWholeWithRecovery, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempFolder dir;
    dir.Write("notes.txt", "abc");
    dir.Write("in/a.txt", "abc");
    const std::string content = [&]() -> std::string {
      switch (c.content) {
        case Content::kDraft:
          return "my precious draft";
        case Content::kArchiveStart:
          return StartOfAnArchive(dir);
        case Content::kWholeArchive:
          return AnArchive(dir);
        case Content::kWholeEncrypted:
          return AnArchive(dir, "pass word");
        case Content::kWholeWithRecovery:
          return AnArchive(dir, "", 5);
      }
      return {};
    }();
    dir.Write(c.partial, content);
    if (c.second_name) std::filesystem::create_hard_link(dir / c.partial, dir / c.second_name);
    std::vector<std::string> inputs;
    for (const std::string& input : c.inputs) inputs.push_back((dir / input).string());
    const std::string output = (dir / c.output).string();
    ZelApp app;
    ASSERT_TRUE(StartCompressJob(app, inputs, output, 0, "", 0));
    WaitForJob(app);
    EXPECT_FALSE(app.result);
    const std::string error = (dir / c.partial).string() +
                              " is in the way of the archive being written: it is one of the inputs (rename it, "
                              "or write the archive under another name)";
    EXPECT_EQ(app.last_error, error);
    EXPECT_EQ(LogLines(app).back(), "Error: " + error);
    EXPECT_EQ(test::ReadText(dir / c.partial), content);
    EXPECT_FALSE(std::filesystem::exists(output));
  }
}

TEST(CompressJob, AnOutputThatCannotBeCreated) {
  TempFolder dir;
  dir.Write("in/a", "abc");
  dir.Write("not-a-folder", "x");
  const std::string output = (dir / "not-a-folder/out.zel").string();
  ZelApp app;
  ASSERT_TRUE(StartCompressJob(app, {(dir / "in").string()}, output, 0, "", 0));
  WaitForJob(app);
  EXPECT_FALSE(app.result);
  EXPECT_EQ(LogLines(app).back(), "Error: cannot write " + output + ": not a directory");
  EXPECT_EQ(app.last_error, "cannot write " + output + ": not a directory");
  EXPECT_FALSE(std::filesystem::exists(output + ".partial"));
  ZelApp missing;
  ASSERT_TRUE(StartCompressJob(missing, {(dir / "no-such-input").string()}, (dir / "x.zel").string(), 0, "", 0));
  WaitForJob(missing);
  EXPECT_EQ(LogLines(missing).back().rfind("Error: cannot find", 0), 0u) << LogLines(missing).back();
}

}  // namespace
}  // namespace kzel::gui
