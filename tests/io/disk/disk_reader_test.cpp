/*
 * Checks that DiskReader returns the exact bytes of files on disk, with or without an announced
 * order, and that a failed request does not spoil later ones. Files writes random files to a
 * temporary folder and keeps their contents in memory as the expected answer. A test adds its
 * files, builds a reader on the path list, and names a file by its index there, in reads and
 * announcements alike. The reader gets a pointer to that list, so Files is declared first and
 * outlives it.
 */
#include <gtest/gtest.h>

#include "io/disk/disk_reader.hpp"
#include "io/io_test_folder.hpp"
#include "support/test_support.hpp"

namespace kzel {
namespace {

namespace fs = std::filesystem;

struct Files {
  test::TempFolder tmp;
  std::vector<fs::path> paths;
  std::vector<std::vector<uint8_t>> data;
  void Add(size_t size) {
    const size_t i = paths.size();
    // The seed follows the index, 100 for file 0 and 101 for file 1, so that bytes taken from the
    // wrong file show up.
    data.push_back(test::RandomBytes(size, i + 100));
    paths.push_back(tmp / ("f" + std::to_string(i)));
    std::ofstream(paths.back(), std::ios::binary)
        .write(reinterpret_cast<const char*>(data.back().data()), static_cast<std::streamsize>(size));
  }
  ReadOrder Order() const {
    ReadOrder order;
    for (size_t i = 0; i < data.size(); ++i) order.push_back({static_cast<uint32_t>(i), data[i].size()});
    return order;
  }
};

TEST(DiskReader, InOrderReadsWithAndWithoutAnnouncement) {
  for (bool announce : {false, true}) {
    Files files;
    for (size_t size : {0u, 1u, 4u << 20, (4u << 20) + 1, 100000u, 7u << 20}) files.Add(size);
    for (int i = 0; i < 300; ++i) files.Add(static_cast<size_t>(i * 37 % 5000));
    DiskReader reader(&files.paths);
    if (announce) reader.Announce(files.Order());
    for (size_t i = 0; i < files.data.size(); ++i) {
      const auto& want = files.data[i];
      std::vector<uint8_t> got(want.size());
      // A one-byte file gives a half of 0, so an empty read comes first and then the byte; an
      // empty file must accept two reads of nothing.
      const size_t half = want.size() / 2;
      ASSERT_TRUE(reader.ReadFile(i, 0, got.data(), half)) << i;
      ASSERT_TRUE(reader.ReadFile(i, half, got.data() + half, want.size() - half)) << i;
      EXPECT_EQ(got, want) << i;
    }
    uint8_t byte;
    EXPECT_FALSE(reader.ReadFile(files.data.size(), 0, &byte, 1));
    EXPECT_FALSE(reader.ReadFile(1, 1, &byte, 1));  // past the end
  }
}

TEST(DiskReader, OutOfOrderRequestsAndRepeatedEntries) {
  Files files;
  for (int i = 0; i < 20; ++i) files.Add(1000 + i);
  DiskReader reader(&files.paths);
  ReadOrder order = files.Order();
  order.push_back({3, files.data[3].size()});  // announced twice
  reader.Announce(order);
  std::vector<uint8_t> got;
  for (size_t i : {10u, 3u, 3u, 19u, 0u, 15u}) {
    // Cleared because file 3 is read twice in a row: bytes left from the first read would
    // otherwise pass for the second.
    got.assign(files.data[i].size(), 0);
    ASSERT_TRUE(reader.ReadFile(i, 0, got.data(), got.size())) << i;
    EXPECT_EQ(got, files.data[i]) << i;
  }
}

TEST(DiskReader, AFileThatShrankFailsItsRead) {
  Files files;
  files.Add(5000);
  files.Add(100);
  DiskReader reader(&files.paths);
  // The announcement still says 5000 bytes, since Order takes sizes from memory, while the disk
  // holds 10.
  fs::resize_file(files.paths[0], 10);
  reader.Announce(files.Order());
  std::vector<uint8_t> got(5000);
  EXPECT_FALSE(reader.ReadFile(0, 0, got.data(), got.size()));
  got.resize(100);
  EXPECT_TRUE(reader.ReadFile(1, 0, got.data(), got.size()));
}

TEST(DiskReader, RandomReadsAndHandles) {
  Files files;
  files.Add(50000);
  DiskReader reader(&files.paths);
  std::vector<uint8_t> got(100);
  ASSERT_TRUE(reader.ReadAt(0, 1000, got.data(), 100));
  EXPECT_TRUE(std::equal(got.begin(), got.end(), files.data[0].begin() + 1000));
  // Starts inside the file but would end at 50090 of 50000 bytes.
  EXPECT_FALSE(reader.ReadAt(0, 49990, got.data(), 100));
  EXPECT_EQ(reader.OpenFile(1), nullptr);
  auto handle = reader.OpenFile(0);
  ASSERT_NE(handle, nullptr);
  ASSERT_TRUE(handle->ReadAt(0, got.data(), 100));
  ASSERT_TRUE(handle->ReadAt(100, got.data(), 100));
  EXPECT_TRUE(std::equal(got.begin(), got.end(), files.data[0].begin() + 100));
  EXPECT_FALSE(handle->ReadAt(49950, got.data(), 100));
  ASSERT_TRUE(handle->ReadAt(20, got.data(), 100));  // seeks again after the failure
  EXPECT_TRUE(std::equal(got.begin(), got.end(), files.data[0].begin() + 20));
}

TEST(DiskReader, DestroyingRightAfterAnAnnouncementJoinsTheThreads) {
  Files files;
  files.Add(12u << 20);
  for (int i = 0; i < 50; ++i) files.Add(4096);
  // No read comes between announcement and destruction, so the 12 MiB file may still be on its way
  // when the reader goes.
  for (int round = 0; round < 5; ++round) {
    DiskReader reader(&files.paths);
    reader.Announce(files.Order());
  }
}

}  // namespace
}  // namespace kzel
