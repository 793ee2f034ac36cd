#include "io/removal/fresh_files.hpp"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

#include "io/common/file_helpers.hpp"
#include "io/common/folder_descriptors.hpp"
#include "io/io_test_folder.hpp"

namespace kzel {
namespace {

namespace fs = std::filesystem;

TEST(FdWriter, WritesLargeBuffersAndRefusesALinkAtItsName) {
  test::TempFolder tmp;
  std::vector<uint8_t> data(40u << 20, 0x5A);
  FdWriter writer;
  ASSERT_TRUE(writer.Open(tmp / "big"));
  EXPECT_TRUE(writer.Write(data.data(), data.size()));
  EXPECT_TRUE(writer.Write(nullptr, 0));
  EXPECT_TRUE(writer.Close());
  EXPECT_EQ(fs::file_size(tmp / "big"), data.size());
  EXPECT_FALSE(writer.Write("x", 1));  // closed

  tmp.Write("target", "keep");
  fs::create_symlink(tmp / "target", tmp / "link");
  EXPECT_FALSE(writer.Open(tmp / "link"));
  EXPECT_EQ(test::ReadText(tmp / "target"), "keep");
}

TEST(CommitExtractedFile, MovesOntoAFreeNameAndNeverReplaces) {
  test::TempFolder tmp;
  FdWriter writer;
  ASSERT_TRUE(writer.Open(tmp / "tmpfile"));
  ASSERT_TRUE(writer.Write("data", 4));
  struct stat made;
  ASSERT_TRUE(writer.Stat(&made));
  const FileIdentity file = InputIdentityOf(made, 0);
  std::error_code ec;
  // A dangling link at the final name counts as taken and is left alone.
  fs::create_symlink(tmp / "nowhere", tmp / "final");
  EXPECT_EQ(CommitExtractedFile(&writer, file, tmp / "tmpfile", tmp / "final", 0, -1, ec), kCommitExists);
  EXPECT_TRUE(fs::is_symlink(fs::symlink_status(tmp / "final")));
  EXPECT_TRUE(fs::exists(tmp / "tmpfile"));
  fs::remove(tmp / "final");
  EXPECT_EQ(CommitExtractedFile(&writer, file, tmp / "tmpfile", tmp / "final", 1234567890123, 0640, ec), kCommitDone);
  EXPECT_EQ(test::ReadText(tmp / "final"), "data");
  EXPECT_EQ(FileMtimeNs(tmp / "final"), 1234567890123);
  EXPECT_FALSE(fs::exists(tmp / "tmpfile"));
  // A missing temporary file fails with a reason.
  EXPECT_EQ(CommitExtractedFile(&writer, file, tmp / "tmpfile", tmp / "other", 0, -1, ec), kCommitFailed);
  EXPECT_TRUE(ec);
}

TEST(FreshFiles, ReplacingAFileNeverWritesThroughWhatIsAtItsTemporaryName) {
  // The settings file was written as "<name>.new-<pid>" opened with "wb",
  // which follows a link there and empties a file hard-linked there.  The
  // new file is made exclusively under a name not taken; what was at the
  // first name tried stays as it was, a leftover of an earlier run with the
  // same pid included, and blocks no later save.
  enum class Planted { kSymbolicLink, kHardLink, kLeftover };
  for (const Planted planted_kind : {Planted::kSymbolicLink, Planted::kHardLink, Planted::kLeftover}) {
    SCOPED_TRACE(static_cast<int>(planted_kind));
    test::TempFolder tmp;
    tmp.Write("victim.txt", "precious");
    tmp.Write("settings.ini", "old\n");
    const fs::path planted = tmp.path() / ("settings.ini.new-" + std::to_string(::getpid()));
    switch (planted_kind) {
      case Planted::kSymbolicLink: fs::create_symlink(tmp / "victim.txt", planted); break;
      case Planted::kHardLink: fs::create_hard_link(tmp / "victim.txt", planted); break;
      case Planted::kLeftover: tmp.Write(planted.filename().string(), "left"); break;
    }
    EXPECT_TRUE(ReplaceWholeFile(tmp / "settings.ini", "new\n", 4));
    EXPECT_EQ(test::ReadText(tmp / "victim.txt"), "precious");
    EXPECT_EQ(test::ReadText(tmp / "settings.ini"), "new\n");
    EXPECT_TRUE(fs::exists(fs::symlink_status(planted))) << "not this call's to remove";
    EXPECT_EQ(std::distance(fs::directory_iterator(tmp.path()), fs::directory_iterator()), 3);
  }
  test::TempFolder tmp;
  tmp.Write("settings.ini", "old\n");
  EXPECT_TRUE(ReplaceWholeFile(tmp / "settings.ini", "new\n", 4));
  EXPECT_EQ(test::ReadText(tmp / "settings.ini"), "new\n");
  EXPECT_EQ(std::distance(fs::directory_iterator(tmp.path()), fs::directory_iterator()), 1);
  // An empty file replaces one too.
  EXPECT_TRUE(ReplaceWholeFile(tmp / "b", "", 0));
  EXPECT_EQ(fs::file_size(tmp / "b"), 0u);
}


// Holds every descriptor the process may still open but `left` of them,
// for one scope, under a lowered limit.
class DescriptorsTaken {
 public:
  explicit DescriptorsTaken(int left = 1) {
    getrlimit(RLIMIT_NOFILE, &saved_);
    struct rlimit lowered = saved_;
    lowered.rlim_cur = std::min<rlim_t>(saved_.rlim_cur, 256);
    setrlimit(RLIMIT_NOFILE, &lowered);
    for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) taken_.push_back(fd);
    for (; left > 0 && !taken_.empty(); --left) {
      ::close(taken_.back());
      taken_.pop_back();
    }
  }
  ~DescriptorsTaken() {
    for (const int fd : taken_) ::close(fd);
    setrlimit(RLIMIT_NOFILE, &saved_);
  }

 private:
  struct rlimit saved_;
  std::vector<int> taken_;
};

// A folder just made is taken for the caller's own only when it can be
// seen to be empty: one that could not even be listed (here: no
// descriptor left to list it with; a folder swapped in that the caller
// may not read) passed as fresh.
TEST(FreshFiles, AFolderThatCannotBeListedIsNotTakenAsFresh) {
  test::TempFolder tmp;
  Descriptor parent;
  ASSERT_TRUE(OpenFolder(tmp.path(), &parent));
  Descriptor made;
  bool fresh = false;
  int why = 0;
  {
    const DescriptorsTaken taken;
    fresh = MakeFreshFolderIn(parent.get(), "new", &made);
    why = errno;
  }
  EXPECT_FALSE(fresh);
  EXPECT_EQ(why, EMFILE);
  EXPECT_FALSE(made.valid());
}

// A folder made that could not then be opened (no descriptor left) stayed,
// empty, where nothing noted it: an extraction out of descriptors left its
// temporary folder behind, unable to empty it.  It goes again at once.
TEST(FreshFiles, AFolderMadeThatCannotBeOpenedGoesAgain) {
  test::TempFolder tmp;
  Descriptor parent;
  ASSERT_TRUE(OpenFolder(tmp.path(), &parent));
  Descriptor made;
  bool fresh = false;
  int why = 0;
  {
    const DescriptorsTaken taken(0);
    fresh = MakeFreshFolderIn(parent.get(), "new", &made);
    why = errno;
  }
  EXPECT_FALSE(fresh);
  EXPECT_EQ(why, EMFILE);
  EXPECT_FALSE(made.valid());
  EXPECT_FALSE(fs::exists(tmp / "new"));
}

}  // namespace
}  // namespace kzel
