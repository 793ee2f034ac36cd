#include "io/disk/archive_files.hpp"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/recovery/recovery_record.hpp"
#include "io/exchange_names.hpp"
#include "io/flock_refused.hpp"
#include "io/io_test_folder.hpp"
#include "support/test_support.hpp"

namespace kzel {
namespace {

namespace fs = std::filesystem;

TEST(FileArchiveSink, PartialFileUntilCommitThenReplacesTheOldArchive) {
  test::TempFolder tmp;
  const std::string name = (tmp / "x.zel").string();
  tmp.Write("x.zel", "old archive");
  {
    FileArchiveSink sink(name);
    ASSERT_TRUE(sink.IsOpen());
    EXPECT_TRUE(fs::exists(name + ".partial"));
    EXPECT_TRUE(sink.Write("new", 3));
  }  // not committed: the partial file goes, the old archive stays
  EXPECT_FALSE(fs::exists(name + ".partial"));
  EXPECT_EQ(test::ReadText(name), "old archive");

  std::atomic<uint64_t> counter{0};
  FileArchiveSink sink(name);
  sink.SetCounter(&counter);
  EXPECT_TRUE(sink.Write("new archive", 11));
  EXPECT_EQ(counter.load(), 11u);
  ASSERT_TRUE(sink.Commit());
  EXPECT_FALSE(fs::exists(name + ".partial"));
  EXPECT_EQ(test::ReadText(name), "new archive");
  EXPECT_FALSE(sink.Write("x", 1));  // closed after the commit
}

TEST(FileArchiveSink, PatchTruncateAndReadBack) {
  test::TempFolder tmp;
  FileArchiveSink sink((tmp / "a.zel").string());
  ASSERT_TRUE(sink.Write("hello world", 11));
  EXPECT_TRUE(sink.WriteAt(11, "", 0));
  EXPECT_FALSE(sink.WriteAt(11, "x", 1));
  EXPECT_FALSE(sink.WriteAt(~0ull, "x", 1));
  EXPECT_TRUE(sink.WriteAt(0, "J", 1));
  char buf[6] = {};
  EXPECT_TRUE(sink.ReadAt(0, buf, 5));
  EXPECT_STREQ(buf, "Jello");
  EXPECT_TRUE(sink.Write("!", 1));  // still appends at the end
  EXPECT_EQ(sink.Size(), 12u);
  EXPECT_TRUE(sink.Truncate(12));
  EXPECT_FALSE(sink.Truncate(13));
  EXPECT_TRUE(sink.Truncate(5));
  EXPECT_TRUE(sink.Write("?", 1));
  ASSERT_TRUE(sink.Commit());
  EXPECT_EQ(test::ReadText(tmp / "a.zel"), "Jello?");
}

TEST(FileArchiveSink, RefusesALinkPlantedAtThePartialName) {
  test::TempFolder tmp;
  tmp.Write("victim", "keep");
  fs::create_symlink(tmp / "victim", tmp / "a.zel.partial");
  FileArchiveSink sink((tmp / "a.zel").string());
  EXPECT_FALSE(sink.IsOpen());
  EXPECT_FALSE(sink.Write("x", 1));
  EXPECT_EQ(test::ReadText(tmp / "victim"), "keep");
}

TEST(FileArchiveSink, TakesOverAPartialFileLeftByADeadJobButNeverOneInUse) {
  test::TempFolder tmp;
  const std::string name = (tmp / "a.zel").string();
  const std::string partial = name + ".partial";
  tmp.Write("a.zel", "old archive");
  tmp.Write("a.zel.partial", "half an archive from a job that was killed");
  {
    FileArchiveSink sink(name);
    ASSERT_TRUE(sink.IsOpen());
    EXPECT_EQ(test::ReadText(partial), "") << "the stale partial file is emptied and reused";
    EXPECT_TRUE(sink.Write("running", 7));
    ASSERT_TRUE(sink.Finish());
    EXPECT_FALSE(sink.Write("x", 1));
    {
      // Another run of the same job while this one holds the file, also
      // between Finish and Commit.
      FileArchiveSink second(name);
      EXPECT_FALSE(second.IsOpen());
    }
    EXPECT_EQ(test::ReadText(partial), "running");
    ASSERT_TRUE(sink.Commit());
    EXPECT_FALSE(sink.Commit());
  }
  EXPECT_EQ(test::ReadText(name), "running");
  EXPECT_FALSE(fs::exists(partial));

  tmp.Write("a.zel.partial", "left again");
  { FileArchiveSink failed(name); }  // a later run that fails removes it
  EXPECT_FALSE(fs::exists(partial));
  EXPECT_EQ(test::ReadText(name), "running");

  // A sink whose file was removed by name leaves the next job's file alone.
  {
    auto first = std::make_unique<FileArchiveSink>(name);
    ASSERT_TRUE(first->IsOpen());
    fs::remove(partial);
    FileArchiveSink next(name);
    ASSERT_TRUE(next.IsOpen());
    EXPECT_TRUE(next.Write("next", 4));
    first.reset();
    ASSERT_TRUE(next.Commit());
  }
  EXPECT_EQ(test::ReadText(name), "next");

  // Not a regular file: refused, and not waited on.
  ASSERT_EQ(mkfifo(partial.c_str(), 0600), 0);
  {
    FileArchiveSink sink(name);
    EXPECT_FALSE(sink.IsOpen());
  }
  EXPECT_TRUE(fs::is_fifo(partial));
}

// The sink refused links and anything but a regular file at its partial
// name, then emptied the file in place: a hard link there passed, and the
// file under its other name lost its bytes to the archive, also when the
// job failed.  A partial name with other names beside it now loses that
// name (under the file's lock) and a new file takes it.
TEST(FileArchiveSink, AFileHardLinkedAtThePartialNameKeepsItsBytes) {
  for (const bool commit : {true, false}) {
    test::TempFolder tmp;
    const std::string name = (tmp / "o.zel").string();
    tmp.Write("precious.txt", "years of work");
    fs::create_hard_link(tmp / "precious.txt", name + ".partial");
    {
      FileArchiveSink sink(name);
      ASSERT_TRUE(sink.IsOpen()) << sink.OpenFailure();
      EXPECT_TRUE(sink.Write("archive bytes", 13));
      if (commit) {
        ASSERT_TRUE(sink.Commit());
      }
    }  // uncommitted: a failed job
    EXPECT_TRUE(test::ReadText(tmp / "precious.txt") == "years of work") << commit;
    EXPECT_EQ(fs::hard_link_count(tmp / "precious.txt"), 1u) << commit;
    EXPECT_FALSE(fs::exists(name + ".partial")) << commit;
    EXPECT_EQ(fs::exists(name), commit);
    if (commit) {
      EXPECT_EQ(test::ReadText(name), "archive bytes");
    }
  }
}

// File calls as a folder answers them: moves aside refused with
// `rename_refused` (0: none), and, with `guarded`, an open with O_CREAT of
// another user's file that is there refused with EACCES, as the kernel
// does in a sticky folder others can write (fs.protected_regular).
class FolderAnswers {
 public:
  FolderAnswers(int rename_refused, bool guarded) : calls_(SystemFileCalls()) {
    RenameRefused() = rename_refused;
    Guarded() = guarded;
    calls_.rename_at2 = [](int from_folder, const char* from, int to_folder, const char* to, unsigned flags) {
      if (RenameRefused() == 0) return SystemFileCalls().rename_at2(from_folder, from, to_folder, to, flags);
      errno = RenameRefused();
      return -1;
    };
    calls_.open_at = [](int folder, const char* path, int flags, mode_t mode) {
      struct stat st;
      if (Guarded() && (flags & O_CREAT) && ::fstatat(folder, path, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
          st.st_uid != ::geteuid()) {
        errno = (flags & O_EXCL) ? EEXIST : EACCES;
        return -1;
      }
      return SystemFileCalls().open_at(folder, path, flags, mode);
    };
    SetFileCallsForTests(&calls_);
  }
  ~FolderAnswers() { SetFileCallsForTests(nullptr); }
  FolderAnswers(const FolderAnswers&) = delete;
  FolderAnswers& operator=(const FolderAnswers&) = delete;

 private:
  static std::atomic<int>& RenameRefused() {
    static std::atomic<int> code{0};
    return code;
  }
  static std::atomic<bool>& Guarded() {
    static std::atomic<bool> guarded{false};
    return guarded;
  }
  FileCalls calls_;
};

// A file another user made at the partial name before the job (in a folder
// others can write) was locked, emptied and written: the commit put that
// user's inode in place as the archive, which they could then read and
// change.  Only the job's user's own file with one name is taken over;
// another user's loses its name to a new file, or, where the name cannot
// be taken from it, the job refuses and says why, the file untouched.
TEST(FileArchiveSink, AnotherUsersFileAtThePartialNameNeverBecomesTheArchive) {
  constexpr uid_t kOtherUser = 65534;
  const struct {
    const char* what;
    uid_t owner;          ///< of the file found at the partial name
    int rename_refused;   ///< moves aside fail with it (0: none)
    bool guarded;         ///< the kernel refuses to open another's file with O_CREAT
    bool opens;
  } cases[] = {
      {"the job's own leftover", 0, 0, false, true},
      {"another user's file", kOtherUser, 0, false, true},
      {"another user's file in a sticky folder", kOtherUser, EPERM, false, false},
      {"another user's file in a guarded sticky folder", kOtherUser, 0, true, false},
  };
  if (::geteuid() != 0) GTEST_SKIP() << "planting another user's file takes root";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    test::TempFolder tmp;
    const std::string name = (tmp / "o.zel").string();
    const std::string partial = name + ".partial";
    tmp.Write("o.zel.partial", "");
    ASSERT_EQ(::chown(partial.c_str(), c.owner, c.owner), 0);
    ASSERT_EQ(::chmod(partial.c_str(), 0666), 0);
    struct stat found;
    ASSERT_EQ(::stat(partial.c_str(), &found), 0);
    // The found file, whatever happens to its name.
    const int planted = ::open(partial.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(planted, 0);
    std::string refusal;
    {
      const FolderAnswers answers(c.rename_refused, c.guarded);
      FileArchiveSink sink(name);
      ASSERT_EQ(sink.IsOpen(), c.opens) << sink.OpenFailure();
      if (sink.IsOpen()) {
        EXPECT_TRUE(sink.Write("archive bytes", 13));
        EXPECT_TRUE(sink.Commit()) << sink.CommitFailure();
      }
      refusal = sink.OpenFailure();
    }
    struct stat planted_now, archive;
    ASSERT_EQ(::fstat(planted, &planted_now), 0);
    ::close(planted);
    if (c.owner != kOtherUser) {
      ASSERT_EQ(::stat(name.c_str(), &archive), 0);
      EXPECT_TRUE(SameObject(archive, found)) << "the leftover is taken over";
      EXPECT_EQ(test::ReadText(name), "archive bytes");
      continue;
    }
    EXPECT_EQ(planted_now.st_size, 0) << "the other user's file was written into";
    EXPECT_EQ(planted_now.st_uid, kOtherUser);
    if (c.opens) {
      ASSERT_EQ(::stat(name.c_str(), &archive), 0);
      EXPECT_FALSE(SameObject(archive, found));
      EXPECT_EQ(archive.st_uid, ::geteuid());
      EXPECT_EQ(test::ReadText(name), "archive bytes");
      EXPECT_FALSE(fs::exists(partial));
    } else {
      EXPECT_EQ(refusal, "cannot write " + name + ": " + partial +
                             " is already there and belongs to another user (remove it if no job is writing it)");
      EXPECT_FALSE(fs::exists(name));
      struct stat named;
      ASSERT_EQ(::stat(partial.c_str(), &named), 0);
      EXPECT_TRUE(SameObject(named, found));
    }
  }
}

// A failed job on a full disk left its whole partial archive there: the
// removal's move to a fresh name found no room in the folder where an
// unlink needs none.
TEST(FileArchiveSink, AFailedJobOnAFullDiskLeavesNoPartialFile) {
  for (const int code : {ENOSPC, EDQUOT}) {
    SCOPED_TRACE(std::strerror(code));
    test::TempFolder tmp;
    const std::string name = (tmp / "o.zel").string();
    tmp.Write("o.zel", "the user's older archive");
    {
      const FolderAnswers full(code, false);
      FileArchiveSink sink(name);
      ASSERT_TRUE(sink.IsOpen());
      ASSERT_TRUE(sink.Write("half an archive", 15));
    }  // uncommitted: a failed job
    std::vector<std::string> left;
    for (const auto& item : fs::directory_iterator(tmp.path())) left.push_back(item.path().filename());
    EXPECT_EQ(left, std::vector<std::string>{"o.zel"});
    EXPECT_EQ(test::ReadText(name), "the user's older archive");
  }
}

// A FIFO at the partial name said only "cannot write w/o.zel": the errno
// read after the type check was whatever an earlier call left.  A partial
// file another job holds said "resource temporarily unavailable".
TEST(FileArchiveSink, APartialNameThatCannotBeUsedSaysWhy) {
  test::TempFolder tmp;
  const std::string name = (tmp / "o.zel").string();
  const std::string nowhere = (tmp / "none/o.zel").string();
  ASSERT_EQ(mkfifo((tmp / "w.zel.partial").c_str(), 0600), 0);
  FileArchiveSink holder(name);
  ASSERT_TRUE(holder.IsOpen());
  const struct {
    std::string path, text;
  } cases[] = {
      {(tmp / "w.zel").string(),
       "cannot write " + (tmp / "w.zel").string() + ": " + (tmp / "w.zel.partial").string() +
           " is not a regular file"},
      {name, name + ": another job is writing this archive"},
      {nowhere, "cannot write " + nowhere + ": no such file or directory"},
  };
  for (const auto& c : cases) {
    FileArchiveSink sink(c.path);
    EXPECT_FALSE(sink.IsOpen()) << c.path;
    EXPECT_EQ(sink.OpenFailure(), c.text);
  }
  EXPECT_TRUE(fs::is_fifo(tmp / "w.zel.partial"));
}

// Another user's partial file, locked by their job, was "another job is
// writing this archive": the user would look for a job of their own.
TEST(FileArchiveSink, AnotherUsersJobAtThePartialNameIsSaidToBeTheirs) {
  if (::geteuid() != 0) GTEST_SKIP() << "planting another user's file takes root";
  test::TempFolder tmp;
  const std::string name = (tmp / "o.zel").string();
  FileArchiveSink holder(name);
  ASSERT_TRUE(holder.IsOpen());
  ASSERT_EQ(::chown((name + ".partial").c_str(), 65534, 65534), 0);
  FileArchiveSink sink(name);
  EXPECT_FALSE(sink.IsOpen());
  EXPECT_EQ(sink.OpenFailure(), "cannot write " + name + ": a job of another user is writing this archive (" + name +
                                    ".partial is theirs)");
}

// Where flock failed with "no locks available" (NFS without its lock
// daemon) the sink refused every archive, after it had made the partial
// file, and left that file behind empty.  A file system that cannot lock
// has a partial file the sink made written unlocked, as extraction does,
// and one found there (a dead job's or a running one's: no lock tells)
// left alone; any other failure refuses and never removes a file found
// there.  A file the sink made whose lock cannot be had at all stays,
// empty: nothing tells that no other job took it over (see the next test
// for one whose lock can be taken after all).
TEST(FileArchiveSink, AFileSystemWithoutLocksIsWrittenUnlockedAndARefusalRemovesNoFileItFound) {
  test::TempFolder tmp;
  const std::string name = (tmp / "o.zel").string();
  const std::string partial = name + ".partial";
  const std::string cannot_lock = "cannot write " + name + ": " + partial +
                                  " is already there and this file system cannot lock it to tell "
                                  "whether another job is writing it (remove it if none is)";
  const std::string failed = "cannot write " + name + ": input/output error";
  const struct {
    int code;
    bool found;  // a partial file is there before
    std::string refusal;  // empty: the sink opens
    bool stays;  // a partial file is there after
  } cases[] = {
      {ENOLCK, false, "", false},         {EOPNOTSUPP, false, "", false},
      {EBADF, false, "", false},          {EIO, false, failed, true},
      {ENOLCK, true, cannot_lock, true},  {EIO, true, failed, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(std::strerror(c.code)) + (c.found ? ", found" : ""));
    fs::remove(name);
    if (c.found) tmp.Write("o.zel.partial", "left by another job");
    {
      const test::FlockRefused refused(c.code);
      FileArchiveSink sink(name);
      ASSERT_EQ(sink.IsOpen(), c.refusal.empty()) << sink.OpenFailure();
      if (sink.IsOpen()) {
        EXPECT_TRUE(sink.Write("archive", 7));
        ASSERT_TRUE(sink.Commit());
      } else {
        EXPECT_EQ(sink.OpenFailure(), c.refusal);
      }
    }
    EXPECT_EQ(fs::exists(name), c.refusal.empty());
    EXPECT_EQ(test::ReadText(partial), c.found ? "left by another job" : "");
    EXPECT_EQ(fs::exists(partial), c.stays);
    fs::remove(partial);
  }
}

// A flock whose first call starts `first` (another job beginning while
// this one has made its partial file but not locked it) and then fails
// with EIO; every later call is the system's.
class FirstFlockStartsAnotherJob {
 public:
  explicit FirstFlockStartsAnotherJob(std::function<void()> first) : calls_(SystemFileCalls()) {
    First() = std::move(first);
    calls_.flock = [](int fd, int operation) {
      if (const std::function<void()> step = std::exchange(First(), nullptr)) {
        step();
        errno = EIO;
        return -1;
      }
      return SystemFileCalls().flock(fd, operation);
    };
    SetFileCallsForTests(&calls_);
  }
  ~FirstFlockStartsAnotherJob() {
    SetFileCallsForTests(nullptr);
    First() = nullptr;
  }
  FirstFlockStartsAnotherJob(const FirstFlockStartsAnotherJob&) = delete;
  FirstFlockStartsAnotherJob& operator=(const FirstFlockStartsAnotherJob&) = delete;

 private:
  static std::function<void()>& First() {
    static std::function<void()> first;
    return first;
  }
  FileCalls calls_;
};

// A sink refused after making its partial file removed it by name, though
// between the make and the failed lock a second job of the same archive
// could find the file, lock it and write: that job lost its whole archive,
// or, once a third job had made a new partial file, committed the third
// one's half-written file over the user's archive and said OK.  The file
// goes only when the refused sink can take its lock after all.
TEST(FileArchiveSink, ARefusalNeverRemovesAPartialFileAnotherJobTookOver) {
  for (const int jobs : {1, 2, 3}) {
    SCOPED_TRACE(std::to_string(jobs) + " jobs");
    test::TempFolder tmp;
    const std::string name = (tmp / "o.zel").string();
    tmp.Write("o.zel", "the user's older archive");
    std::unique_ptr<FileArchiveSink> second;
    {
      const FirstFlockStartsAnotherJob hook([&] {
        if (jobs > 1) second = std::make_unique<FileArchiveSink>(name);
      });
      FileArchiveSink first(name);
      EXPECT_FALSE(first.IsOpen());
    }
    if (jobs == 1) {
      EXPECT_FALSE(fs::exists(name + ".partial"));
      EXPECT_EQ(test::ReadText(name), "the user's older archive");
      continue;
    }
    ASSERT_TRUE(second && second->IsOpen()) << (second ? second->OpenFailure() : "");
    ASSERT_TRUE(second->Write("job 2: whole archive", 20));
    std::unique_ptr<FileArchiveSink> third;
    if (jobs == 3) {
      third = std::make_unique<FileArchiveSink>(name);
      if (third->IsOpen()) {
        ASSERT_TRUE(third->Write("job 3: half", 11));
      }
    }
    EXPECT_TRUE(second->Commit()) << second->CommitFailure();
    EXPECT_EQ(test::ReadText(name), "job 2: whole archive");
  }
}

// Commit renamed the partial name without asking whether it still led to
// the file the sink wrote: a file put there meanwhile replaced the user's
// archive under a success.  Now the commit refuses and says why, and the
// older archive and whatever has the partial name stay as they are.
TEST(FileArchiveSink, ACommitRefusesWhenThePartialNameNoLongerLeadsToItsFile) {
  for (const bool replaced : {false, true}) {
    SCOPED_TRACE(replaced ? "replaced" : "removed");
    test::TempFolder tmp;
    const std::string name = (tmp / "o.zel").string();
    const std::string partial = name + ".partial";
    tmp.Write("o.zel", "the user's older archive");
    {
      FileArchiveSink sink(name);
      ASSERT_TRUE(sink.IsOpen());
      ASSERT_TRUE(sink.Write("new archive", 11));
      fs::remove(partial);
      if (replaced) tmp.Write("o.zel.partial", "someone else's half");
      EXPECT_FALSE(sink.Commit());
      EXPECT_EQ(sink.CommitFailure(), "cannot write " + name + ": " + partial +
                                          " was removed or replaced while this job wrote it; " +
                                          name + " was left as it was");
    }
    EXPECT_EQ(test::ReadText(name), "the user's older archive");
    EXPECT_EQ(fs::exists(partial), replaced);
    if (replaced) {
      EXPECT_EQ(test::ReadText(partial), "someone else's half");
    }
  }
}

// A hurried exit removed the job's partial name whatever it led to: a file
// moved in there, or another job's partial file when the job had not made
// its own yet.  Only a file a sink of this process holds goes now.
TEST(FileArchiveSink, AHurriedExitRemovesOnlyAPartialFileASinkHolds) {
  enum class There { kTheSinksFile, kAFileMovedIn, kAFileNoSinkHolds };
  for (const There there : {There::kTheSinksFile, There::kAFileMovedIn, There::kAFileNoSinkHolds}) {
    SCOPED_TRACE(static_cast<int>(there));
    test::TempFolder tmp;
    const std::string name = (tmp / "o.zel").string();
    const std::string partial = name + ".partial";
    tmp.Write("thesis.txt", "years of work");
    std::unique_ptr<FileArchiveSink> sink;
    if (there != There::kAFileNoSinkHolds) {
      sink = std::make_unique<FileArchiveSink>(name);
      ASSERT_TRUE(sink->IsOpen());
      ASSERT_TRUE(sink->Write("half an archive", 15) && sink->Finish());
    }
    if (there == There::kAFileMovedIn) test::Exchange(partial, tmp / "thesis.txt");
    if (there == There::kAFileNoSinkHolds) fs::rename(tmp / "thesis.txt", partial);
    RemoveHeldPartialFile(partial);
    if (there == There::kTheSinksFile) {
      EXPECT_FALSE(fs::exists(partial));
      EXPECT_EQ(test::ReadText(tmp / "thesis.txt"), "years of work");
    } else {
      EXPECT_EQ(test::ReadText(partial), "years of work");
    }
    sink.reset();
    EXPECT_FALSE(fs::exists(name));
  }
}

TEST(FileArchiveSource, ReadsWithinItsSize) {
  test::TempFolder tmp;
  tmp.Write("a.zel", "0123456789");
  FileArchiveSource source((tmp / "a.zel").string(), false);
  ASSERT_TRUE(source.IsOpen());
  EXPECT_EQ(source.Size(), 10u);
  EXPECT_EQ(source.recovery_percent(), 0u);
  char buf[4] = {};
  EXPECT_TRUE(source.ReadAt(10, buf, 0));
  EXPECT_FALSE(source.ReadAt(10, buf, 1));
  EXPECT_TRUE(source.ReadAt(7, buf, 3));
  EXPECT_EQ(std::string(buf, 3), "789");
  EXPECT_TRUE(source.ReadAt(2, buf, 2));
  EXPECT_EQ(std::string(buf, 2), "23");

  FileArchiveSource missing((tmp / "missing").string(), false);
  EXPECT_FALSE(missing.IsOpen());
  EXPECT_EQ(missing.Size(), 0u);
  EXPECT_FALSE(missing.ReadAt(0, buf, 1));
}

// A FIFO given as an archive failed with "operation not supported" (its
// size was asked of it): it is said to be a pipe, and no open waits for
// its writer.
TEST(FileArchiveSource, APipeIsRefusedInWords) {
  test::TempFolder tmp;
  const std::string fifo = (tmp / "incoming").string();
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  FileArchiveSource source(fifo, false);
  EXPECT_FALSE(source.IsOpen());
  EXPECT_EQ(source.OpenFailure(), "cannot read " + fifo + ": it is a pipe, not a file: archives are read from files");
  FileArchiveSource missing((tmp / "missing").string(), false);
  EXPECT_EQ(missing.OpenFailure(), "cannot read " + (tmp / "missing").string() + ": no such file or directory");
}

// Runs `step` just before the first open (another process putting
// something else at the archive's name between a look at the name and the
// open), then opens what the name leads to by then.  An open that would
// wait for a FIFO's writer fails with EAGAIN instead of hanging the test.
class SwapBeforeTheOpen {
 public:
  explicit SwapBeforeTheOpen(std::function<void()> step) : calls_(SystemFileCalls()) {
    Step() = std::move(step);
    calls_.open_at = [](int folder, const char* path, int flags, mode_t mode) {
      if (const std::function<void()> step = std::exchange(Step(), nullptr)) step();
      struct stat found;
      if (!(flags & O_NONBLOCK) && ::fstatat(folder, path, &found, 0) == 0 && S_ISFIFO(found.st_mode)) {
        errno = EAGAIN;
        return -1;
      }
      return SystemFileCalls().open_at(folder, path, flags, mode);
    };
    SetFileCallsForTests(&calls_);
  }
  ~SwapBeforeTheOpen() {
    SetFileCallsForTests(nullptr);
    Step() = nullptr;
  }
  SwapBeforeTheOpen(const SwapBeforeTheOpen&) = delete;
  SwapBeforeTheOpen& operator=(const SwapBeforeTheOpen&) = delete;

 private:
  static std::function<void()>& Step() {
    static std::function<void()> step;
    return step;
  }
  FileCalls calls_;
};

// The source looked the name up three times: whether it was a FIFO, its
// size, then a blocking open.  A FIFO put at the name between them kept
// the open waiting for a writer for good, and a file put there was read
// with the size of the one before.  What the one open found is refused or
// read, its size its own.
TEST(FileArchiveSource, WhatItRefusesOrReadsIsWhatItOpened) {
  const struct {
    const char* what;
    bool fifo;  // else a file of 20 bytes
  } cases[] = {{"a FIFO", true}, {"a longer file", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    test::TempFolder tmp;
    const std::string name = (tmp / "a.zel").string();
    tmp.Write("a.zel", "short");
    const std::string other = (tmp / "other").string();
    if (c.fifo) {
      ASSERT_EQ(mkfifo(other.c_str(), 0600), 0);
    } else {
      tmp.Write("other", "twenty bytes of data");
    }
    SwapBeforeTheOpen swap([&] { ASSERT_EQ(::rename(other.c_str(), name.c_str()), 0); });
    FileArchiveSource source(name, false);
    if (c.fifo) {
      EXPECT_FALSE(source.IsOpen());
      EXPECT_EQ(source.OpenFailure(),
                "cannot read " + name + ": it is a pipe, not a file: archives are read from files");
      continue;
    }
    ASSERT_TRUE(source.IsOpen());
    EXPECT_EQ(source.Size(), 20u);
    char bytes[20] = {};
    ASSERT_TRUE(source.ReadAt(0, bytes, sizeof bytes));
    EXPECT_EQ(std::string(bytes, sizeof bytes), "twenty bytes of data");
  }
}

TEST(FileArchiveSource, HidesARecoveryRecordUnlessAskedForTheWholeFile) {
  test::TempFolder tmp;
  const std::string name = (tmp / "r.zel").string();
  const auto archive = test::RandomBytes(100000, 3);
  {
    FileArchiveSink sink(name);
    ASSERT_TRUE(sink.Write(archive.data(), archive.size()));
    std::string error;
    ASSERT_TRUE(AppendRecoveryRecord(sink, 5, &error)) << error;
    ASSERT_TRUE(sink.Commit());
  }
  const uint64_t whole = fs::file_size(name);
  ASSERT_GT(whole, archive.size());
  FileArchiveSource hidden(name, false);
  EXPECT_EQ(hidden.Size(), archive.size());
  EXPECT_EQ(hidden.recovery_percent(), 5u);
  uint8_t byte;
  EXPECT_FALSE(hidden.ReadAt(archive.size(), &byte, 1));
  FileArchiveSource full(name, true);
  EXPECT_EQ(full.Size(), whole);
  EXPECT_EQ(full.recovery_percent(), 5u);
  // Fewer than 64 bytes, or no record: the file's own length.
  tmp.Write("small", "tiny");
  FileArchiveSource small((tmp / "small").string(), false);
  EXPECT_EQ(small.Size(), 4u);
  EXPECT_EQ(small.recovery_percent(), 0u);
}

}  // namespace
}  // namespace kzel
