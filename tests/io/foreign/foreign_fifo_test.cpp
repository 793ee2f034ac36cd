// A FIFO given as a foreign archive.  The open of a FIFO waits for a
// writer, and the probe, the looks before a job and the walks opened it so,
// where no cancel could end the wait: a FIFO no writer opens held the
// window's command line, the preview and every job (each runs the probe
// first) for ever.  No open of it waits now: the looks before a job refuse
// it unread (a pipe gives its bytes once, and they would be the job's), and
// a walk waits for its writer, and for bytes, while the cancel is not set.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "engine/archive/entry_writers.hpp"
#include "io/common/file_helpers.hpp"
#include "io/foreign/foreign_archive.hpp"
#include "io/foreign_fixtures.hpp"
#include "io/io_test_folder.hpp"
#include "support/feed_fifo.hpp"
#include "support/fifo_opens.hpp"

namespace kzel {
namespace {

namespace fs = std::filesystem;
using test::File;
using test::kNoPassword;

TEST(ForeignFifo, NothingWaitsForTheWriterOfAFifoOutsideTheCancel) {
  test::TempFolder tmp;
  const std::string fifo = (tmp / "in.tar.gz").string();
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  std::atomic<bool> cancel{true};
  std::vector<Entry> entries;
  ForeignReport report;
  const struct {
    const char* what;
    std::function<bool(std::string*)> look;
    std::string error;
  } cases[] = {
      {"the probe", [&](std::string*) { return ProbeForeignArchive(fifo); }, ""},
      {"the look at its start", [&](std::string*) { return StartsLikeOwnArchive(fifo); }, ""},
      {"the password's check", [&](std::string* error) { return ForeignArchiveInfo(fifo, "secret", error); },
       "cannot read " + fifo + ": it is no file or device"},
      {"a listing, cancelled",
       [&](std::string* error) { return ListForeignArchive(fifo, &entries, &report, error, &cancel, ""); },
       "cancelled"},
      {"a test, cancelled",
       [&](std::string* error) {
         NullWriter nothing;
         return ReadForeignArchive({fifo, &kNoPassword}, nothing,
                                   {.cancel = &cancel, .entries = &entries, .report = &report, .error = error});
       },
       "cancelled"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const test::FifoOpens opens(fifo);
    std::string error;
    EXPECT_FALSE(c.look(&error));
    EXPECT_EQ(opens.Waiting(), 0) << "an open waited for the FIFO's writer";
    EXPECT_EQ(error, c.error);
  }
}

// The walk's open waits for no writer, and its read must not take the
// writer's absence so far for the archive's end: the members come, whether
// the writer opens the FIFO before the walk does or after.
TEST(ForeignFifo, AWalkWaitsForTheWriterToCome) {
  test::TempFolder tmp;
  const std::string fifo = (tmp / "t.tar").string();
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::vector<uint8_t> tar = test::MakeTar({File("a.txt", "aaaa\n"), File("b.txt", "bbbb\n")});
  test::FeedFifo writer(fifo, tar);
  std::vector<Entry> entries;
  ForeignReport report;
  std::string error;
  const bool listed = ListForeignArchive(fifo, &entries, &report, &error, nullptr, "");
  writer.Join();
  EXPECT_TRUE(listed) << error;
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[1].name, "b.txt");
}

}  // namespace
}  // namespace kzel
