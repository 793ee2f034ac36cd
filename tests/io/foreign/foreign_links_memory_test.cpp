// Hard-link groups of foreign archives hold their data once, whatever the
// number of members: a tar of many hard links to one file and a newc cpio
// of many links (whose last member carries the data) extract and convert
// within a counted bound, and what lands on disk is what `bsdtar -x`
// makes of them.
//
// This program counts every allocation (support/alone/counting_allocator),
// so it holds only these tests.
#include <gtest/gtest.h>

#include <functional>

#include "io/convert/convert_archive.hpp"
#include "io/disk/disk_writer.hpp"
#include "io/foreign/foreign_archive.hpp"
#include "io/foreign_fixtures.hpp"
#include "io/io_test_folder.hpp"
#include "support/alone/counting_allocator.hpp"
#include "support/test_support.hpp"

namespace kzel {
namespace {

namespace fs = std::filesystem;
using test::kNoPassword;

constexpr size_t kMiB = 1 << 20;
// Below the disk writer's piece, whose full pieces the writer's bound
// always counted: a smaller file stays in a piece of its own until closed.
constexpr size_t kDataSize = 768 << 10;
constexpr int kMembers = 128;            // members of the large groups
constexpr int64_t kMostMore = 32 * kMiB;  // what a large group may hold beyond a lone file

std::vector<std::string> LinkNames(int members) {
  std::vector<std::string> names = {"f"};
  for (int k = 1; k < members; ++k) names.push_back("l" + std::to_string(k));
  return names;
}

// A gzipped tar: one file f of kDataSize bytes, then hard links to it.
std::string RandomText(size_t n) {
  const std::vector<uint8_t> bytes = test::RandomBytes(n);
  return std::string(bytes.begin(), bytes.end());
}

fs::path TarOfLinks(const fs::path& dir, int members) {
  std::vector<test::RawMember> raw = {test::File("f", RandomText(kDataSize))};
  for (const std::string& name : LinkNames(members))
    if (name != "f") raw.push_back(test::HardLink(name, "f"));
  test::WriteFileBytes(dir / "links.tar", test::MakeTar(raw));
  EXPECT_TRUE(test::RunTool({"gzip", "links.tar"}, dir));
  return dir / "links.tar.gz";
}

// A gzipped newc cpio of the names of a file of kDataSize bytes: every member but the last
// stored empty, the last carrying the data.
fs::path CpioOfLinks(const fs::path& dir, int members) {
  const std::vector<std::string> names = LinkNames(members);
  fs::create_directories(dir / "src");
  test::WriteFileBytes(dir / "src/f", RandomText(kDataSize));
  for (const std::string& name : names)
    if (name != "f") fs::create_hard_link(dir / "src/f", dir / "src" / name);
  std::vector<std::string> argv = {"bsdtar", "-c", "--format", "newc", "-f", (dir / "links.cpio").string()};
  argv.insert(argv.end(), names.begin(), names.end());
  EXPECT_TRUE(test::RunTool(argv, dir / "src"));
  EXPECT_TRUE(test::RunTool({"gzip", "links.cpio"}, dir));
  return dir / "links.cpio.gz";
}

struct Held {
  int64_t extract = 0;
  int64_t convert_in_memory = 0;
  int64_t convert_spilled = 0;
};

// Extracts and converts the archive that make writes for `members`
// members, checks both against bsdtar, and says what each held.
Held Measure(const std::function<fs::path(const fs::path&, int)>& make, int members) {
  test::TempFolder tmp;
  const fs::path archive = make(tmp.path(), members);
  fs::create_directories(tmp / "ref");
  EXPECT_TRUE(test::RunTool({"bsdtar", "-xf", archive.string()}, tmp / "ref"));
  const std::vector<std::string> expected = test::TreeContents(tmp / "ref");
  EXPECT_EQ(expected.size(), static_cast<size_t>(members));

  Held held;
  std::string error;
  held.extract = test::PeakDuring([&] {
    std::vector<Entry> entries;
    ForeignReport report;
    DiskWriter writer((tmp / "dest").string(), false);
    EXPECT_TRUE(ReadForeignArchive({archive.string(), &kNoPassword}, writer,
                                   {.entries = &entries, .report = &report, .error = &error}))
        << error;
  });
  EXPECT_EQ(test::TreeContents(tmp / "dest"), expected);

  for (const char* memory : {"-1", "0"}) {
    Settings settings;
    settings.tier = FindTier("fast");
    settings.threads = 2;
    settings.knobs.convert_memory = memory;
    const std::string out = (tmp / "out.zel").string();
    const int64_t peak = test::PeakDuring([&] {
      ForeignReport report;
      ArchiveInfo info;
      EXPECT_TRUE(ConvertArchive(archive.string(), out, settings, "", &report, &info, &error, nullptr))
          << memory << ": " << error;
    });
    EXPECT_EQ(test::ArchiveContents(out), expected) << memory;
    fs::remove(out);
    (memory[0] == '0' ? held.convert_spilled : held.convert_in_memory) = peak;
  }
  return held;
}

TEST(ForeignLinkGroups, AGroupHoldsItsDataOnceWhateverItsSize) {
  // Every member of a group was begun at once and given every block, and
  // each held up to 1 MiB in the disk writer's piece (or its whole data in
  // the conversion's memory), outside the writer's bound: a 1 MB archive
  // of 20,000 links ran out of memory.  The data is now written once and
  // the other members are made from the written file.
  const struct {
    const char* what;
    std::function<fs::path(const fs::path&, int)> make;
  } kinds[] = {{"tar hard links", TarOfLinks}, {"newc cpio links", CpioOfLinks}};
  for (const auto& kind : kinds) {
    SCOPED_TRACE(kind.what);
    const Held one = Measure(kind.make, 1);
    const Held many = Measure(kind.make, kMembers);
    EXPECT_LT(many.extract, one.extract + kMostMore);
    EXPECT_LT(many.convert_in_memory, one.convert_in_memory + kMostMore);
    EXPECT_LT(many.convert_spilled, one.convert_spilled + kMostMore);
  }
}

// A gzipped stream of `count` empty cpio archives end to end (odc
// trailers alone), as a long initramfs of empty parts could be.
fs::path EmptyCpiosEndToEnd(const fs::path& dir, int count) {
  const std::string trailer = "070707" + std::string(6 * 7, '0') + std::string(11, '0') + "000013" +
                              std::string(11, '0') + std::string("TRAILER!!!", 11);
  std::vector<uint8_t> bytes;
  bytes.reserve(trailer.size() * static_cast<size_t>(count));
  for (int k = 0; k < count; ++k) bytes.insert(bytes.end(), trailer.begin(), trailer.end());
  test::WriteFileBytes(dir / "empty.cpio.gz", test::GzipMember(bytes));
  return dir / "empty.cpio.gz";
}

TEST(ForeignLinkGroups, ArchivesEndToEndThatHoldNoMemberCostNoMemory) {
  // The second pass, which restores hard links, reads the archives of a
  // chain again from where the first found them; of archives that hold no
  // member it keeps no place, so what a walk holds grows with the members,
  // not with the trailers.
  int64_t peaks[2] = {};
  const int counts[2] = {100000, 400000};
  for (int k = 0; k < 2; ++k) {
    test::TempFolder tmp;
    const fs::path archive = EmptyCpiosEndToEnd(tmp.path(), counts[k]);
    std::vector<Entry> entries;
    ForeignReport report;
    std::string error;
    peaks[k] = test::PeakDuring([&] {
      EXPECT_TRUE(ListForeignArchive(archive.string(), &entries, &report, &error, nullptr, "")) << error;
    });
  }
  EXPECT_LT(peaks[1], peaks[0] + static_cast<int64_t>(kMiB));
}

}  // namespace
}  // namespace kzel
