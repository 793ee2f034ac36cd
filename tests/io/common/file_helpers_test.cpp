/*
 * Checks the file helpers against real files in a temporary folder that each test needing one
 * makes for itself. The name tests run tables of inputs through the proposal functions, which look
 * at the disk to tell a folder from a file. The time and mode tests set a value, read it back, and
 * then pass a value that must leave the earlier result standing. The last test takes one stream
 * through its whole life, where each step depends on the position and length the previous one
 * left.
 */
#include "io/common/file_helpers.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "io/io_test_folder.hpp"

namespace kzel {
namespace {

namespace fs = std::filesystem;

TEST(DefaultArchiveName, ProposalsForOneInput) {
  test::TempFolder tmp;
  const std::string base = tmp.path().string();
  // The folders have to exist before the table runs: old.notes keeps its ending only because it is
  // found to be a folder, whereas the absent gone.txt is treated like a file.
  fs::create_directories(tmp / "photos");
  fs::create_directories(tmp / "old.notes");
  tmp.Write("old.notes.txt", "x");
  tmp.Write(".profile", "x");
  tmp.Write("a.ZEL", "x");
  const struct {
    std::string input, expected;
  } cases[] = {
      {base + "/photos/", base + "/photos.zel"},
      {base + "/old.notes", base + "/old.notes.zel"},       // a folder keeps its dots
      {base + "/old.notes.txt", base + "/old.notes.zel"},   // a file loses its extension
      {base + "/.profile", base + "/.profile.zel"},
      {base + "/a.ZEL", base + "/a.ZEL.zel"},
      {base + "/gone.txt", base + "/gone.zel"},
      {"/", "/archive.zel"},
      {"", "archive.zel"},
      {"c:", "archive.zel"},
  };
  for (const auto& c : cases) EXPECT_EQ(DefaultArchiveName(c.input), c.expected) << c.input;
}

TEST(DefaultArchiveName, ProposalsForSeveralInputs) {
  // The name and place come from the first input's parent folder, or "archive" where that has no
  // name. If the proposal is itself an input, a second .zel keeps the archive from landing on it.
  const struct {
    std::vector<std::string> inputs;
    std::string expected;
  } cases[] = {
      {{}, "archive.zel"},
      {{"/home/u/docs/a.txt", "/home/u/pics"}, "/home/u/docs/docs.zel"},
      {{"a.txt", "b.txt"}, "archive.zel"},
      {{"/a", "/b"}, "/archive.zel"},
      {{"archive.zel", "b"}, "archive.zel.zel"},
      {{"/home/u/docs/docs.zel", "/home/u/docs/x"}, "/home/u/docs/docs.zel.zel"},
  };
  for (const auto& c : cases) EXPECT_EQ(DefaultArchiveNameForInputs(c.inputs), c.expected);
}

TEST(FileTimes, NanosecondsRoundTripIncludingBeforeTheEpoch) {
  test::TempFolder tmp;
  tmp.Write("f", "x");
  EXPECT_EQ(FileMtimeNs(tmp / "missing"), 0);
  // Times before the epoch need the seconds rounded down, as the nanosecond part cannot be
  // negative: -1500000000 is -2 s plus 500000000 ns.
  for (int64_t t : {int64_t{1700000000123456789}, int64_t{-1}, int64_t{-1500000000}, int64_t{5}}) {
    SetFileMtimeNs(tmp / "f", t);
    EXPECT_EQ(FileMtimeNs(tmp / "f"), t);
  }
  const int64_t before = FileMtimeNs(tmp / "f");
  SetFileMtimeNs(tmp / "f", 0);  // 0: no time recorded, nothing changes
  EXPECT_EQ(FileMtimeNs(tmp / "f"), before);
}

TEST(FileModes, UmaskAppliedAndSpecialBitsNeverSet) {
  test::TempFolder tmp;
  tmp.Write("f", "x");
  const mode_t mask = ProcessUmask();
  // 04777 asks for set-user-ID as well. With a umask of 022, for example, the file must end at
  // 0755.
  SetFileMode(tmp / "f", 04777);
  struct stat st;
  ASSERT_EQ(stat((tmp / "f").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0777 & ~mask);
  SetFileMode(tmp / "f", -1);
  ASSERT_EQ(stat((tmp / "f").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0777 & ~mask);
}

TEST(FileModes, UmaskIsReadFromTheStatusText) {
  mode_t mask = 0;
  // The digits are octal, so 0027 is 23 in decimal.
  EXPECT_TRUE(ParseUmaskFromStatus("Name:\tx\nUmask:\t0027\nState:\tR\n", &mask));
  EXPECT_EQ(mask, 027u);
  EXPECT_FALSE(ParseUmaskFromStatus("Name:\tx\n", &mask));
}

TEST(StdioFiles, ReadWriteSeekTruncate) {
  test::TempFolder tmp;
  StdioFile file;
  EXPECT_FALSE(ReadBytes(&file, nullptr, 1));
  EXPECT_TRUE(CloseFile(&file));
  ASSERT_TRUE(OpenBufferedFile(&file, tmp / "a", "w+b"));
  EXPECT_TRUE(WriteBytes(&file, "hello world", 11));
  EXPECT_TRUE(FlushAndTruncate(&file, 5));
  // The truncation left "hello", so the next write has to land at offset 5 to make "hello!".
  EXPECT_TRUE(SeekToEnd(&file));
  EXPECT_TRUE(WriteBytes(&file, "!", 1));
  // C requires a reposition between writing and reading on one update stream.
  EXPECT_TRUE(SeekTo(&file, 0));
  char buf[7] = {};
  EXPECT_TRUE(ReadBytes(&file, buf, 6));
  EXPECT_STREQ(buf, "hello!");
  // All six bytes are consumed, and a read that comes up short counts as a failure.
  EXPECT_FALSE(ReadBytes(&file, buf, 1));
  EXPECT_TRUE(CloseFile(&file));
}

}  // namespace
}  // namespace kzel
