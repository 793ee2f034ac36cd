#include "io/extract_leftovers.hpp"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <stdio.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "io/disk_writer.hpp"
#include "io/flock_refused.hpp"
#include "io/io_test_folder.hpp"

namespace kzel {
namespace {

namespace fs = std::filesystem;

// Swaps two names in one step, as a hostile local process would; where the
// file system cannot exchange, the same swap in three moves (nothing runs
// in between here).
void Exchange(const fs::path& a, const fs::path& b) {
  if (::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) == 0) return;
  ASSERT_TRUE(errno == EINVAL || errno == ENOSYS) << std::strerror(errno);
  const fs::path aside = a.string() + ".aside";
  fs::rename(a, aside);
  fs::rename(b, a);
  fs::rename(aside, b);
}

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

}  // namespace
}  // namespace kzel
