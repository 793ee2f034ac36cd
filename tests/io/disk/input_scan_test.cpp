/*
 * Builds small trees on the real file system, runs DiskReader::Scan over them and compares what
 * comes back by exact name and order. The scan fills lists that belong together by index: entry i
 * is read from path i and, where asked for, has identity i. Special files below a folder are
 * dropped, with a note when a LeftOutList is passed; an input that cannot be used at all fails the
 * whole scan with a message. LeaveOut then works on the lists of a finished scan, and must shrink
 * them together.
 */
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

#include "io/disk/disk_reader.hpp"
#include "io/io_test_folder.hpp"

namespace kzel {
namespace {

namespace fs = std::filesystem;

// Reduces entries to their names in the order given, so that one comparison checks the contents
// and the sorting at once.
std::vector<std::string> Names(const std::vector<Entry>& entries) {
  std::vector<std::string> names;
  for (const auto& e : entries) names.push_back(e.name);
  return names;
}

TEST(InputScan, FolderWithFilesLinksAndEmptyFolders) {
  test::TempFolder tmp;
  tmp.Write("Docs/a/b.txt", "hello");
  tmp.Write("Docs/a.txt", "x");
  fs::create_directories(tmp / "Docs/empty");
  // The stored target is tidied, not resolved: the doubled slash becomes one and the trailing
  // slash stays, giving "x/y/" below.
  fs::create_symlink("x//y/", tmp / "Docs/link");
  // A link found inside a folder is archived as a link, so its missing target does no harm; the
  // same link given as an input is refused (see RefusalsAndTheirMessages).
  fs::create_symlink(tmp / "nowhere", tmp / "Docs/dangling");
  // With no LeftOutList passed, the pipe is simply absent from the entries and the scan still
  // succeeds.
  ASSERT_EQ(mkfifo((tmp / "Docs/pipe").c_str(), 0600), 0);
  std::vector<Entry> entries;
  std::vector<fs::path> paths;
  std::string error;
  ASSERT_TRUE(DiskReader::Scan({(tmp / "Docs").string()}, &entries, &paths, &error, nullptr)) << error;
  // "." sorts before "/": the file a.txt comes between a and a/b.txt.
  EXPECT_EQ(Names(entries), (std::vector<std::string>{"Docs", "Docs/a", "Docs/a.txt", "Docs/a/b.txt",
                                                      "Docs/dangling", "Docs/empty", "Docs/link"}));
  // Stops here on a mismatch, since the fixed indices below would otherwise read past the end.
  ASSERT_EQ(paths.size(), entries.size());
  EXPECT_EQ(paths[3], tmp / "Docs/a/b.txt");
  EXPECT_EQ(entries[3].size, 5u);
  EXPECT_NE(entries[3].mtime, 0);
  EXPECT_GE(entries[3].mode, 0);
  EXPECT_TRUE(entries[0].is_folder);
  EXPECT_EQ(entries[6].link, "x/y/");
  // A link carries neither mode nor time: -1 and 0 stand for "none", unlike the regular file at
  // index 3.
  EXPECT_EQ(entries[6].mode, -1);
  EXPECT_EQ(entries[6].mtime, 0);
  EXPECT_EQ(entries[4].link, (tmp / "nowhere").generic_string());
  EXPECT_EQ(entries[5].size, 0u);
}

TEST(InputScan, SingleFileAndCurrentFolder) {
  test::TempFolder tmp;
  tmp.Write("work/report.pdf", "pdf");
  std::vector<Entry> entries;
  std::vector<fs::path> paths;
  std::string error;
  // A file given directly is named by its last path component alone, with no entry for the folder
  // holding it.
  ASSERT_TRUE(DiskReader::Scan({(tmp / "work/report.pdf").string()}, &entries, &paths, &error, nullptr));
  EXPECT_EQ(Names(entries), std::vector<std::string>{"report.pdf"});
  EXPECT_EQ(paths[0], tmp / "work/report.pdf");

  // The current folder belongs to the whole process. It is put back before the result is asserted,
  // because a failing ASSERT returns at once and would leave later tests running in "work".
  const fs::path old = fs::current_path();
  fs::current_path(tmp / "work");
  const bool ok = DiskReader::Scan({"."}, &entries, &paths, &error, nullptr);
  fs::current_path(old);
  ASSERT_TRUE(ok) << error;
  // "." takes the real name of the folder. The lists still held report.pdf from the first scan, so
  // this also shows that a scan replaces their contents.
  EXPECT_EQ(Names(entries), (std::vector<std::string>{"work", "work/report.pdf"}));
}

TEST(InputScan, RefusalsAndTheirMessages) {
  test::TempFolder tmp;
  // Docs and docs differ only in case, yet count as the same name in the archive, so that pair is
  // refused below.
  tmp.Write("a/Docs/x", "1");
  tmp.Write("b/docs/y", "2");
  ASSERT_EQ(mkfifo((tmp / "pipe").c_str(), 0600), 0);
  fs::create_symlink(tmp / "nowhere", tmp / "dangling");
  fs::create_symlink("loop", tmp / "loop");  // was "cannot find": it is there, and leads nowhere
  const std::string docs_a = (tmp / "a/Docs").string(), docs_b = (tmp / "b/docs").string();
  const struct {
    std::vector<std::string> inputs;
    std::string error;
  } cases[] = {
      {{"/"}, "cannot archive / (give a file or a folder)"},
      {{""}, "cannot archive  (give a file or a folder)"},
      {{(tmp / "missing").string()}, "cannot find " + (tmp / "missing").string()},
      {{(tmp / "dangling").string()}, "cannot find " + (tmp / "dangling").string()},
      {{(tmp / "loop").string()}, "cannot read " + (tmp / "loop").string() + ": too many levels of symbolic links"},
      {{(tmp / "pipe").string()}, (tmp / "pipe").string() + " is neither a file nor a folder"},
      {{docs_a, docs_b}, "two inputs would have the same name in the archive: " + docs_a + " and " + docs_b},
      {{docs_a, docs_a}, "two inputs would have the same name in the archive: " + docs_a + " and " + docs_a},
  };
  for (const auto& c : cases) {
    // One placeholder entry goes in, so a failing scan that cleared or partly filled the list
    // would show in the size check.
    std::vector<Entry> entries = {Entry()};
    std::vector<fs::path> paths;
    std::string error;
    EXPECT_FALSE(DiskReader::Scan(c.inputs, &entries, &paths, &error, nullptr));
    EXPECT_EQ(error, c.error);
    EXPECT_EQ(entries.size(), 1u);  // untouched
  }
  // The flag is set before the scan starts, and folder "a" is a valid input, so the flag alone
  // causes the failure.
  std::atomic<bool> cancel{true};
  std::vector<Entry> entries;
  std::vector<fs::path> paths;
  std::string error;
  EXPECT_FALSE(DiskReader::Scan({(tmp / "a").string()}, &entries, &paths, &error, &cancel));
  EXPECT_EQ(error, "cancelled");
}

TEST(InputScan, SeveralInputsInterleaveByName) {
  test::TempFolder tmp;
  tmp.Write("zeta/f", "1");
  tmp.Write("Alpha.txt", "2");
  std::vector<Entry> entries;
  std::vector<fs::path> paths;
  std::string error;
  // The inputs are given in the opposite order to the expected one: "A" (65) sorts before "z"
  // (122), and the paths must be reordered with the entries.
  ASSERT_TRUE(DiskReader::Scan({(tmp / "zeta").string(), (tmp / "Alpha.txt").string()}, &entries, &paths,
                               &error, nullptr));
  EXPECT_EQ(Names(entries), (std::vector<std::string>{"Alpha.txt", "zeta", "zeta/f"}));
  EXPECT_EQ(paths[0], tmp / "Alpha.txt");
}

// Pipes, sockets and devices in folders are left out, as before, but each
// is now named with why, for the job to say: the compression ended in a
// plain "Done" that said nothing of them.
TEST(InputScan, WhatIsLeftOutIsNamedWithWhy) {
  test::TempFolder tmp;
  tmp.Write("one/a.txt", "1");
  tmp.Write("two/b.txt", "2");
  ASSERT_EQ(mkfifo((tmp / "two/z-pipe").c_str(), 0600), 0);
  fs::create_directories(tmp / "one/deep");
  ASSERT_EQ(mkfifo((tmp / "one/deep/pipe").c_str(), 0600), 0);
  const int sock = socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(sock, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string socket_path = (tmp / "one/sock").string();
  // Strictly less, to leave room for the terminating zero: strcpy checks no bounds, so this must
  // come before it.
  ASSERT_LT(socket_path.size(), sizeof(address.sun_path));
  std::strcpy(address.sun_path, socket_path.c_str());
  // Binding is what creates the socket's file in the folder.
  ASSERT_EQ(bind(sock, reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0);
  // A device only where this user may make one.
  const bool device = mknod((tmp / "two/null").c_str(), S_IFCHR | 0600, makedev(1, 3)) == 0;
  std::vector<Entry> entries;
  std::vector<fs::path> paths;
  std::string error;
  LeftOutList left_out;
  ASSERT_TRUE(DiskReader::Scan({(tmp / "two").string(), (tmp / "one").string()}, &entries, &paths, &error,
                               nullptr, nullptr, &left_out))
      << error;
  // Closing the descriptor does not remove the socket's file, which the second scan of "one" below
  // still has to find.
  close(sock);
  EXPECT_EQ(Names(entries), (std::vector<std::string>{"one", "one/a.txt", "one/deep", "two", "two/b.txt"}));
  std::vector<std::string> notes = {"one/deep/pipe: it is a pipe", "one/sock: it is a socket",
                                    "two/z-pipe: it is a pipe"};
  // Position 2 lies after one/sock and before two/z-pipe, which keeps the expected notes sorted.
  if (device) notes.insert(notes.begin() + 2, "two/null: it is a device");
  EXPECT_EQ(left_out.notes, notes);
  // The total counts files, while counts() groups them by reason: without the device, three files
  // under two reasons.
  EXPECT_EQ(left_out.tally.total(), notes.size());
  ASSERT_FALSE(left_out.tally.empty());
  EXPECT_EQ(left_out.tally.counts()[0].count, 2u) << "two pipes, one reason";
  EXPECT_STREQ(left_out.tally.counts()[0].reason->many, "they are pipes");

  // Of one input alone, and none when nothing is left out.
  ASSERT_TRUE(DiskReader::Scan({(tmp / "one").string()}, &entries, &paths, &error, nullptr, nullptr, &left_out));
  // The same LeftOutList is passed again; the notes on "two" are gone, so each scan starts it
  // afresh rather than adding to it.
  EXPECT_EQ(left_out.notes, (std::vector<std::string>{"one/deep/pipe: it is a pipe", "one/sock: it is a socket"}));
  tmp.Write("three/c.txt", "3");
  ASSERT_TRUE(DiskReader::Scan({(tmp / "three").string()}, &entries, &paths, &error, nullptr, nullptr, &left_out));
  EXPECT_TRUE(left_out.notes.empty());
  EXPECT_TRUE(left_out.tally.empty());
}

// A file left out by device and inode goes under every name the inputs
// hold it by (a hard link included, and whatever the names), with a note
// each among the scan's own, sorted; the lists stay in step.
TEST(InputScan, AFileLeftOutGoesUnderEveryNameItHas) {
  test::TempFolder tmp;
  tmp.Write("in/a.txt", "a");
  tmp.Write("in/out.zel", "an archive");
  tmp.Write("in/z.txt", "z");
  fs::create_directories(tmp / "in/b");
  // Both names share one inode, so the stat of out.zel below identifies in/b/same as well.
  fs::create_hard_link(tmp / "in/out.zel", tmp / "in/b/same");
  ASSERT_EQ(mkfifo((tmp / "in/pipe").c_str(), 0600), 0);
  std::vector<Entry> entries;
  std::vector<fs::path> paths;
  std::vector<FileIdentity> identities;
  LeftOutList left_out;
  std::string error;
  ASSERT_TRUE(DiskReader::Scan({(tmp / "in").string()}, &entries, &paths, &error, nullptr, &identities, &left_out))
      << error;
  struct stat archive;
  ASSERT_EQ(::stat((tmp / "in/out.zel").c_str(), &archive), 0);
  static constexpr LeftOutReason kWhy{"file", "left out", "it is the one", "they are the one"};
  DiskReader::LeaveOut(archive, kWhy, &entries, &paths, &identities, &left_out);
  EXPECT_EQ(Names(entries), (std::vector<std::string>{"in", "in/a.txt", "in/b", "in/z.txt"}));
  ASSERT_EQ(paths.size(), entries.size());
  ASSERT_EQ(identities.size(), entries.size());
  EXPECT_EQ(paths[3], tmp / "in/z.txt");
  // The size tells whether the identities moved too: z.txt has 1 byte, while in/b/same, formerly
  // at this index, has 10.
  EXPECT_EQ(identities[3].size, 1u);
  // The pipe's note was there from the scan; the two new ones are merged in before it by name, not
  // appended.
  EXPECT_EQ(left_out.notes, (std::vector<std::string>{"in/b/same: it is the one", "in/out.zel: it is the one",
                                                      "in/pipe: it is a pipe"}));
  EXPECT_EQ(left_out.tally.total(), 3u);
}

}  // namespace
}  // namespace kzel
