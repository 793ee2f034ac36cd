// Sparse members of foreign archives: a file ends at the size its entry
// declares, with the gaps between its data blocks and after the last one
// as holes, as `bsdtar -x` makes it; extraction keeps the holes on disk,
// testing counts them, and conversion stores the whole content.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <functional>

#include "io/convert/convert_archive.hpp"
#include "io/disk/disk_writer.hpp"
#include "io/foreign/foreign_archive.hpp"
#include "io/foreign_fixtures.hpp"
#include "io/io_test_folder.hpp"
#include "support/recording_writer.hpp"

namespace kzel {
namespace {

namespace fs = std::filesystem;
using test::kNoPassword;
using test::RawMember;

constexpr uint64_t kMiB = 1 << 20;

uint64_t Allocated(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return static_cast<uint64_t>(st.st_blocks) * 512;
}

// GNU tar's own sparse layout of a 20 MiB file: data at its start and at
// 10 MiB, holes between and after (the map ends with the file's size).
fs::path GnuSparseTar(const fs::path& dir) {
  const fs::path file = dir / "src/gnu";
  fs::create_directories(file.parent_path());
  {
    std::FILE* f = std::fopen(file.c_str(), "wb");
    std::fputs("start", f);
    std::fseek(f, 10 * kMiB, SEEK_SET);
    std::fputs("middle", f);
    std::fclose(f);
  }
  fs::resize_file(file, 20 * kMiB);
  EXPECT_TRUE(test::RunTool({"tar", "--sparse", "--format=gnu", "-cf", (dir / "g.tar").string(), "gnu"},
                            dir / "src"));
  return dir / "g.tar";
}

struct SparseCase {
  const char* what;
  std::function<fs::path(const fs::path&)> make;
};

const SparseCase kCases[] = {
    // libarchive gives end-hole's 5 bytes and mid-block's 4 and then the
    // end of the data: the rest of each is a hole of the declared size.
    {"pax sparse members whose data ends before their size",
     [](const fs::path&) { return test::SampleArchive("good-sparse-holes.tar.gz"); }},
    {"a GNU sparse member", GnuSparseTar},
};

TEST(ForeignSparse, FilesEndAtTheirSizeWithHolesAsBsdtarMakesThem) {
  // Files were written short (a hole at the end was lost, reported as
  // success) and gaps went to disk as written zeros: the data was read as
  // one stream of bytes instead of blocks at their offsets.
  for (const SparseCase& c : kCases) {
    SCOPED_TRACE(c.what);
    test::TempFolder tmp;
    const fs::path archive = c.make(tmp.path());
    fs::create_directories(tmp / "ref");
    ASSERT_TRUE(test::RunTool({"bsdtar", "-xf", archive.string()}, tmp / "ref"));
    const std::vector<std::string> expected = test::TreeContents(tmp / "ref");

    std::vector<Entry> entries;
    ForeignReport report;
    std::string error;
    {
      DiskWriter writer((tmp / "dest").string(), false);
      ASSERT_TRUE(ReadForeignArchive({archive.string(), &kNoPassword}, writer,
                                     {.entries = &entries, .report = &report, .error = &error}))
          << error;
    }
    EXPECT_EQ(test::TreeContents(tmp / "dest"), expected);
    uint64_t total = 0;
    for (const auto& item : fs::directory_iterator(tmp / "ref")) {
      const fs::path ours = tmp / "dest" / item.path().filename();
      total += fs::file_size(item.path());
      EXPECT_EQ(fs::file_size(ours), fs::file_size(item.path())) << ours;
      // The holes stay holes: no more on disk than bsdtar's (a block's slack).
      EXPECT_LE(Allocated(ours), Allocated(item.path()) + 256 * 1024) << ours;
    }
    EXPECT_EQ(report.bytes, total);

    // Testing counts the holes as bytes decoded.
    NullWriter nothing;
    CountingWriter counting(nothing, nullptr);
    ASSERT_TRUE(ReadForeignArchive({archive.string(), &kNoPassword}, counting,
                                   {.entries = &entries, .report = &report, .error = &error}))
        << error;
    EXPECT_EQ(counting.total(), total);

    // Conversion stores the whole content, through memory and through the
    // spill folder alike (large holes send it to the spill folder anyway).
    for (const char* memory : {"-1", "0"}) {
      const std::string out = (tmp / "out.zel").string();
      ForeignReport converted;
      ArchiveInfo info;
      ASSERT_TRUE(ConvertArchive(archive.string(), out, test::FastConvertSettings(memory), "", &converted,
                                 &info, &error, nullptr))
          << memory << ": " << error;
      EXPECT_EQ(test::ArchiveContents(out), expected) << memory;
      fs::remove(out);
    }
  }
}

TEST(ForeignSparse, HolesReachTheWriterAsHolesNotZeros) {
  test::RecordingWriter writer;
  std::vector<Entry> entries;
  ForeignReport report;
  std::string error;
  ASSERT_TRUE(ReadForeignArchive({test::SampleArchive("good-sparse-holes.tar.gz").string(), &kNoPassword},
                                 writer, {.entries = &entries, .report = &report, .error = &error}))
      << error;
  EXPECT_EQ(test::MergedCalls(writer),
            (std::vector<std::string>{"begin 0 end-hole", "write 0", "hole 0 1048571", "close 0",
                                      "commit 0", "begin 1 mid-block", "hole 1 12582912", "write 1",
                                      "hole 1 12582908", "close 1", "commit 1", "begin 2 plain.txt",
                                      "write 2", "close 2", "commit 2", "finish"}));
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0].size, kMiB);
  EXPECT_EQ(entries[1].size, 24 * kMiB);
}

// A sparse member in the layout that stores its holes: the whole file is
// in the archive, zeros and all, and a pax record lists where holes and
// data alternate, from a hole at 0 (" 0 <data end> <hole end> ..."; a
// stretch may be empty).  The data stretches hold letters, the holes
// zeros: 256 KiB of them read as an end mark to a reader that lands there.
RawMember HolesStored(const std::string& name, const std::string& map) {
  std::string data;
  bool hole = true;
  for (size_t at = 1; at <= map.size(); hole = !hole) {
    const size_t space = std::min(map.find(' ', at), map.size());
    const size_t end = std::stoull(map.substr(at, space - at));
    data.resize(end, hole ? '\0' : static_cast<char>('a' + data.size() % 26));
    at = space + 1;
  }
  RawMember m = test::File(name, data);
  m.pax = {{"SUN.holesdata", map}};
  return m;
}

TEST(ForeignSparse, AMemberThatStoresItsHolesIsReadPastByEveryVerb) {
  // The listing, and the second pass that copies hard links, skipped such a
  // member's data as libarchive skips it, over its data blocks alone (none
  // for a map of holes alone): they landed inside the holes' zeros, took
  // them for the end mark, and called the archive damaged, or failed a hard
  // link whose target came after.
  for (const std::string map : {" 0 131072 393216 524288 786432 819207", " 0 0 819207", " 819207 819207"}) {
    SCOPED_TRACE(map);
    test::TempFolder tmp;
    const std::string archive = (tmp / "s.tar").string();
    test::WriteFileBytes(archive, test::MakeTar({HolesStored("hole", map), test::File("t", "text"),
                                                 test::HardLink("l", "t"), test::File("after", "x")}));
    fs::create_directories(tmp / "ref");
    ASSERT_TRUE(test::RunTool({"bsdtar", "-xf", archive}, tmp / "ref"));
    const std::vector<std::string> expected = test::TreeContents(tmp / "ref");
    ASSERT_EQ(expected.size(), 4u);

    std::vector<Entry> entries;
    ForeignReport report;
    std::string error;
    EXPECT_TRUE(ListForeignArchive(archive, &entries, &report, &error, nullptr, "")) << error;
    EXPECT_EQ(entries.size(), 4u);
    EXPECT_TRUE(report.damaged.empty());
    {
      DiskWriter writer((tmp / "dest").string(), false);
      EXPECT_TRUE(ReadForeignArchive({archive, &kNoPassword}, writer,
                                     {.entries = &entries, .report = &report, .error = &error}))
          << error;
    }
    EXPECT_EQ(test::TreeContents(tmp / "dest"), expected);
    const std::string out = (tmp / "out.zel").string();
    ForeignReport converted;
    ArchiveInfo info;
    ASSERT_TRUE(ConvertArchive(archive, out, test::FastConvertSettings("-1"), "", &converted, &info, &error,
                               nullptr))
        << error;
    EXPECT_EQ(test::ArchiveContents(out), expected);
  }
}

RawMember Sparse(const std::string& name, const std::string& data, uint64_t size) {
  RawMember m = test::File(name, data);
  m.sparse_size = size;
  return m;
}

std::string OutOfProportion(const std::string& name, uint64_t size) {
  return name + ": its declared size of " + std::to_string(size) +
         " bytes is out of all proportion to the data the archive holds";
}

// A data file and this many hard links to it, named h1, h2, ...
std::vector<RawMember> LinkedFile(const std::string& data, int links) {
  std::vector<RawMember> members = {test::File("d", data)};
  for (int k = 1; k <= links; ++k) members.push_back(test::HardLink("h" + std::to_string(k), "d"));
  return members;
}

template <typename T>
std::vector<T> Joined(std::vector<T> a, const std::vector<T>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// A conversion stores a sparse member's holes as zeros it compresses and
// checks, and every hard-link copy's bytes again.  A few kilobytes
// declaring terabytes or exabytes are refused as the walk meets them,
// naming the member and its size, before anything is compressed, through
// memory and through the spill folder alike; a hard link's copy counts its
// bytes again, data as well as holes.  A sparse file of an ordinary size
// holding next to nothing stays within the rule, and so does one that a
// split archive's volumes together hold room for.
TEST(ForeignSparse, AConversionRefusesHolesOutOfProportionToTheArchive) {
  constexpr uint64_t kGiB = 1ull << 30;
  struct Case {
    const char* what;
    std::vector<RawMember> members;
    std::string error;  // "" = taken
    size_t piece = 0;   // else the tar cut into numbered pieces of this size, the first given
  };
  const Case cases[] = {
      {"a 10 GiB file holding 10 bytes", {Sparse("big", "0123456789", 10 * kGiB)}, ""},
      {"a 15 TB file holding 10 bytes",
       {Sparse("big", "0123456789", 15000000000000ull)},
       OutOfProportion("big", 15000000000000ull)},
      {"a 4 EiB file holding 10 bytes",
       {Sparse("big", "0123456789", 1ull << 62)},
       OutOfProportion("big", 1ull << 62)},
      {"three hard links of a 25 GiB file holding 10 bytes",
       {Sparse("big", "0123456789", 25 * kGiB), test::HardLink("h1", "big"),
        test::HardLink("h2\xff", "big")},
       OutOfProportion("h2\\xFF", 25 * kGiB)},  // the name escaped, once
      // About 3 MiB of archive, room for 67 GiB: the 4,095 copies of the
      // MiB of data take 4 GiB of it, and the sparse file and its link
      // (read with the links, after the walk) pass it with 66 GiB.
      {"4,096 hard links to a MiB of data, then one to a 33 GiB file holding 10 bytes",
       Joined(LinkedFile(std::string(1 << 20, 'd'), 4096),
              {Sparse("big", "0123456789", 33 * kGiB), test::HardLink("b1", "big")}),
       OutOfProportion("big", 33 * kGiB)},
      // 4 MiB of data in volumes of 1 MiB: room for 68 GiB, not the 65 GiB
      // the first volume alone leaves.
      {"a 66 GiB file holding 10 bytes in a split archive",
       {test::File("data", std::string(4 << 20, 'x')), Sparse("big", "0123456789", 66 * kGiB)},
       "",
       1 << 20},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test::TempFolder tmp;
    fs::path archive = tmp / "s.tar";
    const std::vector<uint8_t> tar = test::MakeTar(c.members);
    if (c.piece == 0) {
      test::WriteFileBytes(archive, tar);
    } else {
      for (size_t at = 0, k = 1; at < tar.size(); at += c.piece, ++k) {
        const size_t end = std::min(tar.size(), at + c.piece);
        test::WriteFileBytes(tmp / ("s.tar.00" + std::to_string(k)),
                             std::vector<uint8_t>(tar.begin() + at, tar.begin() + end));
      }
      archive = tmp / "s.tar.001";
    }

    // The read as the conversion makes it, into a writer that keeps nothing.
    NullWriter nothing;
    std::vector<Entry> entries;
    ForeignReport report;
    std::string error;
    const bool read = ReadForeignArchive({archive.string(), &kNoPassword}, nothing,
                                         {.target = ForeignTarget::kArchive,
                                          .entries = &entries,
                                          .report = &report,
                                          .error = &error,
                                          .most_holes = ConvertMostHoles(archive.string())});
    EXPECT_EQ(read, c.error.empty()) << error;
    if (c.error.empty()) continue;
    EXPECT_EQ(error, c.error);

    for (const char* memory : {"-1", "0"}) {
      const std::string out = (tmp / "out.zel").string();
      ForeignReport converted;
      ArchiveInfo info;
      error.clear();
      EXPECT_FALSE(ConvertArchive(archive.string(), out, test::FastConvertSettings(memory), "", &converted, &info,
                                  &error, nullptr));
      EXPECT_EQ(error, c.error) << memory;
      EXPECT_EQ(test::ListTree(tmp.path()), std::vector<std::string>{"s.tar"}) << memory;
    }
  }
}

}  // namespace
}  // namespace kzel
