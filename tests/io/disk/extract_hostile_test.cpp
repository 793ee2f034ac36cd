// Archives built to reach outside the destination folder, extracted with
// the real decompression into the disk writer: each is refused or
// neutralised with a clear message, and nothing appears outside.  A second
// table swaps a folder or a placed file for a link while the writer works,
// at the moments a local process racing the extraction could pick.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <map>

#include "engine/codecs/codec.hpp"
#include "support/open_and_decompress.hpp"
#include "io/disk/disk_writer.hpp"
#include "io/io_test_folder.hpp"
#include "support/archive_builder.hpp"

namespace kzel {
namespace {

namespace fs = std::filesystem;

struct Member {
  std::string name;
  std::string link;     // a link when not empty
  std::string content;  // a file's bytes otherwise
  bool folder = false;
  int mode = -1;
  int64_t mtime = 0;
};

std::vector<uint8_t> BuildArchive(const std::vector<Member>& members) {
  test::ArchiveBuilder b;
  StreamRecord stream;
  std::vector<uint8_t> raw;
  for (const auto& m : members) {
    Entry e;
    e.name = m.name;
    e.link = m.link;
    e.is_folder = m.folder;
    e.mode = m.mode;
    e.mtime = m.mtime;
    if (m.link.empty() && !m.folder) {
      e.size = m.content.size();
      stream.members.push_back(static_cast<uint32_t>(b.tables.entries.size()));
      raw.insert(raw.end(), m.content.begin(), m.content.end());
    }
    b.tables.entries.push_back(e);
  }
  if (!stream.members.empty()) {
    b.tables.streams = {stream};
    b.blocks.push_back(test::MakeBlock(kCodecStore, 0, raw));
  }
  return b.Build().bytes;
}

size_t CountEntries(const fs::path& folder) {
  size_t n = 0;
  for ([[maybe_unused]] const auto& e : fs::recursive_directory_iterator(folder)) ++n;
  return n;
}

TEST(ExtractHostile, NothingIsWrittenOutsideTheDestination) {
  const struct {
    const char* what;
    std::vector<Member> members;
    bool plant_link;      // the destination already holds planted -> outside
    std::string error;    // expected failure ("" = success)
    std::vector<std::string> notes;
  } cases[] = {
      {"parent name", {{"../x", "", "evil"}}, false, "unsafe name in archive: ../x", {}},
      {"absolute name", {{"/tmp/kzel-hostile-x", "", "evil"}}, false, "unsafe name in archive: /tmp/kzel-hostile-x", {}},
      {"climbing name", {{"a/../../x", "", "evil"}}, false, "unsafe name in archive: a/../../x", {}},
      {"zero byte", {{std::string("ok\0/../../x", 11), "", "evil"}}, false,
       "unsafe name in archive: ok\\x00/../../x", {}},
      {"link to the root, then a file under it",
       {{"l", "/", ""}, {"l/tmp/kzel-hostile-y", "", "evil"}}, false, "",
       {"l -> /: it points outside the folder"}},
      {"link climbing out", {{"up", "../outside", ""}}, false, "", {"up -> ../outside: it points outside the folder"}},
      {"link in the destination before", {{"planted/x", "", "evil"}}, true,
       "planted/x: a folder on its way is a link", {}},
  };
  for (const auto& c : cases) {
    test::TempFolder tmp;
    fs::create_directories(tmp / "dest");
    fs::create_directories(tmp / "outside");
    if (c.plant_link) fs::create_directory_symlink(tmp / "outside", tmp / "dest/planted");
    const std::vector<uint8_t> bytes = BuildArchive(c.members);
    MemoryArchive archive{std::vector<uint8_t>(bytes)};
    std::string error;
    bool ok = false;
    std::vector<std::string> notes;
    {
      DiskWriter writer((tmp / "dest").string(), true);
      ok = test::OpenAndDecompress(archive, writer, {.threads = 2, .error = &error});
      notes = writer.link_notes();
    }
    EXPECT_EQ(ok, c.error.empty()) << c.what << ": " << error;
    if (!c.error.empty()) {
      EXPECT_EQ(error, c.error) << c.what;
    }
    EXPECT_EQ(notes, c.notes) << c.what;
    EXPECT_EQ(CountEntries(tmp / "outside"), 0u) << c.what;
    EXPECT_FALSE(fs::exists(tmp / "x")) << c.what;
  }
  EXPECT_FALSE(fs::exists("/tmp/kzel-hostile-x"));
  EXPECT_FALSE(fs::exists("/tmp/kzel-hostile-y"));
}

// Everything below a folder, links not followed: type, bits, time, bytes.
// The folder itself included ("."); its own time changes with its entries.
std::map<std::string, std::string> Snapshot(const fs::path& folder) {
  std::map<std::string, std::string> seen;
  const auto record = [&](const fs::path& path, bool with_time) {
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) return;
    std::string state = std::to_string(st.st_mode);
    if (with_time) state += " " + std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec);
    if (S_ISREG(st.st_mode)) state += " " + test::ReadText(path);
    seen[fs::relative(path, folder).string()] = state;
  };
  record(folder, false);
  for (const auto& e : fs::recursive_directory_iterator(folder)) record(e.path(), true);
  return seen;
}

// Turns dest/<name> into a link to `target`, moving what was there aside
// (to dest/<name>.moved, still inside the destination); false when it
// could not.
bool SwapForLink(const fs::path& dest, const std::string& name, const fs::path& target) {
  std::error_code ec;
  fs::rename(dest / name, dest / (name + ".moved"), ec);
  if (!ec) fs::create_symlink(target, dest / name, ec);
  return !ec;
}

TEST(ExtractHostile, SwapsDuringTheExtractionNeverReachOutside) {
  constexpr int64_t kTime = 1600000000123456789;
  const struct {
    const char* what;
    std::vector<Member> members;
    WriterMoment moment;
    std::string at;        // the member whose moment triggers the swap
    std::string swapped;   // what is swapped for a link to outside/<target>
    std::string target;
    std::string error;     // expected failure ("" = success)
  } cases[] = {
      // The folder was checked when the files were begun; by the commit it
      // is a link.  The commit's own walk refuses it.
      {"checked folder swapped before the file is placed",
       {{"d", "", "", true}, {"d/a", "", "first"}, {"d/b", "", "second"}},
       WriterMoment::kBeforePlacing, "d/b", "d", "", "d/b: a folder on its way is a link"},
      // Swapped after the walk opened it: the file goes into the real
      // folder, wherever it now is; nothing goes through the link.
      {"folder swapped just before the rename",
       {{"d", "", "", true}, {"d/a", "", "first"}, {"d/b", "", "second"}},
       WriterMoment::kBeforeRename, "d/b", "d", "", ""},
      // Mode and time were set on the file before it took its name: the
      // link now standing there leads nothing anywhere.
      {"placed file swapped for a link to a file outside",
       {{"f", "", "archived", false, 0600, kTime}}, WriterMoment::kPlaced, "f", "f", "victim", ""},
      {"folder swapped for a link before its mode is set",
       {{"d", "", "", true, 0700, 0}, {"d/f", "", "x"}}, WriterMoment::kBeforeFolderMode, "d", "d",
       "", ""},
  };
  for (const auto& c : cases) {
    test::TempFolder tmp;
    const fs::path dest = tmp / "dest";
    const fs::path outside = tmp / "outside";
    fs::create_directories(dest);
    fs::create_directories(outside);
    fs::permissions(outside, fs::perms(0755));
    tmp.Write("outside/victim", "keep me");
    fs::permissions(outside / "victim", fs::perms(0644));
    const std::map<std::string, std::string> before = Snapshot(outside);
    const std::vector<uint8_t> bytes = BuildArchive(c.members);
    MemoryArchive archive{std::vector<uint8_t>(bytes)};
    std::string error;
    bool ok = false;
    int swaps = 0;
    {
      DiskWriter writer(dest.string(), true);
      writer.SetThreads(1);  // files go into place in order, on this thread
      writer.SetHookForTests([&](WriterMoment moment, const std::string& name) {
        if (moment != c.moment || name != c.at || swaps > 0) return;
        swaps += SwapForLink(dest, c.swapped, outside / c.target);
      });
      ok = test::OpenAndDecompress(archive, writer, {.threads = 2, .error = &error});
    }
    EXPECT_EQ(swaps, 1) << c.what;
    EXPECT_EQ(ok, c.error.empty()) << c.what << ": " << error;
    if (!c.error.empty()) {
      EXPECT_EQ(error, c.error) << c.what;
    }
    EXPECT_EQ(Snapshot(outside), before) << c.what;
  }
}

}  // namespace
}  // namespace kzel
