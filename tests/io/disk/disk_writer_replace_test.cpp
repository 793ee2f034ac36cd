// Replacing what stands at a member's name: a removal that fails leaves
// what is there as it was.  Both cases need root (another user, a bind
// mount) and skip without it.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "io/disk/disk_writer.hpp"
#include "io/disk/mounts_and_users.hpp"
#include "io/io_test_folder.hpp"

namespace kzel {
namespace {

namespace fs = std::filesystem;

mode_t ModeOf(const fs::path& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// Extracts `name` ("new") into dest, replacing, through a writer of one
// thread; true when the job succeeded.
bool Replaces(const fs::path& dest, const std::string& name, std::string* error) {
  DiskWriter w(dest.string(), true);
  w.SetThreads(1);
  Entry e;
  e.name = name;
  e.size = 3;
  return w.BeginFile(0, e, error) && w.Write(0, reinterpret_cast<const uint8_t*>("new"), 3, error) &&
         w.CloseFile(0, error) && w.CommitFile(0, error) && w.Finish(error);
}

// Where the removal of what stood at a member's name failed, the writer
// added the owner's write bit to whatever the name led to then and tried
// again: a user's read-only file in a read-only folder became 0644 though
// the job failed, and a file bind-mounted from outside the destination was
// changed by a root job.  A removal never depends on a file's bits: the job
// fails and the file keeps its mode and its bytes.
TEST(DiskWriterReplace, AFailedReplacementChangesNothing) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user and to bind a file";
  constexpr uid_t kUser = 4245;
  for (const bool bound : {false, true}) {
    SCOPED_TRACE(bound ? "root, a file bound from outside" : "a user, a read-only folder");
    test::TempFolder tmp;
    const fs::path dest = tmp / "dest";
    const fs::path file = bound ? tmp / "outside" : dest / "ro/f";
    tmp.Write(bound ? "outside" : "dest/ro/f", "old");
    ASSERT_EQ(::chmod(file.c_str(), 0444), 0);
    std::string error;
    bool replaced = false;
    if (bound) {
      tmp.Write("dest/ro/f", "");
      if (::mount(file.c_str(), (dest / "ro/f").c_str(), nullptr, MS_BIND, nullptr) != 0) {
        GTEST_SKIP() << "binding a file is not permitted here";
      }
      replaced = Replaces(dest, "ro/f", &error);
      ::umount2((dest / "ro/f").c_str(), MNT_DETACH);
    } else {
      fs::permissions(tmp.path(), fs::perms::owner_all | fs::perms::others_exec);
      for (const fs::path& p : {dest, dest / "ro", file}) ASSERT_EQ(::chown(p.c_str(), kUser, kUser), 0);
      ASSERT_EQ(::chmod((dest / "ro").c_str(), 0555), 0);
      replaced = test::SucceedsAsUser(kUser, [&](std::string* why) { return Replaces(dest, "ro/f", why); });
      ::chmod((dest / "ro").c_str(), 0755);
    }
    EXPECT_FALSE(replaced);
    EXPECT_EQ(ModeOf(file), 0444u);
    EXPECT_EQ(test::ReadText(file), "old");
  }
}

}  // namespace
}  // namespace kzel
