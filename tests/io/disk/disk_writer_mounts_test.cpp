// A destination holding another file system: members below its mount
// point are written and placed there.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "io/disk/disk_writer.hpp"
#include "io/removal/extract_leftovers.hpp"
#include "io/exchange_names.hpp"
#include "io/extract_one_file.hpp"
#include "io/removal/file_removal.hpp"
#include "io/common/file_helpers.hpp"
#include "io/io_test_folder.hpp"
#include "io/disk/mounts_and_users.hpp"

namespace kzel {
namespace {

namespace fs = std::filesystem;
using test::RunsToItsEnd;
using test::SucceedsAsUser;
using test::TestMount;

// The names below `folder` (the mount included) that a writer's temporary
// files and folders go by.
std::vector<std::string> TemporaryNamesBelow(const fs::path& folder) {
  std::vector<std::string> found;
  for (const auto& item : fs::recursive_directory_iterator(folder))
    if (item.path().filename().string().rfind(".kzel-", 0) == 0) found.push_back(item.path().string());
  return found;
}

Entry FileEntry(const std::string& name, uint64_t size) {
  Entry e;
  e.name = name;
  e.size = size;
  return e;
}

// Begins, writes and closes the file `name` with `text` as entry `index`.
bool WriteFile(DiskWriter& w, uint64_t index, const std::string& name, const std::string& text,
               std::string* error) {
  return w.BeginFile(index, FileEntry(name, text.size()), error) &&
         w.Write(index, reinterpret_cast<const uint8_t*>(text.data()), text.size(), error) &&
         w.CloseFile(index, error);
}

// Extracts the one file `name` with `text` through w, to its Finish.
bool ExtractsWith(DiskWriter& w, const std::string& name, const std::string& text, std::string* error) {
  return WriteFile(w, 0, name, text, error) && w.CommitFile(0, error) && w.Finish(error);
}

// Extracts the one file `name` with `text` into dest through a writer of
// one thread, to its Finish.
bool ExtractsOneFile(const fs::path& dest, bool replace, const std::string& name, const std::string& text,
                     std::string* error) {
  DiskWriter w(dest.string(), replace);
  w.SetThreads(1);
  return ExtractsWith(w, name, text, error);
}

// Every member's temporary file was made in the writer's folder at the
// destination's top and renamed onto its name: a member whose folder is on
// another file system failed "invalid cross-device link" (a restore into a
// tree where /home is mounted apart).  Such a member is written on its own
// file system and placed, copies across the mount included, and so is one
// in a folder still to be made there, or below a mount reached from a
// folder above it; a folder a killed writer left at a mount's top goes as
// it does at the destination's; and nothing of the writer's stays, on any
// side.
TEST(DiskWriterMounts, MembersBelowAMountPointArePlaced) {
  for (const int threads : {1, 4}) {
    SCOPED_TRACE(threads);
    test::TempFolder tmp;
    const fs::path dest = tmp / "dest";
    const TestMount mount(dest / "home"), disk(dest / "data/disk");
    if (!mount.mounted() || !disk.mounted()) GTEST_SKIP() << "mounting a file system is not permitted here";
    const fs::path left = dest / "home/.kzel-extract-9/0/3";
    fs::create_directories(left.parent_path());
    std::ofstream(left) << "half a file";
    std::string error;
    {
      DiskWriter w(dest.string(), false);
      w.SetThreads(threads);
      const std::string big(3 << 20, 'b');
      ASSERT_TRUE(WriteFile(w, 0, "top.txt", "at the top", &error)) << error;
      ASSERT_TRUE(WriteFile(w, 1, "home/alice/notes.txt", "below the mount", &error)) << error;
      ASSERT_TRUE(WriteFile(w, 2, "home/alice/big.bin", big, &error)) << error;
      ASSERT_TRUE(WriteFile(w, 6, "home/alice/new/deeper/n.txt", "in new folders", &error)) << error;
      ASSERT_TRUE(WriteFile(w, 7, "data/a.txt", "above a mount", &error)) << error;
      ASSERT_TRUE(WriteFile(w, 8, "data/disk/b.txt", "on another mount", &error)) << error;
      ASSERT_TRUE(w.CopyFile(3, FileEntry("home/copy.txt", 10), 0, &error)) << error;
      ASSERT_TRUE(w.CopyFile(4, FileEntry("home/alice/big-copy.bin", big.size()), 2, &error)) << error;
      ASSERT_TRUE(w.CopyFile(5, FileEntry("big-copy.bin", big.size()), 2, &error)) << error;
      for (const uint64_t index : {0, 1, 2, 6, 7, 8})
        ASSERT_TRUE(w.CommitFile(index, &error)) << error;
      ASSERT_TRUE(w.Finish(&error)) << error;
      EXPECT_EQ(w.FilesWritten(), 9);
    }
    EXPECT_EQ(test::ReadText(dest / "top.txt"), "at the top");
    EXPECT_EQ(test::ReadText(dest / "home/alice/notes.txt"), "below the mount");
    EXPECT_EQ(test::ReadText(dest / "home/copy.txt"), "at the top");
    EXPECT_EQ(test::ReadText(dest / "home/alice/big-copy.bin"), std::string(3 << 20, 'b'));
    EXPECT_EQ(test::ReadText(dest / "big-copy.bin"), std::string(3 << 20, 'b'));
    EXPECT_EQ(test::ReadText(dest / "home/alice/new/deeper/n.txt"), "in new folders");
    EXPECT_EQ(test::ReadText(dest / "data/a.txt"), "above a mount");
    EXPECT_EQ(test::ReadText(dest / "data/disk/b.txt"), "on another mount");
    EXPECT_EQ(TemporaryNamesBelow(dest), std::vector<std::string>{});
  }
}

// A member below a mount whose top folder this user may not write in (a
// restore where /home is mounted apart, its top root's, and the user's own
// folder below it): its temporary file goes in the first folder of its way
// on that file system where the user may make one, its own folder here.
// Run as another user in a child process, since the writer asks as the
// process's user.
TEST(DiskWriterMounts, AMemberBelowAMountTopItsUserMayNotWriteInIsPlaced) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  constexpr uid_t kUser = 4242;
  test::TempFolder tmp;
  const fs::path dest = tmp / "dest";
  const TestMount mount(dest / "home");
  if (!mount.mounted()) GTEST_SKIP() << "mounting a file system is not permitted here";
  fs::permissions(tmp.path(), fs::perms::owner_all | fs::perms::others_exec);
  fs::permissions(dest / "home", fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
  fs::create_directory(dest / "home/alice");
  ASSERT_EQ(::chown(dest.c_str(), kUser, kUser), 0);
  ASSERT_EQ(::chown((dest / "home/alice").c_str(), kUser, kUser), 0);
  EXPECT_TRUE(SucceedsAsUser(kUser, [&](std::string* error) {
    return ExtractsOneFile(dest, false, "home/alice/notes.txt", "below the mount", error);
  }));
  EXPECT_EQ(test::ReadText(dest / "home/alice/notes.txt"), "below the mount");
  EXPECT_EQ(TemporaryNamesBelow(dest), std::vector<std::string>{});
}

ssize_t WriteFindsNoSpace(int, const void*, size_t) {
  errno = ENOSPC;
  return -1;
}

// The temporary files and folders a writer makes below a mount point go
// again when a write fails and when the job is cancelled, files half
// written included.
TEST(DiskWriterMounts, NothingOfTheWriterStaysBelowAMountPointAfterAFailureOrACancel) {
  for (const bool cancel : {false, true}) {
    SCOPED_TRACE(cancel ? "cancelled" : "a write fails");
    test::TempFolder tmp;
    const fs::path dest = tmp / "dest";
    const TestMount mount(dest / "home");
    if (!mount.mounted()) GTEST_SKIP() << "mounting a file system is not permitted here";
    FileCalls calls = SystemFileCalls();
    calls.write = WriteFindsNoSpace;
    std::string error;
    {
      DiskWriter w(dest.string(), false);
      w.SetThreads(4);
      const std::string big(3 << 20, 'b');
      ASSERT_TRUE(WriteFile(w, 0, "home/alice/whole.bin", big, &error)) << error;
      ASSERT_TRUE(w.BeginFile(1, FileEntry("home/alice/half.bin", 2 * big.size()), &error)) << error;
      ASSERT_TRUE(w.Write(1, reinterpret_cast<const uint8_t*>(big.data()), big.size(), &error)) << error;
      EXPECT_EQ(w.FilesWritten(), 0);  // waits until the pieces handed over are on disk
      if (!cancel) {
        SetFileCallsForTests(&calls);
        const bool ok = w.CommitFile(0, &error) && w.Write(1, reinterpret_cast<const uint8_t*>(big.data()),
                                                             big.size(), &error) &&
                        w.Finish(&error);
        SetFileCallsForTests(nullptr);
        EXPECT_FALSE(ok);
      }
    }
    EXPECT_FALSE(fs::exists(dest / "home/alice/half.bin"));
    EXPECT_EQ(TemporaryNamesBelow(dest), std::vector<std::string>{});
  }
}

// A member below a writable mount that is itself below a read-only one, or
// below the destination's own read-only file system (a restore into a
// read-only root with /home writable): the read-only level refused its
// spot and ended the look, or the destination's spot, made first, failed
// the job.  A spot that cannot be made does not end the look while a
// deeper level is on another mount, and the destination's own spot is
// made only for a member on its file system.
TEST(DiskWriterMounts, AWritableMountBelowAReadOnlyOneTakesItsMembers) {
  for (const bool top_read_only : {false, true}) {
    SCOPED_TRACE(top_read_only ? "destination read-only" : "middle mount read-only");
    test::TempFolder tmp;
    const fs::path dest = tmp / "dest";
    const fs::path ro = top_read_only ? dest : dest / "ro";
    const TestMount outer(ro);
    if (!outer.mounted()) GTEST_SKIP() << "mounting a file system is not permitted here";
    fs::create_directories(ro / "rw");
    const TestMount inner(ro / "rw");
    ASSERT_TRUE(inner.mounted());
    ASSERT_TRUE(outer.ReadOnly());
    const std::string member = top_read_only ? "rw/f.txt" : "ro/rw/f.txt";
    std::string error;
    EXPECT_TRUE(ExtractsOneFile(dest, false, member, "on a writable mount", &error)) << error;
    EXPECT_EQ(test::ReadText(dest / member), "on a writable mount");
    EXPECT_EQ(TemporaryNamesBelow(dest), std::vector<std::string>{});
  }
}

// The archive's mode for the folder holding a mount's spot (0555 for a
// home) was applied before the spot was removed: a user who is not root
// could then neither remove nor rename the spot, which stayed, empty, under
// the leftovers' name in the restored tree.  The spots go first.
TEST(DiskWriterMounts, AFolderModeFromTheArchiveLeavesNoTemporaryFolder) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  constexpr uid_t kUser = 4243;
  test::TempFolder tmp;
  const fs::path dest = tmp / "dest";
  const TestMount mount(dest / "home");
  if (!mount.mounted()) GTEST_SKIP() << "mounting a file system is not permitted here";
  fs::permissions(tmp.path(), fs::perms::owner_all | fs::perms::others_exec);
  ASSERT_EQ(::chown(dest.c_str(), kUser, kUser), 0);
  ASSERT_EQ(::chown((dest / "home").c_str(), kUser, kUser), 0);
  EXPECT_TRUE(SucceedsAsUser(kUser, [&](std::string* error) {
    DiskWriter w(dest.string(), false);
    w.SetThreads(1);
    Entry home;
    home.name = "home";
    home.is_folder = 1;
    home.mode = 0555;
    const bool ok = w.MakeFolder(home, error) && WriteFile(w, 0, "home/notes.txt", "below the mount", error) &&
                    w.CommitFile(0, error) && w.Finish(error);
    if (!w.temp_folder_left().empty()) *error = "left " + w.temp_folder_left();
    return ok && w.temp_folder_left().empty();
  }));
  EXPECT_EQ(test::ReadText(dest / "home/notes.txt"), "below the mount");
  EXPECT_EQ(TemporaryNamesBelow(dest), std::vector<std::string>{});
  ::chmod((dest / "home").c_str(), 0755);
}

// A job killed while it wrote below a mount left its spot there, which
// only a later job that made a spot in that very folder found: the next
// extraction into the same destination with no member there left it for
// good.  The destination's own temporary folder records where its writer
// made spots on other mounts, and the sweep that takes it sweeps those
// places first.  The killed job is a child that ends without a word.
TEST(DiskWriterMounts, ASpotAKilledJobLeftBelowAMountGoesWithTheNextExtraction) {
  test::TempFolder tmp;
  const fs::path dest = tmp / "dest";
  const TestMount mount(dest / "home");
  if (!mount.mounted()) GTEST_SKIP() << "mounting a file system is not permitted here";
  ASSERT_TRUE(RunsToItsEnd([&] {
    std::string error;
    auto* killed = new DiskWriter(dest.string(), false);  // never destroyed: the process ends first
    killed->SetThreads(1);
    return WriteFile(*killed, 0, "top.txt", "at the top", &error) && killed->CommitFile(0, &error) &&
           WriteFile(*killed, 1, "home/alice/notes.txt", "below the mount", &error) && killed->CommitFile(1, &error);
  }));
  ASSERT_NE(TemporaryNamesBelow(dest / "home"), std::vector<std::string>{});
  std::string error;
  ASSERT_TRUE(ExtractsOneFile(dest, true, "other.txt", "elsewhere", &error)) << error;
  EXPECT_EQ(TemporaryNamesBelow(dest), std::vector<std::string>{});
}

// A dead writer's record of places is input: anyone who could write in the
// destination may have put it there (on a FAT stick mounted for the user,
// anyone who prepared the stick).  Its names were followed as they came, so
// "../outside" led the next extraction to sweep a folder outside the
// destination, deleting leftover-shaped folders and files there, and one
// name repeated 32768 times had one folder listed as often, for minutes,
// before the first file.  A record holding a name that is not a safe folder
// name below the destination is not a writer's, and none of it is
// followed; a place it names twice is followed once; what a dead writer
// left at a place a sound record names still goes.
TEST(DiskWriterMounts, ARecordAWriterCouldNotHaveWrittenIsNotFollowed) {
  const struct {
    const char* what;
    std::string record;
    bool followed;
  } cases[] = {
      {"a writer's record", std::string("m\0", 2), true},
      {"a name climbing out", std::string("../outside\0", 11), false},
      {"a name climbing out beside a sound one", std::string("m\0../outside\0", 13), false},
      {"a name climbing back in", std::string("m/../m\0", 7), false},
      {"a dot part", std::string("./m\0", 4), false},
      {"an absolute name", std::string("/m\0", 3), false},
      {"two places, one missing", std::string("m\0n\0", 4), true},
      {"one place named twice", std::string("m\0m\0", 4), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    test::TempFolder tmp;
    const fs::path dest = tmp / "dest";
    const TestMount mount(dest / "m"), outside(tmp / "outside");
    if (!mount.mounted() || !outside.mounted()) GTEST_SKIP() << "mounting a file system is not permitted here";
    tmp.Write("dest/m/.kzel-extract-2/0/7", "half a file");
    tmp.Write("outside/.kzel-extract-2/0/7", "outside the destination");
    tmp.Write("outside/.kzel-removing-0123456789abcdef", "outside the destination");
    tmp.Write("dest/.kzel-extract-1/0/3", "half a file");
    tmp.Write(std::string("dest/.kzel-extract-1/") + kSpotRecordName, c.record);
    {
      DiskWriter next(dest.string(), false);
      test::ExtractOneFile(next);
    }
    EXPECT_FALSE(fs::exists(dest / ".kzel-extract-1"));
    EXPECT_EQ(fs::exists(dest / "m/.kzel-extract-2"), !c.followed);
    EXPECT_EQ(test::ReadText(tmp / "outside/.kzel-extract-2/0/7"), "outside the destination");
    EXPECT_EQ(test::ReadText(tmp / "outside/.kzel-removing-0123456789abcdef"), "outside the destination");
  }
}

// A spot that fails for a while (no inode left on a full mount) is tried
// again for the next member there: its place went into the record at each
// try, filling the record with one place.  It is recorded once.
TEST(DiskWriterMounts, APlaceTriedTwiceIsRecordedOnce) {
  test::TempFolder tmp;
  const fs::path dest = tmp / "dest";
  const TestMount full(dest / "m");
  if (!full.mounted()) GTEST_SKIP() << "mounting a file system is not permitted here";
  const TestMount a(dest / "m/a"), b(dest / "m/b");
  ASSERT_TRUE(a.mounted() && b.mounted());
  // m holds its root, a and b: with room for three inodes it has none left.
  ASSERT_EQ(::mount("kzel-test", (dest / "m").c_str(), "tmpfs", MS_REMOUNT, "size=8m,nr_inodes=3"), 0) << errno;
  DiskWriter w(dest.string(), false);
  w.SetThreads(1);
  std::string error;
  ASSERT_TRUE(WriteFile(w, 0, "m/a/x", "x", &error) && WriteFile(w, 1, "m/b/y", "y", &error)) << error;
  std::string record;
  for (const auto& item : fs::directory_iterator(dest))
    if (fs::exists(item.path() / kSpotRecordName)) record = test::ReadText(item.path() / kSpotRecordName);
  EXPECT_EQ(record, std::string("m\0m/a\0m/b\0", 10));
  EXPECT_TRUE(w.CommitFile(0, &error) && w.CommitFile(1, &error) && w.Finish(&error)) << error;
}

// A destination whose own file system is full cannot hold the record that
// lets the next extraction find what a killed one left on another mount,
// so a member below a mount with room gets no temporary folder there.  It
// failed "cannot write home/notes.txt: no space left on device", blaming
// its own place: the failure names the destination and why.
TEST(DiskWriterMounts, AFullDestinationIsNamedWhenItCannotKeepTrackOfAMountsTemporaryFolder) {
  const struct {
    const char* what;
    const char* options;  ///< the destination's file system, remounted
    uint64_t filler;      ///< bytes of a file that fills it
  } cases[] = {
      // Its root and the mount point: no inode left, not even for the
      // destination's own temporary folder.
      {"no inode left", "size=8m,nr_inodes=2", 0},
      // The temporary folder is made, but not a byte of its record.
      {"no block left", "size=4k", 4096},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    test::TempFolder tmp;
    const fs::path dest = tmp / "dest";
    const TestMount full(dest);
    if (!full.mounted()) GTEST_SKIP() << "mounting a file system is not permitted here";
    const TestMount home(dest / "home");
    ASSERT_TRUE(home.mounted());
    ASSERT_EQ(::mount("kzel-test", dest.c_str(), "tmpfs", MS_REMOUNT, c.options), 0) << errno;
    if (c.filler > 0) std::ofstream(dest / "filler") << std::string(c.filler, 'f');
    {
      DiskWriter w(dest.string(), false);
      w.SetThreads(1);
      for (const std::string name : {"home/notes.txt", "home/b.txt"}) {
        std::string error;
        EXPECT_FALSE(WriteFile(w, name == "home/b.txt", name, "below the mount", &error));
        EXPECT_EQ(error, "cannot write " + name + ": no room in " + dest.string() +
                             " to keep track of temporary files: no space left on device");
      }
    }
    EXPECT_FALSE(fs::exists(dest / "home/notes.txt"));
    EXPECT_EQ(TemporaryNamesBelow(dest), std::vector<std::string>{});
  }
}

// Two jobs of one process, both killed: B into dest with a spot on the
// mount dest/home, and A into dest/home with a spot on the mount
// dest/home/usb, recorded in A's own folder in dest/home.  The next
// extraction into dest followed B's record into dest/home and removed A's
// folder there with its record unread: A's spot on usb then had nothing
// naming it, and no later extraction found it.  A folder whose record is
// not followed is left for the sweep that follows it, that of an
// extraction into its own destination.
TEST(DiskWriterMounts, ARecordFoundThroughAnotherRecordIsKeptForItsOwnDestination) {
  test::TempFolder tmp;
  const fs::path dest = tmp / "dest";
  const TestMount home(dest / "home");
  if (!home.mounted()) GTEST_SKIP() << "mounting a file system is not permitted here";
  const TestMount usb(dest / "home/usb");
  ASSERT_TRUE(usb.mounted());
  ASSERT_TRUE(RunsToItsEnd([&] {
    // Never destroyed: the process ends first.  B's spot at dest/home is
    // alive while A sweeps there.
    std::string error;
    auto* b = new DiskWriter(dest.string(), false);
    auto* a = new DiskWriter((dest / "home").string(), false);
    b->SetThreads(1);
    a->SetThreads(1);
    return WriteFile(*b, 0, "home/b.txt", "b", &error) && b->CommitFile(0, &error) &&
           WriteFile(*a, 0, "a.txt", "a", &error) && a->CommitFile(0, &error) &&
           WriteFile(*a, 1, "usb/a.txt", "a", &error) && a->CommitFile(1, &error);
  }));
  ASSERT_NE(TemporaryNamesBelow(dest / "home/usb"), std::vector<std::string>{});
  for (const fs::path& into : {dest, dest / "home"}) {
    DiskWriter next(into.string(), true);
    test::ExtractOneFile(next);
  }
  EXPECT_EQ(TemporaryNamesBelow(dest), std::vector<std::string>{});
}

// Ends the process right after a writer moves its record of places aside
// to remove it, as a kill at that moment does.
int MoveRecordAsideThenDie(int from_folder, const char* from, int to_folder, const char* to, unsigned flags) {
  const int moved = SystemFileCalls().rename_at2(from_folder, from, to_folder, to, flags);
  if (moved == 0 && std::string(from) == kSpotRecordName) std::_Exit(0);
  return moved;
}

// A job killed between moving its record of places aside and unlinking it
// left its temporary folder holding the record under a removal name, a
// layout no sweep took: the folder stayed for good.  The next extraction
// into the destination removes it.
TEST(DiskWriterMounts, ATemporaryFolderWhoseRecordWasMovedAsideGoesWithTheNextExtraction) {
  test::TempFolder tmp;
  const fs::path dest = tmp / "dest";
  const TestMount mount(dest / "home");
  if (!mount.mounted()) GTEST_SKIP() << "mounting a file system is not permitted here";
  ASSERT_TRUE(RunsToItsEnd([&] {
    FileCalls calls = SystemFileCalls();
    calls.rename_at2 = MoveRecordAsideThenDie;
    std::string error;
    DiskWriter w(dest.string(), false);
    w.SetThreads(1);
    if (!WriteFile(w, 0, "home/notes.txt", "below the mount", &error) || !w.CommitFile(0, &error) ||
        !WriteFile(w, 1, "top.txt", "at the top", &error) || !w.CommitFile(1, &error)) {
      return false;
    }
    SetFileCallsForTests(&calls);
    w.Finish(&error);
    return false;  // the record was never moved aside
  })) << "the writer made no record, or removed it without a move aside";
  ASSERT_NE(TemporaryNamesBelow(dest), std::vector<std::string>{});
  std::string error;
  ASSERT_TRUE(ExtractsOneFile(dest, true, "other.txt", "elsewhere", &error)) << error;
  EXPECT_EQ(TemporaryNamesBelow(dest), std::vector<std::string>{});
}

// A writer records each place of its temporary folders on other mounts in
// 64 KiB at most; past that it made temporary folders in places nothing
// recorded, which a kill left for good.  A place that cannot be recorded
// gets no temporary folder: its member fails in words, and a killed job
// leaves nothing the next extraction does not find.  The places here are
// long (about 3.8 KB), so that 17 of them fill the record.
TEST(DiskWriterMounts, APlaceTheRecordHasNoRoomForGetsNoTemporaryFolder) {
  test::TempFolder tmp;
  const fs::path dest = tmp / "dest";
  fs::path deep;
  for (int level = 0; level < 15; ++level) deep /= std::string(250, static_cast<char>('a' + level));
  constexpr int kPlaces = 18;
  std::vector<std::unique_ptr<TestMount>> mounts;
  for (int i = 0; i < kPlaces; ++i) {
    mounts.push_back(std::make_unique<TestMount>(dest / deep / ("m" + std::to_string(i))));
    if (!mounts.back()->mounted()) GTEST_SKIP() << "mounting a file system is not permitted here";
  }
  std::vector<std::string> errors(kPlaces);
  // Each member's result goes out through a pipe: the child ends unwound.
  int results[2];
  ASSERT_EQ(::pipe(results), 0);
  ASSERT_TRUE(RunsToItsEnd([&] {
    auto* killed = new DiskWriter(dest.string(), false);  // never destroyed: the process ends first
    killed->SetThreads(1);
    for (int i = 0; i < kPlaces; ++i) {
      std::string error;
      const std::string name = (deep / ("m" + std::to_string(i)) / "f.txt").string();
      const bool ok = WriteFile(*killed, static_cast<uint64_t>(i), name, "on a mount", &error) &&
                      killed->CommitFile(static_cast<uint64_t>(i), &error);
      const std::string line = (ok ? std::string("ok") : error) + "\n";
      if (::write(results[1], line.data(), line.size()) != static_cast<ssize_t>(line.size())) return false;
      if (!ok) break;
    }
    return true;
  }));
  ::close(results[1]);
  std::string said;
  char buffer[4096];
  for (ssize_t n; (n = ::read(results[0], buffer, sizeof buffer)) > 0;) said.append(buffer, static_cast<size_t>(n));
  ::close(results[0]);
  std::string error;
  ASSERT_TRUE(ExtractsOneFile(dest, true, "other.txt", "elsewhere", &error)) << error;
  EXPECT_EQ(TemporaryNamesBelow(dest), std::vector<std::string>{});
  const size_t failure = said.find("cannot write ");
  ASSERT_NE(failure, std::string::npos) << "every place was recorded";
  EXPECT_NE(said.find(": too many file systems below the destination to keep track of", failure),
            std::string::npos)
      << said.substr(failure);
}

// Lowers this process's limit of open descriptors to `n`: a test child's
// way to show that an extraction does not need one per place.
bool LimitDescriptors(rlim_t n) {
  struct rlimit limit;
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return false;
  limit.rlim_cur = std::min(limit.rlim_cur, n);
  return ::setrlimit(RLIMIT_NOFILE, &limit) == 0;
}

// Extracts "<folder>/x.txt" for each folder through a writer of `threads`
// threads, to its Finish.
bool ExtractsIntoEach(const fs::path& dest, const std::vector<std::string>& folders, int threads,
                      std::string* error) {
  DiskWriter w(dest.string(), false);
  w.SetThreads(threads);
  for (size_t i = 0; i < folders.size(); ++i)
    if (!WriteFile(w, i, folders[i] + "/x.txt", folders[i], error) || !w.CommitFile(i, error)) return false;
  return w.Finish(error);
}

// Each place of a temporary folder on another mount held descriptors of
// its own (the folder holding it, its lock, a subfolder per thread): a
// user's extraction below a mount whose top the user may not write in,
// members spread over a hundred folders below it, failed "too many open
// files", and so did root's into a hundred mounts; each failure left an
// empty temporary folder that no job removed.  One temporary folder
// serves a whole mount, a place on another mount holds one descriptor
// while it is in use, and places no member needs any more go: here under
// a limit of 64 descriptors.
TEST(DiskWriterMounts, ManyPlacesOnOtherMountsNeedNoDescriptorsEach) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  constexpr uid_t kUser = 4246;
  constexpr int kPlaces = 150;
  for (const bool as_user : {true, false}) {
    for (const int threads : {1, 8}) {
      SCOPED_TRACE(std::string(as_user ? "a user, folders below one mount" : "root, many mounts") + ", " +
                   std::to_string(threads) + " threads");
      test::TempFolder tmp;
      const fs::path dest = tmp / "dest";
      std::vector<std::unique_ptr<TestMount>> mounts;
      std::vector<std::string> folders;
      if (as_user) mounts.push_back(std::make_unique<TestMount>(dest / "home"));
      for (int i = 0; i < kPlaces; ++i) {
        folders.push_back((as_user ? "home/f" : "m") + std::to_string(i));
        if (!as_user) mounts.push_back(std::make_unique<TestMount>(dest / folders.back()));
      }
      for (const auto& mount : mounts)
        if (!mount->mounted()) GTEST_SKIP() << "mounting a file system is not permitted here";
      if (as_user) {
        fs::permissions(tmp.path(), fs::perms::owner_all | fs::perms::others_exec);
        ASSERT_EQ(::chown(dest.c_str(), kUser, kUser), 0);
        fs::permissions(dest / "home", fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
        for (const std::string& folder : folders) {
          fs::create_directory(dest / folder);
          ASSERT_EQ(::chown((dest / folder).c_str(), kUser, kUser), 0);
        }
      }
      const auto job = [&](std::string* error) {
        return LimitDescriptors(64) && ExtractsIntoEach(dest, folders, threads, error);
      };
      EXPECT_TRUE(SucceedsAsUser(as_user ? kUser : 0, job));
      EXPECT_EQ(test::ReadText(dest / folders.back() / "x.txt"), folders.back());
      EXPECT_EQ(TemporaryNamesBelow(dest), std::vector<std::string>{});
    }
  }
}

// The locks taken since the test began.
std::atomic<int> locks_taken{0};

// Refuses the second lock a writer takes (its first place on another
// mount, after the destination's own), as a lock that cannot be taken.
int RefuseTheSecondLock(int fd, int operation) {
  if (locks_taken++ == 1) {
    errno = EIO;
    return -1;
  }
  return SystemFileCalls().flock(fd, operation);
}

// A temporary folder made but not locked (its lock refused, or its open
// for the lock out of descriptors) stayed, empty, where no record named
// it once the job ended.  It goes at once, and the member fails in words.
TEST(DiskWriterMounts, ATemporaryFolderThatCannotBeLockedGoesAtOnce) {
  test::TempFolder tmp;
  const fs::path dest = tmp / "dest";
  const TestMount mount(dest / "home");
  if (!mount.mounted()) GTEST_SKIP() << "mounting a file system is not permitted here";
  FileCalls calls = SystemFileCalls();
  calls.flock = RefuseTheSecondLock;
  locks_taken = 0;
  std::string error;
  SetFileCallsForTests(&calls);
  EXPECT_FALSE(ExtractsOneFile(dest, false, "home/notes.txt", "below the mount", &error));
  SetFileCallsForTests(nullptr);
  EXPECT_EQ(error, "cannot write home/notes.txt: input/output error");
  EXPECT_EQ(TemporaryNamesBelow(dest), std::vector<std::string>{});
}

// A temporary folder on another mount holds no descriptors of its
// subfolders, and opens one again for each step: a user's folder swapped
// in for it is never written into or emptied.  The member fails in words,
// and the temporary folder stays, holding the user's folder, under a kept
// name.
TEST(DiskWriterMounts, AFolderSwappedInForASubfolderOnAMountGetsNothing) {
  test::TempFolder tmp;
  const fs::path dest = tmp / "dest";
  const TestMount mount(dest / "home");
  if (!mount.mounted()) GTEST_SKIP() << "mounting a file system is not permitted here";
  tmp.Write("dest/home/victim/docs/thesis.txt", "years of work");
  std::string error, left;
  bool swapped = false;
  {
    DiskWriter w(dest.string(), false);
    w.SetThreads(1);  // one subfolder, and the hook runs on this thread
    w.SetHookForTests([&](WriterMoment now, const std::string&) {
      if (now != WriterMoment::kBeforePlacing || swapped) return;
      for (const auto& item : fs::directory_iterator(dest / "home"))
        if (item.path().filename().string().rfind(kExtractTempPrefix, 0) == 0) {
          test::Exchange(item.path() / "0", dest / "home/victim/docs");
          swapped = true;
        }
    });
    EXPECT_FALSE(ExtractsWith(w, "home/a.txt", "ab", &error));
    w.Settle();
    left = w.temp_folder_left();
  }
  ASSERT_TRUE(swapped);
  EXPECT_EQ(error, "cannot write home/a.txt: its temporary folder was replaced");
  EXPECT_FALSE(fs::exists(dest / "home/a.txt"));
  EXPECT_EQ(left.rfind(std::string("home/") + kKeptPrefix, 0), 0u) << left;
  EXPECT_EQ(test::ReadText(dest / left / "0/thesis.txt"), "years of work");
  size_t in_docs = 0;
  for ([[maybe_unused]] const auto& item : fs::directory_iterator(dest / left / "0")) ++in_docs;
  EXPECT_EQ(in_docs, 1u) << "only the thesis";
}

// While set, the opens of a folder whose name begins with it fail as out
// of descriptors, each counted, up to `folders_to_refuse` of them.
std::string refuse_folder;
int folders_refused = 0;
int folders_to_refuse = 0;

int RefuseTheMarkedFolder(int folder, const char* path, int flags, uint64_t resolve) {
  if (!refuse_folder.empty() && std::string(path).rfind(refuse_folder, 0) == 0 &&
      folders_refused < folders_to_refuse) {
    ++folders_refused;
    errno = EMFILE;
    return -1;
  }
  return SystemFileCalls().open_folder(folder, path, flags, resolve);
}

// Out of descriptors while a file was placed: a temporary subfolder on a
// mount that did not open was said to be "replaced" (nothing was), and a
// member's folder that did not open failed the member with no reason at
// all.  Each says the reason the system gave.
TEST(DiskWriterMounts, AFolderThatDoesNotOpenWhileAFileIsPlacedSaysWhy) {
  const struct {
    const char* what;
    const char* name;
    const char* refused;  ///< the folder whose open fails
    int refusals;         ///< the opens of it that fail: the removal of the file's remains may open it again
  } cases[] = {
      {"its temporary subfolder on a mount", "home/a.txt", "0", 1},
      {"a folder on its way", "top/a.txt", "top", 1000},  // every try of the walk
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    test::TempFolder tmp;
    const fs::path dest = tmp / "dest";
    const TestMount mount(dest / "home");
    if (!mount.mounted()) GTEST_SKIP() << "mounting a file system is not permitted here";
    FileCalls calls = SystemFileCalls();
    calls.open_folder = RefuseTheMarkedFolder;
    refuse_folder.clear();
    folders_refused = 0;
    folders_to_refuse = c.refusals;
    std::string error;
    SetFileCallsForTests(&calls);
    {
      DiskWriter w(dest.string(), false);
      w.SetThreads(1);  // the commit and its hook run on this thread
      w.SetHookForTests([&](WriterMoment now, const std::string&) {
        if (now == WriterMoment::kBeforePlacing) refuse_folder = c.refused;
      });
      const bool committed = WriteFile(w, 0, c.name, "ab", &error) && w.CommitFile(0, &error);
      refuse_folder.clear();
      EXPECT_FALSE(committed && w.Finish(&error));
    }
    SetFileCallsForTests(nullptr);
    EXPECT_GT(folders_refused, 0) << "the open was never tried";
    EXPECT_EQ(error, std::string("cannot write ") + c.name + ": too many open files");
    EXPECT_EQ(TemporaryNamesBelow(dest), std::vector<std::string>{});
  }
}

}  // namespace
}  // namespace kzel
