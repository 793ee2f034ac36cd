// A walk over a tree thousands of folders deep does work in proportion to
// the bytes of its members' names, however deep they lie: the work is
// counted as the bytes the walk allocates, which a walk that took every
// folder on a member's way as a name of its own multiplies by the depth.
// The listing, a test's reading and a conversion's reading share the walk;
// an extraction's writer keeps the names of the files it is placing, for
// what they keep waiting, at the same cost.
//
// This program counts every allocation (support/alone/counting_allocator),
// so it holds only these tests.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/archive/entry_writers.hpp"
#include "io/disk/disk_writer.hpp"
#include "io/foreign/foreign_archive.hpp"
#include "io/foreign_fixtures.hpp"
#include "io/io_test_folder.hpp"
#include "support/alone/counting_allocator.hpp"

namespace kzel {
namespace {

constexpr int kLevels = 600;
constexpr int kExtractedLevels = 400;  // the disk's part costs more per member
// What a walk may allocate per byte of its members' names (a name is held
// in its entry, in messages and in the table of names taken), and once.
constexpr int64_t kPerNameByte = 32;
constexpr int64_t kOnce = 8 << 20;

// A tar of a chain of `levels` folders "d", each holding a file "f"; the
// bytes of its members' names into *name_bytes.
std::vector<uint8_t> ChainTar(int levels, int64_t* name_bytes) {
  std::vector<test::RawMember> members;
  std::string folder;
  *name_bytes = 0;
  for (int level = 0; level < levels; ++level) {
    folder += level ? "/d" : "d";
    test::RawMember made = test::Folder(folder);
    test::RawMember file = test::File(folder + "/f", "level " + std::to_string(level) + "\n");
    for (test::RawMember* member : {&made, &file}) {
      member->pax_name = true;
      *name_bytes += static_cast<int64_t>(member->name.size());
      members.push_back(*member);
    }
  }
  return test::MakeTar(members);
}

TEST(ForeignDeepNames, AWalkWorksInProportionToTheBytesOfTheNames) {
  test::TempFolder tmp;
  int64_t name_bytes = 0;
  test::WriteFileBytes(tmp / "chain.tar", ChainTar(kLevels, &name_bytes));
  const std::string archive = (tmp / "chain.tar").string();
  const int64_t most = kPerNameByte * name_bytes + kOnce;

  std::vector<Entry> listed;
  ForeignReport report;
  std::string error;
  const int64_t listing = test::AllocatedDuring([&] {
    EXPECT_TRUE(ListForeignArchive(archive, &listed, &report, &error, nullptr, "")) << error;
  });
  EXPECT_EQ(listed.size(), 2u * kLevels);
  EXPECT_EQ(report.folders, static_cast<uint64_t>(kLevels));
  EXPECT_EQ(report.files, static_cast<uint64_t>(kLevels));
  EXPECT_LE(listing, most) << "names: " << name_bytes << " bytes";

  std::vector<Entry> read;
  NullWriter nothing;
  const int64_t reading = test::AllocatedDuring([&] {
    EXPECT_TRUE(ReadForeignArchive({archive, &test::kNoPassword}, nothing,
                                   {.entries = &read, .report = &report, .error = &error}))
        << error;
  });
  EXPECT_EQ(read.size(), 2u * kLevels);
  EXPECT_LE(reading, most) << "names: " << name_bytes << " bytes";
}

TEST(ForeignDeepNames, AnExtractionWorksInProportionToTheBytesOfTheNames) {
  test::TempFolder tmp;
  int64_t name_bytes = 0;
  test::WriteFileBytes(tmp / "chain.tar", ChainTar(kExtractedLevels, &name_bytes));
  std::vector<Entry> entries;
  ForeignReport report;
  std::string error;
  const int64_t extraction = test::AllocatedDuring([&] {
    DiskWriter writer((tmp / "out").string(), false);
    EXPECT_TRUE(ReadForeignArchive({(tmp / "chain.tar").string(), &test::kNoPassword}, writer,
                                   {.entries = &entries, .report = &report, .error = &error}))
        << error;
  });
  EXPECT_EQ(report.files, static_cast<uint64_t>(kExtractedLevels));
  EXPECT_LE(extraction, kPerNameByte * name_bytes + kOnce) << "names: " << name_bytes << " bytes";
}

}  // namespace
}  // namespace kzel
