/*
 * Checks the file helpers against real files in a temporary folder: the name proposed for a new
 * archive, times and modes, writing through a descriptor or a buffered file, and putting a
 * finished file in place. The tests of writing share one concern, that nothing already at a name
 * is written through or lost unasked. Each test makes its own folder, so none depends on another's
 * files.
 */
#include "io/file_helpers.hpp"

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
  // The inputs are made on disk because the proposal depends on what is there: old.notes is a
  // folder and keeps its dots, while old.notes.txt is a file and loses .txt, so both give
  // old.notes.zel. The missing gone.txt is treated as a file. The dot that starts .profile begins
  // no extension, and a path without a last name falls back to archive.zel.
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
  // Times before the epoch need rounding down, as the nanosecond part of a file time cannot be
  // negative: -1500000000 is -2 seconds plus 500000000 nanoseconds.
  for (int64_t t : {int64_t{1700000000123456789}, int64_t{-1}, int64_t{-1500000000}, int64_t{5}}) {
    SetFileMtimeNs(tmp / "f", t);
    EXPECT_EQ(FileMtimeNs(tmp / "f"), t);
  }
  // The loop left the time at 5, so a 0 really written would show.
  const int64_t before = FileMtimeNs(tmp / "f");
  SetFileMtimeNs(tmp / "f", 0);  // 0: no time recorded, nothing changes
  EXPECT_EQ(FileMtimeNs(tmp / "f"), before);
}

TEST(FileModes, UmaskAppliedAndSpecialBitsNeverSet) {
  test::TempFolder tmp;
  tmp.Write("f", "x");
  const mode_t mask = ProcessUmask();
  // The set-user-ID bit is dropped and the umask taken off: with a umask of 022, 04777 becomes
  // 0755.
  SetFileMode(tmp / "f", 04777);
  struct stat st;
  ASSERT_EQ(stat((tmp / "f").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0777 & ~mask);
  // A mode of -1 leaves the file's mode as it is.
  SetFileMode(tmp / "f", -1);
  ASSERT_EQ(stat((tmp / "f").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0777 & ~mask);
}

// The digits are octal, so 0027 is 23 in decimal. A text without the line returns false, which
// tells it from a umask of 0.
TEST(FileModes, UmaskIsReadFromTheStatusText) {
  mode_t mask = 0;
  EXPECT_TRUE(ParseUmaskFromStatus("Name:\tx\nUmask:\t0027\nState:\tR\n", &mask));
  EXPECT_EQ(mask, 027u);
  EXPECT_FALSE(ParseUmaskFromStatus("Name:\tx\n", &mask));
}

TEST(FdWriter, WritesLargeBuffersAndRefusesALinkAtItsName) {
  test::TempFolder tmp;
  // 40 MiB, or 41943040 bytes. One write call may take less than it is given, so the file's size
  // is compared as well as the result.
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
  // The closed writer can be opened again, but not on a link; the target keeping its text shows
  // that it was not emptied either.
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
  // The identity comes from the open descriptor, not from the name, so it is that of the file just
  // written.
  const FileIdentity file = InputIdentityOf(made, 0);
  std::error_code ec;
  // A dangling link at the final name counts as taken and is left alone.
  fs::create_symlink(tmp / "nowhere", tmp / "final");
  // A taken name must leave the temporary file and the writer usable, since the same two are
  // committed again below once the name is free.
  EXPECT_EQ(CommitExtractedFile(&writer, file, tmp / "tmpfile", tmp / "final", 0, -1, ec), kCommitExists);
  // symlink_status looks at the link itself; exists would follow it and report nothing there.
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

TEST(StdioFiles, ReadWriteSeekTruncate) {
  test::TempFolder tmp;
  StdioFile file;
  // A file never opened refuses to read, yet closing it succeeds.
  EXPECT_FALSE(ReadBytes(&file, nullptr, 1));
  EXPECT_TRUE(CloseFile(&file));
  ASSERT_TRUE(OpenBufferedFile(&file, tmp / "a", "w+b"));
  EXPECT_TRUE(WriteBytes(&file, "hello world", 11));
  // Cuts the 11 bytes to "hello"; the seek to the end then puts "!" right behind it, making 6
  // bytes.
  EXPECT_TRUE(FlushAndTruncate(&file, 5));
  EXPECT_TRUE(SeekToEnd(&file));
  EXPECT_TRUE(WriteBytes(&file, "!", 1));
  // The C library requires a seek between writing and reading on one stream.
  EXPECT_TRUE(SeekTo(&file, 0));
  char buf[7] = {};
  EXPECT_TRUE(ReadBytes(&file, buf, 6));
  EXPECT_STREQ(buf, "hello!");
  // All 6 bytes have been read, so asking for one more fails.
  EXPECT_FALSE(ReadBytes(&file, buf, 1));
  EXPECT_TRUE(CloseFile(&file));
  EXPECT_TRUE(ReplaceWholeFile(tmp / "b", "", 0));
  EXPECT_EQ(fs::file_size(tmp / "b"), 0u);
}

TEST(FileHelpers, ReplacingAFileNeverWritesThroughWhatIsAtItsTemporaryName) {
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
    // The first name tried is built from the process id, so the test can occupy it beforehand.
    const fs::path planted = tmp.path() / ("settings.ini.new-" + std::to_string(::getpid()));
    switch (planted_kind) {
      case Planted::kSymbolicLink: fs::create_symlink(tmp / "victim.txt", planted); break;
      case Planted::kHardLink: fs::create_hard_link(tmp / "victim.txt", planted); break;
      case Planted::kLeftover: tmp.Write(planted.filename().string(), "left"); break;
    }
    EXPECT_TRUE(ReplaceWholeFile(tmp / "settings.ini", "new\n", 4));
    // Both kinds of link lead to this file, so a write through either would change its text.
    EXPECT_EQ(test::ReadText(tmp / "victim.txt"), "precious");
    EXPECT_EQ(test::ReadText(tmp / "settings.ini"), "new\n");
    EXPECT_TRUE(fs::exists(fs::symlink_status(planted))) << "not this call's to remove";
    // The victim, the settings and the planted entry: the new file's own temporary name is gone.
    EXPECT_EQ(std::distance(fs::directory_iterator(tmp.path()), fs::directory_iterator()), 3);
  }
  test::TempFolder tmp;
  tmp.Write("settings.ini", "old\n");
  EXPECT_TRUE(ReplaceWholeFile(tmp / "settings.ini", "new\n", 4));
  EXPECT_EQ(test::ReadText(tmp / "settings.ini"), "new\n");
  EXPECT_EQ(std::distance(fs::directory_iterator(tmp.path()), fs::directory_iterator()), 1);
}

}  // namespace
}  // namespace kzel
