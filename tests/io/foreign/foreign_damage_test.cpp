// Damaged foreign archives: the walk takes every member it can still read
// (a stretch libarchive skips, a header it warns about, a member whose data
// fails while the next one reads), writes nothing of a member it could not
// read, and then fails, saying where the archive is damaged.  Extraction,
// testing, listing and conversion alike; a conversion keeps no archive.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <map>

#include "engine/archive/entry_writers.hpp"
#include "io/convert/convert_archive.hpp"
#include "io/disk/disk_writer.hpp"
#include "io/foreign/foreign_archive.hpp"
#include "io/foreign_fixtures.hpp"
#include "io/foreign/foreign_handle.hpp"
#include "io/io_test_folder.hpp"
#include "support/feed_fifo.hpp"
#include "support/recording_writer.hpp"
#include "support/test_support.hpp"

namespace kzel {
namespace {

namespace fs = std::filesystem;
using test::File;
using test::kNoPassword;
using test::RawMember;

template <typename Bytes>
fs::path Written(const fs::path& path, const Bytes& bytes) {
  test::WriteFileBytes(path, bytes);
  return path;
}

// a.txt, b.txt, c.txt with one bit of b.txt's header (its name) flipped.
fs::path TarWithADamagedHeader(const fs::path& dir) {
  std::vector<uint8_t> tar =
      test::MakeTar({File("a.txt", "aaaa\n"), File("b.txt", "bbbb\n"), File("c.txt", "cccc\n")});
  tar[1024 + 1] ^= 0x01;  // each member is a header and one block of data
  return Written(dir / "t.tar", tar);
}

// A pax sparse member whose map's offset plus length passes the largest
// file offset, then a plain member.
fs::path TarWithAnOverflowingSparseMap(const fs::path& dir) {
  RawMember sparse = File("sparse", "0123456789");
  sparse.pax = {{"GNU.sparse.size", "100"}, {"GNU.sparse.map", "9223372036854775800,10"}};
  return Written(dir / "s.tar", test::MakeTar({sparse, File("after", "after\n")}));
}

// A sparse member whose map is malformed, in a header whose path is not
// UTF-8 as pax says it is, then the members given.  libarchive keeps one
// message per header, and it converts the path last: all it says is that
// it could not.
fs::path TarWithAMalformedSparseMapAndANameNotUtf8(const fs::path& dir, const std::string& map,
                                                   const std::vector<RawMember>& after) {
  RawMember sparse = File("sparse", "0123456789");
  sparse.pax = {{"GNU.sparse.size", "100"}, {"GNU.sparse.map", map}, {"path", "p\xff"}};
  std::vector<RawMember> members = {sparse};
  members.insert(members.end(), after.begin(), after.end());
  return Written(dir / "pax.tar", test::MakeTar(members));
}

RawMember Deflated(const std::string& name, const std::string& data) {
  RawMember m = File(name, data);
  m.zip_method = 8;
  return m;
}

std::string Text(int k) { return std::string(200 + k, static_cast<char>('a' + k)) + "\n"; }

// Six deflated members; the second one's stream begins with a block of the
// reserved type, which no inflater takes.
fs::path ZipWithItsSecondOfSixDamaged(const fs::path& dir) {
  std::vector<RawMember> members;
  for (int k = 1; k <= 6; ++k) members.push_back(Deflated("f" + std::to_string(k) + ".txt", Text(k)));
  std::vector<uint8_t> zip = test::MakeZip(members);
  zip[test::ZipDataOffset(zip, 1)] |= 0x06;
  return Written(dir / "six.zip", zip);
}

// Six deflated members whose local headers are damaged where asked (the
// signature of each, which the central directory points at), the central
// directory intact.
fs::path ZipWithDamagedLocalHeaders(const fs::path& dir, std::initializer_list<size_t> damaged) {
  std::vector<RawMember> members;
  for (int k = 1; k <= 6; ++k) members.push_back(Deflated("f" + std::to_string(k) + ".txt", Text(k)));
  std::vector<uint8_t> zip = test::MakeZip(members);
  for (const size_t index : damaged) zip[test::ZipLocalHeaderOffset(zip, index) + 1] ^= 0x20;
  return Written(dir / "headers.zip", zip);
}

// The text of the 7z fixture's member called name.
std::vector<uint8_t> SevenZipText(const char* name) {
  return test::TextBytes(3000, static_cast<uint64_t>(name[0]) << 8 | static_cast<uint8_t>(name[1]));
}

// A 7z by 7-Zip of a.dat and b.dat, then t1.txt to t4.txt, each a few
// kilobytes of text, compressed with LZMA, each member in a folder of its
// own or, solid, the members of each extension in one; the first folder's
// compressed data (a.dat's) damaged near its start, so that it does not
// decompress.
fs::path SevenZipWithItsFirstFolderDamaged(const fs::path& dir, bool solid) {
  std::vector<std::string> argv = {"7zz", "a", "-bd", "-m0=LZMA", solid ? "-ms=e" : "-ms=off", (dir / "d.7z").string()};
  for (const char* name : {"a.dat", "b.dat", "t1.txt", "t2.txt", "t3.txt", "t4.txt"}) {
    test::WriteFileBytes(dir / "src" / name, SevenZipText(name));
    argv.push_back(name);
  }
  EXPECT_TRUE(test::RunTool(argv, dir / "src"));
  std::string bytes = test::ReadFileBytes(dir / "d.7z");
  bytes[32 + 10] ^= 0x55;  // the signature header's 32 bytes come before the folders' data
  return Written(dir / "d.7z", bytes);
}

// "name=content" of the text 7z fixture's member name.
std::string SevenZipMember(const char* name) {
  const std::vector<uint8_t> text = SevenZipText(name);
  return name + ("=" + std::string(text.begin(), text.end()));
}

// A stored member whose data no longer matches its CRC, and one stored
// under a method libarchive does not decode, between two good ones.
fs::path ZipWithABadCrcAndAnUnknownMethod(const fs::path& dir) {
  RawMember shrunk = File("f3.txt", Text(3));
  shrunk.zip_method = 1;
  std::vector<uint8_t> zip = test::MakeZip({File("f1.txt", Text(1)), File("f2.txt", Text(2)), shrunk,
                                            File("f4.txt", Text(4))});
  zip[test::ZipDataOffset(zip, 1)] ^= 0x20;
  return Written(dir / "crc.zip", zip);
}

// A zip whose middle member is stored under deflate64's number, which
// libarchive does not decode: a sound zip of a method it lacks.
fs::path ZipWithADeflate64Member(const fs::path& dir) {
  RawMember deflate64 = File("f2.txt", Text(2));
  deflate64.zip_method = 9;
  return Written(dir / "d64.zip", test::MakeZip({File("f1.txt", Text(1)), deflate64, File("f3.txt", Text(3))}));
}

// a.txt, b.txt, c.txt in a newc cpio, b.txt's header damaged: the cpio
// reader skips to the next header it can read, and warns that it did.
fs::path CpioWithADamagedHeader(const fs::path& dir) {
  for (const char* name : {"a.txt", "b.txt", "c.txt"})
    test::WriteFileBytes(dir / "src" / name, std::string(4, name[0]) + "\n");
  const fs::path cpio = dir / "t.cpio";
  EXPECT_TRUE(test::RunTool({"bsdtar", "-c", "--format", "newc", "-f", cpio.string(), "a.txt", "b.txt", "c.txt"},
                            dir / "src"));
  std::string bytes = test::ReadFileBytes(cpio);
  const size_t second = bytes.find("070701", 1);
  EXPECT_NE(second, std::string::npos);
  if (second != std::string::npos) bytes[second] = 'X';
  return Written(cpio, bytes);
}

// Names that are not UTF-8, in a zip that does not say what its names are.
fs::path ZipWithNamesThatAreNotUtf8(const fs::path& dir) {
  std::vector<uint8_t> zip = test::MakeZip(
      {File("ok\xfe.txt", "fine"), Deflated("bad\xff.txt", Text(1)), File("../up\xff", "x")});
  zip[test::ZipDataOffset(zip, 1)] |= 0x06;
  return Written(dir / "names.zip", zip);
}

struct DamageCase {
  const char* what;
  std::function<fs::path(const fs::path&)> make;
  std::vector<std::string> taken;    // "name=content" of every file written, in archive order
  std::string error;
  std::vector<std::string> damaged;  // how each of the report's damage lines begins
  bool in_headers;                   // a listing, which reads no data, meets it too
  std::vector<std::string> skipped = {};
};

const DamageCase kCases[] = {
    {"a tar whose second header is damaged", TarWithADamagedHeader,
     {"a.txt=aaaa\n", "c.txt=cccc\n"},
     "the archive is damaged after a.txt: members may be missing or wrong there",
     {"a damaged stretch of the archive after a.txt, before c.txt, was skipped (Damaged tar "
      "archive): members may be missing there"},
     true},
    {"a pax sparse map past the largest offset", TarWithAnOverflowingSparseMap,
     {"sparse=" + std::string(100, '\0')},
     "the archive is damaged in 2 places, the first at sparse: members may be missing or wrong there",
     {"sparse: the archive is damaged here (Malformed sparse map data)",
      "a damaged stretch of the archive after sparse, up to its end, was skipped ("},
     true},
    // No map read: the reader lays the 10 bytes stored out from the start
    // of the 100.  The data shows it, not the headers.
    {"a malformed sparse map under a name that is not UTF-8",
     [](const fs::path& dir) {
       return TarWithAMalformedSparseMapAndANameNotUtf8(dir, "x,y", {File("after", "after\n")});
     },
     {"after=after\n"},
     "the archive is damaged: 1 member could not be read",
     {"p\\xFF: its map of data and holes cannot be read (it holds 10 of its 100 bytes)"},
     false},
    // A first pair past the largest offset: the reader keeps an empty block
    // for it, hands over none of the 10 bytes stored, and goes on from the
    // middle of their block, where it meets the end mark's zeros.
    {"a sparse map past the largest offset under a name that is not UTF-8, at the archive's end",
     [](const fs::path& dir) {
       return TarWithAMalformedSparseMapAndANameNotUtf8(dir, "9223372036854775800,10", {});
     },
     {"p\xff=" + std::string(100, '\0')},
     "the archive is damaged at p\\xFF: members may be missing or wrong there",
     {"p\\xFF: the archive is damaged here (its sparse map leaves some of its stored data unread)"},
     true},
    {"a zip whose second of six members is damaged", ZipWithItsSecondOfSixDamaged,
     {"f1.txt=" + Text(1), "f3.txt=" + Text(3), "f4.txt=" + Text(4), "f5.txt=" + Text(5),
      "f6.txt=" + Text(6)},
     "the archive is damaged: 1 member could not be read",
     {"f2.txt: its compressed data is damaged (ZIP decompression failed (-3))"},
     false},
    // The central directory finds each member: one whose local header is
    // damaged is lost alone, as other tools read such a zip.
    {"a zip whose second local header is damaged", [](const fs::path& d) { return ZipWithDamagedLocalHeaders(d, {1}); },
     {"f1.txt=" + Text(1), "f3.txt=" + Text(3), "f4.txt=" + Text(4), "f5.txt=" + Text(5), "f6.txt=" + Text(6)},
     "the archive is damaged: 1 member could not be read",
     {"f2.txt: its local header is damaged (Damaged Zip archive)"},
     true},
    {"a zip whose first, third and fourth local headers are damaged",
     [](const fs::path& d) { return ZipWithDamagedLocalHeaders(d, {0, 2, 3}); },
     {"f2.txt=" + Text(2), "f5.txt=" + Text(5), "f6.txt=" + Text(6)},
     "the archive is damaged: 3 members could not be read",
     {"f1.txt: its local header is damaged (Damaged Zip archive)",
      "f3.txt: its local header is damaged (Damaged Zip archive)",
      "f4.txt: its local header is damaged (Damaged Zip archive)"},
     true},
    // The 7z reader gives up at data that does not decompress, but a
    // reading again starts at the next member's folder.  In a solid folder
    // the members after the damage cannot be decompressed without it.
    {"a 7z whose first member's data is damaged", [](const fs::path& d) {
       return SevenZipWithItsFirstFolderDamaged(d, false);
     },
     {SevenZipMember("b.dat"), SevenZipMember("t1.txt"), SevenZipMember("t2.txt"), SevenZipMember("t3.txt"),
      SevenZipMember("t4.txt")},
     "the archive is damaged: 1 member could not be read",
     {"a.dat: its compressed data is damaged ("},
     false},
    {"a solid 7z whose first folder's data is damaged", [](const fs::path& d) {
       return SevenZipWithItsFirstFolderDamaged(d, true);
     },
     {SevenZipMember("t1.txt"), SevenZipMember("t2.txt"), SevenZipMember("t3.txt"), SevenZipMember("t4.txt")},
     "the archive is damaged: 2 members could not be read",
     {"a.dat: its compressed data is damaged (", "b.dat: its compressed data is damaged ("},
     false},
    // The method is named, and not called damage.
    {"a bad CRC and a method libarchive does not decode", ZipWithABadCrcAndAnUnknownMethod,
     {"f1.txt=" + Text(1), "f4.txt=" + Text(4)},
     "the archive is damaged: 1 member could not be read; 1 member uses a compression method this program "
     "cannot read: shrink",
     {"f2.txt: its data is damaged (ZIP bad CRC",
      "f3.txt: it uses a compression method this program cannot read (shrink)"},
     false},
    {"a sound zip with a member of a method libarchive does not decode", ZipWithADeflate64Member,
     {"f1.txt=" + Text(1), "f3.txt=" + Text(3)},
     "1 member uses a compression method this program cannot read: deflate64",
     {"f2.txt: it uses a compression method this program cannot read (deflate64)"},
     false},
    // The cpio reader warns that it skipped, where the tar reader retries:
    // the stretch was placed at the intact member after it.
    {"a cpio whose second header is damaged", CpioWithADamagedHeader,
     {"a.txt=aaaa\n", "c.txt=cccc\n"},
     "the archive is damaged after a.txt: members may be missing or wrong there",
     {"a damaged stretch of the archive after a.txt, before c.txt, was skipped (Skipped "},
     true},
    {"names that are not UTF-8 come as bytes, and show escaped", ZipWithNamesThatAreNotUtf8,
     {"ok\xfe.txt=fine"},
     "the archive is damaged: 1 member could not be read",
     {"bad\\xFF.txt: its compressed data is damaged ("},
     false,
     {"../up\\xFF: its name leaves the destination folder"}},
};

std::vector<std::string> Committed(const std::vector<Entry>& entries, const test::RecordingWriter& writer) {
  std::vector<std::string> out;
  for (size_t i = 0; i < entries.size(); ++i) {
    const auto found = writer.committed.find(i);
    if (found != writer.committed.end())
      out.push_back(entries[i].name + "=" + std::string(found->second.begin(), found->second.end()));
  }
  return out;
}

void ExpectDamage(const std::vector<std::string>& lines, const std::vector<std::string>& starts) {
  ASSERT_EQ(lines.size(), starts.size()) << ::testing::PrintToString(lines);
  for (size_t k = 0; k < lines.size(); ++k) EXPECT_EQ(lines[k].rfind(starts[k], 0), 0u) << lines[k];
}

std::vector<std::string> NamesOf(const std::vector<std::string>& taken) {
  std::vector<std::string> names;
  for (const std::string& file : taken) names.push_back(file.substr(0, file.find('=')));
  std::sort(names.begin(), names.end());
  return names;
}

TEST(ForeignDamage, EveryReadableMemberIsTakenThenTheWalkFailsSayingWhere) {
  // libarchive skips a damaged tar header to the next good one, and the
  // walk took that as success: the members in between were gone without a
  // word.  A member whose data failed stopped the walk, although the rest
  // could still be read.
  for (const DamageCase& c : kCases) {
    SCOPED_TRACE(c.what);
    test::TempFolder tmp;
    const std::string archive = c.make(tmp.path()).string();
    std::vector<Entry> entries;
    ForeignReport report;
    std::string error;

    test::RecordingWriter recording;
    EXPECT_FALSE(ReadForeignArchive({archive, &kNoPassword}, recording,
                                    {.entries = &entries, .report = &report, .error = &error}));
    EXPECT_EQ(error, c.error);
    ExpectDamage(report.damaged, c.damaged);
    EXPECT_EQ(report.skipped, c.skipped);
    EXPECT_EQ(Committed(entries, recording), c.taken);
    EXPECT_EQ(entries.size(), c.taken.size()) << "a member not read is no entry";
    EXPECT_EQ(recording.calls.back(), "finish") << "what was taken is complete";

    // On disk: the files that could be read, nothing of the others.
    {
      DiskWriter disk((tmp / "dest").string(), false);
      EXPECT_FALSE(ReadForeignArchive({archive, &kNoPassword}, disk,
                                      {.entries = &entries, .report = &report, .error = &error}));
    }
    EXPECT_EQ(error, c.error);
    EXPECT_EQ(test::ListTree(tmp / "dest"), NamesOf(c.taken));

    // Testing fails as extraction does.
    NullWriter nothing;
    EXPECT_FALSE(ReadForeignArchive({archive, &kNoPassword}, nothing,
                                    {.entries = &entries, .report = &report, .error = &error}));
    EXPECT_EQ(error, c.error);

    // The listing reads headers only: it meets damage there, not in data.
    error.clear();
    EXPECT_EQ(ListForeignArchive(archive, &entries, &report, &error, nullptr, ""), !c.in_headers);
    EXPECT_EQ(error, c.in_headers ? c.error : "");
    EXPECT_EQ(report.damaged.empty(), !c.in_headers);

    // A conversion keeps no archive that lacks members, and says which.
    for (const char* memory : {"-1", "0"}) {
      const std::string out = (tmp / "out.zel").string();
      ForeignReport converted;
      ArchiveInfo info;
      EXPECT_FALSE(ConvertArchive(archive, out, test::FastConvertSettings(memory), "", &converted, &info,
                                  &error, nullptr))
          << memory;
      EXPECT_EQ(error, c.error) << memory;
      ExpectDamage(converted.damaged, c.damaged);
      EXPECT_FALSE(fs::exists(out)) << memory;
      EXPECT_FALSE(fs::exists(out + ".partial")) << memory;
      EXPECT_FALSE(fs::exists(out + ".kzel-convert")) << memory;
    }
  }
}

RawMember WithPax(RawMember m, std::vector<std::pair<std::string, std::string>> pax) {
  m.pax = std::move(pax);
  return m;
}

RawMember WithPaxLink(RawMember m) {
  m.pax_link = true;
  return m;
}

const char kCafe[] = "caf\xe9.txt";  // in Latin-1

// dir/src holding café.txt, and dir/t.tar of members.
fs::path CafeAndTar(const fs::path& dir, const std::vector<RawMember>& members) {
  test::WriteFileBytes(dir / "src" / kCafe, std::string("data\n"));
  return Written(dir / "t.tar", test::MakeTar(members));
}

// Makes dir/src holding a sparse file named café (data at its start and at
// 1 MiB, holes between and after), and dir/t.tar of it made by GNU tar in
// the C locale with the options given: it stores the name's bytes.
std::function<fs::path(const fs::path&)> GnuSparseTarOfALatin1Name(std::vector<std::string> options) {
  return [options](const fs::path& dir) {
    const fs::path file = dir / "src/caf\xe9";
    test::WriteFileBytes(file, std::string("start"));
    {
      std::FILE* f = std::fopen(file.c_str(), "r+b");
      std::fseek(f, 1 << 20, SEEK_SET);
      std::fputs("middle", f);
      std::fclose(f);
    }
    fs::resize_file(file, 2 << 20);
    std::vector<std::string> command = {"env", "LC_ALL=C", "tar", "--sparse", "-cf", "../t.tar"};
    command.insert(command.end(), options.begin(), options.end());
    command.push_back(file.filename().string());
    EXPECT_TRUE(test::RunTool(command, dir / "src"));
    return dir / "t.tar";
  };
}

TEST(ForeignDamage, IntactTarsWhoseTextIsNotUtf8AreNotDamaged) {
  // pax says its records are UTF-8, but a tar made from a Latin-1 file
  // system holds its names, owners and link targets as their bytes (GNU tar
  // in the C locale writes them so).  libarchive warns that it cannot
  // convert them and hands over the bytes; the walk took the warning for
  // damage, and every job of such an archive failed.  Each archive here is
  // made of dir/src, and every job reads all of it under its raw names.
  const RawMember cafe = File(kCafe, "data\n");
  const struct {
    const char* what;
    std::function<fs::path(const fs::path&)> make;  // makes dir/src and the archive of it
  } cases[] = {
      {"a path",
       [](const fs::path& d) { return CafeAndTar(d, {WithPax(File("x", "data\n"), {{"path", kCafe}})}); }},
      {"an owner name",
       [&](const fs::path& d) { return CafeAndTar(d, {WithPax(cafe, {{"uname", "j\xf6rg"}})}); }},
      {"a group name",
       [&](const fs::path& d) { return CafeAndTar(d, {WithPax(cafe, {{"gname", "gr\xfcn"}})}); }},
      {"a symbolic link's target",
       [&](const fs::path& d) {
         fs::create_directories(d / "src");
         fs::create_symlink(kCafe, d / "src/link");
         return CafeAndTar(d, {cafe, WithPaxLink(test::SymLink("link", kCafe))});
       }},
      {"a hard link's target",
       [&](const fs::path& d) {
         test::WriteFileBytes(d / "src/hard", std::string("data\n"));
         return CafeAndTar(d, {cafe, WithPaxLink(test::HardLink("hard", kCafe))});
       }},
      // Sparse members: the walk checks a tar member's map against its data,
      // where a map libarchive could not read shows.
      {"GNU tar's pax sparse 0.0", GnuSparseTarOfALatin1Name({"--format=pax", "--sparse-version=0.0"})},
      {"GNU tar's pax sparse 0.1", GnuSparseTarOfALatin1Name({"--format=pax", "--sparse-version=0.1"})},
      {"GNU tar's pax sparse 1.0", GnuSparseTarOfALatin1Name({"--format=pax", "--sparse-version=1.0"})},
      {"GNU tar's own sparse layout", GnuSparseTarOfALatin1Name({"--format=gnu"})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    test::TempFolder tmp;
    const std::string archive = c.make(tmp.path()).string();
    const std::vector<std::string> expected = test::TreeContents(tmp / "src");
    std::vector<Entry> entries;
    ForeignReport report;
    std::string error;
    {
      DiskWriter disk((tmp / "dest").string(), false);
      EXPECT_TRUE(ReadForeignArchive({archive, &kNoPassword}, disk,
                                     {.entries = &entries, .report = &report, .error = &error}))
          << error;
    }
    EXPECT_EQ(report.damaged, std::vector<std::string>{});
    EXPECT_EQ(test::TreeContents(tmp / "dest"), expected);

    NullWriter nothing;
    EXPECT_TRUE(ReadForeignArchive({archive, &kNoPassword}, nothing,
                                   {.entries = &entries, .report = &report, .error = &error}))
        << error;
    EXPECT_TRUE(ListForeignArchive(archive, &entries, &report, &error, nullptr, "")) << error;
    EXPECT_EQ(entries.size(), expected.size());

    for (const char* memory : {"-1", "0"}) {
      const std::string out = (tmp / "out.zel").string();
      ForeignReport converted;
      ArchiveInfo info;
      if (!ConvertArchive(archive, out, test::FastConvertSettings(memory), "", &converted, &info, &error,
                          nullptr)) {
        ADD_FAILURE() << memory << ": " << error;
        continue;
      }
      EXPECT_EQ(test::ArchiveContents(out), expected) << memory;
      fs::remove(out);
    }
  }
}

TEST(ForeignDamage, TheReportListsABoundedNumberOfNotesAndCountsTheRest) {
  // Each damaged place and each member left out was a line of the report,
  // and the jobs log every line: 467 bytes of archive gave 32,767 lines,
  // 22 KB two million and 271 MB of notes.
  test::TempFolder tmp;
  const std::string archive = test::TarBz2OfEndlessDamage(tmp.path()).string();
  std::vector<Entry> entries;
  ForeignReport report;
  std::string error;
  EXPECT_FALSE(ListForeignArchive(archive, &entries, &report, &error, nullptr, ""));
  EXPECT_EQ(error, "the archive is damaged in 16384 places, the first after a.txt: members may be missing or "
                   "wrong there");
  EXPECT_EQ(report.damaged.size(), kMostListed);
  EXPECT_EQ(report.damaged_unlisted, 16384 - kMostListed);
  EXPECT_EQ(report.skipped.size(), kMostListed);
  EXPECT_EQ(report.skipped_unlisted, 16383 - kMostListed);
  EXPECT_EQ(report.left_out.total(), 16383u) << "the tally by reason counts every one";
  ASSERT_FALSE(report.damaged.empty());
  EXPECT_EQ(report.damaged.back(),
            "a damaged stretch of the archive after a.txt, before a.txt, was skipped (Damaged tar archive): "
            "members may be missing there");
}

// a.txt, then 64 MiB of damaged blocks in bzip2 streams of a few dozen
// bytes each (bzip2 packs a run of one byte a million to one), then a good
// member.
fs::path TarBz2WithABombAfterItsFirstMember(const fs::path& dir) {
  const std::vector<uint8_t> a = test::MakeTar({File("a.txt", "a\n")});
  const std::vector<uint8_t> after = test::MakeTar({File("after.txt", "after\n")});
  std::string bomb = test::Bzipped(dir, "a", std::string(a.begin(), a.begin() + 1024));
  const std::string damage = test::Bzipped(dir, "damage", std::string(1 << 20, 'A'));
  for (int k = 0; k < 64; ++k) bomb += damage;
  bomb += test::Bzipped(dir, "after", std::string(after.begin(), after.end()));
  return Written(dir / "bomb.tar.bz2", bomb);
}

// A tar cut inside its last member's data, that member skipped rather than
// read (the listing reads no data; the other jobs skip a member they leave
// out for its name): the skip may not run past the file's end, or the tar
// reader meets a clean end there and the cut archive reads as whole.
TEST(ForeignDamage, ACutArchiveReadsAsCutWhenTheCutMemberIsSkipped) {
  test::TempFolder tmp;
  enum class Job { kList, kExtract, kTest, kConvert };
  const struct {
    const char* what;
    const char* last;  // the cut member's name
    Job job;
  } cases[] = {
      {"the listing", "big", Job::kList},
      {"an extraction that leaves out a climbing name", "../big", Job::kExtract},
      {"a test that leaves out a climbing name", "../big", Job::kTest},
      {"a conversion that leaves out a name with ':'", "a:big", Job::kConvert},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> tar = test::MakeTar({File("a.txt", "a\n"), File(c.last, std::string(100000, 'x'))});
    tar.resize(512 * 3 + 4096);
    const std::string archive = Written(tmp / "cut.tar", tar).string();
    std::vector<Entry> entries;
    ForeignReport report;
    std::string error;
    bool ok = true;
    switch (c.job) {
      case Job::kList:
        ok = ListForeignArchive(archive, &entries, &report, &error, nullptr, "");
        break;
      case Job::kExtract: {
        DiskWriter disk((tmp / "dest").string(), false);
        ok = ReadForeignArchive({archive, &kNoPassword}, disk,
                                {.entries = &entries, .report = &report, .error = &error});
        break;
      }
      case Job::kTest: {
        NullWriter nothing;
        ok = ReadForeignArchive({archive, &kNoPassword}, nothing,
                                {.entries = &entries, .report = &report, .error = &error});
        break;
      }
      case Job::kConvert: {
        ArchiveInfo info;
        ok = ConvertArchive(archive, (tmp / "out.zel").string(), test::FastConvertSettings("-1"), "", &report,
                            &info, &error, nullptr);
        break;
      }
    }
    EXPECT_FALSE(ok) << "a cut archive passed as whole";
    EXPECT_EQ(error, "the archive is incomplete: it ends inside member " + std::string(c.last));
    EXPECT_FALSE(fs::exists(tmp / "out.zel"));
    fs::remove_all(tmp / "dest");
  }
}

// a.txt, big (300000 random bytes) and z.txt as a tar, packed by pack and
// cut where cut says, given the packed bytes.  (libarchive's formats look
// at the first 64 KiB or so of what a decompression gives before they take
// it: one cut before that cannot be opened at all.)
using Packing = std::function<std::vector<uint8_t>(const std::vector<uint8_t>&)>;
fs::path CutTar(const fs::path& dir, const std::string& name, const Packing& pack,
                const std::function<size_t(size_t)>& cut) {
  const std::vector<uint8_t> noise = test::RandomBytes(300000, 9);
  std::vector<uint8_t> packed = pack(test::MakeTar(
      {File("a.txt", "aaaa\n"), File("big", std::string(noise.begin(), noise.end())), File("z.txt", "zzzz\n")}));
  packed.resize(cut(packed.size()));
  return Written(dir / name, packed);
}

// A tar, tar.gz, tar.xz, tar.bz2, tar.lz or cpio cut short (a download
// broken off, a copy to a full disk) failed with libarchive's "Truncated
// input file (needed 23552 bytes, only 0 available)", as if nothing in it
// could be read: the window could not open it.  Every job takes the
// members before the cut, as it does the intact members of a damaged
// archive, and says where it ends.
TEST(ForeignDamage, ACutArchiveGivesWhatComesBeforeTheCutAndSaysWhereItEnds) {
  const Packing as_is = [](const std::vector<uint8_t>& tar) { return tar; };
  const Packing gzipped = [](const std::vector<uint8_t>& tar) { return test::GzipMember(tar); };
  const Packing xz = [](const std::vector<uint8_t>& tar) { return test::XzStream(tar); };
  // Blocks of 100 kB, so that the first decompresses whole before the cut.
  const Packing bzip2 = [](const std::vector<uint8_t>& tar) { return test::Bzip2Stream(tar, 1); };
  const Packing lzip = [](const std::vector<uint8_t>& tar) { return test::LzipMember(tar); };
  const auto half = [](size_t size) { return size / 2; };
  constexpr size_t kZHeader = 512 * 3 + 300032;  // after a.txt's header and data, and big's
  const struct {
    const char* what;
    std::function<fs::path(const fs::path&)> make;
    std::vector<std::string> written;  // what extraction writes
    std::string error;
  } cases[] = {
      {"a tar cut inside a member's data",
       [&](const fs::path& d) { return CutTar(d, "t.tar", as_is, half); }, {"a.txt"},
       "the archive is incomplete: it ends inside member big"},
      {"a tar.gz cut inside it", [&](const fs::path& d) { return CutTar(d, "t.tar.gz", gzipped, half); },
       {"a.txt"}, "the archive is incomplete: it ends inside member big"},
      {"a tar.xz cut inside it", [&](const fs::path& d) { return CutTar(d, "t.tar.xz", xz, half); }, {"a.txt"},
       "the archive is incomplete: it ends inside member big"},
      {"a tar.bz2 cut inside it", [&](const fs::path& d) { return CutTar(d, "t.tar.bz2", bzip2, half); },
       {"a.txt"}, "the archive is incomplete: it ends inside member big"},
      {"a tar.lz cut inside it", [&](const fs::path& d) { return CutTar(d, "t.tar.lz", lzip, half); }, {"a.txt"},
       "the archive is incomplete: it ends inside member big"},
      {"a cpio cut inside a member's data",
       [&](const fs::path& d) {
         const std::vector<uint8_t> noise = test::RandomBytes(300000, 9);
         test::WriteFileBytes(d / "src/a.txt", std::string("aaaa\n"));
         test::WriteFileBytes(d / "src/big", noise);
         test::WriteFileBytes(d / "src/z.txt", std::string("zzzz\n"));
         EXPECT_TRUE(test::RunTool(
             {"bsdtar", "-c", "--format", "newc", "-f", (d / "t.cpio").string(), "a.txt", "big", "z.txt"}, d / "src"));
         fs::resize_file(d / "t.cpio", fs::file_size(d / "t.cpio") / 2);
         return d / "t.cpio";
       },
       {"a.txt"}, "the archive is incomplete: it ends inside member big"},
      {"a tar cut inside the header after it",
       [&](const fs::path& d) { return CutTar(d, "t.tar", as_is, [](size_t) { return kZHeader + 100; }); },
       {"a.txt", "big"}, "the archive is incomplete: it ends after member big"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    test::TempFolder tmp;
    const std::string archive = c.make(tmp.path()).string();
    ASSERT_TRUE(ProbeForeignArchive(archive));
    std::vector<Entry> entries;
    ForeignReport report;
    std::string error;
    // The listing reads the headers up to the cut.
    EXPECT_FALSE(ListForeignArchive(archive, &entries, &report, &error, nullptr, ""));
    EXPECT_EQ(error, c.error);
    EXPECT_TRUE(report.reached_end) << "every member that could be read was";
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[1].name, "big");
    // Extraction writes what comes whole before the cut.
    {
      DiskWriter disk((tmp / "dest").string(), false);
      EXPECT_FALSE(ReadForeignArchive({archive, &kNoPassword}, disk,
                                      {.entries = &entries, .report = &report, .error = &error}));
    }
    EXPECT_EQ(error, c.error);
    EXPECT_TRUE(report.reached_end);
    EXPECT_EQ(test::ListTree(tmp / "dest"), c.written);
    EXPECT_TRUE(report.damaged.empty()) << report.damaged.front();
    // A conversion keeps nothing of it.
    ArchiveInfo info;
    EXPECT_FALSE(ConvertArchive(archive, (tmp / "out.zel").string(), test::FastConvertSettings("-1"), "",
                                &report, &info, &error, nullptr));
    EXPECT_EQ(error, c.error);
    EXPECT_FALSE(fs::exists(tmp / "out.zel"));
  }
}

// The error a read of archive (extraction, to a recording writer) fails
// with, which must commit its first `files` files and no other.
std::string ReadFailureCommitting(const std::string& archive, size_t files = 0) {
  test::RecordingWriter recording;
  std::vector<Entry> entries;
  ForeignReport report;
  std::string error;
  EXPECT_FALSE(ReadForeignArchive({archive, &kNoPassword}, recording,
                                  {.entries = &entries, .report = &report, .error = &error}));
  EXPECT_EQ(recording.committed.size(), files);
  if (!recording.committed.empty()) {
    EXPECT_EQ(recording.committed.rbegin()->first, files - 1);
  }
  return error;
}

// The five small members the tests of a compressed tar's start pack.
std::vector<uint8_t> FiveMemberTar() {
  std::vector<RawMember> members;
  for (int k = 1; k <= 5; ++k) members.push_back(File("f" + std::to_string(k), std::string(100, 'a' + k)));
  return test::MakeTar(members);
}

// The failure every job gives for archive: probed as an archive, listed
// and tested with that error, its first `files` files (of members before
// the failure) committed and no other.
void ExpectEveryJobFails(const std::string& archive, const std::string& failure, size_t files = 0) {
  EXPECT_TRUE(ProbeForeignArchive(archive));
  std::vector<Entry> entries;
  ForeignReport report;
  std::string error;
  EXPECT_FALSE(ListForeignArchive(archive, &entries, &report, &error, nullptr, ""));
  EXPECT_EQ(error, failure);
  EXPECT_EQ(ReadFailureCommitting(archive, files), failure);
}

// A cpio or ar of five members whose second header is damaged (its first
// byte flipped) fails as damaged, whatever its size: of a small one, which
// libarchive reads whole while it tells the format, the failure was "the
// archive is incomplete", as if the file were cut short there.  Cut
// inside that header or its name, it is incomplete.
TEST(ForeignDamage, ADamagedHeaderInASmallCpioOrArIsDamageNotACut) {
  const struct {
    const char* format;  // bsdtar's
    const char* name;
    size_t header;  // a member's header and name
    size_t flip;    // the byte of the second header flipped: its magic
    size_t taken;   // the members read past it (libarchive's cpio reader looks for the next header)
  } formats[] = {{"newc", "t.cpio", 116, 0, 1}, {"odc", "t.cpio", 79, 0, 4}, {"ar", "t.a", 60, 58, 1}};
  // Each format's failure, as its large archive (looked at first) gives it.
  std::map<std::string, std::string> failures;
  for (const size_t data : {size_t{100000}, size_t{300}}) {
    for (const auto& f : formats) {
      SCOPED_TRACE(std::string(f.format) + " of members of " + std::to_string(data) + " bytes");
      test::TempFolder tmp;
      for (int k = 1; k <= 5; ++k) test::WriteFileBytes(tmp / "src" / ("f" + std::to_string(k)), test::RandomBytes(data, k));
      ASSERT_TRUE(test::RunTool({"bsdtar", "-c", "--format", f.format, "-f", (tmp / f.name).string(), "f1", "f2",
                                 "f3", "f4", "f5"},
                                tmp / "src"));
      const std::string read = test::ReadFileBytes(tmp / f.name);
      const std::vector<uint8_t> whole(read.begin(), read.end());
      // The second header: after the ar's global header and the first
      // member's header, name and data.
      const size_t second = (f.name == std::string("t.a") ? 8 : 0) + f.header + data;
      const std::string archive =
          Written(tmp / ("damaged-" + std::string(f.name)), test::Flipped(whole, second + f.flip)).string();
      std::vector<Entry> entries;
      ForeignReport report;
      std::string error;
      EXPECT_FALSE(ListForeignArchive(archive, &entries, &report, &error, nullptr, ""));
      EXPECT_EQ(error.find("incomplete"), std::string::npos) << error;
      EXPECT_FALSE(error.empty());
      const auto [large, first] = failures.emplace(f.format, error);
      if (!first) {
        EXPECT_EQ(error, large->second) << "a small archive fails otherwise than a large one";
      }
      EXPECT_EQ(ReadFailureCommitting(archive, f.taken), error);
      // libarchive's ar reader takes a header cut short for the archive's
      // end.
      if (std::string(f.name) == "t.a") continue;
      const std::string cut =
          Written(tmp / ("cut-" + std::string(f.name)), std::vector<uint8_t>(whole.begin(), whole.begin() + second + 10))
              .string();
      EXPECT_EQ(ReadFailureCommitting(cut, 1), "the archive is incomplete: it ends after member f1");
    }
  }
}

// A small compressed tar cut anywhere before libarchive gives its first
// member (its trailer missing alone too, or all but the compression's
// magic) fails there: the probe took it for no archive at all (the jobs
// then read it as one of this system's and said it was none), and the
// walk said libarchive's "truncated gzip input" or "cannot read it".  A
// cut so short that libarchive's filter did not take the stream read as
// a lone stream of no compression, and a bzip2 or lzip stream cut inside
// its first block was not told from damage.  It is an archive, cut short.
// Where members precede the cut in what the stream decompresses to, they
// are given back: libarchive's filter, which fails a block of output cut
// short whole, said the archive "ends before its first member" and gave
// nothing.
TEST(ForeignDamage, ACompressedTarCutBeforeItsFirstMemberIsIncomplete) {
  const std::vector<uint8_t> tar = FiveMemberTar();
  struct Cut {
    size_t at;
    size_t whole;         // the members whole before it
    bool inside = false;  // it lies in the next member, not between
  };
  const struct {
    const char* name;
    std::vector<uint8_t> packed;
    std::vector<Cut> (*cuts)(size_t size);
  } packings[] = {
      {"t.tar.gz", test::GzipMember(tar),
       [](size_t size) { return std::vector<Cut>{{10, 0}, {18, 0}, {20, 0}, {size / 2, 0}, {size - 8, 5}, {size - 1, 5}}; }},
      // Its header names the file ("t"): cut in the header, no filter of
      // libarchive's took it.
      {"t.tar.gz", test::PackedByTool({"gzip", "-9"}, ".gz", tar),
       [](size_t size) { return std::vector<Cut>{{5, 0}, {11, 0}, {12, 0}, {20, 0}, {size / 2, 0}}; }},
      {"t.tar.xz", test::XzStream(tar),
       [](size_t size) { return std::vector<Cut>{{6, 0}, {13, 0}, {20, 0}, {size / 2, 1}, {size - 8, 5}, {size - 1, 5}}; }},
      {"t.tar.zst", test::ZstdFrame(tar),
       [](size_t size) { return std::vector<Cut>{{4, 0}, {13, 0}, {20, 0}, {size / 2, 0}, {size - 8, 0}, {size - 1, 5}}; }},
      // Cut inside its one block: nothing of the tar comes out.
      {"t.tar.bz2", test::PackedByTool({"bzip2", "-9"}, ".bz2", tar),
       [](size_t size) { return std::vector<Cut>{{20, 0}, {size / 2, 0}, {size - 20, 0}}; }},
      {"t.tar.lz", test::PackedByTool({"lzip", "-9"}, ".lz", tar),
       [](size_t size) { return std::vector<Cut>{{6, 0}, {30, 0}, {size / 2, 1, true}}; }},
  };
  for (const auto& packing : packings) {
    const size_t size = packing.packed.size();
    for (const Cut cut : packing.cuts(size)) {
      SCOPED_TRACE(std::string(packing.name) + " cut to " + std::to_string(cut.at) + " of " + std::to_string(size));
      test::TempFolder tmp;
      const std::string archive =
          Written(tmp / packing.name, std::vector<uint8_t>(packing.packed.begin(), packing.packed.begin() + cut.at))
              .string();
      const std::string ends = cut.inside     ? "inside member f" + std::to_string(cut.whole + 1)
                               : cut.whole == 0 ? "before its first member"
                                                : "after member f" + std::to_string(cut.whole);
      ExpectEveryJobFails(archive, "the archive is incomplete: it ends " + ends, cut.whole);
    }
  }
}

// A compressed tar cut short gave back what libarchive's filter handed on
// before its last block of output, which it fails whole at the cut: up
// to 64 KiB of whole members held back, and the cut placed in a member
// that the stream holds whole.  Every member whole before the cut is
// given back, and the cut placed in the member it lies in.
TEST(ForeignDamage, ACutCompressedTarGivesEveryMemberWholeBeforeTheCut) {
  // Thirty members of 10,000 random bytes: the stream holds each one's
  // data as it is, with a few bytes of its own, and its headers and end
  // mark in a few bytes more.
  std::vector<RawMember> members;
  for (int k = 1; k <= 30; ++k) {
    const std::vector<uint8_t> noise = test::RandomBytes(10000, k);
    members.push_back(File("f" + std::to_string(k), std::string(noise.begin(), noise.end())));
  }
  const std::vector<uint8_t> tar = test::MakeTar(members);
  const struct {
    const char* name;
    std::vector<uint8_t> packed;
  } packings[] = {{"t.tar.gz", test::GzipMember(tar)},
                  {"t.tar.xz", test::XzStream(tar)},
                  {"t.tar.lz", test::PackedByTool({"lzip", "-9"}, ".lz", tar)}};
  for (const auto& packing : packings) {
    SCOPED_TRACE(packing.name);
    test::TempFolder tmp;
    // About halfway into the last member's data.
    const std::string archive =
        Written(tmp / packing.name, std::vector<uint8_t>(packing.packed.begin(), packing.packed.end() - 5000))
            .string();
    ExpectEveryJobFails(archive, "the archive is incomplete: it ends inside member f30", 29);
  }
}

// A compressed tar damaged before its first header (not cut), or followed
// by bytes libarchive read on into, fails libarchive's open: the probe
// took it for no archive (the jobs said it was none of this system's and
// could not be repaired), however large.  It is an archive whose
// compressed data is damaged.
TEST(ForeignDamage, ACompressedTarDamagedBeforeItsFirstMemberSaysSo) {
  const std::vector<uint8_t> tar = FiveMemberTar();
  // A tar larger than libarchive's first read, which stops at the damage.
  const std::vector<uint8_t> big = test::MakeTar({File("r.bin", [] {
    const std::vector<uint8_t> r = test::RandomBytes(3 << 20, 7);
    return std::string(r.begin(), r.end());
  }())});
  const struct {
    const char* name;
    std::vector<uint8_t> bytes;
    const char* damage;
  } cases[] = {
      {"t.tar.gz", test::Flipped(test::GzipMember(tar), 20),
       "its gzip data is damaged (invalid code -- missing end-of-block)"},
      {"big.tar.gz", test::Flipped(test::GzipMember(big), 20), "its gzip data is damaged (invalid bit length repeat)"},
      // What follows begins as a gzip member: libarchive reads on into it.
      {"t.tar.gz", test::Joined({test::GzipMember(tar), {0x1f, 0x8b, 8, 0, 'g', 'a', 'r', 'b', 'a', 'g', 'e', 'g', 'a',
                                                         'r', 'b', 'a', 'g', 'e'}}),
       "its gzip member 2 is damaged (invalid code lengths set)"},
      {"t.tar.xz", test::Flipped(test::XzStream(tar), 25), "its xz data is corrupt"},
      {"t.tar.zst", test::Flipped(test::ZstdFrame(tar), 20), "its zstd data does not match its checksum"},
      {"t.tar.bz2", test::Flipped(test::PackedByTool({"bzip2", "-9"}, ".bz2", tar), 20),
       "its bzip2 data is corrupt"},
      {"t.tar.lz", test::Flipped(test::PackedByTool({"lzip", "-9"}, ".lz", tar), 20),
       "its lzip data is corrupt"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name + std::string(": ") + c.damage);
    test::TempFolder tmp;
    ExpectEveryJobFails(Written(tmp / c.name, c.bytes).string(), std::string("the archive is damaged: ") + c.damage);
  }
}

// The packing of an empty file, sound, failed to open (libarchive's raw
// format takes no empty stream): the probe took it for no archive, and the
// jobs called it corrupt.  It is one empty file, named after the archive.
TEST(ForeignDamage, ACompressedEmptyFileIsOneEmptyFile) {
  const std::vector<uint8_t> nothing;
  const struct {
    const char* name;
    std::vector<uint8_t> packed;
  } packings[] = {
      {"notes.gz", test::GzipMember(nothing)},
      {"notes.xz", test::XzStream(nothing)},
      {"notes.zst", test::ZstdFrame(nothing)},
      {"notes.bz2", test::PackedByTool({"bzip2", "-9"}, ".bz2", nothing)},
      {"notes.lz", test::PackedByTool({"lzip", "-9"}, ".lz", nothing)},
  };
  for (const auto& packing : packings) {
    SCOPED_TRACE(packing.name);
    test::TempFolder tmp;
    const std::string archive = Written(tmp / packing.name, packing.packed).string();
    EXPECT_TRUE(ProbeForeignArchive(archive));
    std::vector<Entry> entries;
    ForeignReport report;
    std::string error;
    EXPECT_TRUE(ListForeignArchive(archive, &entries, &report, &error, nullptr, "")) << error;
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].name, "notes");
    EXPECT_EQ(entries[0].size, 0u);
    test::RecordingWriter recording;
    EXPECT_TRUE(ReadForeignArchive({archive, &kNoPassword}, recording,
                                   {.entries = &entries, .report = &report, .error = &error}))
        << error;
    ASSERT_EQ(recording.committed.size(), 1u);
    EXPECT_TRUE(recording.committed.begin()->second.empty());
    EXPECT_EQ(report.files, 1u);
  }
  // An empty file of no compression is no archive.
  test::TempFolder tmp;
  EXPECT_FALSE(ProbeForeignArchive(Written(tmp / "notes", nothing).string()));
}

// A lone compressed file cut short was "incomplete: it ends inside member
// data", libarchive's name for the one stream: it is the file's own name.
TEST(ForeignDamage, ACutLoneCompressedFileIsNamed) {
  test::TempFolder tmp;
  const std::vector<uint8_t> packed = test::GzipMember(test::RandomBytes(300000, 5));
  const std::string archive =
      Written(tmp / "notes.txt.gz", std::vector<uint8_t>(packed.begin(), packed.begin() + packed.size() / 2)).string();
  EXPECT_EQ(ReadFailureCommitting(archive), "the compressed file is incomplete: notes.txt is cut short");
}

// a.txt, a symbolic and a hard link to it, then big (300000 bytes of text)
// and z.txt: a tar whose links come before a place where it cannot be read.
std::vector<uint8_t> TarOfLinksBeforeBig() {
  const std::vector<uint8_t> text = test::TextBytes(300000, 4);
  return test::MakeTar({File("a.txt", "aaaa\n"), test::SymLink("s", "a.txt"), test::HardLink("h", "a.txt"),
                        File("big", std::string(text.begin(), text.end())), File("z.txt", "zzzz\n")});
}

// The links the walk read before it stopped, where the archive could not
// be read on, were never made: symbolic links are made after every file,
// and hard links copied in a second reading, and neither came.
TEST(ForeignDamage, LinksReadBeforeTheArchiveStopsAreMade) {
  const std::vector<uint8_t> tar = TarOfLinksBeforeBig();
  const size_t inside_big = 512 * 4 + 150000;
  const struct {
    const char* what;
    const char* name;
    std::vector<uint8_t> bytes;
    std::string error;
  } cases[] = {
      // Its second gzip member begins with a block of the reserved type.
      {"a tar.gz whose data fails inside big", "t.tar.gz",
       [&] {
         std::vector<uint8_t> second = test::GzipMember(std::vector<uint8_t>(tar.begin() + inside_big, tar.end()));
         second[10] = 0x07;
         return test::Joined({test::GzipMember(std::vector<uint8_t>(tar.begin(), tar.begin() + inside_big)), second});
       }(),
       "the archive is damaged: its gzip member 2 is damaged (invalid block type)"},
      {"the first piece of a split tar alone, ending after the links", "t.tar.001",
       std::vector<uint8_t>(tar.begin(), tar.begin() + 512 * 4), "the archive ends without its end mark"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    test::TempFolder tmp;
    const std::string archive = Written(tmp / c.name, c.bytes).string();
    std::vector<Entry> entries;
    ForeignReport report;
    std::string error;
    {
      DiskWriter disk((tmp / "dest").string(), false);
      EXPECT_FALSE(ReadForeignArchive({archive, &kNoPassword}, disk,
                                      {.entries = &entries, .report = &report, .error = &error}));
    }
    EXPECT_EQ(error.rfind(c.error, 0), 0u) << error;
    EXPECT_EQ(test::ListTree(tmp / "dest"), (std::vector<std::string>{"a.txt", "h", "s"}));
    EXPECT_EQ(test::ReadFileBytes(tmp / "dest/h"), "aaaa\n");
    EXPECT_TRUE(fs::is_symlink(tmp / "dest/s"));
    if (fs::is_symlink(tmp / "dest/s")) {
      EXPECT_EQ(fs::read_symlink(tmp / "dest/s"), "a.txt");
    }
    // A conversion keeps nothing, its spill folder with the links in it
    // neither.
    ArchiveInfo info;
    EXPECT_FALSE(ConvertArchive(archive, (tmp / "out.zel").string(), test::FastConvertSettings("0"), "", &report,
                                &info, &error, nullptr));
    EXPECT_EQ(test::ListTree(tmp.path()), (std::vector<std::string>{"dest", "dest/a.txt", "dest/h", "dest/s", c.name}));
  }
}

TEST(ForeignDamage, ASkipOverDamageEndsWhereTheArchiveCannotHoldMore) {
  // libarchive skips damage a block at a time to the next good header,
  // however far it is: a 6 KB archive kept a listing busy for 25 s, one of
  // 1 MB would take an hour.  The skip gives up past what the archive's
  // bytes can unpack to, and the rest is said to be unreadable.
  test::TempFolder tmp;
  const std::string archive = TarBz2WithABombAfterItsFirstMember(tmp.path()).string();
  ASSERT_LT(fs::file_size(archive), 8000u);
  std::vector<Entry> entries;
  ForeignReport report;
  std::string error;
  EXPECT_FALSE(ListForeignArchive(archive, &entries, &report, &error, nullptr, ""));
  EXPECT_EQ(error, "the archive is damaged after a.txt: members may be missing or wrong there; the rest of it "
                   "cannot be read");
  EXPECT_EQ(report.damaged, std::vector<std::string>{
                                "a damaged stretch of the archive after a.txt, longer than the archive's size can "
                                "account for, was skipped in part (Damaged tar archive): the rest of the archive "
                                "cannot be read"});
  EXPECT_TRUE(report.reached_end) << "everything that could be read was";
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].name, "a.txt");
}

TEST(ForeignDamage, ReadingOnPastDamagedMembersIsBounded) {
  // Each damaged local header of a zip costs a reading of the archive
  // again up to it: a zip of 3000 members whose every other header is
  // damaged would read nine million headers.  The readings again stop
  // at a bound, a small multiple of the archive, and the rest is said
  // to be lost.
  test::TempFolder tmp;
  std::vector<RawMember> members;
  for (int k = 0; k < 3000; ++k) members.push_back(File("f" + std::to_string(k), "x"));
  std::vector<uint8_t> zip = test::MakeZip(members);
  for (size_t k = 1; k < members.size(); k += 2) zip[test::ZipLocalHeaderOffset(zip, k) + 1] ^= 0x20;
  const std::string archive = Written(tmp / "many.zip", zip).string();
  std::vector<Entry> entries;
  ForeignReport report;
  std::string error;
  EXPECT_FALSE(ListForeignArchive(archive, &entries, &report, &error, nullptr, ""));
  EXPECT_TRUE(error.ends_with("the rest of it cannot be read")) << error;
  ASSERT_FALSE(report.damaged.empty());
  EXPECT_TRUE(report.damaged.back().ends_with(
      "(too many of its members are damaged to read on): the rest of it is lost"))
      << report.damaged.back();
  EXPECT_GT(entries.size(), 50u) << "the first damaged members were read past";
  EXPECT_LT(entries.size(), 500u);
  EXPECT_EQ(report.unreadable, entries.size() - 1) << "every other member read, the one between lost";
}

TEST(ForeignDamage, ASolidFolderIsDecodedNoMoreAfterItsDamage) {
  // Every member after the damage in a solid 7z folder was read again from
  // an archive opened again, which decoded the folder from its start to
  // the damage each time: 16 MiB that do not compress, then 40 members,
  // the damage among them, read the 16 MiB some ten times before the bound
  // on the readings again called the rest lost.  Now each member after it
  // meets the damage at its first read.
  test::TempFolder tmp;
  test::WriteFileBytes(tmp / "src" / "a", test::RandomBytes(16 << 20, 7));
  std::vector<std::string> argv = {"7zz", "a", "-bd", "-m0=LZMA", "-mx=1", "-ms=on", (tmp / "s.7z").string(), "a"};
  for (int k = 0; k < 40; ++k) {
    const std::string name = "m" + std::to_string(10 + k);
    const std::vector<uint8_t> noise = test::RandomBytes(2000, static_cast<uint64_t>(k));
    std::string text;
    for (const uint8_t b : noise) text += "abcdefghij \n"[b % 12];
    test::WriteFileBytes(tmp / "src" / name, text);
    argv.push_back(name);
  }
  ASSERT_TRUE(test::RunTool(argv, tmp / "src"));
  std::string bytes = test::ReadFileBytes(tmp / "s.7z");
  // The folder's data ends where the signature header's offset to the
  // list of files points; the small members' compressed data comes last.
  uint64_t list = 0;
  for (int k = 7; k >= 0; --k) list = list << 8 | static_cast<uint8_t>(bytes[12 + k]);
  for (int k = 0; k < 10; ++k) bytes[32 + list - 40000 + 7 * k] ^= 0x55;
  const std::string archive = Written(tmp / "s.7z", bytes).string();

  std::vector<Entry> entries;
  ForeignReport report;
  std::string error;
  test::RecordingWriter recording;
  EXPECT_FALSE(ReadForeignArchive({archive, &kNoPassword}, recording,
                                  {.entries = &entries, .report = &report, .error = &error}));
  EXPECT_EQ(error, "the archive is damaged: 40 members could not be read");
  EXPECT_EQ(report.unreadable, 40u);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].name, "a");
}

TEST(ForeignDamage, ACancelStopsASkipOverDamage) {
  // The walk looked at the cancel between headers only, and libarchive
  // skips damage inside one header read: a cancelled walk ran on to the
  // end and then said the archive was damaged, not "cancelled".  A pipe
  // feeds the damage, and the cancel is set once 1 MiB of it has gone in.
  test::TempFolder tmp;
  const fs::path pipe = tmp / "endless.tar";
  ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
  std::atomic<bool> cancel{false};
  const std::vector<uint8_t> tar = test::MakeTar({File("a.txt", "a\n")});
  const std::vector<uint8_t> first(tar.begin(), tar.begin() + 1024);
  test::FeedFifo feeder(pipe.string(), first,
                        {.byte = 'A', .up_to = 64u << 20, .written = [&](uint64_t damage) {
                           if (damage >= (1u << 20)) cancel.store(true);
                         }});
  std::vector<Entry> entries;
  ForeignReport report;
  std::string error;
  EXPECT_FALSE(ListForeignArchive(pipe.string(), &entries, &report, &error, &cancel, ""));
  // what the walk took in before it left the pipe
  const uint64_t written = first.size() + feeder.Join();
  EXPECT_EQ(error, "cancelled");
  // A walk that checked the cancel only after the skip would still say
  // "cancelled", having read all of the damage first.
  EXPECT_LT(written, 32u << 20) << "the skip read on long after the cancel";
}

// A tar's first member, then damaged blocks up to total bytes, handed to
// libarchive as a stream; the cancel is set once cancel_at bytes have gone.
struct DamageStream {
  std::atomic<bool>* cancel;
  uint64_t cancel_at;
  uint64_t total;
  std::string first = [] {
    const std::vector<uint8_t> tar = test::MakeTar({File("a.txt", "a\n")});
    return std::string(tar.begin(), tar.begin() + 1024);
  }();
  std::string damage = std::string(64 << 10, 'A');
  uint64_t served = 0;
};

la_ssize_t ReadDamageStream(struct archive*, void* data, const void** block) {
  auto* stream = static_cast<DamageStream*>(data);
  if (stream->served >= stream->cancel_at) stream->cancel->store(true);
  if (stream->served >= stream->total) return 0;
  const std::string& next = stream->served == 0 ? stream->first : stream->damage;
  *block = next.data();
  stream->served += next.size();
  return static_cast<la_ssize_t>(next.size());
}

TEST(ForeignDamage, ACancelEndsTheHeaderReadThatSkipsDamage) {
  // libarchive skips damage a block at a time inside one header read: the
  // read went on to the end of the damage whatever the cancel said.
  std::atomic<bool> cancel{false};
  DamageStream stream{&cancel, 1 << 20, 64 << 20};
  ForeignHandle handle(MakeForeignReader(""));
  ASSERT_EQ(archive_read_open(handle.get(), &stream, nullptr, ReadDamageStream, nullptr), ARCHIVE_OK);
  struct archive_entry* entry = nullptr;
  ASSERT_EQ(NextForeignHeader(handle.get(), &entry, nullptr, &cancel), HeaderRead::kEntry);
  HeaderDamage met;
  EXPECT_EQ(NextForeignHeader(handle.get(), &entry, &met, &cancel), HeaderRead::kFailed);
  EXPECT_FALSE(met.gave_up);
  EXPECT_LT(stream.served, stream.total) << "the skip read the damage to its end";
}

}  // namespace
}  // namespace kzel
