// A folder scanned, read through the disk reader and written back through
// the disk writer keeps its names, sizes, times, modes, links and empty
// folders, on one thread and on eight; and so does a folder archived to a
// file and extracted from it.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "engine/compress/compress.hpp"
#include "support/open_and_decompress.hpp"
#include "io/disk/archive_files.hpp"
#include "io/disk/disk_reader.hpp"
#include "io/disk/disk_writer.hpp"
#include "io/io_test_folder.hpp"
#include "support/test_support.hpp"

namespace kzel {
namespace {

namespace fs = std::filesystem;

void MakeTree(const fs::path& root) {
  const std::pair<std::string, size_t> files[] = {
      {"plain.txt", 10}, {"with space/ünïcødé ✓.bin", 3000}, {"a/b/c/d/e/f/g/deep.dat", 1 << 20},
      {"big.bin", (5u << 20) + 7}, {"empty.file", 0}};
  uint64_t seed = 1;
  for (const auto& [name, size] : files) {
    fs::create_directories((root / name).parent_path());
    const auto data = test::RandomBytes(size, seed++);
    std::ofstream(root / name, std::ios::binary)
        .write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(size));
    // The seed was already raised above, so the first file gets 2 * 123456789 = 246913578 ns past
    // the base and the last 740740734. All five times lie within one second, so a time cut to
    // whole seconds would be noticed. Set after the write, which would move it.
    SetFileMtimeNs(root / name, 1600000000000000000 + static_cast<int64_t>(seed) * 123456789);
  }
  fs::permissions(root / "plain.txt", fs::perms(0600));
  fs::create_directories(root / "empty folder");
  // Link targets are relative to the link's own folder, so they also resolve inside the copied
  // tree.
  fs::create_symlink("plain.txt", root / "link to plain");
  fs::create_symlink("a/b", root / "folder link");
}

// Size, time and mode are filled for files only and the target for links only; the other fields
// keep their defaults and compare equal.
struct Snapshot {
  std::string name, kind, link;
  uint64_t size = 0;
  int64_t mtime = 0;
  int mode = 0;
  bool operator==(const Snapshot&) const = default;
};

std::vector<Snapshot> Take(const fs::path& root) {
  std::vector<Snapshot> all;
  // The iterator does not follow links to folders by default, so "folder link" is one item and the
  // files below a/b are not listed a second time.
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    Snapshot s;
    s.name = fs::relative(e.path(), root).generic_string();
    struct stat st;
    // lstat describes the link itself; stat would report its target, and no link would be seen.
    lstat(e.path().c_str(), &st);
    s.kind = S_ISLNK(st.st_mode) ? "link" : S_ISDIR(st.st_mode) ? "folder" : "file";
    if (s.kind == "link") s.link = fs::read_symlink(e.path()).string();
    if (s.kind == "file") {
      s.size = static_cast<uint64_t>(st.st_size);
      s.mtime = FileMtimeNs(e.path());
      s.mode = st.st_mode & 0777;
    }
    all.push_back(s);
  }
  std::sort(all.begin(), all.end(), [](const Snapshot& a, const Snapshot& b) { return a.name < b.name; });
  return all;
}

// A tree on disk, scanned; the parameter is the thread count.
class DiskRoundTrip : public testing::TestWithParam<int> {
 protected:
  void SetUp() override {
    MakeTree(tmp / "tree");
    // An index into entries is also the index of the same item in paths, which the tests rely on
    // when they read by entry index.
    ASSERT_TRUE(DiskReader::Scan({(tmp / "tree").string()}, &entries, &paths, &error, nullptr)) << error;
  }
  test::TempFolder tmp;
  std::vector<Entry> entries;
  std::vector<fs::path> paths;
  std::string error;
};

TEST_P(DiskRoundTrip, KeepsEverything) {
  DiskReader reader(&paths);
  ReadOrder order;
  // Folders and links have no bytes to read. The index kept is the one in entries, not the place
  // in order, because the reader and the writer are both called with it.
  for (size_t i = 0; i < entries.size(); ++i)
    if (!entries[i].is_folder && entries[i].link.empty()) order.push_back({static_cast<uint32_t>(i), entries[i].size});
  reader.Announce(order);
  {
    DiskWriter writer((tmp / "out").string(), false);
    writer.SetThreads(GetParam());
    for (const auto& e : entries) {
      if (e.is_folder) {
        ASSERT_TRUE(writer.MakeFolder(e, &error)) << error;
      } else if (!e.link.empty()) {
        ASSERT_TRUE(writer.AddLink(e, &error));
      }
    }
    std::vector<uint8_t> buffer;
    for (const auto& item : order) {
      const Entry& e = entries[item.file];
      buffer.resize(e.size);
      ASSERT_TRUE(reader.ReadFile(item.file, 0, buffer.data(), e.size)) << e.name;
      // Each file is begun, written, closed and committed before the next one starts, and Finish
      // comes after the last.
      ASSERT_TRUE(writer.BeginFile(item.file, e, &error)) << error;
      ASSERT_TRUE(writer.Write(item.file, buffer.data(), e.size, &error)) << error;
      ASSERT_TRUE(writer.CloseFile(item.file, &error)) << error;
      ASSERT_TRUE(writer.CommitFile(item.file, &error)) << error;
    }
    ASSERT_TRUE(writer.Finish(&error)) << error;
    EXPECT_TRUE(writer.link_notes().empty());
  }
  EXPECT_EQ(Take(tmp / "out/tree"), Take(tmp / "tree"));
  // Searches from out, not out/tree, to catch a temporary folder left beside the tree as well.
  for (const auto& e : fs::recursive_directory_iterator(tmp / "out"))
    EXPECT_EQ(e.path().filename().string().find(".kzel-extract-"), std::string::npos);
}

TEST_P(DiskRoundTrip, ThroughAnArchiveFile) {
  const std::string archive = (tmp / "tree.zel").string();
  for (const char* codec : {"store", "zstd-3"}) {
    {
      DiskReader reader(&paths);
      Settings settings;
      settings.codec = codec;
      settings.threads = GetParam();
      FileArchiveSink sink(archive);
      // A copy, so that entries is still as scanned for the second codec, whatever Compress does
      // to its list.
      std::vector<Entry> work = entries;
      ASSERT_TRUE(Compress(work, reader, settings, sink, nullptr, &error)) << error;
      ASSERT_TRUE(sink.Commit());
    }
    // Without this the second codec could pass on files the first one left; on the first pass
    // there is nothing to remove.
    fs::remove_all(tmp / "out");
    {
      FileArchiveSource source(archive, false);
      DiskWriter writer((tmp / "out").string(), false);
      writer.SetThreads(GetParam());
      ASSERT_TRUE(test::OpenAndDecompress(source, writer, {.threads = GetParam(), .error = &error}))
          << error;
    }
    EXPECT_EQ(Take(tmp / "out/tree"), Take(tmp / "tree")) << codec;
  }
}

INSTANTIATE_TEST_SUITE_P(Threads, DiskRoundTrip, testing::Values(1, 8));

}  // namespace
}  // namespace kzel
