// What a job killed in the middle of a removal leaves, and the next job
// that cleans up in the same folder.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>

#include "io/disk/archive_files.hpp"
#include "io/disk/disk_writer.hpp"
#include "io/removal/extract_leftovers.hpp"
#include "io/common/file_helpers.hpp"
#include "io/removal/file_removal.hpp"
#include "io/common/folder_descriptors.hpp"
#include "io/extract_one_file.hpp"
#include "io/io_test_folder.hpp"

namespace kzel {
namespace {

namespace fs = std::filesystem;

// A user id nobody on a test machine has.
constexpr uid_t kOtherUser = 4242;

// What a leftover is, and whether the next job takes it.
struct LeftoverCase {
  const char* what;
  bool locked;      ///< a live job holds its lock
  bool other_user;  ///< it belongs to another user
  bool gone;        ///< the next job removes it
};
const LeftoverCase kLeftoverCases[] = {{"a dead job's", false, false, true},
                                       {"a live job's", true, false, false},
                                       {"another user's", false, true, false}};

// Makes `path` another user's; false when this process may not.
bool GiveToOtherUser(const fs::path& path) {
  return ::geteuid() == 0 && ::lchown(path.c_str(), kOtherUser, kOtherUser) == 0;
}

// Extracts the file a.txt through a new writer into `folder`.
void ExtractOneFileInto(const fs::path& folder) {
  DiskWriter w(folder.string(), true);
  test::ExtractOneFile(w);
}

// Starts an archive in `folder` and gives it up, as a failed compression.
void CompressAndFail(const fs::path& folder) {
  FileArchiveSink sink((folder / "x.zel").string());
  ASSERT_TRUE(sink.IsOpen());
  ASSERT_TRUE(sink.Write("half", 4));
}

// A job killed between moving a file aside and unlinking it (the failed
// compression's whole partial archive, moved aside to be removed) left it
// under its hidden removal name for good: no job ever looked for it.  The
// next compression or extraction in that folder removes a dead job's, and
// leaves one whose lock a live job holds and another user's.
TEST(RemovalLeftovers, AFileMovedAsideByADeadJobGoesWithTheNextJobThere) {
  const struct {
    const char* what;
    std::function<void(const fs::path&)> job;
  } jobs[] = {{"compression", CompressAndFail}, {"extraction", ExtractOneFileInto}};
  const std::string aside = std::string(kAsidePrefix) + "0123456789abcdef";
  for (const auto& job : jobs) {
    for (const LeftoverCase& c : kLeftoverCases) {
      SCOPED_TRACE(std::string(job.what) + ", " + c.what);
      test::TempFolder tmp;
      tmp.Write(aside, "the whole partial archive");
      if (c.other_user && !GiveToOtherUser(tmp / aside)) continue;
      Descriptor held;
      if (c.locked) {
        held.Reset(::open((tmp / aside).c_str(), O_RDONLY | O_CLOEXEC));
        ASSERT_EQ(::flock(held.get(), LOCK_EX), 0);
      }
      job.job(tmp.path());
      EXPECT_EQ(fs::exists(tmp / aside), !c.gone);
      if (!c.gone) {
        EXPECT_EQ(test::ReadText(tmp / aside), "the whole partial archive");
      }
      EXPECT_FALSE(fs::exists(tmp / "x.zel.partial"));
    }
  }
}

// A writer killed while it removed its temporary folder, right after the
// last numbered subfolder went (or "0" among the first), left the folder
// empty, or without "0": the sweep took only folders holding "0", and
// such a folder stayed for good.  The next extraction there removes it,
// unless a live writer holds its lock or it is another user's.
TEST(RemovalLeftovers, ATemporaryFolderEmptiedByADeadWriterGoesWithTheNextExtraction) {
  const struct {
    const char* what;
    const char* subfolder;  ///< left inside, or null for none
  } shapes[] = {{"empty", nullptr}, {"without 0", "3"}};
  const std::string left = std::string(kExtractTempPrefix) + "5";
  for (const auto& shape : shapes) {
    for (const LeftoverCase& c : kLeftoverCases) {
      SCOPED_TRACE(std::string(shape.what) + ", " + c.what);
      test::TempFolder tmp;
      fs::create_directory(tmp / left);
      if (shape.subfolder) fs::create_directory(tmp / left / shape.subfolder);
      if (c.other_user && !GiveToOtherUser(tmp / left)) continue;
      Descriptor held;
      if (c.locked) {
        held.Reset(::open((tmp / left).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        ASSERT_EQ(::flock(held.get(), LOCK_EX), 0);
      }
      ExtractOneFileInto(tmp.path());
      EXPECT_EQ(fs::exists(tmp / left), !c.gone);
      EXPECT_EQ(test::ReadText(tmp / "a.txt"), "ab");
    }
  }
}

// The sweep above takes an empty folder of a writer's name: a writer's new
// folder is empty too until the writer has locked it.  Another job's
// sweep taking it in that moment made the extraction fail; the writer
// makes itself another.
TEST(RemovalLeftovers, AWritersNewFolderTakenBeforeItsLockIsMadeAgain) {
  test::TempFolder tmp;
  static std::function<void()> before_lock;
  before_lock = [&] {
    Descriptor destination;
    ASSERT_TRUE(OpenFolder(tmp.path(), &destination));
    RemoveLeftTempFolders(destination.get());
  };
  FileCalls calls = SystemFileCalls();
  calls.flock = [](int fd, int operation) {
    // The first lock taken is the writer's on its new folder: the
    // destination holds no leftover for the writer's own sweep to lock.
    if (before_lock) {
      const std::function<void()> sweep = std::move(before_lock);
      before_lock = nullptr;
      sweep();
    }
    return ::flock(fd, operation);
  };
  SetFileCallsForTests(&calls);
  ExtractOneFileInto(tmp.path());
  SetFileCallsForTests(nullptr);
  EXPECT_FALSE(before_lock);
  EXPECT_EQ(test::ReadText(tmp / "a.txt"), "ab");
  for (const auto& item : fs::directory_iterator(tmp.path()))
    EXPECT_EQ(item.path().filename(), "a.txt");
}

}  // namespace
}  // namespace kzel
