// Every family of foreign archive, made by the field's tools from one tree
// that holds what trips readers up (hard-link groups, a hard link to a
// symbolic link, an empty file and folder, a name holding ':'), is
// extracted by the reader and converted; both must give what bsdtar -x
// gives for the same archive, the converted archive less the ':' name that
// its format cannot store, which is left out with its reason.
#include <gtest/gtest.h>

#include <algorithm>

#include "io/convert/convert_archive.hpp"
#include "io/disk/disk_writer.hpp"
#include "io/foreign/foreign_archive.hpp"
#include "io/foreign_fixtures.hpp"
#include "io/io_test_folder.hpp"
#include "support/test_support.hpp"

namespace kzel {
namespace {

namespace fs = std::filesystem;

constexpr char kMail[] = "cur/1700000000.M1P2.host:2,S";
constexpr char kMailLeftOut[] =
    "cur/1700000000.M1P2.host:2,S: a name holding ':' cannot be stored in this archive format";

// The tree and the names to give the archiving tool, in this order: a
// group's data goes with its first member in tar and with its last in cpio.
std::vector<std::string> MakeTree(const fs::path& src) {
  test::WriteFileBytes(src / "a.txt", std::string("hello\n"));
  fs::create_hard_link(src / "a.txt", src / "hl.txt");
  fs::create_symlink("a.txt", src / "s");
  fs::create_hard_link(src / "s", src / "sl2");  // the link itself, not its target
  test::WriteFileBytes(src / "d/empty", std::string());
  fs::create_directories(src / "d/e");
  test::WriteFileBytes(src / kMail, std::string("mail\n"));
  test::WriteFileBytes(src / "x1", std::string("group\n"));
  fs::create_hard_link(src / "x1", src / "x2");
  fs::create_hard_link(src / "x1", src / "x3");
  const std::vector<uint8_t> noise = test::RandomBytes(70000, 9);
  test::WriteFileBytes(src / "r.bin", noise);
  return {"a.txt", "hl.txt", "s", "sl2", "d", "cur", "x1", "x2", "x3", "r.bin"};
}

TEST(ForeignReference, EveryFamilyReadsAsBsdtarExtractsIt) {
  const struct {
    const char* what;
    std::vector<std::string> tool;  // the archive's path and the members follow
  } families[] = {
      {"ustar", {"bsdtar", "-c", "--format", "ustar", "-f"}},
      {"gnu tar", {"tar", "-c", "-f"}},
      {"pax", {"bsdtar", "-c", "--format", "pax", "-f"}},
      {"cpio newc", {"bsdtar", "-c", "--format", "newc", "-f"}},
      {"cpio odc", {"bsdtar", "-c", "--format", "odc", "-f"}},
      {"zip", {"bsdtar", "-c", "--format", "zip", "-f"}},
      {"7z", {"bsdtar", "-c", "--format", "7zip", "-f"}},
      {"iso", {"bsdtar", "-c", "--format", "iso9660", "-f"}},
  };
  for (const auto& family : families) {
    SCOPED_TRACE(family.what);
    test::TempFolder tmp;
    const std::vector<std::string> members = MakeTree(tmp / "src");
    const std::string archive = (tmp / "archive").string();
    std::vector<std::string> argv = family.tool;
    argv.push_back(archive);
    argv.insert(argv.end(), members.begin(), members.end());
    ASSERT_TRUE(test::RunTool(argv, tmp / "src"));
    fs::create_directories(tmp / "reference");
    ASSERT_TRUE(test::RunTool({"bsdtar", "-x", "-f", archive, "-C", (tmp / "reference").string()},
                              tmp.path()));
    const std::vector<std::string> reference = test::TreeContents(tmp / "reference");
    ASSERT_EQ(reference, test::TreeContents(tmp / "src"));

    // Extraction.
    fs::create_directories(tmp / "ours");
    std::vector<Entry> entries;
    ForeignReport report;
    std::string error;
    {
      DiskWriter writer((tmp / "ours").string(), false);
      EXPECT_TRUE(ReadForeignArchive({archive, &test::kNoPassword}, writer,
                                     {.entries = &entries, .report = &report, .error = &error}))
          << error;
      EXPECT_EQ(writer.link_notes(), std::vector<std::string>{});
    }
    EXPECT_EQ(report.skipped, std::vector<std::string>{});
    EXPECT_EQ(test::TreeContents(tmp / "ours"), reference);

    // Conversion, through memory and through the spill folder.
    std::vector<std::string> storable = reference;
    std::erase_if(storable, [](const std::string& line) { return line.rfind(kMail, 0) == 0; });
    for (const char* memory : {"-1", "0"}) {
      SCOPED_TRACE(memory);
      Settings settings;
      settings.tier = FindTier("fast");
      settings.threads = 2;
      settings.knobs.convert_memory = memory;
      const std::string out = (tmp / "out.zel").string();
      ForeignReport converted;
      ArchiveInfo info;
      ASSERT_TRUE(ConvertArchive(archive, out, settings, "", &converted, &info, &error, nullptr))
          << error;
      EXPECT_EQ(converted.skipped, std::vector<std::string>{kMailLeftOut});
      EXPECT_EQ(test::ArchiveContents(out), storable);
      fs::remove(out);
    }
  }
}

}  // namespace
}  // namespace kzel
