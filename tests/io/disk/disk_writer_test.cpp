#include "io/disk/disk_writer.hpp"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <functional>

#include "io/foreign_fixtures.hpp"
#include "io/io_test_folder.hpp"
#include "support/test_support.hpp"

namespace kzel {
namespace {

namespace fs = std::filesystem;

Entry FileEntry(const std::string& name, uint64_t size, int64_t mtime = 0, int mode = -1) {
  Entry e;
  e.name = name;
  e.size = size;
  e.mtime = mtime;
  e.mode = mode;
  return e;
}

Entry FolderEntry(const std::string& name, int mode = -1) {
  Entry e;
  e.name = name;
  e.is_folder = 1;
  e.mode = mode;
  return e;
}

Entry LinkEntry(const std::string& name, const std::string& target) {
  Entry e;
  e.name = name;
  e.link = target;
  return e;
}

// Writes one whole file through the writer in pieces of `step` bytes.
bool WriteFile(DiskWriter& w, uint64_t index, const Entry& e, const std::vector<uint8_t>& data,
               std::string* error, size_t step = 300000, bool commit = true) {
  if (!w.BeginFile(index, e, error)) return false;
  for (size_t at = 0; at < data.size(); at += step)
    if (!w.Write(index, data.data() + at, std::min(step, data.size() - at), error)) return false;
  if (!w.CloseFile(index, error)) return false;
  return !commit || w.CommitFile(index, error);
}

size_t CountEntries(const fs::path& folder) {
  size_t n = 0;
  for ([[maybe_unused]] const auto& e : fs::recursive_directory_iterator(folder)) ++n;
  return n;
}

class DiskWriterThreads : public testing::TestWithParam<int> {};

TEST_P(DiskWriterThreads, WritesFilesFoldersTimesAndModes) {
  test::TempFolder tmp;
  const std::string dest = (tmp / "out").string();
  const std::vector<size_t> sizes = {0, 1, 1 << 20, (5u << 20) / 2, 70000, 3 << 20};
  std::string error;
  {
    DiskWriter w(dest, false);
    w.SetThreads(GetParam());
    ASSERT_TRUE(w.MakeFolder(FolderEntry("dir", 0750), &error)) << error;
    ASSERT_TRUE(w.MakeFolder(FolderEntry("dir/sub"), &error)) << error;
    for (size_t i = 0; i < sizes.size(); ++i) {
      const auto data = test::RandomBytes(sizes[i], i + 1);
      const Entry e = FileEntry("dir/sub/f" + std::to_string(i) + " ü.bin", sizes[i],
                                1700000000123456789 + static_cast<int64_t>(i), 0640);
      ASSERT_TRUE(WriteFile(w, i, e, data, &error, 100000 + i * 77777)) << error;
    }
    // A dropped file leaves nothing.
    ASSERT_TRUE(WriteFile(w, 99, FileEntry("dropped", 5), {1, 2, 3, 4, 5}, &error, 5, false));
    w.DropFile(99);
    ASSERT_TRUE(w.Finish(&error)) << error;
    EXPECT_EQ(w.FilesWritten(), static_cast<int>(sizes.size()));
    EXPECT_EQ(w.FilesReplaced(), 0);
    EXPECT_EQ(w.temp_folder_left(), "");
  }
  for (size_t i = 0; i < sizes.size(); ++i) {
    const fs::path p = fs::path(dest) / ("dir/sub/f" + std::to_string(i) + " ü.bin");
    const std::string text = test::ReadText(p);
    EXPECT_EQ(std::vector<uint8_t>(text.begin(), text.end()), test::RandomBytes(sizes[i], i + 1)) << i;
    EXPECT_EQ(FileMtimeNs(p), 1700000000123456789 + static_cast<int64_t>(i));
    struct stat st;
    ASSERT_EQ(stat(p.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u & ~ProcessUmask());
  }
  struct stat st;
  ASSERT_EQ(stat((fs::path(dest) / "dir").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0750u & ~ProcessUmask());
  EXPECT_FALSE(fs::exists(fs::path(dest) / "dropped"));
  // Only the files, the two folders and nothing of the temporary folder.
  EXPECT_EQ(CountEntries(dest), sizes.size() + 2);
}

INSTANTIATE_TEST_SUITE_P(Threads, DiskWriterThreads, testing::Values(1, 4, 8));

TEST(DiskWriter, FilesAppearOnlyWhenCommitted) {
  test::TempFolder tmp;
  std::string error;
  DiskWriter w(tmp.path().string(), false);
  w.SetThreads(4);
  const auto data = test::RandomBytes(3 << 20, 9);
  ASSERT_TRUE(WriteFile(w, 0, FileEntry("big", data.size()), data, &error, 1 << 20, false));
  ASSERT_TRUE(w.WaitError(&error));
  EXPECT_FALSE(fs::exists(tmp / "big"));
  ASSERT_TRUE(w.CommitFile(0, &error));
  EXPECT_EQ(w.FilesWritten(), 1);
  EXPECT_TRUE(fs::exists(tmp / "big"));
}

TEST(DiskWriter, TemporaryFolderIsNamedByTheClockWithOneSubfolderPerThread) {
  test::TempFolder tmp;
  std::string error;
  auto w = std::make_unique<DiskWriter>(tmp.path().string(), false);
  w->SetThreads(4);
  ASSERT_TRUE(w->BeginFile(17, FileEntry("a", 0), &error));
  fs::path temp;
  for (const auto& e : fs::directory_iterator(tmp.path()))
    if (e.path().filename().string().rfind(".kzel-extract-", 0) == 0) temp = e.path();
  ASSERT_FALSE(temp.empty());
  for (int i = 0; i < 4; ++i) EXPECT_TRUE(fs::is_directory(temp / std::to_string(i)));
  EXPECT_FALSE(fs::exists(temp / "4"));
  w.reset();
  EXPECT_FALSE(fs::exists(temp));
}

// The temporary folders in a destination, by name.
std::vector<std::string> TempFoldersIn(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(folder))
    if (e.path().filename().string().rfind(".kzel-extract-", 0) == 0)
      names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(DiskWriter, AFolderLeftByADeadWriterIsRemovedByTheNextOne) {
  test::TempFolder tmp;
  std::string error;
  // What a writer killed in the middle leaves: numbered subfolders with
  // numbered temporary files.
  tmp.Write(".kzel-extract-123456/0/7", "half a file");
  tmp.Write(".kzel-extract-123456/1/12", "another");
  fs::create_directories(tmp / ".kzel-extract-123456/2");
  tmp.Write(".kzel-extract-99/0/3", "");
  // A file its writer, ended between the two, had moved aside to unlink.
  tmp.Write(".kzel-extract-99/0/.kzel-removing-0123456789abcdef", "half a file");
  // One killed while it made its folder or removed it: some subfolders, or none.
  tmp.Write(".kzel-extract-22/1/1", "x");
  fs::create_directories(tmp / ".kzel-extract-27");
  // Look-alikes that are not a writer's folder are left as they are.
  const std::vector<std::string> kept = {
      ".kzel-extract-12x",  // not the name
      ".kzel-extract-21",   // a file of its own in it
      ".kzel-extract-23",   // a folder below a subfolder
      ".kzel-extract-24",   // a regular file
      ".kzel-extract-25",   // a link to a writer's layout
      ".kzel-extract-26",   // a file named almost as one moved aside
  };
  tmp.Write(".kzel-extract-12x/0/1", "x");
  tmp.Write(".kzel-extract-21/0/1", "x");
  tmp.Write(".kzel-extract-21/notes.txt", "mine");
  tmp.Write(".kzel-extract-23/0/deeper/1", "x");
  tmp.Write(".kzel-extract-24", "a file");
  tmp.Write("elsewhere/0/1", "x");
  fs::create_directory_symlink(tmp / "elsewhere", tmp / ".kzel-extract-25");
  tmp.Write(".kzel-extract-26/0/.kzel-removing-0123456789ABCDEF", "x");

  // A writer that is alive holds its folder: the next one keeps it.
  DiskWriter alive(tmp.path().string(), false);
  ASSERT_TRUE(alive.BeginFile(0, FileEntry("a", 1), &error)) << error;
  const std::vector<std::string> before = TempFoldersIn(tmp.path());
  {
    DiskWriter next(tmp.path().string(), false);
    ASSERT_TRUE(WriteFile(next, 0, FileEntry("b", 2), {'b', 'b'}, &error)) << error;
    ASSERT_TRUE(next.Finish(&error)) << error;
  }
  const std::vector<std::string> gone = {".kzel-extract-123456", ".kzel-extract-99", ".kzel-extract-22",
                                         ".kzel-extract-27"};
  std::vector<std::string> after = kept;
  for (const std::string& name : before)  // the live writer's own
    if (std::find(gone.begin(), gone.end(), name) == gone.end() &&
        std::find(kept.begin(), kept.end(), name) == kept.end())
      after.push_back(name);
  ASSERT_EQ(after.size(), kept.size() + 1);
  std::sort(after.begin(), after.end());
  EXPECT_EQ(TempFoldersIn(tmp.path()), after);
  EXPECT_EQ(test::ReadText(tmp / ".kzel-extract-21/notes.txt"), "mine");
  EXPECT_EQ(test::ReadText(tmp / "elsewhere/0/1"), "x");

  const uint8_t byte = 'a';
  ASSERT_TRUE(alive.Write(0, &byte, 1, &error)) << error;
  ASSERT_TRUE(alive.CloseFile(0, &error)) << error;
  ASSERT_TRUE(alive.CommitFile(0, &error)) << error;
  ASSERT_TRUE(alive.Finish(&error)) << error;
  EXPECT_EQ(test::ReadText(tmp / "a"), "a");
  EXPECT_EQ(test::ReadText(tmp / "b"), "bb");
}

// A file the writer gave up on was reported as a bare "cannot write f",
// the reason of its last try dropped.  What happens just before each move
// onto the name decides that reason here.
TEST(DiskWriter, GivingUpOnAFileSaysTheLastReason) {
  struct Case {
    const char* what;
    std::function<void(const fs::path& dest)> before_each_move;
    std::string error;
  };
  const Case cases[] = {
      {"something takes the name again before every move",
       [](const fs::path& dest) { std::ofstream(dest / "f") << "theirs"; }, "cannot write f: file exists"},
      {"the temporary file is gone",
       [](const fs::path& dest) { fs::remove(dest / TempFoldersIn(dest).at(0) / "0/0"); },
       "cannot write f: no such file or directory"},
  };
  for (const Case& c : cases) {
    test::TempFolder tmp;
    std::string error;
    DiskWriter w(tmp.path().string(), true);
    w.SetThreads(1);  // one subfolder, and the hook runs on this thread
    w.SetHookForTests([&](WriterMoment moment, const std::string&) {
      if (moment == WriterMoment::kBeforeRename) c.before_each_move(tmp.path());
    });
    EXPECT_FALSE(WriteFile(w, 0, FileEntry("f", 4), test::Bytes("mine"), &error) && w.Finish(&error)) << c.what;
    EXPECT_EQ(error, c.error) << c.what;
    EXPECT_TRUE(w.failed) << c.what;
  }
}

TEST(DiskWriter, OutOfOrderCallsAreRefused) {
  test::TempFolder tmp;
  std::string error;
  DiskWriter w(tmp.path().string(), false);
  EXPECT_FALSE(w.Write(3, reinterpret_cast<const uint8_t*>("x"), 1, &error));
  EXPECT_EQ(error, "file written out of order");
  ASSERT_TRUE(w.BeginFile(3, FileEntry("x", 1), &error));
  EXPECT_FALSE(w.CommitFile(3, &error));
  EXPECT_EQ(error, "file committed out of order");
  ASSERT_TRUE(w.CloseFile(3, &error));
  EXPECT_FALSE(w.CloseFile(3, &error));
  EXPECT_EQ(error, "file closed out of order");
  EXPECT_FALSE(w.Write(3, reinterpret_cast<const uint8_t*>("x"), 1, &error));
  EXPECT_EQ(error, "file written out of order");
  EXPECT_TRUE(w.failed);
  w.DropFile(12345);  // never begun: nothing happens
}

TEST(DiskWriter, ExistingEntriesWithAndWithoutReplacing) {
  test::TempFolder tmp;
  tmp.Write("a.txt", "old");
  std::string error;
  {
    DiskWriter w(tmp.path().string(), false);
    EXPECT_FALSE(w.BeginFile(0, FileEntry("a.txt", 3), &error));
    EXPECT_EQ(error, "a.txt exists (use -f to replace it)");
  }
  EXPECT_EQ(test::ReadText(tmp / "a.txt"), "old");
  {
    DiskWriter w(tmp.path().string(), true);
    w.SetThreads(2);
    ASSERT_TRUE(WriteFile(w, 0, FileEntry("a.txt", 3), test::Bytes("new"), &error)) << error;
    // The same name twice: the second waits for the first, then replaces it.
    ASSERT_TRUE(WriteFile(w, 1, FileEntry("a.txt", 5), test::Bytes("newer"), &error)) << error;
    ASSERT_TRUE(w.Finish(&error)) << error;
    EXPECT_EQ(w.FilesReplaced(), 2);
  }
  EXPECT_EQ(test::ReadText(tmp / "a.txt"), "newer");
}

// Three extractions of the same names into one folder: between one
// writer's removal of what stood at a name and its look that the name was
// free, another writer moved its own file there.  The removal had worked,
// so no error code was kept, and the replacement failed as a bare "cannot
// replace S/f52".  A removal that worked, or found the name gone, clears
// the place; the move that follows tries again.
TEST(DiskWriter, ANameRetakenByAnotherExtractionAfterItWasClearedIsReplacedAgain) {
  test::TempFolder tmp;
  tmp.Write("S/f52", "old");
  std::atomic<int> cleared{0};
  std::string error;
  {
    DiskWriter w(tmp.path().string(), true);
    w.SetHookForTests([&](WriterMoment moment, const std::string& name) {
      if (moment != WriterMoment::kPlaceCleared) return;
      EXPECT_EQ(name, "f52");
      if (cleared++ == 0) tmp.Write("S/f52", "another writer's");
    });
    ASSERT_TRUE(WriteFile(w, 0, FileEntry("S/f52", 4), test::Bytes("mine"), &error)) << error;
    ASSERT_TRUE(w.Finish(&error)) << error;
  }
  EXPECT_EQ(test::ReadText(tmp / "S/f52"), "mine");
  EXPECT_EQ(cleared.load(), 2);
}

// The file worker meets the folder; whichever call comes after that (the
// commit when the worker is quick, else Finish) reports it.
TEST(DiskWriter, AFolderInTheWayOfAFileFailsTheNextCall) {
  test::TempFolder tmp;
  tmp.Write("x/inside", "keep");
  std::string error;
  DiskWriter w(tmp.path().string(), true);
  EXPECT_FALSE(WriteFile(w, 0, FileEntry("x", 3), test::Bytes("abc"), &error) && w.Finish(&error));
  EXPECT_EQ(error.rfind("cannot replace x: ", 0), 0u) << error;
  EXPECT_TRUE(w.failed);
  EXPECT_EQ(test::ReadText(tmp / "x/inside"), "keep");
}

// A component longer than the file system allows is reported as such, not
// as something already there.
TEST(DiskWriter, ANameTooLongIsReportedAsTooLong) {
  const std::string long_part(300, 'n');
  const struct {
    std::string name;
    bool replace;
  } cases[] = {{long_part, false}, {long_part, true}, {long_part + "/f", false}, {"d/" + long_part, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name.size());
    SCOPED_TRACE(c.replace);
    test::TempFolder tmp;
    std::string error;
    {
      DiskWriter w(tmp.path().string(), c.replace);
      EXPECT_FALSE(WriteFile(w, 0, FileEntry(c.name, 1), {'x'}, &error) && w.Finish(&error));
      EXPECT_EQ(error, c.name + ": the name is too long");
    }
    DiskWriter w(tmp.path().string(), c.replace);
    EXPECT_FALSE(w.MakeFolder(FolderEntry(c.name), &error));
    EXPECT_EQ(error, c.name + ": the name is too long");
  }
}

// A folder or a link that cannot be made fails with the system's reason,
// as a file that cannot be written does, where the line named it alone.
TEST(DiskWriter, AFolderOrALinkThatCannotBeMadeSaysWhy) {
  const struct {
    const char* what;
    std::function<bool(DiskWriter&, std::string*)> make;
    std::string error;
  } cases[] = {
      {"a folder below a file",
       [](DiskWriter& w, std::string* error) { return w.MakeFolder(FolderEntry("f/sub"), error); },
       "cannot create folder f/sub: not a directory"},
      {"a link below a file",
       [](DiskWriter& w, std::string* error) { return w.AddLink(LinkEntry("f/link", "t"), error) && w.Finish(error); },
       "cannot make the link f/link: not a directory"},
      // Another process takes the name back between its removal and the link.
      {"a link whose place is taken again",
       [](DiskWriter& w, std::string* error) { return w.AddLink(LinkEntry("g", "t"), error) && w.Finish(error); },
       "cannot make the link g: file exists"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    test::TempFolder tmp;
    tmp.Write("f", "a file");
    tmp.Write("g", "a file");
    std::string error;
    DiskWriter w(tmp.path().string(), true);
    w.SetHookForTests([&](WriterMoment moment, const std::string& name) {
      if (moment == WriterMoment::kPlaceCleared) tmp.Write(name, "taken again");
    });
    EXPECT_FALSE(c.make(w, &error));
    EXPECT_EQ(error, c.error);
    EXPECT_TRUE(w.failed);
  }
}

TEST(DiskWriter, LinksAreMadeLastAndKeptInside) {
  test::TempFolder tmp;
  fs::create_directories(tmp / "out");
  std::string error;
  DiskWriter w((tmp / "out").string(), true);
  ASSERT_TRUE(w.MakeFolder(FolderEntry("docs"), &error));
  ASSERT_TRUE(WriteFile(w, 0, FileEntry("docs/a.txt", 1), test::Bytes("a"), &error));
  ASSERT_TRUE(w.AddLink(LinkEntry("docs/latest", "a.txt"), &error));
  ASSERT_TRUE(w.AddLink(LinkEntry("docs/up", "../../x"), &error));
  ASSERT_TRUE(w.AddLink(LinkEntry("root", "/"), &error));
  ASSERT_TRUE(w.AddLink(LinkEntry("sneaky", "docs"), &error));
  ASSERT_TRUE(w.AddLink(LinkEntry("sneaky/l", "a.txt"), &error));  // through a link just made
  ASSERT_TRUE(w.AddLink(LinkEntry("docs", "x"), &error));          // a folder in the way
  ASSERT_TRUE(w.Finish(&error)) << error;
  EXPECT_EQ(fs::read_symlink(tmp / "out/docs/latest"), "a.txt");
  EXPECT_EQ(fs::read_symlink(tmp / "out/sneaky"), "docs");
  EXPECT_EQ(w.link_notes(),
            (std::vector<std::string>{"docs/up -> ../../x: it points outside the folder",
                                      "root -> /: it points outside the folder",
                                      "sneaky/l -> a.txt: a folder on its way is a link",
                                      "docs -> x: a folder of that name is in the way"}));
  // The same links counted by reason, for the caller's summary.
  std::vector<std::pair<std::string, uint64_t>> by_reason;
  for (const LeftOutTally::Count& c : w.left_out().counts()) by_reason.emplace_back(c.reason->one, c.count);
  EXPECT_EQ(by_reason, (std::vector<std::pair<std::string, uint64_t>>{{"it points outside the folder", 2},
                                                                      {"a folder on its way is a link", 1},
                                                                      {"a folder of that name is in the way", 1}}));
  EXPECT_EQ(w.left_out().total(), 4u);
  EXPECT_FALSE(fs::exists(fs::symlink_status(tmp / "out/root")));
}

// Members named as the sweeps of leftovers find them by (a writer's
// temporary folder, a file moved aside for its removal, a conversion's
// spill folder) were written as any other: the next job in that folder
// took them for a dead job's and removed them, and folder entries of such
// a name went with the extraction's own first sweep, while it said OK.
// They are left out now, each named in a note and counted for the job's
// summary; the rest of the archive is written, a copy of one of them under
// another name included.  So are names that take such a shape once a file
// system drops their trailing dots or spaces (FAT, exFAT, NTFS).
TEST(DiskWriter, MembersNamedAsLeftoversAreLeftOut) {
  const std::vector<std::string> folders = {".kzel-extract-7", ".kzel-extract-7/0", "docs/out.zel.kzel-convert",
                                            ".kzel-extract-5."};
  const std::vector<std::string> files = {".kzel-extract-7/0/1", "docs/.kzel-removing-0123456789abcdef",
                                          "docs/out.zel.kzel-convert/made-by-conversion",
                                          "docs/.kzel-removing-0123456789abcdef. ", "a.txt"};
  test::TempFolder tmp;
  std::string error;
  DiskWriter w((tmp / "out").string(), false);
  w.SetThreads(1);
  for (const std::string& name : folders) ASSERT_TRUE(w.MakeFolder(FolderEntry(name), &error)) << error;
  for (size_t i = 0; i < files.size(); ++i) {
    ASSERT_TRUE(WriteFile(w, i, FileEntry(files[i], 4), test::Bytes("data"), &error, 4, false)) << error;
  }
  ASSERT_TRUE(w.CopyFile(9, FileEntry("docs/copy.txt", 4), 1, &error)) << error;
  ASSERT_TRUE(w.CopyFile(10, FileEntry(".kzel-extract-9", 4), files.size() - 1, &error)) << error;
  for (size_t i = 0; i < files.size(); ++i) ASSERT_TRUE(w.CommitFile(i, &error)) << error;
  ASSERT_TRUE(w.AddLink(LinkEntry(".kzel-extract-8", "a.txt"), &error));
  ASSERT_TRUE(w.Finish(&error)) << error;
  EXPECT_FALSE(w.failed);
  EXPECT_EQ(test::ListTree(tmp / "out"), (std::vector<std::string>{"a.txt", "docs", "docs/copy.txt"}));
  EXPECT_EQ(test::ReadText(tmp / "out/docs/copy.txt"), "data");
  std::vector<std::string> notes, left_out = folders;
  left_out.insert(left_out.end(), files.begin(), files.end() - 1);  // all but a.txt
  left_out.push_back(".kzel-extract-9");  // a copy of a.txt
  left_out.push_back(".kzel-extract-8");
  for (const std::string& name : left_out)
    notes.push_back(name + ": its name is one this program gives its own temporary files");
  EXPECT_EQ(w.member_notes(), notes);
  EXPECT_EQ(w.left_out().total(), 10u);
  // Four files and a copy of four bytes each: no file on disk holds them.
  EXPECT_EQ(w.bytes_left_out(), 20u);
}

TEST(DiskWriter, ALinkOverAFileNeedsReplacing) {
  test::TempFolder tmp;
  tmp.Write("f", "x");
  std::string error;
  {
    DiskWriter w(tmp.path().string(), false);
    ASSERT_TRUE(w.AddLink(LinkEntry("f", "g"), &error));
    EXPECT_FALSE(w.Finish(&error));
    EXPECT_EQ(error, "f exists (use -f to replace it)");
  }
  DiskWriter w(tmp.path().string(), true);
  ASSERT_TRUE(w.AddLink(LinkEntry("f", "g"), &error));
  ASSERT_TRUE(w.Finish(&error)) << error;
  EXPECT_EQ(w.FilesReplaced(), 1);
  EXPECT_TRUE(fs::is_symlink(fs::symlink_status(tmp / "f")));
}

// Names an archive might carry to reach outside the destination, and a
// link that was in the destination before: each is refused, and nothing
// appears outside.  A colon is no danger on disk and is taken.
TEST(DiskWriter, HostileNamesNeverReachOutside) {
  test::TempFolder tmp;
  fs::create_directories(tmp / "dest");
  fs::create_directories(tmp / "outside");
  fs::create_directory_symlink(tmp / "outside", tmp / "dest/planted");
  const std::string names[] = {"../x", "/etc/kzel-test-x", "a/../../x", std::string("ok\0x", 4),
                               "planted/x", "planted/deeper/x", "", "a//b", "./a", "a\\b"};
  std::string error;
  DiskWriter w((tmp / "dest").string(), true);
  uint64_t index = 0;
  for (const auto& name : names) {
    error.clear();
    EXPECT_FALSE(w.BeginFile(index++, FileEntry(name, 1), &error)) << name;
    EXPECT_FALSE(error.empty());
    EXPECT_FALSE(w.MakeFolder(FolderEntry(name), &error)) << name;
  }
  EXPECT_TRUE(w.BeginFile(index, FileEntry("c:x", 1), &error)) << error;
  w.DropFile(index);
  EXPECT_EQ(CountEntries(tmp / "outside"), 0u);
  EXPECT_FALSE(fs::exists("/etc/kzel-test-x"));
  EXPECT_FALSE(fs::exists(tmp / "x"));
  EXPECT_FALSE(fs::exists(tmp / "ok"));
}

TEST(DiskWriter, FolderModesInnermostFirstAndNeverThroughALink) {
  test::TempFolder tmp;
  fs::create_directories(tmp / "dest");
  fs::create_directories(tmp / "outside");
  fs::permissions(tmp / "outside", fs::perms(0755));
  fs::create_directory_symlink(tmp / "outside", tmp / "dest/l");
  std::string error;
  DiskWriter w((tmp / "dest").string(), true);
  ASSERT_TRUE(w.MakeFolder(FolderEntry("a", 0500), &error));
  ASSERT_TRUE(w.MakeFolder(FolderEntry("a/b", 0700), &error));
  Entry through_link = FolderEntry("l", 0700);
  ASSERT_TRUE(w.MakeFolder(through_link, &error));  // exists (as the link): nothing is made
  ASSERT_TRUE(w.Finish(&error)) << error;
  struct stat st;
  ASSERT_EQ(stat((tmp / "dest/a").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0500u & ~ProcessUmask());
  ASSERT_EQ(stat((tmp / "outside").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0755u);
  fs::permissions(tmp / "dest/a", fs::perms(0700));  // so the folder can be removed
}

// Bytes the file system holds for a file (its blocks), not its size.
uint64_t Allocated(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return static_cast<uint64_t>(st.st_blocks) * 512;
}

TEST_P(DiskWriterThreads, HolesAreLeftUnwrittenAndTheFileEndsAtItsSize) {
  // A sparse file's gaps once went to disk as written zeros, and a hole at
  // its end was lost: the file came out short.  Holes are seeked over and
  // the size set, so 64 MiB take a few blocks.
  test::TempFolder tmp;
  std::string error;
  std::atomic<uint64_t> written{0};
  {
    DiskWriter w((tmp / "out").string(), false);
    w.SetThreads(GetParam());
    w.SetWrittenCounter(&written);
    const uint8_t data[4] = {'d', 'a', 't', 'a'};
    ASSERT_TRUE(w.BeginFile(0, FileEntry("sparse", 64 << 20), &error)) << error;
    ASSERT_TRUE(w.Write(0, data, 4, &error)) << error;
    ASSERT_TRUE(w.WriteHole(0, 32 << 20, &error)) << error;
    ASSERT_TRUE(w.Write(0, data, 4, &error)) << error;
    ASSERT_TRUE(w.WriteHole(0, (32 << 20) - 8, &error)) << error;
    ASSERT_TRUE(w.CloseFile(0, &error) && w.CommitFile(0, &error)) << error;
    ASSERT_TRUE(w.BeginFile(1, FileEntry("all-hole", 0), &error)) << error;
    ASSERT_TRUE(w.WriteHole(1, 5000, &error)) << error;
    ASSERT_TRUE(w.CloseFile(1, &error) && w.CommitFile(1, &error)) << error;
    ASSERT_TRUE(w.Finish(&error)) << error;
  }
  EXPECT_EQ(written.load(), (64u << 20) + 5000) << "holes count as written by their length";
  const fs::path sparse = tmp / "out/sparse";
  EXPECT_EQ(fs::file_size(sparse), 64u << 20);
  EXPECT_LT(Allocated(sparse), 1u << 20);
  const std::string bytes = test::ReadText(sparse);
  EXPECT_EQ(bytes.substr(0, 4), "data");
  EXPECT_EQ(bytes.substr((32 << 20) + 4, 4), "data");
  EXPECT_EQ(std::count(bytes.begin(), bytes.end(), '\0'), (64 << 20) - 8);
  EXPECT_EQ(test::ReadText(tmp / "out/all-hole"), std::string(5000, '\0'));
}

TEST_P(DiskWriterThreads, CopiesAreSecondNamesOfTheFileWrittenOnce) {
  // A group of copies once held its data in memory once per member; each
  // copy is now the written file under another name.
  test::TempFolder tmp;
  const std::vector<uint8_t> data = test::RandomBytes(3 << 20);
  std::string error;
  std::atomic<uint64_t> written{0};
  {
    DiskWriter w((tmp / "out").string(), false);
    w.SetThreads(GetParam());
    w.SetWrittenCounter(&written);
    ASSERT_TRUE(WriteFile(w, 0, FileEntry("a", data.size(), 1'600'000'000'000'000'000, 0640), data,
                          &error, 300000, false))
        << error;
    for (uint64_t k = 1; k <= 20; ++k) {
      Entry copy = FileEntry("c/" + std::to_string(k), data.size(), 1'600'000'000'000'000'000, 0640);
      if (k == 20) copy.mode = 0600;  // a mode of its own goes on the shared file
      ASSERT_TRUE(w.CopyFile(k, copy, 0, &error)) << error;
    }
    ASSERT_TRUE(w.CommitFile(0, &error)) << error;
    ASSERT_TRUE(WriteFile(w, 21, FileEntry("empty", 0), {}, &error, 1, false)) << error;
    ASSERT_TRUE(w.CopyFile(22, FileEntry("empty-copy", 0), 21, &error)) << error;
    ASSERT_TRUE(w.CommitFile(21, &error)) << error;
    ASSERT_TRUE(w.Finish(&error)) << error;
    EXPECT_EQ(w.FilesWritten(), 23);
  }
  EXPECT_EQ(written.load(), 21 * data.size()) << "each copy counts as its file's bytes";
  struct stat first {};
  ASSERT_EQ(::stat((tmp / "out/a").c_str(), &first), 0);
  EXPECT_EQ(first.st_nlink, 21u);
  for (int k = 1; k <= 20; ++k) {
    const fs::path copy = tmp / "out/c" / std::to_string(k);
    EXPECT_EQ(test::ReadText(copy), std::string(data.begin(), data.end())) << k;
    struct stat st {};
    ASSERT_EQ(::stat(copy.c_str(), &st), 0);
    EXPECT_EQ(st.st_ino, first.st_ino) << k;
  }
  EXPECT_EQ(first.st_mtim.tv_sec, 1'600'000'000);
  EXPECT_EQ(first.st_mode & 0777, 0600u);
  EXPECT_EQ(test::ReadText(tmp / "out/empty-copy"), "");
  // Nothing of the temporary folder is left.
  EXPECT_EQ(CountEntries(tmp / "out"), 24u);
}

TEST(DiskWriter, ACopyOfAFileNotClosedIsRefused) {
  test::TempFolder tmp;
  DiskWriter w((tmp / "out").string(), false);
  std::string error;
  ASSERT_TRUE(w.BeginFile(0, FileEntry("a", 1), &error));
  EXPECT_FALSE(w.CopyFile(1, FileEntry("b", 1), 0, &error));
  EXPECT_EQ(error, "file copied out of order");
  EXPECT_FALSE(w.CopyFile(1, FileEntry("b", 1), 7, &error));
}

// An extraction that wrote no file left the folders it had made behind:
// the destination (and missing folders above it) and the archive's folder
// entries.  Only what this writer made goes, only while empty, and never a
// folder that was there before or was swapped in for one it made.
TEST(DiskWriterFolders, AWriterThatWroteNothingTakesAwayOnlyTheEmptyFoldersItMade) {
  test::TempFolder tmp;
  fs::create_directories(tmp / "old/kept");
  struct Case {
    const char* what;
    std::string destination;
    std::vector<std::string> folders;                   ///< folder entries made, in order
    std::function<void(const fs::path& root)> meanwhile;  ///< done before the removal
    std::vector<std::string> left;                      ///< below tmp afterwards, besides "old"
  };
  const Case cases[] = {
      {"a new destination two levels deep", (tmp / "new/out").string(), {"a", "a/b", "c"}, nullptr, {}},
      {"an existing destination", (tmp / "old").string(), {"kept", "made", "made/deep"}, nullptr, {}},
      {"a folder swapped in",
       (tmp / "swap").string(),
       {"a"},
       [&](const fs::path& root) {
         fs::rename(root / "a", tmp / "moved");
         fs::create_directory(root / "a");
       },
       {"moved", "swap", "swap/a"}},
      {"a folder someone filled",
       (tmp / "fill/out").string(),
       {"a"},
       [](const fs::path& root) { std::ofstream(root / "a/theirs.txt") << "theirs"; },
       {"fill", "fill/out", "fill/out/a", "fill/out/a/theirs.txt"}},
  };
  for (const Case& c : cases) {
    std::string error;
    DiskWriter w(c.destination, false);
    for (const std::string& folder : c.folders) ASSERT_TRUE(w.MakeFolder(FolderEntry(folder), &error)) << error;
    // A file begun and dropped: the temporary folder exists until the removal.
    ASSERT_TRUE(WriteFile(w, 0, FileEntry("f", 3), {1, 2, 3}, &error, 3, false)) << error;
    w.DropFile(0);
    if (c.meanwhile) c.meanwhile(c.destination);
    w.RemoveEmptyFoldersMade();
    std::vector<std::string> left;
    for (const auto& e : fs::recursive_directory_iterator(tmp.path())) {
      const std::string name = fs::relative(e.path(), tmp.path()).string();
      if (name != "old") left.push_back(name);
    }
    std::sort(left.begin(), left.end());
    std::vector<std::string> expected = c.left;
    expected.push_back("old/kept");  // there before: never removed
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(left, expected) << c.what;
    fs::remove_all(tmp / "moved");
    fs::remove_all(tmp / "swap");
    fs::remove_all(tmp / "fill");
  }
}

// A destination of a thousand missing folders and more was made holding a
// descriptor per folder: it failed near the process's limit on them ("too
// many open files") and left the folders it had made.  It is made holding
// a few, however deep; a writer that wrote nothing takes it all away again,
// and one that cannot be made leaves none of the folders made on its way.
TEST(DiskWriterFolders, ADeepDestinationTakesAFewDescriptorsAndLeavesNothingWhenRefused) {
  test::TempFolder tmp;
  std::string levels;
  for (int level = 0; level < 1500; ++level) levels += "/a";
  const std::string made = (tmp / "made").string() + levels;
  const std::string refused = (tmp / "refused").string() + levels + "/" + std::string(300, 'n');
  struct rlimit saved = {};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
  struct rlimit low = saved;
  low.rlim_cur = std::min<rlim_t>(saved.rlim_cur, 256);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
  std::string error, refusal, nothing_error;
  bool wrote = false, failed = false, made_folder = false;
  {
    DiskWriter w(made, false);
    wrote = WriteFile(w, 0, FileEntry("f", 3), test::Bytes("abc"), &error) && w.Finish(&error);
  }
  {
    DiskWriter w(refused, false);
    failed = !w.MakeFolder(FolderEntry("d"), &refusal);
  }
  {
    DiskWriter w((tmp / "empty").string() + levels, false);
    made_folder = w.MakeFolder(FolderEntry("d"), &nothing_error);
    w.RemoveEmptyFoldersMade();
  }
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &saved), 0);
  EXPECT_TRUE(wrote) << error;
  EXPECT_EQ(test::ReadText(made + "/f"), "abc");
  EXPECT_TRUE(failed);
  EXPECT_EQ(refusal, "cannot write in " + refused + ": file name too long");
  EXPECT_TRUE(made_folder) << nothing_error;
  std::vector<std::string> top;
  for (const auto& e : fs::directory_iterator(tmp.path())) top.push_back(e.path().filename().string());
  EXPECT_EQ(top, std::vector<std::string>{"made"});
}

}  // namespace
}  // namespace kzel
