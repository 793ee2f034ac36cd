// Zips split into pieces by zip -s (stem.z01, stem.z02, ..., stem.zip, the
// directory in the last): read as one zip from any of their pieces, through
// every job, or failing with the piece to blame named.
//
// Such a set was "not an archive" given any of its pieces: the zip reader
// takes no zip whose directory counts its places per piece.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <map>

#include "base/byte_order.hpp"
#include "io/convert/convert_archive.hpp"
#include "io/foreign/foreign_archive.hpp"
#include "io/foreign/foreign_zip_pieces.hpp"
#include "io/foreign_fixtures.hpp"
#include "io/foreign_walked.hpp"
#include "io/io_test_folder.hpp"
#include "support/test_support.hpp"

namespace kzel {
namespace {

namespace fs = std::filesystem;
using test::File;

// A tree of a few hundred KB: text that deflates, and random bytes that zip
// stores, whose data runs on across pieces.
std::map<std::string, std::string> MakeTree(const fs::path& src) {
  std::map<std::string, std::string> files;
  for (int i = 0; i < 6; ++i) {
    std::string text;
    for (int line = 0; line < 2000 + 300 * i; ++line) text += "line " + std::to_string(line * (i + 3)) + "\n";
    files["d/t" + std::to_string(i) + ".txt"] = text;
  }
  const std::vector<uint8_t> random = test::RandomBytes(240000, 7);
  files["rand.bin"] = std::string(random.begin(), random.end());
  for (const auto& [name, data] : files) test::WriteFileBytes(src / name, data);
  return files;
}

// The tree's zip cut by zip -s 64k (its smallest piece) into dir as
// stem.z01 ... stem.zip, with the given extra options; its pieces in order.
std::vector<fs::path> SplitZip(const fs::path& dir, const fs::path& src, const std::string& stem,
                               const std::vector<std::string>& options = {}) {
  std::vector<std::string> argv = {"zip", "-q", "-r", "-s", "64k"};
  argv.insert(argv.end(), options.begin(), options.end());
  argv.push_back((dir / (stem + ".zip")).string());
  argv.push_back(".");
  EXPECT_TRUE(test::RunTool(argv, src));
  std::vector<fs::path> pieces;
  for (int k = 1; fs::exists(dir / (stem + ".z0" + std::to_string(k))); ++k)
    pieces.push_back(dir / (stem + ".z0" + std::to_string(k)));
  pieces.push_back(dir / (stem + ".zip"));
  return pieces;
}

struct Walked {
  bool ok = false;
  std::string error;
  std::map<std::string, std::string> files;  // every file taken whole, by name
  ForeignReport report;
};

Walked Walk(const fs::path& archive, const std::string& password) {
  const test::ForeignWalked walk = test::WalkForeign(archive.string(), password);
  Walked walked = {.ok = walk.read, .error = walk.error, .files = {}, .report = walk.report};
  for (const auto& [index, data] : walk.writer.committed)
    walked.files[walk.entries.at(index).name] = std::string(data.begin(), data.end());
  return walked;
}

// The directory entry of the member named from made to lead to the local
// header of the member named to (its piece and its place there), in the
// zip file holding the directory: the damage a reader that keys entries by
// their headers' places drops a member for without a word.
void LeadEntryToAnother(const fs::path& zip, const std::string& from, const std::string& to) {
  std::string bytes = test::ReadFileBytes(zip);
  const size_t end = bytes.rfind("PK\x05\x06");
  ASSERT_NE(end, std::string::npos);
  const auto* raw = reinterpret_cast<const uint8_t*>(bytes.data());
  // The zip64 end record's fields where there is one (zip -fz).
  uint64_t piece = LoadLe16(raw + end + 4), directory_piece = LoadLe16(raw + end + 6);
  uint64_t count = LoadLe16(raw + end + 10), offset = LoadLe32(raw + end + 16);
  if (end >= 20 && bytes.compare(end - 20, 4, "PK\x06\x07") == 0) {
    const uint64_t zip64 = LoadLe64(raw + end - 20 + 8);
    ASSERT_EQ(bytes.compare(zip64, 4, "PK\x06\x06"), 0);
    piece = LoadLe32(raw + zip64 + 16);
    directory_piece = LoadLe32(raw + zip64 + 20);
    count = LoadLe64(raw + zip64 + 32);
    offset = LoadLe64(raw + zip64 + 48);
  }
  ASSERT_EQ(piece, directory_piece) << "the directory is in the piece its end record is in";
  std::map<std::string, size_t> entries;
  for (size_t k = 0, at = offset; k < count; ++k) {
    const size_t name_size = LoadLe16(raw + at + 28);
    entries[bytes.substr(at + 46, name_size)] = at;
    at += 46 + name_size + LoadLe16(raw + at + 30) + LoadLe16(raw + at + 32);
  }
  ASSERT_TRUE(entries.count(from) && entries.count(to));
  bytes.replace(entries[from] + 34, 2, bytes, entries[to] + 34, 2);
  bytes.replace(entries[from] + 42, 4, bytes, entries[to] + 42, 4);
  test::WriteFileBytes(zip, bytes);
}

// The zip64 zip's classic end record made to count one entry less in a
// directory smaller by the first entry, where it deferred to the zip64
// end record: the reader reads the zip64 record's.
void HideBehindZip64(const fs::path& zip) {
  std::string bytes = test::ReadFileBytes(zip);
  const size_t end = bytes.rfind("PK\x05\x06");
  ASSERT_TRUE(end != std::string::npos && end >= 20 + 56);
  const auto* raw = reinterpret_cast<uint8_t*>(bytes.data());
  const uint8_t* zip64 = raw + LoadLe64(raw + end - 20 + 8);
  ASSERT_EQ(LoadLe32(zip64), 0x06064b50u);
  const uint64_t first = LoadLe64(zip64 + 48);
  const uint64_t first_size = 46 + LoadLe16(raw + first + 28) + LoadLe16(raw + first + 30) +
                              LoadLe16(raw + first + 32);
  auto* record = reinterpret_cast<uint8_t*>(bytes.data() + end);
  const auto counted = static_cast<uint16_t>(LoadLe64(zip64 + 32) - 1);
  StoreLe16(record + 8, counted);
  StoreLe16(record + 10, counted);
  StoreLe32(record + 12, static_cast<uint32_t>(LoadLe64(zip64 + 40) - first_size));
  StoreLe32(record + 16, static_cast<uint32_t>(first));
  test::WriteFileBytes(zip, bytes);
}

// The zip of src made whole at dir/name, then cut by split into numbered
// pieces of 100,000 bytes (name.001, ...), the zip removed; the first.
fs::path CutByNumber(const fs::path& dir, const fs::path& src, const std::string& name,
                     const std::function<void(const fs::path&)>& alter) {
  EXPECT_TRUE(test::RunTool({"zip", "-q", "-r", (dir / name).string(), "."}, src));
  alter(dir / name);
  EXPECT_TRUE(test::RunTool({"split", "-b", "100000", "-a", "3", "--numeric-suffixes=1", name, name + "."}, dir));
  fs::remove(dir / name);
  return dir / (name + ".001");
}

TEST(ForeignZipPieces, ASplitZipReadsWholeFromAnyOfItsPieces) {
  test::TempFolder tmp;
  const std::map<std::string, std::string> tree = MakeTree(tmp / "src");
  const std::vector<fs::path> plain = SplitZip(tmp.path(), tmp / "src", "p");
  const std::vector<fs::path> encrypted = SplitZip(tmp.path(), tmp / "src", "e", {"-e", "-P", "pw"});
  // Every piece but the last is cut to the size asked for.
  ASSERT_GE(plain.size(), 4u);
  for (size_t k = 0; k + 1 < plain.size(); ++k) EXPECT_EQ(fs::file_size(plain[k]), 65536u);
  const struct {
    fs::path given;
    std::string password;
  } cases[] = {
      {plain.back(), ""}, {plain[0], ""}, {plain[2], ""}, {encrypted.back(), "pw"}, {encrypted[1], "pw"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.given.filename().string());
    EXPECT_TRUE(ProbeForeignArchive(c.given.string()));
    const Walked walked = Walk(c.given, c.password);
    EXPECT_TRUE(walked.ok) << walked.error;
    EXPECT_EQ(walked.files, tree);
    std::vector<Entry> listed;
    ForeignReport report;
    std::string error;
    EXPECT_TRUE(ListForeignArchive(c.given.string(), &listed, &report, &error, nullptr, c.password)) << error;
    EXPECT_EQ(std::count_if(listed.begin(), listed.end(), [](const Entry& e) { return !e.is_folder; }),
              static_cast<long>(tree.size()));
  }
  // Without the password the encrypted set asks for one.
  EXPECT_FALSE(Walk(encrypted[0], "").ok);
  // A conversion reads the set as the walk does.
  Settings settings;
  settings.codec = "store";
  ForeignReport converted;
  ArchiveInfo info;
  std::string error;
  const std::string out = (tmp / "p.zel").string();
  ASSERT_TRUE(ConvertArchive(plain[1].string(), out, settings, "", &converted, &info, &error, nullptr)) << error;
  EXPECT_EQ(test::ArchiveContents(out).size(), tree.size() + 1);  // and the folder d
}

TEST(ForeignZipPieces, PiecesOfUnevenSizesReadWhole) {
  // zip -s never cuts a member's header across two pieces: a tree of many
  // small files leaves each piece short of the size asked by a header's
  // length or less, no two alike.  Such a set was refused as a piece cut
  // short.
  test::TempFolder tmp;
  std::map<std::string, std::string> tree;
  for (int i = 1; i <= 1500; ++i)
    tree["f_with_a_longish_name_" + std::to_string(i) + ".txt"] = "file " + std::to_string(i) + " content\n";
  for (const auto& [name, data] : tree) test::WriteFileBytes(tmp / "src" / name, data);
  const std::vector<fs::path> pieces = SplitZip(tmp.path(), tmp / "src", "m");
  ASSERT_GE(pieces.size(), 3u);
  ASSERT_NE(fs::file_size(pieces[0]), fs::file_size(pieces[1]));
  for (const fs::path& given : {pieces.back(), pieces[0]}) {
    SCOPED_TRACE(given.filename().string());
    EXPECT_TRUE(ProbeForeignArchive(given.string()));
    const Walked walked = Walk(given, "");
    EXPECT_TRUE(walked.ok) << walked.error;
    EXPECT_TRUE(walked.files == tree) << walked.files.size() << " files of " << tree.size();
  }
}

TEST(ForeignZipPieces, ZerosAfterTheLastPiecesEndRecordAreNoDamage) {
  // Zeros after the end record (a copy padded to a block) are passed over
  // as after a zip of one file; anything else there is no end record's.
  const struct {
    const char* what;
    std::string after;
    bool ok;
  } cases[] = {
      {"zeros", std::string(100, '\0'), true},
      {"zeros and a byte", std::string(100, '\0') + "x", false},
      // Further than the record's comment could reach.
      {"200 KB of zeros", std::string(200000, '\0'), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    test::TempFolder tmp;
    const std::map<std::string, std::string> tree = MakeTree(tmp / "src");
    const std::vector<fs::path> pieces = SplitZip(tmp.path(), tmp / "src", "p");
    test::WriteFileBytes(pieces.back(), test::ReadFileBytes(pieces.back()) + c.after);
    for (const fs::path& given : {pieces.back(), pieces[0]}) {
      SCOPED_TRACE(given.filename().string());
      const Walked walked = Walk(given, "");
      EXPECT_EQ(walked.ok, c.ok) << walked.error;
      if (c.ok) {
        EXPECT_TRUE(walked.files == tree) << walked.files.size() << " files of " << tree.size();
        EXPECT_TRUE(walked.report.warnings.empty());
      } else {
        EXPECT_EQ(walked.error.rfind("a damaged zip archive: its last piece " + pieces.back().string(), 0), 0u)
            << walked.error;
      }
    }
  }
}

TEST(ForeignZipPieces, ASetMissingOrCuttingAPieceFailsNamingIt) {
  // Whichever piece is given, the set fails before a member is taken,
  // naming the piece to blame; never read as whole with members lost.
  enum class Damage { kRemove, kEmpty, kCut, kShaved };
  constexpr size_t kLast = 99;
  const struct {
    const char* what;
    std::vector<size_t> damaged;  // pieces, by index; kLast is stem.zip
    Damage damage;
    size_t given;
    std::string error;  // its start; "@" stands for the first piece damaged
  } cases[] = {
      {"a middle piece removed", {1}, Damage::kRemove, kLast, "a volume of the set is missing: @"},
      {"a middle piece removed, a later one given", {1}, Damage::kRemove, 2, "a volume of the set is missing: @"},
      {"the first piece removed", {0}, Damage::kRemove, kLast, "a volume of the set is missing: @"},
      {"the last piece removed", {kLast}, Damage::kRemove, 0, "a volume of the set is missing: @"},
      {"a middle piece emptied", {1}, Damage::kEmpty, kLast, "a volume of the set is missing: @"},
      // The pieces of a split zip differ in size: the directory tells a cut.
      {"a middle piece cut short", {1}, Damage::kCut, 0, "a damaged zip archive in pieces: the piece @ is cut short"},
      // Less than a member's local extra field: its header is counted whole.
      {"a middle piece cut by 10 bytes", {1}, Damage::kShaved, 0,
       "a damaged zip archive in pieces: the piece @ is cut short"},
      {"the last numbered piece cut short", {3}, Damage::kCut, kLast,
       "a damaged zip archive in pieces: the piece @ is cut short"},
      // Only the end record knows how many pieces there were.
      {"the pieces before the last removed", {2, 3}, Damage::kRemove, kLast, "a volume of the set is missing: @"},
      {"the last piece cut short", {kLast}, Damage::kCut, 0, "a damaged zip archive: its last piece @"},
      // The end record counts the pieces it lacks.
      {"the last piece copied alone", {0, 1, 2, 3}, Damage::kRemove, kLast, "a volume of the set is missing: @"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    test::TempFolder tmp;
    MakeTree(tmp / "src");
    const std::vector<fs::path> pieces = SplitZip(tmp.path(), tmp / "src", "p");
    ASSERT_EQ(pieces.size(), 5u);
    const auto piece = [&](size_t k) { return pieces[std::min(k, pieces.size() - 1)]; };
    for (const size_t k : c.damaged) {
      if (c.damage == Damage::kRemove) fs::remove(piece(k));
      if (c.damage == Damage::kShaved) fs::resize_file(piece(k), fs::file_size(piece(k)) - 10);
      if (c.damage == Damage::kCut || c.damage == Damage::kEmpty)
        fs::resize_file(piece(k), c.damage == Damage::kEmpty ? 0 : fs::file_size(piece(k)) / 2);
    }
    std::string want = c.error;
    want.replace(want.find('@'), 1, piece(c.damaged.front()).string());
    EXPECT_TRUE(ProbeForeignArchive(piece(c.given).string()));
    const Walked walked = Walk(piece(c.given), "");
    EXPECT_FALSE(walked.ok);
    EXPECT_TRUE(walked.files.empty());
    EXPECT_EQ(walked.error.substr(0, want.size()), want) << walked.error;
    std::vector<Entry> listed;
    ForeignReport report;
    std::string error;
    EXPECT_FALSE(ListForeignArchive(piece(c.given).string(), &listed, &report, &error, nullptr, ""));
    EXPECT_EQ(error.substr(0, want.size()), want) << error;
  }
}

TEST(ForeignZipPieces, ASetHoldsItsMembersToItsEndRecordAsAZipOfOneFileIs) {
  // The reader drops an entry that leads to another member's header without
  // a word: the end record's count of members tells, in pieces as in one
  // file, and so do the bytes after it.
  const auto dropped = [](const fs::path& zip) { LeadEntryToAnother(zip, "d/t3.txt", "small.txt"); };
  // Its count lowered to what the reader gives, only the entries tell.
  const auto lowered = [&](const fs::path& zip) {
    dropped(zip);
    const std::string bytes = test::ReadFileBytes(zip);
    test::WriteFileBytes(zip, test::ZipCountLowered(std::vector<uint8_t>(bytes.begin(), bytes.end())));
  };
  const auto appended = [](const fs::path& zip) {
    test::WriteFileBytes(zip, test::ReadFileBytes(zip) + "some text\n");
  };
  const std::string kDamaged = "the archive is damaged in its central directory: members may be missing or wrong there";
  const std::string kLost = "its central directory lists 9 members, and only 8 could be read";
  const std::string kMiscounted = "its end record counts 8 members, and its central directory holds 9";
  const std::string kHidden = "its end record counts 8 members";
  const std::string kAppended =
      "bytes after the archive were left unread: its end record is followed by 10 bytes that are not all zeros";
  const struct {
    const char* what;
    std::function<fs::path(const fs::path& dir, const fs::path& src)> make;
    std::string error;
    std::vector<std::string> damaged;
    std::vector<std::string> warnings;
  } cases[] = {
      {"one file",
       [&](const fs::path& dir, const fs::path& src) {
         EXPECT_TRUE(test::RunTool({"zip", "-q", "-r", (dir / "a.zip").string(), "."}, src));
         dropped(dir / "a.zip");
         return dir / "a.zip";
       },
       kDamaged, {kLost}, {}},
      {"pieces made by zip -s",
       [&](const fs::path& dir, const fs::path& src) {
         const fs::path last = SplitZip(dir, src, "a").back();
         dropped(last);
         return last;
       },
       kDamaged, {kLost}, {}},
      {"numbered pieces", [&](const fs::path& dir, const fs::path& src) { return CutByNumber(dir, src, "a.zip", dropped); },
       kDamaged, {kLost}, {}},
      {"one file, its count lowered",
       [&](const fs::path& dir, const fs::path& src) {
         EXPECT_TRUE(test::RunTool({"zip", "-q", "-r", (dir / "a.zip").string(), "."}, src));
         lowered(dir / "a.zip");
         return dir / "a.zip";
       },
       kDamaged, {kMiscounted, kLost}, {}},
      {"numbered pieces, their count lowered",
       [&](const fs::path& dir, const fs::path& src) { return CutByNumber(dir, src, "a.zip", lowered); }, kDamaged,
       {kMiscounted, kLost}, {}},
      // zip -fz writes zip64 records, which the reader follows whatever
      // the classic record says.
      {"pieces made by zip -s -fz, the drop hidden by the classic record",
       [&](const fs::path& dir, const fs::path& src) {
         const fs::path last = SplitZip(dir, src, "a", {"-fz"}).back();
         dropped(last);
         HideBehindZip64(last);
         return last;
       },
       kDamaged, {kHidden, kLost}, {}},
      {"numbered pieces, the drop hidden by the classic record",
       [&](const fs::path& dir, const fs::path& src) {
         return CutByNumber(dir, src, "a.zip", [&](const fs::path& zip) {
           fs::remove(zip);
           EXPECT_TRUE(test::RunTool({"zip", "-q", "-fz", "-r", zip.string(), "."}, src));
           dropped(zip);
           HideBehindZip64(zip);
         });
       },
       kDamaged, {kHidden, kLost}, {}},
      {"numbered pieces, text after the end record",
       [&](const fs::path& dir, const fs::path& src) { return CutByNumber(dir, src, "a.zip", appended); }, "", {},
       {kAppended}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    test::TempFolder tmp;
    MakeTree(tmp / "src");
    test::WriteFileBytes(tmp / "src" / "small.txt", std::string("hello\n"));
    const fs::path given = c.make(tmp.path(), tmp / "src");
    const Walked walked = Walk(given, "");
    EXPECT_EQ(walked.ok, c.error.empty());
    EXPECT_EQ(walked.error, c.error);
    // Each line begins as given (what follows names places and sizes).
    EXPECT_EQ(walked.report.damaged.size(), c.damaged.size()) << ::testing::PrintToString(walked.report.damaged);
    for (size_t k = 0; k < std::min(c.damaged.size(), walked.report.damaged.size()); ++k)
      EXPECT_EQ(walked.report.damaged[k].rfind(c.damaged[k], 0), 0u) << walked.report.damaged[k];
    EXPECT_EQ(walked.report.warnings, c.warnings);
    std::vector<Entry> listed;
    ForeignReport report;
    std::string error;
    EXPECT_EQ(ListForeignArchive(given.string(), &listed, &report, &error, nullptr, ""), c.error.empty());
    EXPECT_EQ(error, c.error);
  }
}

TEST(ForeignZipPieces, TheEndRecordBoundsTheSetAgainstFilesNamedLikeItsPieces) {
  // A zip of one piece beside a note named like its first piece, and a set
  // made where an earlier, longer set left its last pieces (zip -s removes
  // none), read as the end record counts their pieces.
  const struct {
    const char* what;
    std::function<void(const fs::path& dir, const fs::path& src)> make;
    std::vector<std::string> given;
  } cases[] = {
      {"a zip of one piece beside a note named as its first piece",
       [](const fs::path& dir, const fs::path& src) {
         EXPECT_TRUE(test::RunTool({"zip", "-q", "-r", (dir / "a.zip").string(), "."}, src));
         test::WriteFileBytes(dir / "a.z01", std::string("some notes\n"));
       },
       {"a.zip"}},
      {"pieces left behind by an earlier set",
       [](const fs::path& dir, const fs::path& src) {
         EXPECT_EQ(SplitZip(dir, src, "a").size(), 5u);
         fs::remove(dir / "a.zip");
         SplitZip(dir, src, "a", {"-s", "100k"});
         EXPECT_EQ(fs::file_size(dir / "a.z02"), 100u << 10);
         EXPECT_EQ(fs::file_size(dir / "a.z03"), 64u << 10);
       },
       {"a.zip", "a.z01", "a.z02"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    test::TempFolder tmp;
    const std::map<std::string, std::string> tree = MakeTree(tmp / "src");
    c.make(tmp.path(), tmp / "src");
    for (const std::string& given : c.given) {
      SCOPED_TRACE(given);
      EXPECT_TRUE(ProbeForeignArchive((tmp / given).string()));
      const Walked walked = Walk(tmp / given, "");
      EXPECT_TRUE(walked.ok) << walked.error;
      EXPECT_EQ(walked.files, tree);
    }
  }
}

// The zip of two small files split as zip -s splits one of pieces of 3 GiB,
// held in sparse files: a.z01 with a.txt at its start, a.z02 with b.txt
// 1.5 GiB in (4.5 GiB into the pieces), a.zip with the directory.  False
// where the folder's file system keeps no holes.
bool MakeSetPast4GiB(const fs::path& dir) {
  constexpr uint64_t kPiece = 3ull << 30;
  constexpr uint64_t kSecond = 3ull << 29;
  const std::vector<uint8_t> zip = test::MakeZip({File("a.txt", "first\n"), File("b.txt", "second\n")});
  const size_t second = test::ZipLocalHeaderOffset(zip, 1);
  size_t end = zip.size() - 22;
  const size_t directory = LoadLe32(zip.data() + end + 16);
  std::vector<uint8_t> first = {'P', 'K', 7, 8};
  first.insert(first.end(), zip.begin(), zip.begin() + static_cast<ptrdiff_t>(second));
  test::WriteFileBytes(dir / "a.z01", first);
  fs::resize_file(dir / "a.z01", kPiece);
  test::WriteFileBytes(dir / "a.z02", std::vector<uint8_t>(zip.begin() + static_cast<ptrdiff_t>(second),
                                                            zip.begin() + static_cast<ptrdiff_t>(directory)));
  {
    // The second member's bytes moved 1.5 GiB into the piece.
    std::fstream moved(dir / "a.z02", std::ios::in | std::ios::out | std::ios::binary);
    std::vector<char> member(directory - second);
    moved.read(member.data(), static_cast<std::streamsize>(member.size()));
    moved.seekp(0);
    moved.write(std::string(member.size(), '\0').data(), static_cast<std::streamsize>(member.size()));
    moved.seekp(static_cast<std::streamoff>(kSecond));
    moved.write(member.data(), static_cast<std::streamsize>(member.size()));
  }
  fs::resize_file(dir / "a.z02", kPiece);
  std::vector<uint8_t> last(zip.begin() + static_cast<ptrdiff_t>(directory), zip.end());
  end -= directory;
  const size_t second_entry = 46 + LoadLe16(last.data() + 28);
  StoreLe32(last.data() + 42, 4);
  StoreLe16(last.data() + second_entry + 34, 1);
  StoreLe32(last.data() + second_entry + 42, static_cast<uint32_t>(kSecond));
  StoreLe16(last.data() + end + 4, 2);
  StoreLe16(last.data() + end + 6, 2);
  StoreLe32(last.data() + end + 16, 0);
  test::WriteFileBytes(dir / "a.zip", last);
  struct stat info = {};
  return ::stat((dir / "a.z02").c_str(), &info) == 0 && static_cast<uint64_t>(info.st_blocks) * 512 < (1u << 20);
}

TEST(ForeignZipPieces, ASetPast4GiBReadsWhole) {
  // A member whose header lies past 4 GiB of the pieces has no room for its
  // place in its entry's 32 bits: the zip is read through a directory that
  // gives it a zip64 field.
  test::TempFolder tmp;
  if (!MakeSetPast4GiB(tmp.path())) GTEST_SKIP() << "the file system keeps no holes";
  for (const char* given : {"a.zip", "a.z02"}) {
    SCOPED_TRACE(given);
    EXPECT_TRUE(ProbeForeignArchive((tmp / given).string()));
    const Walked walked = Walk(tmp / given, "");
    EXPECT_TRUE(walked.ok) << walked.error;
    EXPECT_EQ(walked.files, (std::map<std::string, std::string>{{"a.txt", "first\n"}, {"b.txt", "second\n"}}));
    EXPECT_TRUE(walked.report.damaged.empty());
    EXPECT_TRUE(walked.report.warnings.empty());
    std::vector<Entry> listed;
    ForeignReport report;
    std::string error;
    EXPECT_TRUE(ListForeignArchive((tmp / given).string(), &listed, &report, &error, nullptr, "")) << error;
    EXPECT_EQ(test::EntryNames(listed), (std::vector<std::string>{"a.txt", "b.txt"}));
  }
}

TEST(ForeignZipPieces, PlacesPast4GiBGoIntoZip64FieldsOfTheRewrittenDirectory) {
  // Pieces of 3 GiB declared, the directory in the last: a.txt at the
  // first's start, big 2 GiB into the second, its sizes in a zip64 field
  // and a time field after it.  big's place and the directory's, past
  // 4 GiB, take zip64 fields; a.txt's keeps its 32 bits.
  constexpr uint64_t kPiece = 3ull << 30;
  const auto put = [](std::vector<uint8_t>& out, uint64_t value, int bytes) {
    for (int k = 0; k < bytes; ++k) out.push_back(static_cast<uint8_t>(value >> (8 * k)));
  };
  std::vector<uint8_t> tail;
  const auto entry = [&](const std::string& name, uint16_t piece, uint32_t offset, bool wide_sizes) {
    std::vector<uint8_t> extra;
    if (wide_sizes) {
      for (const auto& [value, bytes] : std::vector<std::pair<uint64_t, int>>{{1, 2}, {16, 2}, {5ull << 30, 8}, {5ull << 30, 8}})
        put(extra, value, bytes);
    }
    for (const auto& [value, bytes] : std::vector<std::pair<uint64_t, int>>{{0x5455, 2}, {5, 2}, {1, 1}, {1234567, 4}})
      put(extra, value, bytes);
    const uint64_t size = wide_sizes ? 0xFFFFFFFF : 6;
    for (const auto& [value, bytes] : std::vector<std::pair<uint64_t, int>>{
             {0x02014b50, 4}, {0x031E, 2}, {45, 2}, {0, 2}, {0, 2}, {0, 4}, {0, 4}, {size, 4}, {size, 4},
             {name.size(), 2}, {extra.size(), 2}, {0, 2}, {piece, 2}, {0, 2}, {0, 4}, {offset, 4}})
      put(tail, value, bytes);
    tail.insert(tail.end(), name.begin(), name.end());
    tail.insert(tail.end(), extra.begin(), extra.end());
  };
  entry("a.txt", 0, 4, false);
  entry("big", 1, 2u << 30, true);
  const uint64_t directory_size = tail.size();
  for (const auto& [value, bytes] : std::vector<std::pair<uint64_t, int>>{
           {0x06054b50, 4}, {2, 2}, {2, 2}, {2, 2}, {2, 2}, {directory_size, 4}, {0, 4}, {4, 2}})
    put(tail, value, bytes);
  tail.insert(tail.end(), {'n', 'o', 't', 'e'});
  const std::vector<std::string> names = {"a.z01", "a.z02", "a.zip"};
  const std::vector<uint64_t> starts = {0, kPiece, 2 * kPiece, 2 * kPiece + tail.size()};
  const ZipPiecesRead read = [&](uint64_t at, size_t n, uint8_t* into) {
    for (size_t k = 0; k < n; ++k) into[k] = at + k >= starts[2] ? tail[at + k - starts[2]] : 0;
    return true;
  };
  ZipPiecesDirectory directory;
  const ZipPiecesResult result = RewriteZipPiecesDirectory(names, starts, read, &directory);
  ASSERT_EQ(result.outcome, ZipPiecesOutcome::kRead) << result.why;
  EXPECT_EQ(directory.at, 2 * kPiece);
  const std::vector<uint8_t>& made = directory.bytes;
  // a.txt as it was, in piece 0; big in piece 0 with its place after its
  // sizes in the zip64 field, the time field kept after it.
  const size_t first_size = 46 + 5 + 9;
  ASSERT_GE(made.size(), first_size);
  EXPECT_EQ(std::vector<uint8_t>(made.begin(), made.begin() + first_size),
            std::vector<uint8_t>(tail.begin(), tail.begin() + first_size));
  const uint8_t* big = made.data() + first_size;
  EXPECT_EQ(LoadLe16(big + 34), 0u);
  EXPECT_EQ(LoadLe32(big + 42), 0xFFFFFFFFu);
  ASSERT_EQ(LoadLe16(big + 30), 4u + 24 + 9);
  const uint8_t* extra = big + 46 + 3;
  EXPECT_EQ(LoadLe16(extra), 1u);
  EXPECT_EQ(LoadLe16(extra + 2), 24u);
  EXPECT_EQ(LoadLe64(extra + 4), 5ull << 30);
  EXPECT_EQ(LoadLe64(extra + 12), 5ull << 30);
  EXPECT_EQ(LoadLe64(extra + 20), kPiece + (2ull << 30));
  EXPECT_EQ(LoadLe16(extra + 28), 0x5455u);
  // Then a zip64 end record, its locator and the end record with its
  // comment, for one piece, the directory at 6 GiB.
  const size_t made_directory = first_size + 46 + 3 + 4 + 24 + 9;
  ASSERT_EQ(made.size(), made_directory + 56 + 20 + 22 + 4);
  const uint8_t* zip64 = made.data() + made_directory;
  EXPECT_EQ(LoadLe32(zip64), 0x06064b50u);
  EXPECT_EQ(LoadLe32(zip64 + 16), 0u);
  EXPECT_EQ(LoadLe32(zip64 + 20), 0u);
  EXPECT_EQ(LoadLe64(zip64 + 24), 2u);
  EXPECT_EQ(LoadLe64(zip64 + 32), 2u);
  EXPECT_EQ(LoadLe64(zip64 + 40), made_directory);
  EXPECT_EQ(LoadLe64(zip64 + 48), 2 * kPiece);
  const uint8_t* locator = zip64 + 56;
  EXPECT_EQ(LoadLe32(locator), 0x07064b50u);
  EXPECT_EQ(LoadLe64(locator + 8), 2 * kPiece + made_directory);
  EXPECT_EQ(LoadLe32(locator + 16), 1u);
  const uint8_t* end = locator + 20;
  EXPECT_EQ(LoadLe32(end), 0x06054b50u);
  EXPECT_EQ(LoadLe16(end + 4), 0u);
  EXPECT_EQ(LoadLe16(end + 6), 0u);
  EXPECT_EQ(LoadLe16(end + 10), 2u);
  EXPECT_EQ(LoadLe32(end + 12), made_directory);
  EXPECT_EQ(LoadLe32(end + 16), 0xFFFFFFFFu);
  EXPECT_EQ(std::string(end + 22, end + 26), "note");
}

TEST(ForeignZipPieces, HolesAfterNumberedPiecesArePassedOverUnread) {
  // A zip in numbered pieces followed by a terabyte of holes in each
  // (pieces of a disk image, a preallocated copy): its end record is found
  // past them as in a zip of one file, the holes passed over by where the
  // pieces store data, not read a mebibyte at a time.
  test::TempFolder tmp;
  const std::vector<uint8_t> zip = test::MakeZip({File("a.txt", "first\n"), File("b.txt", "second\n")});
  constexpr uint64_t kPiece = 1ull << 40;
  test::WriteFileBytes(tmp / "z.zip.001", zip);
  std::error_code error;
  fs::resize_file(tmp / "z.zip.001", kPiece, error);
  if (error) GTEST_SKIP() << "the file system holds no file of a terabyte";
  test::WriteFileBytes(tmp / "z.zip.002", std::string());
  fs::resize_file(tmp / "z.zip.002", kPiece);
  struct stat info = {};
  if (::stat((tmp / "z.zip.001").c_str(), &info) != 0 || info.st_blocks * 512 > (1 << 20))
    GTEST_SKIP() << "the file system keeps no holes";
  const Walked walked = Walk(tmp / "z.zip.001", "");
  EXPECT_TRUE(walked.ok) << walked.error;
  EXPECT_EQ(walked.files, (std::map<std::string, std::string>{{"a.txt", "first\n"}, {"b.txt", "second\n"}}));
}

TEST(ForeignZipPieces, ADirectoryThatBeginsWithNoEntryIsNotReadIntoMemory) {
  // A last piece of 256 MiB of holes, its end record placing a directory
  // of one member over all of them: nothing there is an entry, and the
  // look at its first bytes says so before the rest is read.
  constexpr uint64_t kLast = (256ull << 20) - 200;
  std::vector<uint8_t> end(22, 0);
  StoreLe32(end.data(), 0x06054b50);
  for (const size_t field : {4, 6, 8, 10}) StoreLe16(end.data() + field, 1);
  StoreLe32(end.data() + 12, static_cast<uint32_t>(kLast - 22 - 100));
  StoreLe32(end.data() + 16, 100);
  const std::vector<std::string> names = {"a.z01", "a.zip"};
  const std::vector<uint64_t> starts = {0, 1000, 1000 + kLast};
  size_t most = 0;
  const ZipPiecesRead read = [&](uint64_t at, size_t n, uint8_t* into) {
    most = std::max(most, n);
    for (size_t k = 0; k < n; ++k) into[k] = at + k >= starts[2] - 22 ? end[at + k - (starts[2] - 22)] : 0;
    return true;
  };
  ZipPiecesDirectory directory;
  const ZipPiecesResult result = RewriteZipPiecesDirectory(names, starts, read, &directory);
  EXPECT_EQ(result.outcome, ZipPiecesOutcome::kFailed);
  EXPECT_EQ(result.why, "its directory holds fewer members than its end record counts (0 of 1)");
  EXPECT_LE(most, size_t{1} << 20);
}

TEST(ForeignZipPieces, ALoneZipStaysAnArchiveOfItsOwn) {
  // A zip of one piece named like a set's last, with no first piece beside
  // it (a folder or an empty file so named holds no piece), is read alone.
  test::TempFolder tmp;
  const std::map<std::string, std::string> tree = MakeTree(tmp / "src");
  ASSERT_TRUE(test::RunTool({"zip", "-q", "-r", (tmp / "a.zip").string(), "."}, tmp / "src"));
  fs::create_directory(tmp / "a.z01");
  test::WriteFileBytes(tmp / "a.z02", std::string());
  const Walked walked = Walk(tmp / "a.zip", "");
  EXPECT_TRUE(walked.ok) << walked.error;
  EXPECT_EQ(walked.files, tree);
}

}  // namespace
}  // namespace kzel
