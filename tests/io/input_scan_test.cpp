/*
 * Runs DiskReader::Scan over small trees built on disk and checks the entries, paths and error
 * text it hands back. Each test makes its own temporary folder, so the inputs are absolute paths,
 * while the expected entry names start at the last component of the input. Entries and paths are
 * parallel: the same index in both means the same item. The cancel flag is optional, and most
 * calls pass null for it.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "io/disk_reader.hpp"
#include "io/io_test_folder.hpp"

namespace kzel {
namespace {

namespace fs = std::filesystem;

// Keeps the scan's order, so comparing the result checks sorting as well as which items were
// found.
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
  fs::create_symlink("x//y/", tmp / "Docs/link");
  fs::create_symlink(tmp / "nowhere", tmp / "Docs/dangling");
  // A pipe met inside a folder is passed over: the scan succeeds and the list below has no
  // Docs/pipe. Given as an input itself, a pipe is refused.
  ASSERT_EQ(mkfifo((tmp / "Docs/pipe").c_str(), 0600), 0);
  std::vector<Entry> entries;
  std::vector<fs::path> paths;
  std::string error;
  ASSERT_TRUE(DiskReader::Scan({(tmp / "Docs").string()}, &entries, &paths, &error, nullptr)) << error;
  // "." sorts before "/": the file a.txt comes between a and a/b.txt.
  EXPECT_EQ(Names(entries), (std::vector<std::string>{"Docs", "Docs/a", "Docs/a.txt", "Docs/a/b.txt",
                                                      "Docs/dangling", "Docs/empty", "Docs/link"}));
  ASSERT_EQ(paths.size(), entries.size());
  EXPECT_EQ(paths[3], tmp / "Docs/a/b.txt");
  EXPECT_EQ(entries[3].size, 5u);
  EXPECT_NE(entries[3].mtime, 0);
  EXPECT_GE(entries[3].mode, 0);
  EXPECT_TRUE(entries[0].is_folder);
  // The link's text is stored, not what it leads to: "x//y/" loses its doubled slash but keeps the
  // last one.
  EXPECT_EQ(entries[6].link, "x/y/");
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
  ASSERT_TRUE(DiskReader::Scan({(tmp / "work/report.pdf").string()}, &entries, &paths, &error, nullptr));
  EXPECT_EQ(Names(entries), std::vector<std::string>{"report.pdf"});
  EXPECT_EQ(paths[0], tmp / "work/report.pdf");

  const fs::path old = fs::current_path();
  fs::current_path(tmp / "work");
  const bool ok = DiskReader::Scan({"."}, &entries, &paths, &error, nullptr);
  // The current folder belongs to the whole process, so it is restored before the ASSERT, which
  // would leave the test at once on failure.
  fs::current_path(old);
  ASSERT_TRUE(ok) << error;
  // The vectors still held report.pdf from the first scan; two names here show that a successful
  // scan replaces old contents.
  EXPECT_EQ(Names(entries), (std::vector<std::string>{"work", "work/report.pdf"}));
}

TEST(InputScan, RefusalsAndTheirMessages) {
  test::TempFolder tmp;
  tmp.Write("a/Docs/x", "1");
  tmp.Write("b/docs/y", "2");
  ASSERT_EQ(mkfifo((tmp / "pipe").c_str(), 0600), 0);
  fs::create_symlink(tmp / "nowhere", tmp / "dangling");
  // Docs and docs differ only in case yet count as the same name. Separate parents let both exist
  // on any file system.
  const std::string docs_a = (tmp / "a/Docs").string(), docs_b = (tmp / "b/docs").string();
  const struct {
    std::vector<std::string> inputs;
    std::string error;
  } cases[] = {
      {{"/"}, "cannot archive / (give a file or a folder)"},
      {{""}, "cannot archive  (give a file or a folder)"},
      {{(tmp / "missing").string()}, "cannot find " + (tmp / "missing").string()},
      {{(tmp / "dangling").string()}, "cannot find " + (tmp / "dangling").string()},
      {{(tmp / "pipe").string()}, (tmp / "pipe").string() + " is neither a file nor a folder"},
      {{docs_a, docs_b}, "two inputs would have the same name in the archive: " + docs_a + " and " + docs_b},
      {{docs_a, docs_a}, "two inputs would have the same name in the archive: " + docs_a + " and " + docs_a},
  };
  for (const auto& c : cases) {
    // Starts with one entry so that a refused scan that cleared or filled the list would change
    // its size.
    std::vector<Entry> entries = {Entry()};
    std::vector<fs::path> paths;
    std::string error;
    EXPECT_FALSE(DiskReader::Scan(c.inputs, &entries, &paths, &error, nullptr));
    EXPECT_EQ(error, c.error);
    EXPECT_EQ(entries.size(), 1u);  // untouched
  }
  // Set before the call, so a valid input still fails.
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
  ASSERT_TRUE(DiskReader::Scan({(tmp / "zeta").string(), (tmp / "Alpha.txt").string()}, &entries, &paths,
                               &error, nullptr));
  // Sorting spans all inputs: zeta was given first, but "A" (65) precedes "z" (122), and paths
  // follow the same order.
  EXPECT_EQ(Names(entries), (std::vector<std::string>{"Alpha.txt", "zeta", "zeta/f"}));
  EXPECT_EQ(paths[0], tmp / "Alpha.txt");
}

}  // namespace
}  // namespace kzel
