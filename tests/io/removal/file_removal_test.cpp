#include "io/removal/file_removal.hpp"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iterator>
#include <string>
#include <utility>

#include "io/exchange_names.hpp"
#include "io/removal/extract_leftovers.hpp"
#include "io/common/file_helpers.hpp"
#include "io/common/folder_descriptors.hpp"
#include "io/io_test_folder.hpp"

namespace kzel {
namespace {

namespace fs = std::filesystem;

using test::Exchange;

// What the record of file calls' rename does first, and the errno it then
// refuses RENAME_NOREPLACE with (0: none): EINVAL as NFS does, ENOSPC as a
// full folder does.
std::function<void(const char* from)> before_rename;
int no_replace_refused = 0;
int RenameAt2AsTold(int from_folder, const char* from, int to_folder, const char* to, unsigned flags) {
  if (before_rename) before_rename(from);
  if (no_replace_refused && (flags & RENAME_NOREPLACE)) {
    errno = no_replace_refused;
    return -1;
  }
  return ::renameat2(from_folder, from, to_folder, to, flags);
}

// UnlinkIfStill of leaf in folder, its moves going through RenameAt2AsTold
// with before and refused as given.
Unlinked UnlinkWithRenamesAsTold(int folder, const char* leaf, const struct stat& file,
                                 std::function<void(const char* from)> before, int refused) {
  before_rename = std::move(before);
  no_replace_refused = refused;
  FileCalls calls = SystemFileCalls();
  calls.rename_at2 = RenameAt2AsTold;
  SetFileCallsForTests(&calls);
  const Unlinked what = UnlinkIfStill(folder, leaf, file);
  SetFileCallsForTests(nullptr);
  before_rename = nullptr;
  return what;
}

// A job's file job/part beside a user's victim/thesis.txt, the job's
// folder held and its file looked at.
struct JobAndVictim {
  test::TempFolder tmp;
  Descriptor folder;
  struct stat ours = {};
  bool ready = false;

  JobAndVictim() {
    tmp.Write("job/part", "job's bytes");
    tmp.Write("victim/thesis.txt", "years of work");
    ready = OpenFolder(tmp / "job", &folder) && ::fstatat(folder.get(), "part", &ours, AT_SYMLINK_NOFOLLOW) == 0;
  }
};

// A user's file exchanged onto a name just before it is moved aside to be
// unlinked: it is found not to be the file, and goes back under the name,
// also where the file system refuses a move that replaces nothing (the
// move back had no other way, and the user's file stayed at a hidden
// name).
TEST(FileRemoval, AFileExchangedOntoANameBeingRemovedGoesBackUnderIt) {
  for (const bool refused : {false, true}) {
    SCOPED_TRACE(refused ? "no-replace moves refused" : "no-replace moves");
    JobAndVictim job;
    auto& [tmp, folder, ours, ready] = job;
    ASSERT_TRUE(ready);
    bool exchanged = false;
    const auto exchange = [&](const char* from) {
      if (exchanged || std::strcmp(from, "part") != 0) return;
      Exchange(tmp / "job/part", tmp / "victim/thesis.txt");
      exchanged = true;
    };
    const Unlinked what = UnlinkWithRenamesAsTold(folder.get(), "part", ours, exchange, refused ? EINVAL : 0);
    ASSERT_TRUE(exchanged);
    EXPECT_EQ(what, Unlinked::kOtherFile);
    EXPECT_EQ(test::ReadText(tmp / "job/part"), "years of work");
    EXPECT_EQ(std::distance(fs::directory_iterator(tmp / "job"), fs::directory_iterator()), 1);
  }
}

// A user's file exchanged onto a leftover's name just before it is moved
// aside, and the name taken again before it could go back: it stayed at
// the fresh name, which the next sweep takes for a file its dead writer
// was removing, and removed.  It is kept under a name no sweep takes.
TEST(FileRemoval, AFileThatCannotGoBackUnderItsNameIsKeptFromTheSweep) {
  test::TempFolder tmp;
  const std::string left = std::string(kExtractTempPrefix) + "77";
  tmp.Write(left + "/0/3", "half a file");
  tmp.Write("victim/thesis.txt", "years of work");
  Descriptor folder;
  ASSERT_TRUE(OpenFolder(tmp / left / "0", &folder));
  struct stat ours;
  ASSERT_EQ(::fstatat(folder.get(), "3", &ours, AT_SYMLINK_NOFOLLOW), 0);
  int step = 0;
  const auto exchange_then_retake = [&](const char* from) {
    if (step == 0 && std::strcmp(from, "3") == 0) {
      Exchange(tmp / left / "0/3", tmp / "victim/thesis.txt");
      step = 1;
    } else if (step == 1 && IsAsideName(from)) {
      fs::rename(tmp / "victim/thesis.txt", tmp / left / "0/3");
      step = 2;
    }
  };
  const Unlinked what = UnlinkWithRenamesAsTold(folder.get(), "3", ours, exchange_then_retake, 0);
  ASSERT_EQ(step, 2);
  EXPECT_EQ(what, Unlinked::kOtherFile);
  folder.Reset();
  Descriptor destination;
  ASSERT_TRUE(OpenFolder(tmp.path(), &destination));
  RemoveLeftTempFolders(destination.get());
  EXPECT_TRUE(test::SomeFileHolds(tmp.path(), "years of work")) << "the sweep removed the user's file";
}

// Where the folder had no room for the fresh name (a full disk, a quota),
// the move aside failed and the file stayed: a failed job's whole partial
// archive, on the full disk.  Without room the name goes by an unlink, only
// while a look right before it finds the file; any other failure of the
// move still leaves the file.
TEST(FileRemoval, WithoutRoomForAFreshNameTheFileGoesOnlyWhileItIsStillTheFile) {
  const struct {
    int code;        ///< the move aside fails with it
    bool exchanged;  ///< a user's file exchanged onto the name before the move
    Unlinked what;
    const char* left;  ///< what the name holds afterwards; null: nothing
  } cases[] = {
      {ENOSPC, false, Unlinked::kDone, nullptr},
      {EDQUOT, false, Unlinked::kDone, nullptr},
      {ENOSPC, true, Unlinked::kOtherFile, "years of work"},
      {EIO, false, Unlinked::kFailed, "job's bytes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(std::strerror(c.code)) + (c.exchanged ? ", exchanged" : ""));
    JobAndVictim job;
    auto& [tmp, folder, ours, ready] = job;
    ASSERT_TRUE(ready);
    const auto exchange = [&](const char* from) {
      if (c.exchanged && std::strcmp(from, "part") == 0) Exchange(tmp / "job/part", tmp / "victim/thesis.txt");
    };
    EXPECT_EQ(UnlinkWithRenamesAsTold(folder.get(), "part", ours, exchange, c.code), c.what);
    if (c.left) {
      EXPECT_EQ(test::ReadText(tmp / "job/part"), c.left);
    } else {
      EXPECT_FALSE(fs::exists(tmp / "job/part"));
    }
    EXPECT_LE(std::distance(fs::directory_iterator(tmp / "job"), fs::directory_iterator()), 1);
  }
}

}  // namespace
}  // namespace kzel
