// What the jobs tell the user when the system refuses to write or to read:
// the failing call's reason after the message, and after an extraction
// that stops part way, how many files it left and where.  The file calls
// fail on purpose through the io layer's call record.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <atomic>
#include <cstdio>
#include <cerrno>
#include <filesystem>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "gui/jobs/start_jobs.hpp"
#include "gui_job_fixtures.hpp"
#include "io/disk/archive_files.hpp"
#include "io/common/file_helpers.hpp"
#include "io/foreign_fixtures.hpp"

namespace kzel::gui {
namespace {

using test::LogLines;
using test::TempFolder;
using test::WaitForJob;

// The fault the calls below inject: errno, and how many writes still succeed.
std::atomic<int> fault_code{0};
std::atomic<int> writes_left{0};

bool Creates(int flags) { return (flags & O_CREAT) != 0; }

int FailCreating(int folder, const char* path, int flags, mode_t mode) {
  if (!Creates(flags)) return SystemFileCalls().open_at(folder, path, flags, mode);
  errno = fault_code;
  return -1;
}
int FailReading(int folder, const char* path, int flags, mode_t mode) {
  if (Creates(flags)) return SystemFileCalls().open_at(folder, path, flags, mode);
  errno = fault_code;
  return -1;
}
ssize_t FailWriteLater(int fd, const void* data, size_t n) {
  if (writes_left.fetch_sub(1) > 0) return SystemFileCalls().write(fd, data, n);
  errno = fault_code;
  return -1;
}
size_t FailFwrite(const void*, size_t, size_t, FILE*) {
  errno = fault_code;
  return 0;
}

FileCalls With(int (*open_at)(int, const char*, int, mode_t), ssize_t (*write)(int, const void*, size_t),
               size_t (*fwrite)(const void*, size_t, size_t, FILE*)) {
  FileCalls calls = SystemFileCalls();
  if (open_at) calls.open_at = open_at;
  if (write) calls.write = write;
  if (fwrite) calls.fwrite = fwrite;
  return calls;
}

// Puts a call record in force for one scope.
class InjectedCalls {
 public:
  explicit InjectedCalls(const FileCalls& calls) : calls_(calls) { SetFileCallsForTests(&calls_); }
  ~InjectedCalls() { SetFileCallsForTests(nullptr); }

 private:
  FileCalls calls_;
};

// A job's case: the injected calls and errno, a path, the expected text.
struct JobFault {
  const char* what;
  FileCalls calls;
  int code;
  std::string path, text;
};

int FilesBelow(const std::filesystem::path& folder) {
  int count = 0;
  if (!std::filesystem::exists(folder)) return 0;
  for (const auto& item : std::filesystem::recursive_directory_iterator(folder))
    if (item.is_regular_file()) ++count;
  return count;
}

class FailureReasons : public ::testing::Test {
 protected:
  void SetUp() override {
    input_ = test::MakeFiles(dir_, "in", 24, 3000);
    archive_ = (dir_ / "a.zel").string();
    test::MakeArchive({input_}, archive_);
  }
  TempFolder dir_;
  std::string input_, archive_;
};

TEST_F(FailureReasons, AnExtractionThatCannotWriteSaysWhyAndWhatItLeft) {
  struct Case {
    const char* what;
    FileCalls calls;
    int code, writes;
    const char* reason;
  };
  const Case cases[] = {
      {"disk full part way", With(nullptr, FailWriteLater, nullptr), ENOSPC, 5, "no space left on device"},
      {"file not created", With(FailCreating, nullptr, nullptr), EACCES, 0, "permission denied"},
      {"folder gone", With(FailCreating, nullptr, nullptr), ENOENT, 0, "no such file or directory"},
  };
  int n = 0;
  for (const Case& c : cases) {
    const std::filesystem::path destination = dir_ / ("out" + std::to_string(n++));
    ZelApp app;
    {
      fault_code = c.code;
      writes_left = c.writes;
      InjectedCalls injected(c.calls);
      ASSERT_TRUE(StartExtractJob(app, archive_, destination.string(), 0, ""));
      WaitForJob(app);
    }
    EXPECT_FALSE(app.result) << c.what;
    const std::vector<std::string> lines = LogLines(app);
    ASSERT_GE(lines.size(), 2u) << c.what;
    EXPECT_TRUE(std::regex_match(lines[lines.size() - 2],
                                 std::regex("Error: cannot write in/file\\d+\\.txt: " + std::string(c.reason))))
        << c.what << ": " << lines[lines.size() - 2];
    const int left = FilesBelow(destination);
    EXPECT_EQ(lines.back(), left == 0 ? "No files were written"
                                      : "Stopped after " + std::to_string(left) + (left == 1 ? " file" : " files") +
                                            " (they stay in " + destination.string() + ")")
        << c.what;
    if (c.writes > 0) {
      EXPECT_GT(left, 0) << c.what << ": the files written before the disk filled stay";
    }
    // With nothing written, the folders the job made went too (they used
    // to stay behind, empty).
    if (left == 0) {
      EXPECT_FALSE(std::filesystem::exists(destination)) << c.what;
    }
    EXPECT_EQ(app.repair_offer, kRepairNone) << c.what << ": a writing failure is no damage";
  }
}

// What another process moves into the extraction's temporary folder, the
// temporary file at whose making it does (any when empty), and the cancel
// some cases ask for then.
std::filesystem::path moved_in;
std::string move_at;
std::atomic<std::atomic<bool>*> cancel_when_moved{nullptr};
std::atomic<bool> moved{false};

// At the making of the temporary file move_at, moves moved_in into the
// temporary folder, beside the subfolder the file is made in.
int MoveIntoTheTemporaryFolder(int folder, const char* path, int flags, mode_t mode) {
  if (Creates(flags) && (move_at.empty() || path == move_at) && !moved.exchange(true)) {
    char proc[48];
    std::snprintf(proc, sizeof proc, "/proc/self/fd/%d", folder);
    const std::filesystem::path subfolder = std::filesystem::read_symlink(proc);
    std::filesystem::rename(moved_in, subfolder.parent_path() / moved_in.filename());
    if (std::atomic<bool>* cancel = cancel_when_moved.exchange(nullptr)) *cancel = true;
  }
  return SystemFileCalls().open_at(folder, path, flags, mode);
}

// With no room left for the kept name or the kept mark.
int FailKeptMove(int from_folder, const char* from, int to_folder, const char* to, unsigned flags) {
  if (std::string(to).rfind(".kzel-kept-", 0) != 0)
    return SystemFileCalls().rename_at2(from_folder, from, to_folder, to, flags);
  errno = ENOSPC;
  return -1;
}
int MoveInButFailTheKeptMark(int folder, const char* path, int flags, mode_t mode) {
  if (!Creates(flags) || std::string(path) != "kept") return MoveIntoTheTemporaryFolder(folder, path, flags, mode);
  errno = ENOSPC;
  return -1;
}

// An extraction that failed or was cancelled removed its temporary folder
// only once its log was written, so a folder that had to stay, holding
// what another process put there, was never named.  The cancel comes
// while the first copy of a hard-link group waits for its source's
// temporary file ("1"), and is seen before the next copy.  A folder that
// could not be moved to a kept name nor marked kept keeps a leftover's
// name, and the next extraction there may remove it: the log warns.
TEST_F(FailureReasons, AnExtractionThatStopsNamesATemporaryFolderItHadToLeave) {
  std::vector<kzel::test::RawMember> members = {kzel::test::File("f", std::string(3000, 'f'))};
  for (const char* link : {"l1", "l2", "l3"}) members.push_back(kzel::test::HardLink(link, "f"));
  const std::string tar = (dir_ / "links.tar").string();
  kzel::test::WriteFileBytes(tar, kzel::test::MakeTar(members));
  const struct {
    const char* what;
    std::string archive;
    const char* move_at;
    bool cancel;
    bool unmarked;  ///< neither a kept name nor a kept mark can be made
  } cases[] = {{"disk full", archive_, "", false, false},
               {"foreign, disk full", tar, "", false, false},
               {"foreign, cancelled", tar, "1", true, false},
               {"disk full, no room to keep the folder", archive_, "", false, true}};
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::filesystem::path destination = dir_ / ("out" + std::to_string(n++));
    moved_in = dir_ / "thesis.txt";
    kzel::test::WriteFileBytes(moved_in, std::string("years of work"));
    ZelApp app;
    move_at = c.move_at;
    moved = false;
    cancel_when_moved = c.cancel ? &app.cancel : nullptr;
    fault_code = ENOSPC;
    writes_left = 0;
    FileCalls calls = With(c.unmarked ? MoveInButFailTheKeptMark : MoveIntoTheTemporaryFolder,
                           c.cancel ? nullptr : FailWriteLater, nullptr);
    if (c.unmarked) calls.rename_at2 = FailKeptMove;
    {
      InjectedCalls injected(calls);
      ASSERT_TRUE(StartExtractJob(app, c.archive, destination.string(), 0, ""));
      WaitForJob(app);
    }
    ASSERT_TRUE(moved.load());
    EXPECT_FALSE(app.result);
    EXPECT_EQ(app.cancelled.load(), c.cancel);
    // Kept under a name the next extraction's sweep passes over, when it can.
    std::string left;
    const std::string prefix = c.unmarked ? ".kzel-extract-" : ".kzel-kept-";
    for (const auto& item : std::filesystem::directory_iterator(destination))
      if (item.path().filename().string().rfind(prefix, 0) == 0) left = item.path().filename();
    ASSERT_FALSE(left.empty());
    EXPECT_EQ(kzel::test::ReadText(destination / left / "thesis.txt"), "years of work");
    std::vector<std::string> tail = {"Left the temporary folder " + left +
                                     ": it holds what this extraction did not put there, or could not be "
                                     "removed (look inside before removing it)"};
    if (c.unmarked)
      tail.push_back("Warning: the temporary folder " + left +
                     " could not be marked as kept (is the disk full?): the next extraction into the same "
                     "folder may remove it with what it holds");
    const std::vector<std::string> lines = LogLines(app);
    ASSERT_GE(lines.size(), tail.size());
    EXPECT_EQ(std::vector<std::string>(lines.end() - tail.size(), lines.end()), tail);
  }
}

TEST_F(FailureReasons, ACompressionThatCannotWriteItsArchiveSaysWhy) {
  const std::string out = (dir_ / "new.zel").string();
  const std::string nowhere = (dir_ / "no-such-folder/new.zel").string();
  const JobFault cases[] = {
      {"disk full", With(nullptr, nullptr, FailFwrite), ENOSPC, out,
       "cannot write the archive: no space left on device"},
      {"not allowed", With(FailCreating, nullptr, nullptr), EACCES, out, "cannot write " + out + ": permission denied"},
      {"no such folder", SystemFileCalls(), 0, nowhere, "cannot write " + nowhere + ": no such file or directory"},
  };
  for (const JobFault& c : cases) {
    ZelApp app;
    {
      fault_code = c.code;
      InjectedCalls injected(c.calls);
      ASSERT_TRUE(StartCompressJob(app, {input_}, c.path, 0, "", 0));
      WaitForJob(app);
    }
    EXPECT_FALSE(app.result) << c.what;
    EXPECT_EQ(app.last_error, c.text) << c.what;
    EXPECT_EQ(LogLines(app).back(), "Error: " + c.text) << c.what;
    EXPECT_FALSE(std::filesystem::exists(c.path + ".partial")) << c.what;
  }
}

// A FIFO at the partial name was reported as "cannot write out.zel" with a
// stale errno or none, and a partial file another job holds as "resource
// temporarily unavailable".
TEST_F(FailureReasons, ACompressionWhosePartialNameIsTakenSaysWhy) {
  const std::string fifo_out = (dir_ / "w.zel").string();
  const std::string held_out = (dir_ / "held.zel").string();
  ASSERT_EQ(mkfifo((fifo_out + ".partial").c_str(), 0600), 0);
  FileArchiveSink other_job(held_out);
  ASSERT_TRUE(other_job.IsOpen());
  const struct {
    std::string path, text;
  } cases[] = {
      {fifo_out, "cannot write " + fifo_out + ": " + fifo_out + ".partial is not a regular file"},
      {held_out, held_out + ": another job is writing this archive"},
  };
  for (const auto& c : cases) {
    ZelApp app;
    ASSERT_TRUE(StartCompressJob(app, {input_}, c.path, 0, "", 0));
    WaitForJob(app);
    EXPECT_FALSE(app.result) << c.path;
    EXPECT_EQ(app.last_error, c.text);
  }
  EXPECT_TRUE(std::filesystem::is_fifo(fifo_out + ".partial"));
}

// A hard link at the partial name was emptied and written in place: the
// file under its other name lost its bytes, also when the job failed.
TEST_F(FailureReasons, ACompressionLeavesAFileHardLinkedAtThePartialNameWhole) {
  const std::string out = (dir_ / "o.zel").string();
  const std::string precious = (dir_ / "precious.txt").string();
  struct Case {
    const char* what;
    FileCalls calls;
    int code;
    bool succeeds;
  };
  const Case cases[] = {
      {"success", SystemFileCalls(), 0, true},
      {"disk full", With(nullptr, nullptr, FailFwrite), ENOSPC, false},
  };
  for (const Case& c : cases) {
    std::filesystem::remove(out);
    dir_.Write("precious.txt", "years of work");
    std::filesystem::create_hard_link(precious, out + ".partial");
    ZelApp app;
    {
      fault_code = c.code;
      InjectedCalls injected(c.calls);
      ASSERT_TRUE(StartCompressJob(app, {input_}, out, 0, "", 0));
      WaitForJob(app);
    }
    EXPECT_EQ(app.result, c.succeeds) << c.what << ": " << app.last_error;
    EXPECT_TRUE(test::ReadText(precious) == "years of work") << c.what;
    EXPECT_EQ(std::filesystem::exists(out), c.succeeds) << c.what;
    EXPECT_FALSE(std::filesystem::exists(out + ".partial")) << c.what;
    std::filesystem::remove(precious);
  }
}

TEST_F(FailureReasons, ACompressionThatCannotReadAnInputSaysWhy) {
  const std::string out = (dir_ / "new.zel").string();
  ZelApp app;
  {
    fault_code = EACCES;
    InjectedCalls injected(With(FailReading, nullptr, nullptr));
    ASSERT_TRUE(StartCompressJob(app, {input_}, out, 0, "", 0));
    WaitForJob(app);
  }
  EXPECT_FALSE(app.result);
  const std::string& error = app.last_error;
  EXPECT_EQ(error.rfind("cannot read ", 0), 0u) << error;
  const std::string reason = ": permission denied";
  ASSERT_GT(error.size(), reason.size()) << error;
  EXPECT_EQ(error.substr(error.size() - reason.size()), reason) << error;
  EXPECT_FALSE(std::filesystem::exists(out + ".partial"));
}

// Opens of in/file0.txt to in/file4.txt fail, each with its own errno;
// every other file opens.
int FailFirstFive(int folder, const char* path, int flags, mode_t mode) {
  static const std::regex unreadable(".*/in/file([0-4])\\.txt");
  static constexpr int kCodes[] = {EACCES, EIO, EPERM, ENOENT, EACCES};
  std::cmatch match;
  if (Creates(flags) || !std::regex_match(path, match, unreadable))
    return SystemFileCalls().open_at(folder, path, flags, mode);
  errno = kCodes[match[1].str()[0] - '0'];
  return -1;
}

TEST_F(FailureReasons, SeveralUnreadableInputsEachReadWithTheirOwnReason) {
  // The reader kept only the reason of the first refusal in time while the
  // stage that failed named the first unreadable file in its own order, so
  // the reason came with the message only when the two happened to agree.
  // Now each file carries its own reason to whichever stage meets it.
  const std::map<std::string, std::string> reasons = {
      {"0", "permission denied"}, {"1", "input/output error"}, {"2", "operation not permitted"},
      {"3", "no such file or directory"}, {"4", "permission denied"}};
  const std::regex named("cannot read in/file([0-4])\\.txt: (.*)");
  for (int round = 0; round < 3; ++round) {
    const std::string out = (dir_ / "new.zel").string();
    ZelApp app;
    {
      InjectedCalls injected(With(FailFirstFive, nullptr, nullptr));
      ASSERT_TRUE(StartCompressJob(app, {input_}, out, 0, "", 0));
      WaitForJob(app);
    }
    EXPECT_FALSE(app.result);
    std::smatch match;
    ASSERT_TRUE(std::regex_match(app.last_error, match, named)) << app.last_error;
    EXPECT_EQ(match[2].str(), reasons.at(match[1].str())) << app.last_error;
    EXPECT_FALSE(std::filesystem::exists(out + ".partial"));
  }
}

TEST_F(FailureReasons, AnArchiveThatCannotBeReadSaysWhy) {
  const std::string missing = (dir_ / "none.zel").string();
  const JobFault cases[] = {
      {"not allowed", With(FailReading, nullptr, nullptr), EACCES, archive_, "permission denied"},
      {"missing", SystemFileCalls(), 0, missing, "no such file or directory"},
  };
  for (const JobFault& c : cases) {
    for (const char* job : {"test", "extract", "repair"}) {
      ZelApp app;
      {
        fault_code = c.code;
        InjectedCalls injected(c.calls);
        const std::string kind = job;
        const bool started = kind == "test"      ? StartTestJob(app, c.path, 0, "")
                             : kind == "extract" ? StartExtractJob(app, c.path, (dir_ / "x").string(), 0, "")
                                                 : StartRepairJob(app, c.path);
        ASSERT_TRUE(started);
        WaitForJob(app);
      }
      EXPECT_FALSE(app.result) << c.what << ", " << job;
      EXPECT_EQ(app.last_error, "cannot read " + c.path + ": " + c.text) << c.what << ", " << job;
    }
  }
}

// A text file or an empty one given to a job was "not a Korvane ZEL
// archive" that "is corrupt and cannot be repaired", where the preview of
// the same file says what it is and offers no repair.
TEST_F(FailureReasons, AFileThatIsNoArchiveIsToldInThePreviewsWords) {
  dir_.Write("notes.txt", "hello there, no archive\n");
  dir_.Write("empty.zip", "");
  const struct {
    const char* name;
    const char* error;
  } cases[] = {
      {"notes.txt", "not an archive of a format this program reads"},
      {"empty.zip", "the file is empty, not an archive"},
  };
  for (const auto& c : cases) {
    const std::string path = (dir_ / c.name).string();
    for (const std::string job : {"test", "extract"}) {
      ZelApp app;
      ASSERT_TRUE(job == "test" ? StartTestJob(app, path, 0, "")
                                : StartExtractJob(app, path, (dir_ / "x").string(), 0, ""));
      WaitForJob(app);
      EXPECT_FALSE(app.result) << c.name << ", " << job;
      EXPECT_EQ(app.last_error, c.error) << c.name << ", " << job;
      EXPECT_EQ(LogLines(app).back(), "Error: " + std::string(c.error)) << c.name << ", " << job;
      EXPECT_EQ(app.repair_offer, kRepairNone) << c.name << ", " << job;
      for (const std::string& line : LogLines(app)) EXPECT_EQ(line.find("Korvane"), std::string::npos) << line;
    }
  }
}

}  // namespace
}  // namespace kzel::gui
