// A FIFO put at one of the writer's temporary names: an open of it by
// name without O_NONBLOCK waits for the other end for ever, and the
// extraction with it.  Each open finds it at once, sees it is not the
// writer's file and fails that file alone.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <string>
#include <thread>

#include "io/disk/disk_writer.hpp"
#include "io/removal/extract_leftovers.hpp"
#include "io/common/file_helpers.hpp"
#include "io/io_test_folder.hpp"

namespace kzel {
namespace {

namespace fs = std::filesystem;

std::string TempFolderNameIn(const fs::path& folder) {
  for (const auto& item : fs::directory_iterator(folder))
    if (item.path().filename().string().starts_with(kExtractTempPrefix)) return item.path().filename();
  return {};
}

Entry FileAt(const std::string& name, uint64_t size, int64_t mtime) {
  Entry e;
  e.name = name;
  e.size = size;
  e.mtime = mtime;
  return e;
}

// An open that would wait on a FIFO (no O_NONBLOCK) is counted and refused
// instead, so that the test cannot hang.
std::atomic<int> blocking_fifo_opens{0};
int OpenAtCountingBlockingFifos(int folder, const char* path, int flags, mode_t mode) {
  struct stat st;
  if (!(flags & O_NONBLOCK) && ::fstatat(folder, path, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISFIFO(st.st_mode)) {
    ++blocking_fifo_opens;
    errno = EWOULDBLOCK;
    return -1;
  }
  return ::openat(folder, path, flags, mode);
}

// A copy whose time differs from its source's has its temporary file
// opened again by name at its commit, to be given its own time.
TEST(DiskWriterFifo, ACopysTemporaryNameSwappedForAFifoNeverBlocksItsCommit) {
  test::TempFolder tmp;
  blocking_fifo_opens = 0;
  FileCalls calls = SystemFileCalls();
  calls.open_at = OpenAtCountingBlockingFifos;
  SetFileCallsForTests(&calls);
  std::string error;
  bool acted = false, ok = true;
  {
    DiskWriter w((tmp / "out").string(), false);
    w.SetThreads(1);
    w.SetHookForTests([&](WriterMoment now, const std::string& name) {
      if (now != WriterMoment::kBeforePlacing || name != "b.bin" || acted) return;
      const fs::path temp = tmp / "out" / TempFolderNameIn(tmp / "out") / "0/1";
      fs::rename(temp, tmp / "aside");
      acted = ::mkfifo(temp.c_str(), 0600) == 0;
    });
    ASSERT_TRUE(w.BeginFile(0, FileAt("a.bin", 2, 1'600'000'000'000'000'000), &error) &&
                w.Write(0, reinterpret_cast<const uint8_t*>("ab"), 2, &error) && w.CloseFile(0, &error))
        << error;
    ok = w.CopyFile(1, FileAt("b.bin", 2, 1'700'000'000'000'000'000), 0, &error) && w.CommitFile(0, &error) &&
         w.Finish(&error);
    w.Settle();
  }
  SetFileCallsForTests(nullptr);
  ASSERT_TRUE(acted);
  EXPECT_EQ(blocking_fifo_opens.load(), 0) << "the commit opened a FIFO without O_NONBLOCK";
  EXPECT_FALSE(ok);
  EXPECT_FALSE(fs::exists(tmp / "out/b.bin"));
}

// A copy whose own temporary name is taken failed its link and fell back
// to copying the bytes, opening its source's temporary file by name: a
// FIFO put there held the extraction until someone opened it for writing.
// The test opens it (without waiting) only while the writer waits in that
// open, which ends the wait.  The copy now fails at once: its name taken
// is someone else's doing.
TEST(DiskWriterFifo, ACopyWhoseTemporaryNameIsTakenNeverOpensItsSourceByName) {
  test::TempFolder tmp;
  std::string error;
  DiskWriter w((tmp / "out").string(), false);
  w.SetThreads(1);
  ASSERT_TRUE(w.BeginFile(0, FileAt("a.bin", 2, 0), &error) &&
              w.Write(0, reinterpret_cast<const uint8_t*>("ab"), 2, &error) && w.CloseFile(0, &error))
      << error;
  // Written and sealed only once a copy waits for it: flushed now by a
  // first copy, which takes its link as usual.
  ASSERT_TRUE(w.CopyFile(1, FileAt("b.bin", 2, 0), 0, &error)) << error;
  const fs::path sub = tmp / "out" / TempFolderNameIn(tmp / "out") / "0";
  ASSERT_TRUE(fs::is_regular_file(sub / "0"));
  // The next copy is accepted as 2: its name taken, the link fails.
  tmp.Write("out/" + TempFolderNameIn(tmp / "out") + "/0/2", "someone's");
  fs::rename(sub / "0", tmp / "aside");
  ASSERT_EQ(::mkfifo((sub / "0").c_str(), 0600), 0);
  std::atomic<bool> done{false};
  bool ok = true;
  std::thread copier([&] {
    ok = w.CopyFile(2, FileAt("c.bin", 2, 0), 0, &error);
    done = true;
  });
  bool writer_waited_in_open = false;
  while (!done) {
    // Succeeds only while a reader has the FIFO open (or waits in open).
    const int fd = ::open((sub / "0").c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) {
      writer_waited_in_open = true;
      ::close(fd);
    }
    sched_yield();
  }
  copier.join();
  EXPECT_FALSE(writer_waited_in_open) << "the copy opened a FIFO without O_NONBLOCK";
  EXPECT_FALSE(ok);
  EXPECT_EQ(error, "cannot write c.bin: the name of its temporary file was taken by another file");
  EXPECT_EQ(test::ReadText(tmp / "aside"), "ab");
  EXPECT_EQ(test::ReadText(sub / "2"), "someone's");
}

}  // namespace
}  // namespace kzel
