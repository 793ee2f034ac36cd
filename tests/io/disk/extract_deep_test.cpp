// Extraction of a tree hundreds of folders deep, its names longer than the
// kernel takes as one path: every folder, file and mode
// lands where the archive says, and the walks from the destination to
// each member's folder open a few folders per member and one more per few
// KiB of its name, counted through the call record's folder opens.  A walk
// that opened every folder on a member's way one at a time would open as
// many as the member lies deep, for every member.  A link planted deep in
// the destination still stops every walk that meets it, and a kernel that
// cannot open a path of several folders at once gets the same tree.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <string>
#include <vector>

#include "io/common/file_helpers.hpp"
#include "io/common/folder_descriptors.hpp"
#include "io/disk/disk_writer.hpp"
#include "io/foreign/foreign_archive.hpp"
#include "io/foreign_fixtures.hpp"
#include "io/io_test_folder.hpp"

namespace kzel {
namespace {

namespace fs = std::filesystem;

// The name of the folder at a level, ten bytes: a chain of 380 is 4,180
// bytes deep at its bottom, more than one path the kernel takes.
std::string LevelName(int level) {
  std::string digits = std::to_string(level);
  return "level" + std::string(5 - digits.size(), '0') + digits;
}
mode_t FolderMode(int level) { return level % 2 ? 0750 : 0705; }
mode_t FileMode(int level) { return level % 2 ? 0640 : 0604; }
std::string FileText(int level) { return "level " + std::to_string(level) + "\n"; }

// A tar of a chain of `levels` folders, each holding a file "f", the bytes
// of its members' names into *name_bytes; deepest first, each folder after
// what it holds (as find -depth and cpio list a tree), or from the top.
std::vector<uint8_t> ChainTar(int levels, uint64_t* name_bytes, bool deepest_first = false) {
  std::vector<test::RawMember> members;
  std::string folder;
  *name_bytes = 0;
  for (int level = 0; level < levels; ++level) {
    folder += (level ? "/" : "") + LevelName(level);
    test::RawMember made = test::Folder(folder);
    made.mode = FolderMode(level);
    test::RawMember file = test::File(folder + "/f", FileText(level));
    file.mode = FileMode(level);
    for (test::RawMember* member : {&made, &file}) {
      member->pax_name = true;
      *name_bytes += member->name.size();
      members.push_back(*member);
    }
  }
  if (deepest_first) std::reverse(members.begin(), members.end());
  return test::MakeTar(members);
}

// Follows the chain below dest by descriptor (its paths are longer than
// the kernel takes) and checks each level's folder, mode and file; the
// levels found whole.
int LevelsFound(const fs::path& dest, int levels) {
  int folder = ::open(dest.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  int level = 0;
  for (; folder >= 0 && level < levels; ++level) {
    const int next = ::openat(folder, LevelName(level).c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    ::close(folder);
    folder = next;
    struct stat st;
    if (folder < 0 || ::fstat(folder, &st) != 0 || (st.st_mode & 07777) != FolderMode(level)) break;
    const int file = ::openat(folder, "f", O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    char text[32] = {};
    const ssize_t n = file < 0 ? -1 : ::read(file, text, sizeof text);
    const bool right = file >= 0 && ::fstat(file, &st) == 0 && (st.st_mode & 07777) == FileMode(level) &&
                       n >= 0 && std::string(text, static_cast<size_t>(n)) == FileText(level);
    if (file >= 0) ::close(file);
    if (!right) break;
  }
  if (folder >= 0) ::close(folder);
  return level;
}

// The folder opens of walks, counted; and a kernel without openat2.
std::atomic<uint64_t> folder_opens{0};
int CountedOpenFolder(int folder, const char* path, int flags, uint64_t resolve) {
  folder_opens.fetch_add(1);
  return SystemFileCalls().open_folder(folder, path, flags, resolve);
}
int OpenFolderWithoutOpenat2(int folder, const char* path, int flags, uint64_t resolve) {
  folder_opens.fetch_add(1);
  if (resolve != 0) {
    errno = ENOSYS;
    return -1;
  }
  return SystemFileCalls().open_folder(folder, path, flags, resolve);
}

// Extracts archive into dest with the folder opens of `calls`; true when
// the job succeeded, the folder opens it took into *opens.
bool Extract(const fs::path& archive, const fs::path& dest, int (*open_folder)(int, const char*, int, uint64_t),
             uint64_t* opens, std::string* error) {
  FileCalls calls = SystemFileCalls();
  calls.open_folder = open_folder;
  folder_opens.store(0);
  SetFileCallsForTests(&calls);
  bool ok = false;
  {
    DiskWriter writer(dest.string(), false);
    std::vector<Entry> entries;
    ForeignReport report;
    ok = ReadForeignArchive({archive.string(), &test::kNoPassword}, writer,
                            {.entries = &entries, .report = &report, .error = error});
  }
  SetFileCallsForTests(nullptr);
  *opens = folder_opens.load();
  return ok;
}

// Removes a tree too deep for paths, as rm walks it: by descriptor.
void RemoveDeep(const fs::path& path) { EXPECT_TRUE(test::RunTool({"rm", "-rf", path.string()}, "/")); }

// The chain lands whole, with a few folder opens per member where the
// kernel opens a path of several folders at once, listed from the top or
// deepest first (where the look for each member's temporary folder went
// down from the destination a folder at a time); one that cannot gets the
// same tree, a folder at a time.
TEST(ExtractDeep, AChainLandsWholeWithAFewFolderOpensPerMember) {
  const struct {
    const char* what;
    int levels;
    int (*open_folder)(int, const char*, int, uint64_t);
    bool deepest_first;
  } cases[] = {
      {"380 folders", 380, CountedOpenFolder, false},
      {"380 folders, deepest first", 380, CountedOpenFolder, true},
      {"a kernel without openat2", 40, OpenFolderWithoutOpenat2, false},
  };
  for (const auto& c : cases) {
    test::TempFolder tmp;
    uint64_t name_bytes = 0;
    test::WriteFileBytes(tmp / "chain.tar", ChainTar(c.levels, &name_bytes, c.deepest_first));
    uint64_t opens = 0;
    std::string error;
    EXPECT_TRUE(Extract(tmp / "chain.tar", tmp / "out", c.open_folder, &opens, &error)) << c.what << ": " << error;
    EXPECT_EQ(LevelsFound(tmp / "out", c.levels), c.levels) << c.what;
    const uint64_t members = 2 * c.levels;
    // A folder at a time, the opens grow with the depth of each member.
    if (c.open_folder == CountedOpenFolder) {
      EXPECT_LE(opens, 8 * members + name_bytes / 1024) << members << " members, " << name_bytes << " bytes of names";
    }
    RemoveDeep(tmp / "out");
  }
}

// Makes the chain's first `levels` folders in dest, with their modes, and
// a link to `target` where the next one would be, by descriptor.
bool PlantLinkBelow(const fs::path& dest, int levels, const fs::path& target) {
  fs::create_directories(dest);
  Descriptor folder;
  if (!OpenFolder(dest, &folder)) return false;
  for (int level = 0; level < levels; ++level) {
    Descriptor next;
    if (::mkdirat(folder.get(), LevelName(level).c_str(), FolderMode(level)) != 0 ||
        !OpenFolderIn(folder.get(), LevelName(level), &next))
      return false;
    folder = std::move(next);
  }
  return ::symlinkat(target.c_str(), folder.get(), LevelName(levels).c_str()) == 0;
}

// A link planted below the depth one open of a path reaches, where the
// folder of the level after it would be: the job stops at the first member
// below it, nothing reaches the link's target, and the levels above are
// whole.
TEST(ExtractDeep, ALinkPlantedDeepStopsTheWalksThatMeetIt) {
  constexpr int kLevels = 400;
  constexpr int kLinkAt = 380;  // 4,180 bytes down
  test::TempFolder tmp;
  uint64_t name_bytes = 0;
  test::WriteFileBytes(tmp / "chain.tar", ChainTar(kLevels, &name_bytes));
  fs::create_directories(tmp / "outside");
  const fs::path dest = tmp / "out";
  ASSERT_TRUE(PlantLinkBelow(dest, kLinkAt, tmp / "outside"));
  uint64_t opens = 0;
  std::string error;
  EXPECT_FALSE(Extract(tmp / "chain.tar", dest, CountedOpenFolder, &opens, &error));
  EXPECT_NE(error.find(": a folder on its way is a link"), std::string::npos) << error;
  EXPECT_TRUE(fs::is_empty(tmp / "outside"));
  EXPECT_EQ(LevelsFound(dest, kLevels), kLinkAt);
  RemoveDeep(dest);
}

// A kernel without openat2 (ENOSYS), and a sandbox whose filter refuses it
// (EPERM, a plain path included), each counting the calls that open
// several folders at once; and the system's own, counted.
std::atomic<uint64_t> opens_at_once{0};
template <int kRefusal>
int OpenFolderRefusingOpenat2(int folder, const char* path, int flags, uint64_t resolve) {
  if (resolve == 0) return SystemFileCalls().open_folder(folder, path, flags, resolve);
  opens_at_once.fetch_add(1);
  errno = kRefusal;
  return -1;
}
int CountedOpenFolderAtOnce(int folder, const char* path, int flags, uint64_t resolve) {
  if (resolve != 0) opens_at_once.fetch_add(1);
  return SystemFileCalls().open_folder(folder, path, flags, resolve);
}

// Every walk tried openat2 again where it is refused, once per stretch
// under ENOSYS and once more per halving of the stretch under EPERM,
// before it went a folder at a time.  The refusal of the call is
// remembered for the process; the refusal of a path (a link on it, ELOOP)
// is not: the next walk opens its folders at once.
TEST(ExtractDeep, AnOpenat2TheSystemRefusesIsTriedOnce) {
  const struct {
    const char* what;
    int (*open_folder)(int, const char*, int, uint64_t);
    const char* first_walks;  ///< each walked 20 times before the last
    uint64_t at_once;         ///< calls, in all the walks
  } cases[] = {
      {"a kernel without openat2", OpenFolderRefusingOpenat2<ENOSYS>, "a/b/c/d/e/f/g/h", 1},
      // The refusal, and one of a plain path that tells it from a path's.
      {"a filter that refuses openat2", OpenFolderRefusingOpenat2<EPERM>, "a/b/c/d/e/f/g/h", 2},
      // 20 walks of 1 + log2(8) calls each meet the link, and the last
      // one goes down in one.
      {"a link on the way", CountedOpenFolderAtOnce, "a/b/c/link/e/f/g/h", 20 * 4 + 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    test::TempFolder tmp;
    fs::create_directories(tmp / "a/b/c/d/e/f/g/h");
    fs::create_symlink("d", tmp / "a/b/c/link");
    Descriptor root;
    ASSERT_TRUE(OpenFolder(tmp.path(), &root));
    FileCalls calls = SystemFileCalls();
    calls.open_folder = c.open_folder;
    opens_at_once.store(0);
    SetFileCallsForTests(&calls);
    Descriptor folder;
    for (int walk = 0; walk < 20; ++walk) WalkFolders(root.get(), c.first_walks, false, &folder);
    const WalkResult last = WalkFolders(root.get(), "a/b/c/d/e/f/g/h", false, &folder);
    SetFileCallsForTests(nullptr);
    EXPECT_EQ(last, WalkResult::kDone);
    EXPECT_EQ(opens_at_once.load(), c.at_once);
  }
}

}  // namespace
}  // namespace kzel
