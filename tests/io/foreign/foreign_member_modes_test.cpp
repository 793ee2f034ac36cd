// What a foreign member's mode makes of it when the mode holds permission
// bits alone, no file type: an ar member is a file (the format has no
// other kind, and ar in deterministic mode, Debian's default, writes its
// modes so), as is a 7z member that its attributes make no folder; a cpio
// member is not (its mode names its type).  An ar library's symbol and
// long-name tables are no members at all.
#include <gtest/gtest.h>

#include <zlib.h>

#include <cstdio>
#include <cstring>
#include <functional>

#include "io/foreign/foreign_archive.hpp"
#include "io/foreign_fixtures.hpp"
#include "io/foreign_walked.hpp"
#include "io/io_test_folder.hpp"
#include "support/run_tool.hpp"
#include "support/test_support.hpp"

namespace kzel {
namespace {

namespace fs = std::filesystem;

// One ar member's header and data as ar writes them in deterministic mode
// (date, uid and gid 0), the data padded to an even length.
std::string ArMember(const std::string& name, const std::string& mode, const std::string& data) {
  char header[61];
  std::snprintf(header, sizeof header, "%-16s%-12s%-6s%-6s%-8s%-10zu`\n", name.c_str(), "0", "0", "0",
                mode.c_str(), data.size());
  return std::string(header, 60) + data + (data.size() % 2 ? "\n" : "");
}

fs::path Written(const fs::path& path, const std::string& bytes) {
  test::WriteFileBytes(path, bytes);
  return path;
}

// f1 and f2 by ar itself with the options given.
fs::path ArByTheTool(const fs::path& dir, const std::string& options) {
  test::WriteFileBytes(dir / "src/f1", std::string("one\n"));
  test::WriteFileBytes(dir / "src/f2", std::string("two\n"));
  EXPECT_TRUE(test::RunTool({"ar", options, (dir / "x.a").string(), "f1", "f2"}, dir / "src"));
  return dir / "x.a";
}

const std::string kObject = "\177ELF object";
const std::string kLongName = "averyveryverylongobjectname.o";

// As GNU ar writes a library in deterministic mode: its symbol table ("/",
// mode 0, here of one symbol), its table of long names ("//"), a member
// named from that table and one named in its header.
fs::path GnuLibrary(const fs::path& dir) {
  return Written(dir / "lib.a", "!<arch>\n" + ArMember("/", "0", std::string("\0\0\0\1\0\0\0\x44" "fn\0\0", 12)) +
                                    ArMember("//", "", kLongName + "/\n") + ArMember("/0", "644", kObject) +
                                    ArMember("f1/", "644", "one\n"));
}

// The same with a symbol table of 64-bit offsets ("/SYM64/").
fs::path GnuLibrary64(const fs::path& dir) {
  return Written(dir / "lib.a", "!<arch>\n" + ArMember("/SYM64/", "0", std::string(8, '\0')) +
                                    ArMember("//", "", kLongName + "/\n") + ArMember("/0", "644", kObject));
}

// As BSD ar writes one: its symbol table (__.SYMDEF, mode 0, no symbols)
// and a member whose name, too long for its header, follows it.
fs::path BsdLibrary(const fs::path& dir) {
  return Written(dir / "lib.a", "!<arch>\n" + ArMember("__.SYMDEF", "0", std::string(8, '\0')) +
                                    ArMember("#1/" + std::to_string(kLongName.size()), "644", kLongName + kObject) +
                                    ArMember("f1", "644", "one\n"));
}

// A sorted BSD symbol table, its name too long for its header.
fs::path BsdSortedLibrary(const fs::path& dir) {
  return Written(dir / "lib.a", "!<arch>\n" + ArMember("#1/20", "0", std::string("__.SYMDEF SORTED\0\0\0\0", 20) +
                                                                       std::string(8, '\0')) +
                                    ArMember("f1", "644", "one\n"));
}

// A member named like the BSD symbol table that is not the archive's
// first is a file of that name, as ar x extracts it.
fs::path BsdLateSymdef(const fs::path& dir) {
  return Written(dir / "lib.a", "!<arch>\n" + ArMember("f1", "644", "one\n") + ArMember("__.SYMDEF", "644", "two\n"));
}

// A newc cpio of one member whose mode, 0644, names no type; then the
// trailer.
fs::path CpioWithoutAType(const fs::path& dir) {
  std::vector<uint8_t> cpio = test::MakeCpio({test::File("f1", "one\n")});
  std::memcpy(&cpio[14], "000001A4", 8);  // the mode field, 0100644 made 0644
  return Written(dir / "x.cpio", std::string(cpio.begin(), cpio.end()));
}

// A 7z by bsdtar, stored, of the folder dd and the file f1, whose Unix
// modes (in the high half of their attributes) are then made to name no
// file type: dd is a folder by its attributes' folder bit still, and 7-Zip
// extracts f1 as a file of mode 644.
fs::path SevenZipWithoutTypes(const fs::path& dir) {
  test::WriteFileBytes(dir / "src/f1", std::string("one\n"));
  fs::create_directories(dir / "src/dd");
  fs::permissions(dir / "src/f1", fs::perms(0644));
  fs::permissions(dir / "src/dd", fs::perms(0755));
  EXPECT_TRUE(test::RunTool({"bsdtar", "-c", "-f", (dir / "x.7z").string(), "--format", "7zip", "--options",
                             "7zip:compression=store", "dd", "f1"},
                            dir / "src"));
  std::string bytes = test::ReadFileBytes(dir / "x.7z");
  const auto le = [&bytes](size_t at, int n) {
    uint64_t value = 0;
    for (int k = n; k-- > 0;) value = value << 8 | static_cast<uint8_t>(bytes[at + k]);
    return value;
  };
  const size_t header = 32 + le(12, 8);
  const size_t header_size = le(20, 8);
  for (const std::string attributes : {"\x10\x80\xED\x41", "\x20\x80\xA4\x81"}) {
    const size_t at = bytes.find(attributes, header);
    EXPECT_NE(at, std::string::npos);
    if (at != std::string::npos) bytes[at + 3] &= 0x0F;
  }
  const auto put_crc = [&bytes](size_t at, size_t from, size_t size) {
    uint32_t crc = crc32(0, reinterpret_cast<const Bytef*>(bytes.data() + from), static_cast<uInt>(size));
    for (int k = 0; k < 4; ++k, crc >>= 8) bytes[at + k] = static_cast<char>(crc & 0xFF);
  };
  put_crc(28, header, header_size);
  put_crc(8, 12, 20);
  return Written(dir / "x.7z", bytes);
}

TEST(ForeignMemberModes, ModesWithoutAFileType) {
  const struct {
    const char* what;
    std::function<fs::path(const fs::path&)> make;
    std::vector<std::string> taken;  // name=data
    std::vector<std::string> skipped;
  } cases[] = {
      {"ar rc, deterministic: modes 644, no file type", [](auto& d) { return ArByTheTool(d, "rc"); },
       {"f1=one\n", "f2=two\n"}, {}},
      {"ar rcU: modes of regular files", [](auto& d) { return ArByTheTool(d, "rcU"); }, {"f1=one\n", "f2=two\n"},
       {}},
      // The tables, which libarchive hands on as members, are the format's
      // own: neither written nor left out, as ar x takes them.
      {"a GNU library: symbol and long-name tables, then members", GnuLibrary,
       {kLongName + "=" + kObject, "f1=one\n"}, {}},
      {"a GNU library of 64-bit offsets", GnuLibrary64, {kLongName + "=" + kObject}, {}},
      {"a BSD library", BsdLibrary, {kLongName + "=" + kObject, "f1=one\n"}, {}},
      {"a BSD library, its table sorted", BsdSortedLibrary, {"f1=one\n"}, {}},
      {"a BSD table's name after the first member", BsdLateSymdef, {"f1=one\n", "__.SYMDEF=two\n"}, {}},
      {"a 7z member whose Unix mode names no type", SevenZipWithoutTypes, {"f1=one\n", "dd/"}, {}},
      {"a cpio member whose mode names no type is no file", CpioWithoutAType, {}, {"f1: not a regular file"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    test::TempFolder tmp;
    const test::ForeignWalked walked = test::WalkForeign(c.make(tmp.path()).string());
    ASSERT_TRUE(walked.read) << walked.error;
    const std::vector<Entry>& entries = walked.entries;
    std::vector<std::string> taken;
    uint64_t files = 0;
    for (size_t i = 0; i < entries.size(); ++i) {
      if (entries[i].is_folder) {
        taken.push_back(entries[i].name + "/");
        continue;
      }
      const auto& bytes = walked.writer.committed.at(i);
      taken.push_back(entries[i].name + "=" + std::string(bytes.begin(), bytes.end()));
      ++files;
      // The permissions are the header's.
      EXPECT_EQ(entries[i].mode, 0644) << entries[i].name;
    }
    EXPECT_EQ(taken, c.taken);
    EXPECT_EQ(walked.report.skipped, c.skipped);
    EXPECT_EQ(walked.report.left_out.total(), c.skipped.size());
    EXPECT_EQ(walked.report.files, files);
  }
}

// An ar archive holds files alone, and ar x writes every member as a file
// of its permission bits, whatever type bits its mode holds.  Members whose
// mode named a symbolic link, a folder or a special file followed those
// bits: left out as a link without a target or as not a regular file, or
// made a folder.  Each is a regular file of its data and permissions.
TEST(ForeignMemberModes, ArMembersAreFilesWhateverTypeTheirModesName) {
  const struct {
    const char* name;
    const char* mode;  ///< octal, as the header holds it
    int32_t permissions;
  } members[] = {
      {"link", "120777", 0777}, {"folder", "40755", 0755}, {"char", "20644", 0644},
      {"block", "60640", 0640}, {"fifo", "10600", 0600},   {"socket", "140755", 0755},
  };
  std::string bytes = "!<arch>\n";
  std::vector<std::string> expected;
  for (const auto& m : members) {
    const std::string data = std::string(m.name) + " data\n";
    bytes += ArMember(std::string(m.name) + "/", m.mode, data);
    expected.push_back(std::string(m.name) + "=" + data);
  }
  test::TempFolder tmp;
  const test::ForeignWalked walked = test::WalkForeign(Written(tmp / "x.a", bytes).string());
  ASSERT_TRUE(walked.read) << walked.error;
  const std::vector<Entry>& entries = walked.entries;
  std::vector<std::string> taken;
  for (size_t i = 0; i < entries.size(); ++i) {
    EXPECT_FALSE(entries[i].is_folder) << entries[i].name;
    EXPECT_TRUE(entries[i].link.empty()) << entries[i].name;
    const auto& data = walked.writer.committed.at(i);
    taken.push_back(entries[i].name + "=" + std::string(data.begin(), data.end()));
    EXPECT_EQ(entries[i].mode, members[i].permissions) << entries[i].name;
  }
  EXPECT_EQ(taken, expected);
  EXPECT_TRUE(walked.report.skipped.empty());
  EXPECT_EQ(walked.report.files, std::size(members));
}

}  // namespace
}  // namespace kzel
