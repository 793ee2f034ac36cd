#include "io/removal/extract_leftovers.hpp"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sched.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <thread>
#include <utility>
#include <vector>

#include "io/disk/disk_writer.hpp"
#include "io/exchange_names.hpp"
#include "io/common/file_helpers.hpp"
#include "io/flock_refused.hpp"
#include "io/removal/file_removal.hpp"
#include "io/common/folder_descriptors.hpp"
#include "io/extract_one_file.hpp"
#include "io/io_test_folder.hpp"

namespace kzel {
namespace {

namespace fs = std::filesystem;

using test::Exchange;

// What a writer killed in the middle leaves: numbered subfolders with
// numbered temporary files.
void MakeLeftover(const test::TempFolder& tmp, const std::string& name) {
  tmp.Write(name + "/0/3", "half a file");
  tmp.Write(name + "/1/4", "another");
  fs::permissions(tmp / name, fs::perms::owner_all);
}

// The remover checked and locked a dead writer's folder through one
// descriptor, then opened its name again to empty it: a folder another
// process swapped in under that name between the two was emptied instead,
// files and subfolders, and removed when that left it empty.  Now what
// goes is reached through the checked descriptor, and a name loses its
// folder only while it still names the checked one.
TEST(ExtractLeftovers, AFolderSwappedInAfterTheCheckLosesNothing) {
  struct Case {
    const char* what;
    const char* file;  ///< below victim/, or null for an empty folder
  };
  const Case cases[] = {{"a folder of files", "docs/thesis.txt"}, {"an empty folder", nullptr}};
  for (const Case& c : cases) {
    test::TempFolder tmp;
    const std::string left = ".kzel-extract-9";
    MakeLeftover(tmp, left);
    if (c.file) {
      tmp.Write(std::string("victim/") + c.file, "years of work");
    } else {
      fs::create_directory(tmp / "victim");
    }
    Descriptor destination;
    ASSERT_TRUE(OpenFolder(tmp.path(), &destination));
    int swaps = 0;
    RemoveLeftTempFolders(destination.get(), [&](const std::string& name) {
      EXPECT_EQ(name, left);
      Exchange(tmp / left, tmp / "victim");
      ++swaps;
    });
    EXPECT_EQ(swaps, 1) << c.what;
    // victim's folder now goes by the leftover's name, and keeps everything.
    ASSERT_TRUE(fs::is_directory(tmp / left)) << c.what;
    if (c.file) {
      EXPECT_EQ(test::ReadText(tmp / left / c.file), "years of work") << c.what;
    } else {
      EXPECT_TRUE(fs::is_empty(tmp / left)) << c.what;
    }
    // The dead writer's folder was emptied under its new name.
    EXPECT_TRUE(fs::is_directory(tmp / "victim")) << c.what;
    EXPECT_TRUE(fs::is_empty(tmp / "victim")) << c.what;
  }
}

// The same swap against a live writer's own folder: at its end the writer
// emptied what its folder's name then stood for.
TEST(ExtractLeftovers, AWriterRemovesItsOwnFolderNotOneSwappedIn) {
  test::TempFolder tmp;
  tmp.Write("victim/docs/thesis.txt", "years of work");
  std::string error, own;
  {
    DiskWriter w(tmp.path().string(), false);
    Entry e;
    e.name = "a.txt";
    e.size = 0;
    ASSERT_TRUE(w.BeginFile(0, e, &error)) << error;
    for (const auto& item : fs::directory_iterator(tmp.path()))
      if (item.path().filename().string().rfind(kExtractTempPrefix, 0) == 0) own = item.path().filename();
    ASSERT_FALSE(own.empty());
    Exchange(tmp / own, tmp / "victim");
  }
  // victim's folder went by the writer's name at the writer's end.
  EXPECT_EQ(test::ReadText(tmp / own / "docs/thesis.txt"), "years of work");
  EXPECT_TRUE(fs::is_empty(tmp / "victim"));
}

// NFS emulates flock with byte-range locks, which a folder opened
// read-only cannot take: the writer's lock on its own temporary folder
// failed with "bad file descriptor" (or "no locks available") and every
// extraction was refused.  Where folders cannot be locked the extraction
// goes on unlocked, and, since no writer's lock can be told from a dead
// one's there, leaves every leftover folder alone.
TEST(ExtractLeftovers, AFileSystemThatCannotLockFoldersStillExtractsAndRemovesNothing) {
  for (const int code : {EBADF, ENOLCK, EOPNOTSUPP}) {
    test::TempFolder tmp;
    MakeLeftover(tmp, ".kzel-extract-9");
    std::string error;
    {
      const test::FlockRefused refused(code);
      DiskWriter w(tmp.path().string(), false);
      Entry e;
      e.name = "a.txt";
      e.size = 2;
      ASSERT_TRUE(w.BeginFile(0, e, &error)) << code << ": " << error;
      ASSERT_TRUE(w.Write(0, reinterpret_cast<const uint8_t*>("ab"), 2, &error)) << error;
      ASSERT_TRUE(w.CloseFile(0, &error)) << error;
      ASSERT_TRUE(w.CommitFile(0, &error)) << error;
      ASSERT_TRUE(w.Finish(&error)) << error;
    }
    EXPECT_EQ(test::ReadText(tmp / "a.txt"), "ab") << code;
    EXPECT_EQ(test::ReadText(tmp / ".kzel-extract-9/0/3"), "half a file") << code;
    EXPECT_EQ(test::ReadText(tmp / ".kzel-extract-9/1/4"), "another") << code;
  }
}

// A subfolder of the leftover swapped for a user's folder after the check,
// or a user's file moved into one: the remover opened the subfolder by its
// name again and emptied whatever that name then stood for, and took every
// file in a subfolder it had checked for a dead writer's.  Now a subfolder
// is emptied only while it is the one the check saw, and of the files
// only those the check saw go; the rest stays where it is.
TEST(ExtractLeftovers, WhatIsSwappedOrMovedIntoALeftoverAfterTheCheckStays) {
  const std::string left = ".kzel-extract-9";
  const struct {
    const char* what;
    const char* victim;  ///< what the user has, below the test folder
    const char* moved;   ///< where it goes, below the leftover, or null for a swap with "0"
    const char* kept;    ///< where the user's file is then
  } cases[] = {{"a subfolder swapped", "victim/docs/thesis.txt", nullptr, "0/thesis.txt"},
               {"a file moved in", "victim/thesis.txt", "0/7", "0/7"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    test::TempFolder tmp;
    MakeLeftover(tmp, left);
    tmp.Write(c.victim, "years of work");
    Descriptor destination;
    ASSERT_TRUE(OpenFolder(tmp.path(), &destination));
    RemoveLeftTempFolders(destination.get(), [&](const std::string&) {
      if (c.moved) {
        fs::rename(tmp / c.victim, tmp / left / c.moved);
      } else {
        Exchange(tmp / left / "0", tmp / "victim/docs");
      }
    });
    EXPECT_EQ(test::ReadText(tmp / left / c.kept), "years of work");
    if (c.moved) {
      EXPECT_FALSE(fs::exists(tmp / left / "0/3"));
    } else {
      EXPECT_EQ(test::ReadText(tmp / "victim/docs/3"), "half a file");
    }
    EXPECT_FALSE(fs::exists(tmp / left / "1"));
  }
}

// The name of the writer's temporary folder in `folder`; empty when none.
std::string TempFolderIn(const fs::path& folder) {
  for (const auto& item : fs::directory_iterator(folder))
    if (item.path().filename().string().rfind(kExtractTempPrefix, 0) == 0) return item.path().filename();
  return {};
}

// A user's folder swapped for the writer's subfolder 0, or a user's file
// moved into it, while files go through it: the writer opened "0" by name
// at its end and emptied the user's folder, or took the file for one of
// its temporary files and deleted it, and the extraction said OK.  Its
// files are still put in place (the writer holds its subfolder open), and
// at its end what is not its own stays, under a kept name, and the writer
// says so.
TEST(ExtractLeftovers, AWriterLeavesAFolderOrFilePutIntoItsSubfolders) {
  const struct {
    const char* what;
    WriterMoment moment;
    bool swap;  ///< the folder swapped for "0", else the file moved into it
  } cases[] = {{"a folder swapped before placing", WriterMoment::kBeforePlacing, true},
               {"a folder swapped after placing", WriterMoment::kPlaced, true},
               {"a file moved in", WriterMoment::kBeforePlacing, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    test::TempFolder tmp;
    tmp.Write("victim/docs/thesis.txt", "years of work");
    std::string own, left;
    {
      DiskWriter w(tmp.path().string(), false);
      w.SetThreads(1);  // one subfolder, and the hook runs on this thread
      w.SetHookForTests([&](WriterMoment now, const std::string&) {
        if (now != c.moment || !own.empty()) return;
        own = TempFolderIn(tmp.path());
        if (c.swap) {
          Exchange(tmp / own / "0", tmp / "victim/docs");
        } else {
          fs::rename(tmp / "victim/docs/thesis.txt", tmp / own / "0/thesis.txt");
        }
      });
      test::ExtractOneFile(w);
      ASSERT_FALSE(own.empty());
      left = w.temp_folder_left();
    }
    EXPECT_EQ(left.rfind(kKeptPrefix, 0), 0u) << left;
    EXPECT_FALSE(fs::exists(tmp / own));
    EXPECT_EQ(test::ReadText(tmp / "a.txt"), "ab");
    EXPECT_EQ(test::ReadText(tmp / left / "0/thesis.txt"), "years of work");
  }
}

// A writer keeps its temporary folder because something in it is not its
// own, here a user's file or folder whose names are numbers: the next
// extraction into the same destination took the kept folder for one a
// dead writer left, its subfolders and numbered files just as a writer
// makes them, and removed the user's files.  What a writer keeps leaves
// the leftovers' pattern, and the next extraction passes it over; so it
// does where the move to a kept name fails (a full disk has no room for
// the new name, or the folder holding it may no longer be written in).
// Where the kept mark cannot be made either (no inode left), the folder
// keeps a leftover's name and layout: the writer says so, since the next
// extraction may take it.
int kept_move_fails = 0, kept_mark_fails = 0;
int KeptMoveFails(int from_folder, const char* from, int to_folder, const char* to, unsigned flags) {
  if (kept_move_fails != 0 && std::strncmp(to, kKeptPrefix, std::strlen(kKeptPrefix)) == 0) {
    errno = kept_move_fails;
    return -1;
  }
  return ::renameat2(from_folder, from, to_folder, to, flags);
}
int KeptMarkFails(int folder, const char* path, int flags, mode_t mode) {
  if (kept_mark_fails != 0 && (flags & O_CREAT) && std::strcmp(path, kKeptMarkName) == 0) {
    errno = kept_mark_fails;
    return -1;
  }
  return ::openat(folder, path, flags, mode);
}

TEST(ExtractLeftovers, AFolderAWriterKeptIsLeftByTheNextExtraction) {
  const struct {
    const char* what;
    bool swap;             ///< the user's folder swapped for "0", else the user's file moved into it
    int kept_move_fails;   ///< the move to the kept name fails so, or 0
    int kept_mark_fails;   ///< the making of the kept mark fails so, or 0
  } cases[] = {{"a folder of numbered files swapped in", true, 0, 0},
               {"a numbered file moved in", false, 0, 0},
               {"a numbered file moved in, no room for a kept name", false, ENOSPC, 0},
               {"a folder swapped in, the kept name refused", true, EACCES, 0},
               {"a folder swapped in, no room for a kept name or a mark", true, ENOSPC, ENOSPC}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    kept_move_fails = c.kept_move_fails;
    kept_mark_fails = c.kept_mark_fails;
    FileCalls calls = SystemFileCalls();
    calls.rename_at2 = KeptMoveFails;
    calls.open_at = KeptMarkFails;
    test::TempFolder tmp;
    tmp.Write("victim/docs/12", "years of work");
    std::string own, left;
    bool unmarked = false;
    {
      DiskWriter w((tmp / "out").string(), false);
      w.SetThreads(1);
      w.SetHookForTests([&](WriterMoment now, const std::string&) {
        if (now != WriterMoment::kBeforePlacing || !own.empty()) return;
        own = TempFolderIn(tmp / "out");
        if (c.swap) {
          Exchange(tmp / "out" / own / "0", tmp / "victim/docs");
        } else {
          fs::rename(tmp / "victim/docs/12", tmp / "out" / own / "0/12");
        }
      });
      SetFileCallsForTests(&calls);
      test::ExtractOneFile(w);
      w.Settle();
      SetFileCallsForTests(nullptr);
      left = w.temp_folder_left();
      unmarked = w.temp_folder_unmarked();
    }
    ASSERT_FALSE(left.empty());
    EXPECT_EQ(test::ReadText(tmp / "out" / left / "0/12"), "years of work");
    EXPECT_EQ(unmarked, c.kept_mark_fails != 0);
    if (unmarked) continue;
    {
      DiskWriter next((tmp / "out").string(), true);
      test::ExtractOneFile(next);
    }
    EXPECT_EQ(test::ReadText(tmp / "out" / left / "0/12"), "years of work");
  }
}

std::function<void()> before_sweep_lock;
int ActThenLock(int fd, int operation) {
  if (before_sweep_lock && (operation & LOCK_NB)) {
    const std::function<void()> act = std::move(before_sweep_lock);
    before_sweep_lock = nullptr;
    act();
  }
  return ::flock(fd, operation);
}

// A writer keeps its folder by moving it to a kept name while it still
// holds the lock, and a sweep may have opened the folder by its old name
// just before: once the lock is its, the sweep goes on only while the name
// still leads to the folder.
TEST(ExtractLeftovers, AFolderMovedToAKeptNameBeforeTheSweepLocksItStays) {
  test::TempFolder tmp;
  const std::string left = std::string(kExtractTempPrefix) + "9";
  const std::string kept = std::string(kKeptPrefix) + "0123456789abcdef";
  tmp.Write(left + "/0/12", "years of work");
  Descriptor destination;
  ASSERT_TRUE(OpenFolder(tmp.path(), &destination));
  before_sweep_lock = [&] { fs::rename(tmp / left, tmp / kept); };
  FileCalls calls = SystemFileCalls();
  calls.flock = ActThenLock;
  SetFileCallsForTests(&calls);
  RemoveLeftTempFolders(destination.get());
  SetFileCallsForTests(nullptr);
  EXPECT_FALSE(before_sweep_lock);
  EXPECT_EQ(test::ReadText(tmp / kept / "0/12"), "years of work");
}

// Acts on a temporary file's name just before or just after the writer
// makes the file (an open that creates a bare number).
std::function<void(int folder, const char* name)> before_temp_made, after_temp_made;
bool IsTemporaryName(const char* name) {
  if (!*name) return false;
  for (; *name; ++name)
    if (*name < '0' || *name > '9') return false;
  return true;
}
int OpenAtAroundTemporary(int folder, const char* path, int flags, mode_t mode) {
  const bool temporary = (flags & O_CREAT) && IsTemporaryName(path);
  if (temporary && before_temp_made) before_temp_made(folder, path);
  const int fd = ::openat(folder, path, flags, mode);
  if (temporary && fd >= 0 && after_temp_made) after_temp_made(folder, path);
  return fd;
}
ssize_t WriteFindsNoSpace(int, const void*, size_t) {
  errno = ENOSPC;
  return -1;
}

// A leftover's file was looked at (its device and inode one the check
// noted), then unlinked by its name: a user's file exchanged onto that
// name between the two calls was unlinked in its stead.  Nothing can
// stop at that moment from outside, so another thread exchanges the two
// names over and over while the sweep runs, round after round; the user's
// file must be somewhere below the test folder after every round.
TEST(ExtractLeftovers, AFileExchangedOntoANotedNameAfterTheLookIsNeverUnlinked) {
  int lost = 0;
  const int rounds = 200;
  for (int round = 0; round < rounds; ++round) {
    test::TempFolder tmp;
    const std::string left = std::string(kExtractTempPrefix) + "1";
    for (int k = 0; k < 64; ++k) tmp.Write(left + "/0/" + std::to_string(k), "half a file");
    tmp.Write("victim/thesis.txt", "years of work");
    const fs::path ours = tmp / left / "0/63", users = tmp / "victim/thesis.txt";
    std::atomic<bool> stop{false}, started{false};
    std::thread swapper;
    Descriptor destination;
    ASSERT_TRUE(OpenFolder(tmp.path(), &destination));
    // The exchanges start once the check has looked: the user's file was
    // never in the leftover when the sweep noted what it holds.
    RemoveLeftTempFolders(destination.get(), [&](const std::string&) {
      swapper = std::thread([&] {
        while (!stop) {
          ::renameat2(AT_FDCWD, ours.c_str(), AT_FDCWD, users.c_str(), RENAME_EXCHANGE);
          started = true;
        }
      });
      while (!started) sched_yield();
    });
    stop = true;
    ASSERT_TRUE(swapper.joinable());
    swapper.join();
    if (!test::SomeFileHolds(tmp.path(), "years of work")) ++lost;
  }
  EXPECT_EQ(lost, 0) << "the user's file was unlinked in " << lost << " of " << rounds << " rounds";
}

// A user's file put at a temporary file's name, as another name of it
// before the writer makes the file, or moved onto the name after: the
// writer truncated the file through the name and wrote the member into
// it, removed it by name when a write then failed, or moved it onto the
// member's name as the member and said OK.  Now a name taken is refused,
// and what goes or moves is only the file the writer made, as its
// descriptor told; the other file stays, and so does the temporary folder.
TEST(ExtractLeftovers, AFilePutAtATemporaryNameIsNeitherWrittenRemovedNorPlaced) {
  const struct {
    const char* what;
    bool before;      ///< a hard link made before the file is, else a rename after
    bool write_fails;
    const char* error;
  } cases[] = {
      {"linked before", true, false, "cannot write a.txt: the name of its temporary file was taken by another file"},
      {"moved in, then a write fails", false, true, "cannot write a.txt: no space left on device"},
      {"moved in, then placed", false, false, "cannot write a.txt: its temporary file was replaced before it was placed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    test::TempFolder tmp;
    tmp.Write("victim/thesis.txt", "years of work");
    const fs::path victim = tmp / "victim/thesis.txt";
    FileCalls calls = SystemFileCalls();
    calls.open_at = OpenAtAroundTemporary;
    if (c.write_fails) calls.write = WriteFindsNoSpace;
    bool acted = false, ok = true;
    std::string error, left;
    const auto act = [&](int folder, const char* name) {
      if (acted) return;
      acted = c.before ? ::linkat(AT_FDCWD, victim.c_str(), folder, name, 0) == 0
                       : ::renameat(AT_FDCWD, victim.c_str(), folder, name) == 0;
    };
    (c.before ? before_temp_made : after_temp_made) = act;
    SetFileCallsForTests(&calls);
    {
      DiskWriter w((tmp / "out").string(), false);
      w.SetThreads(1);
      Entry e;
      e.name = "a.txt";
      e.size = 2;
      ok = w.BeginFile(0, e, &error) && w.Write(0, reinterpret_cast<const uint8_t*>("ab"), 2, &error) &&
           w.CloseFile(0, &error) && w.CommitFile(0, &error) && w.Finish(&error);
      w.Settle();
      left = w.temp_folder_left();
    }
    SetFileCallsForTests(nullptr);
    before_temp_made = nullptr;
    after_temp_made = nullptr;
    ASSERT_TRUE(acted);
    EXPECT_FALSE(ok);
    EXPECT_EQ(error, c.error);
    EXPECT_TRUE(test::SomeFileHolds(tmp.path(), "years of work"));
    if (c.before) {
      EXPECT_EQ(test::ReadText(victim), "years of work");
    }
    EXPECT_FALSE(fs::exists(tmp / "out/a.txt"));
    EXPECT_FALSE(left.empty());
  }
}

// A user's file moved onto the temporary file of a file that has copies:
// the copy took it as a second name and placed it as a member.
TEST(ExtractLeftovers, ACopyTakesOnlyItsSourcesFile) {
  test::TempFolder tmp;
  tmp.Write("victim/thesis.txt", "years of work");
  std::string error, left;
  bool ok = true;
  {
    DiskWriter w((tmp / "out").string(), false);
    w.SetThreads(1);  // a full piece is written, and the file sealed, within the calls
    const std::vector<uint8_t> data(1 << 20, 'x');
    Entry e;
    e.name = "a.bin";
    e.size = data.size();
    ASSERT_TRUE(w.BeginFile(0, e, &error) && w.Write(0, data.data(), data.size(), &error) &&
                w.CloseFile(0, &error))
        << error;
    const fs::path source = tmp / "out" / TempFolderIn(tmp / "out") / "0/0";
    ASSERT_TRUE(fs::is_regular_file(source));
    fs::rename(tmp / "victim/thesis.txt", source);
    e.name = "b.bin";
    ok = w.CopyFile(1, e, 0, &error) && w.CommitFile(0, &error) && w.Finish(&error);
    w.Settle();
    left = w.temp_folder_left();
  }
  EXPECT_FALSE(ok);
  EXPECT_EQ(error, "cannot write b.bin: its temporary file was replaced before it was copied");
  EXPECT_TRUE(test::SomeFileHolds(tmp.path(), "years of work"));
  EXPECT_FALSE(fs::exists(tmp / "out/a.bin"));
  EXPECT_FALSE(fs::exists(tmp / "out/b.bin"));
  EXPECT_FALSE(left.empty());
}

std::function<void()> before_lock_refused;
int SwapThenRefuseLock(int, int) {
  before_lock_refused();
  errno = EINVAL;
  return -1;
}

// The writer's new folder swapped for a user's folder just before the
// lock, which then fails: the failure path opened the folder's name again
// and emptied the user's folder.  It removes only what it made, through
// the descriptor it holds.
TEST(ExtractLeftovers, AWriterThatCannotLockItsFolderRemovesOnlyWhatItMade) {
  test::TempFolder tmp;
  tmp.Write("victim/docs/thesis.txt", "years of work");
  std::string error, own;
  before_lock_refused = [&] {
    if (!own.empty()) return;
    own = TempFolderIn(tmp.path());
    Exchange(tmp / own, tmp / "victim/docs");
  };
  FileCalls calls = SystemFileCalls();
  calls.flock = SwapThenRefuseLock;
  SetFileCallsForTests(&calls);
  {
    DiskWriter w(tmp.path().string(), false);
    Entry e;
    e.name = "a.txt";
    e.size = 0;
    EXPECT_FALSE(w.BeginFile(0, e, &error));
  }
  SetFileCallsForTests(nullptr);
  EXPECT_EQ(error, "cannot write in " + tmp.path().string() + ": invalid argument");
  ASSERT_FALSE(own.empty());
  EXPECT_EQ(test::ReadText(tmp / own / "thesis.txt"), "years of work");
}

// Another process removed the writer's whole temporary folder while the
// extraction ran: at its end the writer found nothing at the folder's name
// and said it had left the folder, which no longer exists.
TEST(ExtractLeftovers, ATemporaryFolderAlreadyRemovedIsNotReportedAsLeft) {
  test::TempFolder tmp;
  DiskWriter w(tmp.path().string(), false);
  w.SetThreads(1);
  w.SetHookForTests([&](WriterMoment now, const std::string&) {
    if (now == WriterMoment::kPlaced) fs::remove_all(tmp / TempFolderIn(tmp.path()));
  });
  test::ExtractOneFile(w);
  EXPECT_EQ(w.temp_folder_left(), "");
  EXPECT_EQ(TempFolderIn(tmp.path()), "");
  EXPECT_EQ(test::ReadText(tmp / "a.txt"), "ab");
}

// The writer makes its temporary folder, then opens it by name to lock
// it: a user's folder swapped in between the two was taken for the new
// one, its files beside the writer's and, at a failure, in the folder it
// empties.  Only an empty folder is taken.
TEST(ExtractLeftovers, OnlyAnEmptyFolderIsLockedAsTheOneJustMade) {
  const struct {
    const char* what;
    const char* file;  ///< below the folder, or null for none
    bool taken;
  } cases[] = {{"a fresh folder", nullptr, true}, {"a user's folder", "docs/thesis.txt", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    test::TempFolder tmp;
    fs::create_directory(tmp / "new");
    if (c.file) tmp.Write(std::string("new/") + c.file, "years of work");
    Descriptor destination, held;
    ASSERT_TRUE(OpenFolder(tmp.path(), &destination));
    EXPECT_EQ(LockTempFolder(destination.get(), "new", &held), c.taken);
    EXPECT_EQ(held.valid(), c.taken);
    if (c.file) {
      EXPECT_EQ(test::ReadText(tmp / "new" / c.file), "years of work");
    }
  }
}

// A folder just made whose lock another process holds (one swapped in
// where others may rename, then locked by them): the writer waited for the
// lock for good.  It gives up after a bounded wait, saying why.  In a
// child, which an alarm ends should the wait not end.
TEST(ExtractLeftovers, AFolderLockedByAnotherIsGivenUpAfterABoundedWait) {
  test::TempFolder tmp;
  fs::create_directory(tmp / "new");
  const Descriptor other(::open((tmp / "new").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  ASSERT_EQ(::flock(other.get(), LOCK_EX), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::alarm(10);
    Descriptor destination, held;
    const bool taken = OpenFolder(tmp.path(), &destination) && LockTempFolder(destination.get(), "new", &held);
    std::_Exit(!taken && errno == EWOULDBLOCK ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
}

}  // namespace
}  // namespace kzel
