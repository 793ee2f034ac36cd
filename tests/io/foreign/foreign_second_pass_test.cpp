// The second pass of a foreign archive (the data of hard links, copied
// once the first pass has placed their targets) reads the archive again
// by name.  A pipe cannot be read twice: reopened, it waited for a writer
// for ever, or took another writer's bytes, which no check had seen, into
// the links, and the walk said OK.  A FIFO put at a lone archive's name
// between the passes held the second open the same way.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "io/common/file_helpers.hpp"
#include "io/foreign/foreign_archive.hpp"
#include "io/foreign_fixtures.hpp"
#include "io/io_test_folder.hpp"
#include "support/feed_fifo.hpp"
#include "support/recording_writer.hpp"

namespace kzel {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;
using test::File;

Bytes TarWithALink(char fill) {
  return test::MakeTar({File("t", std::string(8192, fill)), test::HardLink("l", "t"), File("z.txt", "last")});
}

// Whether the member name was placed by the walk.
bool Placed(const test::RecordingWriter& writer, const std::vector<Entry>& entries, const std::string& name) {
  for (size_t index = 0; index < entries.size(); ++index)
    if (entries[index].name == name) return writer.committed.count(index) > 0;
  return false;
}

// The opens of one path, and what a test does at the k-th of them.
struct OpensOf {
  static inline std::string path;
  static inline std::atomic<int> count{0};
  static inline std::function<void(int& flags)> at_second;
  FileCalls calls = SystemFileCalls();

  explicit OpensOf(const fs::path& watched, std::function<void(int& flags)> second = nullptr) {
    path = watched.string();
    count = 0;
    at_second = std::move(second);
    calls.open_at = [](int folder, const char* name, int flags, mode_t mode) {
      if (path == name && ++count == 2 && at_second) at_second(flags);
      return SystemFileCalls().open_at(folder, name, flags, mode);
    };
    SetFileCallsForTests(&calls);
  }
  ~OpensOf() {
    SetFileCallsForTests(nullptr);
    at_second = nullptr;
  }
};

TEST(ForeignSecondPass, AnArchiveFromAPipeIsNeverOpenedASecondTime) {
  test::TempFolder tmp;
  const fs::path fifo = tmp / "in.tar";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const Bytes tar = TarWithALink('o');
  test::FeedFifo feeder(fifo, tar);
  test::RecordingWriter writer;
  std::vector<Entry> entries;
  ForeignReport report;
  std::string error;
  bool ok = true;
  {
    // A second open would wait for a writer that never comes: refused
    // here instead, so that the test cannot hang.
    OpensOf opens(fifo, [](int& flags) { flags |= O_NONBLOCK; });
    ok = ReadForeignArchive({fifo.string(), &test::kNoPassword}, writer,
                            {.entries = &entries, .report = &report, .error = &error});
    EXPECT_EQ(OpensOf::count.load(), 1) << "the pipe was opened again";
  }
  feeder.Join();
  EXPECT_FALSE(ok);
  EXPECT_EQ(error,
            "1 hard link cannot be restored: its data would have to be read a second time, and a pipe gives its "
            "bytes only once");
  EXPECT_FALSE(Placed(writer, entries, "l"));
  EXPECT_TRUE(Placed(writer, entries, "t"));
}

TEST(ForeignSecondPass, ALoneArchiveSwappedForAFifoBeforeTheSecondPassNeverHoldsIt) {
  test::TempFolder tmp;
  const fs::path tar = tmp / "t.tar";
  test::WriteFileBytes(tar, TarWithALink('o'));
  bool would_wait = false;
  test::RecordingWriter writer;
  std::vector<Entry> entries;
  ForeignReport report;
  std::string error;
  bool ok = true;
  {
    OpensOf opens(tar, [&](int& flags) {
      fs::remove(tar);
      ::mkfifo(tar.c_str(), 0600);
      // No writer comes: an open that waits would wait for ever.  Noted,
      // and made without waiting so that the test ends.
      would_wait = !(flags & O_NONBLOCK);
      flags |= O_NONBLOCK;
    });
    ok = ReadForeignArchive({tar.string(), &test::kNoPassword}, writer,
                            {.entries = &entries, .report = &report, .error = &error});
    ASSERT_EQ(OpensOf::count.load(), 2);
  }
  EXPECT_FALSE(would_wait) << "the second pass's open waits for a writer on the FIFO";
  EXPECT_FALSE(ok);
  EXPECT_EQ(error, "cannot read " + tar.string() + ": it was replaced after it was opened");
  EXPECT_FALSE(Placed(writer, entries, "l"));
}

}  // namespace
}  // namespace kzel
