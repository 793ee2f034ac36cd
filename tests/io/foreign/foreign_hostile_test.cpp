// Foreign archives built to reach outside the destination: climbing and
// absolute names, a link to the root with a file through it, hard links out
// of the tree, names cut by a 0 byte, and a member whose declared size lies.
// Each is extracted through the disk writer and converted; the right
// members are left out with their lines and nothing appears outside.
#include <gtest/gtest.h>

#include <algorithm>

#include "engine/archive/archive_reader.hpp"
#include "io/disk/archive_files.hpp"
#include "io/convert/convert_archive.hpp"
#include "io/disk/disk_writer.hpp"
#include "io/foreign/foreign_archive.hpp"
#include "io/foreign_fixtures.hpp"
#include "io/io_test_folder.hpp"

namespace kzel {
namespace {

namespace fs = std::filesystem;
using test::File;
using test::HardLink;
using test::RawMember;
using test::SymLink;

constexpr char kOutside[] = "/tmp/kzel-foreign-hostile";

struct HostileCase {
  const char* what;
  bool zip;                           // else tar
  std::vector<RawMember> members;
  std::string error;                  // how the read's failure begins ("" = success)
  std::vector<std::string> skipped;   // the report's lines
  std::vector<std::string> notes;     // the disk writer's link notes
  std::vector<std::string> dest;      // what the destination holds afterwards
  std::vector<std::string> archived;  // the converted archive's entry names
};

RawMember Sized(const std::string& name, const std::string& data, uint64_t declared) {
  RawMember m = File(name, data);
  m.declared_size = declared;
  return m;
}

std::vector<HostileCase> Cases() {
  const std::string nul_name("ok\0/../../x", 11);
  std::vector<HostileCase> cases;
  for (const bool zip : {false, true}) {
    cases.push_back({"climbing name", zip, {File("../evil", "e"), File("fine", "f")}, "",
                     {"../evil: its name leaves the destination folder"}, {}, {"fine"}, {"fine"}});
    cases.push_back({"absolute name", zip, {File(std::string(kOutside) + "/abs", "a")}, "", {}, {},
                     {"tmp", "tmp/kzel-foreign-hostile", "tmp/kzel-foreign-hostile/abs"},
                     {"tmp/kzel-foreign-hostile/abs"}});
    cases.push_back({"a link to the root, then a file through it", zip,
                     {SymLink("l", "/"), File(std::string("l") + kOutside + "/y", "y")}, "", {},
                     {"l -> /: it points outside the folder"},
                     {"l", "l/tmp", "l/tmp/kzel-foreign-hostile", "l/tmp/kzel-foreign-hostile/y"},
                     {"l", "l/tmp/kzel-foreign-hostile/y"}});
    cases.push_back({"a name cut short by a 0 byte", zip, {File(nul_name, "n")}, "", {}, {}, {"ok"},
                     {"ok"}});
  }
  cases.push_back({"hard links out of the tree", false,
                   {File("a", "x"), HardLink("h1", "../../etc/passwd"), HardLink("h2", "/etc/passwd"),
                    HardLink("h3", "a")},
                   "",
                   {"h1: a hard link to an entry not taken", "h2: a hard link to an entry not taken"},
                   {}, {"a", "h3"}, {"a", "h3"}});
  cases.push_back({"a 4 GiB member that holds 10 bytes", false,
                   {File("before", "b"), Sized("big", "0123456789", 4ull << 30)},
                   "the archive is incomplete: it ends inside member big", {}, {}, {"before"}, {}});
  // The zip reader finds every member from the directory: the next one
  // would still be read, and this one is dropped as damaged.
  cases.push_back({"a 4 GiB member that holds 10 bytes", true,
                   {File("before", "b"), Sized("big", "0123456789", 0xFFFFFFFEull)},
                   "the archive is damaged: 1 member could not be read", {}, {}, {"before"}, {}});
  return cases;
}

Settings ConvertSettings() {
  Settings settings;
  settings.tier = FindTier("balanced");
  settings.threads = 2;
  return settings;
}

std::vector<std::string> EntryNames(const std::string& archive) {
  FileArchiveSource source(archive, false);
  ArchiveInfo info;
  std::string error;
  EXPECT_TRUE(ReadInfo(source, &info, &error)) << error;
  std::vector<std::string> names;
  for (const Entry& e : info.entries) names.push_back(e.name);
  std::sort(names.begin(), names.end());
  return names;
}

TEST(ForeignHostile, NothingLandsOutsideTheDestination) {
  for (const HostileCase& c : Cases()) {
    SCOPED_TRACE(std::string(c.what) + (c.zip ? " (zip)" : " (tar)"));
    test::TempFolder tmp;
    // libarchive's own texts are not pinned: a failure names the member.
    const fs::path archive = tmp / (c.zip ? "h.zip" : "h.tar");
    test::WriteFileBytes(archive, c.zip ? test::MakeZip(c.members) : test::MakeTar(c.members));

    // Extraction.
    fs::create_directories(tmp / "dest");
    std::vector<Entry> entries;
    ForeignReport report;
    std::string error;
    std::vector<std::string> notes;
    bool ok = false;
    {
      DiskWriter writer((tmp / "dest").string(), false);
      ok = ReadForeignArchive({archive.string(), &test::kNoPassword}, writer,
                              {.entries = &entries, .report = &report, .error = &error});
      notes = writer.link_notes();
    }
    EXPECT_EQ(ok, c.error.empty());
    EXPECT_EQ(error.substr(0, c.error.size()), c.error);
    EXPECT_EQ(report.skipped, c.skipped);
    EXPECT_EQ(notes, c.notes);
    EXPECT_EQ(test::ListTree(tmp / "dest"), c.dest);

    // Conversion, through memory and through the spill folder.
    for (const char* memory : {"-1", "0"}) {
      Settings settings = ConvertSettings();
      settings.knobs.convert_memory = memory;
      const std::string out = (tmp / "out.zel").string();
      ForeignReport converted;
      ArchiveInfo info;
      error.clear();
      ok = ConvertArchive(archive.string(), out, settings, "", &converted, &info, &error, nullptr);
      EXPECT_EQ(ok, c.error.empty()) << memory;
      EXPECT_EQ(error.substr(0, c.error.size()), c.error) << memory;
      EXPECT_EQ(converted.skipped, c.skipped) << memory;
      if (ok) {
        EXPECT_EQ(EntryNames(out), c.archived) << memory;
      }
      fs::remove(out);
    }
    std::vector<std::string> around = test::ListTree(tmp.path());
    std::erase_if(around, [](const std::string& p) { return p.rfind("dest", 0) == 0; });
    EXPECT_EQ(around, std::vector<std::string>{archive.filename().string()});
  }
  EXPECT_FALSE(fs::exists(kOutside));
  EXPECT_FALSE(fs::exists("/etc/passwd") && fs::file_size("/etc/passwd") == 1);
}

}  // namespace
}  // namespace kzel
