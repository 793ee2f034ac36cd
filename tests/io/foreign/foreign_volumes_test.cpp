// Foreign archives split over several files: which files make a set (a
// table over names alone), and sets read whole, from any of their volumes,
// or failing, when their data runs out, with the missing volume named.
//
// Only the first volume of a set used to be opened: the rest of its data
// never came, and a member whose data went on in the next volume was
// written short (empty) with success.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <functional>
#include <optional>
#include <utility>

#include "io/convert/convert_archive.hpp"
#include "io/common/file_helpers.hpp"
#include "io/foreign/foreign_archive.hpp"
#include "io/foreign_fixtures.hpp"
#include "io/foreign/foreign_handle.hpp"
#include "io/foreign/foreign_volume_stream.hpp"
#include "io/foreign/foreign_volumes.hpp"
#include "io/io_test_folder.hpp"
#include "support/feed_fifo.hpp"
#include "support/recording_writer.hpp"
#include "support/test_support.hpp"

namespace kzel {
namespace {

namespace fs = std::filesystem;
using test::CutIntoPieces;
using test::File;
using test::kNoPassword;

TEST(ForeignVolumes, WhichFilesMakeASet) {
  const struct {
    const char* what;
    std::string name;
    std::vector<std::string> folder;
    std::vector<std::string> volumes;
    std::string next;
    std::string earlier;
    std::string missing = "";  // the set is refused, naming it
    // names in the folder that are a folder, an empty file or anything
    // else not a regular file; the others are files with data
    std::vector<std::string> hollow = {};
    // files holding less data than the others, as a set's last piece does
    std::vector<std::string> shorter = {};
    std::string cut = "";  // a volume before the last told as cut short
  } cases[] = {
      {"a zip with no first piece beside it is read alone", "a.zip", {"a.zip", "a.z01", "a.z02"}, {"a.zip"}, "", "",
       "", {"a.z01", "a.z02"}},
      {"a split zip, its last piece given", "a.zip", {"a.z02", "a.zip", "a.z01", "b.z03"},
       {"a.z01", "a.z02", "a.zip"}, "", ""},
      {"a split zip, a piece given, z100 after z99", "a.z07",
       [] {
         std::vector<std::string> names = {"a.zip", "a.z100"};
         for (int i = 1; i < 100; ++i) names.push_back("a.z" + std::string(i < 10 ? "0" : "") + std::to_string(i));
         return names;
       }(),
       [] {
         std::vector<std::string> names;
         for (int i = 1; i < 100; ++i) names.push_back("a.z" + std::string(i < 10 ? "0" : "") + std::to_string(i));
         names.push_back("a.z100");
         names.push_back("a.zip");
         return names;
       }(),
       "", ""},
      {"a split zip in capitals", "A.Z01", {"A.Z01", "A.ZIP"}, {"A.Z01", "A.ZIP"}, "", ""},
      {"a split zip with a hole names the last piece", "a.z01", {"a.z01", "a.z03", "a.zip"}, {"a.zip"}, "", "",
       "a.z02"},
      {"a split zip without its last piece", "a.z01", {"a.z01", "a.z02"}, {"a.z01"}, "", "", "a.zip"},
      {"a split zip without its first piece", "a.zip", {"a.z02", "a.zip"}, {"a.zip"}, "", "", "a.z01"},
      {"a .z01 beside a .rar is an old rar volume", "a.z01", {"a.rar", "a.z01", "a.zip"}, {"a.rar"}, "", "",
       "a.r00"},
      {"part volumes in order, whichever is given", "x.part02.rar",
       {"x.part03.rar", "x.part01.rar", "x.part02.rar", "other.rar"},
       {"x.part01.rar", "x.part02.rar", "x.part03.rar"}, "x.part04.rar", ""},
      {"digits of another width are another set", "x.part1.rar",
       {"x.part1.rar", "x.part2.rar", "x.part03.rar"}, {"x.part1.rar", "x.part2.rar"}, "x.part3.rar",
       ""},
      {"a lone part volume is read alone", "x.part1.rar", {"x.part1.rar"}, {"x.part1.rar"},
       "x.part2.rar", ""},
      {"the set ends at a gap: names past it holding no data are none of its volumes", "x.part1.rar",
       {"x.part1.rar", "x.part2.rar", "x.part4.rar"}, {"x.part1.rar", "x.part2.rar"}, "x.part3.rar",
       "", "", {"x.part4.rar"}},
      {"a gap with volumes holding data past it is a hole in the set", "x.part1.rar",
       {"x.part1.rar", "x.part2.rar", "x.part4.rar"}, {"x.part1.rar"}, "", "", "x.part3.rar"},
      {"a volume past a gap with the first volume there is a hole in the set", "x.part4.rar",
       {"x.part1.rar", "x.part2.rar", "x.part4.rar"}, {"x.part1.rar"}, "", "", "x.part3.rar"},
      {"so is a run from the second volume with the first not there", "x.part2.rar",
       {"x.part2.rar", "x.part3.rar"}, {"x.part2.rar"}, "", "", "x.part1.rar"},
      {"the case of the name is kept", "X.Part01.RAR", {"X.Part01.RAR", "X.Part02.RAR"},
       {"X.Part01.RAR", "X.Part02.RAR"}, "X.Part03.RAR", ""},
      {"old rar naming", "y.r00", {"y.r01", "y.rar", "y.r00"}, {"y.rar", "y.r00", "y.r01"}, "y.r02",
       ""},
      {"old rar naming in capitals", "Y.RAR", {"Y.RAR", "Y.R00"}, {"Y.RAR", "Y.R00"}, "Y.R01", ""},
      {"after r99 comes s00", "y.rar",
       [] {
         std::vector<std::string> names = {"y.rar", "y.s00"};
         for (int i = 0; i < 100; ++i) names.push_back("y.r" + std::string(i < 10 ? "0" : "") + std::to_string(i));
         return names;
       }(),
       [] {
         std::vector<std::string> names = {"y.rar"};
         for (int i = 0; i < 100; ++i) names.push_back("y.r" + std::string(i < 10 ? "0" : "") + std::to_string(i));
         names.push_back("y.s00");
         return names;
       }(),
       "y.s01", ""},
      {"a lone .rar is an archive of its own, a stray .r01 beside it", "y.rar", {"y.rar", "y.r01"},
       {"y.rar"}, "", "", "", {"y.r01"}},
      {"a .rar with a later volume holding data but no .r00", "y.rar", {"y.rar", "y.r01"}, {"y.rar"}, "", "",
       "y.r00"},
      {"a gap in an old rar set", "y.rar", {"y.rar", "y.r00", "y.r02"}, {"y.rar"}, "", "", "y.r01"},
      {"an old rar set missing its .rar", "y.r00", {"y.r00", "y.r01"}, {"y.r00"}, "", "", "y.rar"},
      {"numbered pieces", "s.7z.001", {"s.7z.002", "s.7z.001", "s.7z.003", "s.7z"},
       {"s.7z.001", "s.7z.002", "s.7z.003"}, "s.7z.004", ""},
      {"split -d numbers pieces from 000", "s.7z.001", {"s.7z.002", "s.7z.000", "s.7z.001"},
       {"s.7z.000", "s.7z.001", "s.7z.002"}, "s.7z.003", ""},
      {"pieces from 000, the first given", "s.7z.000", {"s.7z.000", "s.7z.001"}, {"s.7z.000", "s.7z.001"},
       "s.7z.002", ""},
      {"a lone .000 is read alone", "s.7z.000", {"s.7z.000"}, {"s.7z.000"}, "s.7z.001", ""},
      {"a .000 holding no data is no piece: the pieces start at 001", "s.7z.001",
       {"s.7z.000", "s.7z.001", "s.7z.002"}, {"s.7z.001", "s.7z.002"}, "s.7z.003", "", "", {"s.7z.000"}},
      {"pieces from 000 with a gap", "s.7z.002", {"s.7z.000", "s.7z.002"}, {"s.7z.000"}, "", "", "s.7z.001"},
      {"two digits are no piece number", "s.tar.01", {"s.tar.01", "s.tar.02"}, {"s.tar.01"}, "", ""},
      {"a piece past a gap", "t.tar.003", {"t.tar.001", "t.tar.003"}, {"t.tar.001"}, "", "", "t.tar.002"},
      {"the last piece of a set whose first is not there names the first, not one after it",
       "t.tar.003", {"t.tar.002", "t.tar.003"}, {"t.tar.002"}, "", "", "t.tar.001"},
      {"a piece past a gap holding no data is no volume", "t.tar.005",
       {"t.tar.001", "t.tar.002", "t.tar.005"}, {"t.tar.005"}, "", "t.tar.003", "", {"t.tar.005"}},
      {"a second piece beside names holding no data is read alone", "t.tar.002", {"t.tar.002", "t.tar.004"},
       {"t.tar.002"}, "", "t.tar.001", "", {"t.tar.004"}},
      {"a lone second piece is read alone", "t.tar.002", {"t.tar.002"}, {"t.tar.002"}, "t.tar.003", ""},
      {"a run from the third piece is read alone: it may be dates", "t.tar.003", {"t.tar.003", "t.tar.004"},
       {"t.tar.003"}, "", "t.tar.001"},
      {"a stray name far past a complete set", "t.tar.002",
       {"t.tar.001", "t.tar.002", "t.tar.003", "t.tar.045"},
       {"t.tar.001", "t.tar.002", "t.tar.003"}, "t.tar.004", "", "", {"t.tar.045"}},
      {"a file with data past a run whose last piece is shorter: the run is whole", "t.tar.002",
       {"t.tar.001", "t.tar.002", "t.tar.003", "t.tar.045"}, {"t.tar.001", "t.tar.002", "t.tar.003"},
       "t.tar.004", "", "", {}, {"t.tar.003"}},
      {"that file given is read alone, no volume", "t.tar.045",
       {"t.tar.001", "t.tar.002", "t.tar.003", "t.tar.045"}, {"t.tar.045"}, "", "", "", {}, {"t.tar.003"}},
      {"a file with data past a run whose last piece is full: a piece is missing", "t.tar.001",
       {"t.tar.001", "t.tar.002", "t.tar.045"}, {"t.tar.001"}, "", "", "t.tar.003"},
      {"a piece missing in the middle, data past it behind a stray name", "t.tar.002",
       {"t.tar.001", "t.tar.002", "t.tar.004", "t.tar.005"}, {"t.tar.001"}, "", "", "t.tar.003",
       {"t.tar.004"}},
      {"a gap whose later pieces are a folder and an empty file", "t.tar.002",
       {"t.tar.001", "t.tar.002", "t.tar.004", "t.tar.005"}, {"t.tar.001", "t.tar.002"}, "t.tar.003", "",
       "", {"t.tar.004", "t.tar.005"}},
      {"a far piece number does not make a long walk", "t.001", {"t.001", "t.999"}, {"t.001"}, "", "",
       "t.002"},
      {"a year as the extension", "backup.2024", {"backup.2024", "backup.2025"}, {"backup.2024"}, "",
       "backup.0001"},
      {"a year as the extension, the year before beside it", "backup.2024", {"backup.2023", "backup.2024"},
       {"backup.2024"}, "", "backup.0001"},
      {"dates as the extension", "snap.20241230", {"snap.20241231", "snap.20241230"}, {"snap.20241230"},
       "", "snap.00000001"},
      {"a date as the extension", "snap.20241231", {"snap.20241231"}, {"snap.20241231"},
       "snap.20241232", ""},
      {"a piece before the last shorter than the others is cut short", "t.tar.003",
       {"t.tar.001", "t.tar.002", "t.tar.003", "t.tar.004"}, {"t.tar.001", "t.tar.002", "t.tar.003", "t.tar.004"},
       "t.tar.005", "", "", {}, {"t.tar.002"}, "t.tar.002"},
      // No set's last piece is longer than those before it.
      {"the first of two pieces shorter than the last is cut short", "t.tar.001", {"t.tar.001", "t.tar.002"},
       {"t.tar.001", "t.tar.002"}, "t.tar.003", "", "", {}, {"t.tar.001"}, "t.tar.001"},
      {"two pieces, the last the shorter, tell none of them cut", "t.tar.001", {"t.tar.001", "t.tar.002"},
       {"t.tar.001", "t.tar.002"}, "t.tar.003", "", "", {}, {"t.tar.002"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto listed = [](const std::vector<std::string>& names, const std::string& name) {
      return std::find(names.begin(), names.end(), name) != names.end();
    };
    const auto data_size = [&](const std::string& name) -> uint64_t {
      return listed(c.hollow, name) ? 0 : listed(c.shorter, name) ? 1000 : 4096;
    };
    const ForeignVolumes set = FindForeignVolumes(c.name, c.folder, data_size);
    EXPECT_EQ(set.names, c.volumes);
    EXPECT_EQ(set.next, c.next);
    EXPECT_EQ(set.earlier, c.earlier);
    EXPECT_EQ(set.missing, c.missing);
    EXPECT_EQ(set.cut, c.cut);
  }
}

TEST(ForeignVolumes, ASplitZipsEndRecordCountsItsPieces) {
  // Of files named like a split zip's pieces, those its last piece's end
  // record counts make the set: a note named like a piece beside a zip of
  // one piece, and the pieces an earlier set left past the count, are none
  // of its pieces.  0 stands for a last piece that ends in no end record.
  const std::vector<std::string> folder = {"a.z01", "a.z02", "a.z03", "a.z04", "a.zip"};
  const struct {
    const char* what;
    std::string name;
    std::vector<std::string> folder;
    uint64_t counted;
    std::vector<std::string> volumes;
    std::string missing;
  } cases[] = {
      {"a zip of one piece is read alone", "a.zip", {"a.z01", "a.zip"}, 1, {"a.zip"}, ""},
      {"the note named as its first piece is read alone", "a.z01", {"a.z01", "a.zip"}, 1, {"a.z01"}, ""},
      {"pieces past the count are left aside", "a.zip", folder, 3, {"a.z01", "a.z02", "a.zip"}, ""},
      {"a piece of the count given", "a.z02", folder, 3, {"a.z01", "a.z02", "a.zip"}, ""},
      {"a piece past the count given is read alone", "a.z04", folder, 3, {"a.z04"}, ""},
      {"every piece counted", "a.z01", folder, 5, folder, ""},
      {"a piece the count needs missing", "a.zip", {"a.z01", "a.z03", "a.z04", "a.zip"}, 4, {"a.zip"}, "a.z02"},
      {"no end record: the pieces as named", "a.zip", folder, 0, folder, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const ForeignVolumes set = FindForeignVolumes(
        c.name, c.folder, [](const std::string&) -> uint64_t { return 4096; },
        [&](const std::string& last) -> uint64_t {
          EXPECT_EQ(last, "a.zip");
          return c.counted;
        });
    EXPECT_EQ(set.names, c.volumes);
    EXPECT_EQ(set.missing, c.missing);
    EXPECT_EQ(set.zip_pieces, c.volumes.size() > 1 || !c.missing.empty());
  }
}

// ---- Sets read through every job -------------------------------------------

// Bytes cut into `count` numbered pieces as `split -n` cuts them: each of
// the size the count divides, the last with the remainder besides.
std::vector<fs::path> CutIntoCountedPieces(const fs::path& dir, const std::string& stem,
                                           const std::vector<uint8_t>& bytes, size_t count) {
  const size_t rest = bytes.size() % count;
  std::vector<fs::path> pieces =
      CutIntoPieces(dir, stem, std::vector<uint8_t>(bytes.begin(), bytes.end() - rest), bytes.size() / count);
  std::string last = test::ReadFileBytes(pieces.back());
  last.append(bytes.end() - rest, bytes.end());
  test::WriteFileBytes(pieces.back(), last);
  return pieces;
}

// A tar of three members cut into four numbered pieces of 4 KiB: "big"
// spans them all.
std::vector<fs::path> TarPieces(const fs::path& dir) {
  return CutIntoPieces(
      dir, "t.tar",
      test::MakeTar({File("a.txt", "first"), File("z.txt", "last"), File("big", std::string(12000, 'b'))}),
      4096);
}

// A tar of sixteen one-block files cut into pieces of 4 KiB, numbered
// from first: each piece holds four whole members, so every piece ends
// between two of them.
std::vector<test::RawMember> SixteenSmallMembers() {
  std::vector<test::RawMember> members;
  for (int i = 0; i < 16; ++i) members.push_back(File("f" + std::to_string(100 + i), std::string(512, 'a')));
  return members;
}

std::vector<fs::path> SmallMemberTarPiecesFrom(const fs::path& dir, size_t first) {
  const std::vector<fs::path> pieces = CutIntoPieces(dir, "x.tar", test::MakeTar(SixteenSmallMembers()), 4096, first);
  EXPECT_EQ(pieces.size(), 5u);
  return pieces;
}

std::vector<fs::path> SmallMemberTarPieces(const fs::path& dir) { return SmallMemberTarPiecesFrom(dir, 1); }

// A tar of eight members whose data end in a block of zeros (as disk
// images and padded binaries do) cut into pieces of 4 KiB: two members to
// a piece, so every piece ends with a member's zeros.
std::vector<fs::path> ZeroEndedMemberTarPieces(const fs::path& dir) {
  std::vector<test::RawMember> members;
  for (int i = 0; i < 8; ++i)
    members.push_back(File("m" + std::to_string(i), std::string(1024, 'a') + std::string(512, '\0')));
  const std::vector<fs::path> pieces = CutIntoPieces(dir, "m.tar", test::MakeTar(members), 4096);
  EXPECT_EQ(pieces.size(), 5u);
  return pieces;
}

// The same members with "big" of the given size of random bytes.
std::vector<test::RawMember> MembersWithBig(size_t big) {
  const std::vector<uint8_t> random = test::RandomBytes(big);
  return {File("a.txt", "first"), File("z.txt", "last"), File("big", std::string(random.begin(), random.end()))};
}

// Those members in a tar, in pieces of the given size.
std::vector<fs::path> RandomTarPieces(const fs::path& dir, size_t big, size_t piece) {
  return CutIntoPieces(dir, "t.tar", test::MakeTar(MembersWithBig(big)), piece);
}

// In a zip the seekable reader takes every member from the directory at
// the end, whatever became of the data of the one before.
std::vector<fs::path> LargeZipPieces(const fs::path& dir) {
  return CutIntoPieces(dir, "z.zip", test::MakeZip(MembersWithBig(300000)), 100 << 10);
}

// "big" of 300 KB in pieces of 100 KiB: more than libarchive looks at to
// tell the format, so a read reaches the later pieces only when it gets to
// the data in them.
std::vector<fs::path> LargeTarPieces(const fs::path& dir) { return RandomTarPieces(dir, 300000, 100 << 10); }

// "big" of 3 MB in pieces of 2 MiB: the first piece is read in two
// blocks, the second once the walk has begun.
std::vector<fs::path> TwoBlockTarPieces(const fs::path& dir) { return RandomTarPieces(dir, 3000000, 2 << 20); }

// The same tar whole, a lone file that is no set: read in three blocks.
std::vector<fs::path> LoneThreeBlockTar(const fs::path& dir) {
  test::WriteFileBytes(dir / "t.tar", test::MakeTar(MembersWithBig(3000000)));
  return {dir / "t.tar"};
}

// 7zz's own volumes: the archive's bytes cut into pieces, its directory at
// the end of the last.
std::vector<fs::path> SevenZipVolumes(const fs::path& dir, size_t big = 40000,
                                      const std::string& volume = "16k") {
  test::WriteFileBytes(dir / "src/a.txt", std::string("hello\n"));
  test::WriteFileBytes(dir / "src/big", test::RandomBytes(big));
  EXPECT_TRUE(test::RunTool(
      {"7zz", "a", "-bd", "-mx0", "-v" + volume, (dir / "s.7z").string(), "a.txt", "big"}, dir / "src"));
  std::vector<fs::path> volumes;
  for (int k = 1; fs::exists(dir / ("s.7z.00" + std::to_string(k))); ++k)
    volumes.push_back(dir / ("s.7z.00" + std::to_string(k)));
  EXPECT_GE(volumes.size(), 3u);
  return volumes;
}

// A tar.xz of two members, "big" 200 KB of random bytes, cut into three
// pieces.
std::vector<fs::path> XzTarPieces(const fs::path& dir) {
  const std::vector<uint8_t> random = test::RandomBytes(200000);
  test::WriteFileBytes(dir / "d.tar", test::MakeTar({File("a.txt", "first"),
                                                    File("big", std::string(random.begin(), random.end()))}));
  EXPECT_TRUE(test::RunTool({"xz", "d.tar"}, dir));
  const std::string xz = test::ReadFileBytes(dir / "d.tar.xz");
  fs::remove(dir / "d.tar.xz");
  return CutIntoPieces(dir, "d.tar.xz", std::vector<uint8_t>(xz.begin(), xz.end()), xz.size() / 3 + 1);
}

// A tar.gz of two members, "big" 20 KB of random bytes, cut into pieces
// of the given size (one piece when the stream is shorter) named
// stem.001, stem.002, ...: small enough for libarchive to read the whole
// set while it tells the format.
std::vector<fs::path> SmallTarGzPieces(const fs::path& dir, const std::string& stem, size_t piece) {
  const std::vector<uint8_t> random = test::RandomBytes(20000);
  test::WriteFileBytes(dir / "small.tar",
                       test::MakeTar({File("a.txt", "first"), File("big", std::string(random.begin(), random.end()))}));
  EXPECT_TRUE(test::RunTool({"gzip", "small.tar"}, dir));
  const std::string gz = test::ReadFileBytes(dir / "small.tar.gz");
  fs::remove(dir / "small.tar.gz");
  return CutIntoPieces(dir, stem, std::vector<uint8_t>(gz.begin(), gz.end()), piece);
}

// The bytes compressed by zstd, as one frame.
std::vector<uint8_t> ZstdFrame(const fs::path& dir, const std::vector<uint8_t>& bytes) {
  test::WriteFileBytes(dir / "frame", bytes);
  EXPECT_TRUE(test::RunTool({"zstd", "-q", "-f", "--rm", "frame"}, dir));
  const std::string frame = test::ReadFileBytes(dir / "frame.zst");
  fs::remove(dir / "frame.zst");
  return {frame.begin(), frame.end()};
}

// A tar.zst of ten members in three frames (as multi-threaded compressors
// write them), each of the first two 4 KiB of the tar, padded to 1 KiB by
// a skippable frame, cut into pieces of 1 KiB: each piece but the last
// ends where a frame and a member end, so a set missing its last piece
// decompresses without an error.
std::vector<fs::path> FrameCutZstdTarPieces(const fs::path& dir) {
  std::vector<test::RawMember> members;
  for (int i = 0; i < 10; ++i) members.push_back(File("m" + std::to_string(i), std::string(512, 'a' + i)));
  const std::vector<uint8_t> tar = test::MakeTar(members);
  constexpr size_t kPiece = 1024;
  std::vector<uint8_t> stream;
  for (size_t at = 0; at < tar.size(); at += 4096) {
    const auto end = tar.begin() + static_cast<long>(std::min(tar.size(), at + 4096));
    const std::vector<uint8_t> frame = ZstdFrame(dir, std::vector<uint8_t>(tar.begin() + static_cast<long>(at), end));
    stream.insert(stream.end(), frame.begin(), frame.end());
    if (end == tar.end()) break;
    // A skippable frame: its magic number and payload length, then the payload.
    EXPECT_LT(frame.size() + 8, kPiece);
    const uint32_t payload = static_cast<uint32_t>(kPiece - frame.size() - 8);
    const uint8_t head[8] = {0x50, 0x2A, 0x4D, 0x18, static_cast<uint8_t>(payload), static_cast<uint8_t>(payload >> 8),
                             static_cast<uint8_t>(payload >> 16), static_cast<uint8_t>(payload >> 24)};
    stream.insert(stream.end(), head, head + 8);
    stream.resize(stream.size() + payload, 0);
  }
  const std::vector<fs::path> pieces = CutIntoPieces(dir, "s.tar.zst", stream, kPiece);
  EXPECT_EQ(pieces.size(), 3u);
  return pieces;
}

struct WalkResult {
  bool ok = false;
  std::string error;
  std::vector<std::string> names;  // "name=size" of every entry taken
  size_t committed = 0;            // files the writer got whole
};

WalkResult Read(const fs::path& archive) {
  test::RecordingWriter writer;
  std::vector<Entry> entries;
  ForeignReport report;
  WalkResult result;
  result.ok = ReadForeignArchive({archive.string(), &kNoPassword}, writer,
                                 {.entries = &entries, .report = &report, .error = &result.error});
  for (const Entry& e : entries) result.names.push_back(e.name + "=" + std::to_string(e.size));
  std::sort(result.names.begin(), result.names.end());
  result.committed = writer.committed.size();
  return result;
}

TEST(ForeignVolumes, ASetReadsWholeFromAnyOfItsVolumes) {
  test::TempFolder tmp;
  const std::vector<fs::path> tar = TarPieces(tmp.path());
  ASSERT_EQ(tar.size(), 4u);
  const std::vector<fs::path> seven = SevenZipVolumes(tmp.path());
  const std::vector<fs::path> small = SmallMemberTarPieces(tmp.path());
  // One writer ends its tar in a block of zeros, then a block of zeros
  // ending in a newline: the set failed as ending before its last volume.
  const std::vector<fs::path> stray =
      CutIntoPieces(tmp.path(), "n.tar", test::MakeTarWithAStrayNewline(SixteenSmallMembers()), 4096);
  const std::vector<fs::path> frames = FrameCutZstdTarPieces(tmp.path());
  std::vector<std::string> frame_names;
  for (int i = 0; i < 10; ++i) frame_names.push_back("m" + std::to_string(i) + "=512");
  test::TempFolder from_zero_folder;
  const std::vector<fs::path> from_zero = SmallMemberTarPiecesFrom(from_zero_folder.path(), 0);
  std::vector<std::string> small_names;
  for (int i = 0; i < 16; ++i) small_names.push_back("f" + std::to_string(100 + i) + "=512");
  // split -n puts what the count does not divide in the last piece, a few
  // bytes longer than the others.
  const std::vector<uint8_t> small_tar = test::MakeTar(SixteenSmallMembers());
  ASSERT_NE(small_tar.size() % 3, 0u);
  const std::vector<fs::path> counted = CutIntoCountedPieces(tmp.path(), "c.tar", small_tar, 3);
  const struct {
    fs::path given;
    std::vector<std::string> names;
  } cases[] = {
      {tar[0], {"a.txt=5", "big=12000", "z.txt=4"}},
      {tar[2], {"a.txt=5", "big=12000", "z.txt=4"}},
      {small[3], small_names},
      {stray[0], small_names},
      // split -d numbers pieces from 000: read from 001 on, or alone, the
      // set passed with some of its members.
      {from_zero[0], small_names},
      {from_zero[1], small_names},
      {counted[0], small_names},
      {frames[0], frame_names},
      {seven[0], {"a.txt=6", "big=40000"}},
      {seven.back(), {"a.txt=6", "big=40000"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.given.filename().string());
    EXPECT_TRUE(ProbeForeignArchive(c.given.string()));
    const WalkResult read = Read(c.given);
    EXPECT_TRUE(read.ok) << read.error;
    EXPECT_EQ(read.names, c.names);
    std::vector<Entry> listed;
    ForeignReport report;
    std::string error;
    EXPECT_TRUE(ListForeignArchive(c.given.string(), &listed, &report, &error, nullptr, "")) << error;
    EXPECT_EQ(listed.size(), c.names.size());
  }
  // A conversion reads the set as the walk does.
  Settings settings;
  settings.codec = "store";
  ForeignReport converted;
  ArchiveInfo info;
  std::string error;
  const std::string out = (tmp / "s.zel").string();
  ASSERT_TRUE(ConvertArchive(seven[1].string(), out, settings, "", &converted, &info, &error, nullptr))
      << error;
  EXPECT_EQ(test::ArchiveContents(out).size(), 2u);
}

TEST(ForeignVolumes, ToolMadeTarSetsWhoseMembersEndInZerosReadWhole) {
  // A tar set cut between members is told by the end mark missing after
  // the last member, whatever that member's data ends in: tars from the
  // field's tools, their members and the last among them ending in zeros,
  // read whole, compressed or not, whatever blocking follows the end mark
  // and wherever the pieces cut it.
  const struct {
    const char* what;
    std::vector<std::string> make;  // run in src, writing ../a
    std::string piece;
    bool from_zero = false;  // split -d: the pieces numbered from 000
  } cases[] = {
      {"tar", {"tar", "-cf", "../a", "."}, "10000"},
      {"tar -b 1", {"tar", "-b", "1", "-cf", "../a", "."}, "1000"},
      {"tar -b 1, the last piece under a block", {"tar", "-b", "1", "-cf", "../a", "."}, "1100"},
      {"pax", {"tar", "-H", "pax", "-cf", "../a", "."}, "3000"},
      {"bsdtar", {"bsdtar", "-cf", "../a", "."}, "4096"},
      {"bsdtar -b 1", {"bsdtar", "-b", "1", "-cf", "../a", "."}, "700"},
      // Compressed, the end mark is looked for in the decompressed stream.
      {"tar.gz", {"tar", "-czf", "../a", "."}, "700"},
      {"tar.gz, split -d", {"tar", "-czf", "../a", "."}, "700", true},
      {"tar -b 1 .xz", {"tar", "-b", "1", "-cJf", "../a", "."}, "900"},
      {"tar.zst, split -d", {"tar", "--zstd", "-cf", "../a", "."}, "500", true},
      {"bsdtar .zst", {"bsdtar", "--zstd", "-cf", "../a", "."}, "500"},
      {"bsdtar -b 1 .gz", {"bsdtar", "-b", "1", "-czf", "../a", "."}, "600"},
      {"bsdtar .xz, split -d", {"bsdtar", "-cJf", "../a", "."}, "800", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    test::TempFolder tmp;
    std::vector<std::string> names;
    for (int i = 0; i < 6; ++i) {
      std::vector<uint8_t> data = test::RandomBytes(900 + 300 * i, i + 1);
      data.resize(data.size() + 1024, 0);
      test::WriteFileBytes(tmp / "src" / ("f" + std::to_string(i)), data);
      names.push_back("f" + std::to_string(i) + "=" + std::to_string(data.size()));
    }
    ASSERT_TRUE(test::RunTool(c.make, tmp / "src"));
    ASSERT_TRUE(test::RunTool(
        {"split", c.from_zero ? "-d" : "--numeric-suffixes=1", "-a", "3", "-b", c.piece, "a", "a."}, tmp.path()));
    const WalkResult read = Read(tmp / (c.from_zero ? "a.000" : "a.001"));
    EXPECT_TRUE(read.ok) << read.error;
    std::vector<std::string> files;
    std::copy_if(read.names.begin(), read.names.end(), std::back_inserter(files),
                 [](const std::string& name) { return name.rfind("f", 0) == 0; });
    EXPECT_EQ(files, names);
  }
}

TEST(ForeignVolumes, ASetWithAVolumeMissingFailsNamingIt) {
  // Each case removes volumes.  A gap with volumes on both sides of it is
  // refused before any reading, naming the first volume removed, whichever
  // side the volume given is on: read up to the gap, or from a volume
  // after it alone, a set cut between two members ended cleanly and passed
  // as whole with some of its members.  The last volumes removed, the
  // set's data runs out at the end of the one before, which fails the job
  // naming the next; a tar cut between two members there ends without an
  // error, but also without the end mark every tar has.  Either way no
  // member is taken short.
  const auto large_seven_zip = [](const fs::path& dir) { return SevenZipVolumes(dir, 300000, "64k"); };
  const auto seven_zip = [](const fs::path& dir) { return SevenZipVolumes(dir); };
  constexpr size_t kLast = 99;
  enum class Told {
    kMissing,  // "a volume of the set is missing: …"
    kRanOut,   // "(the set's next volume … is not there)"
  };
  const struct {
    const char* what;
    std::function<std::vector<fs::path>(const fs::path&)> make;
    std::vector<size_t> removed;  // indexes of the volumes removed; the first is named
    size_t given;                 // index of the volume opened
    Told told;
    // the earliest volume left is an archive by itself, so the set probes
    // as one (a piece that begins inside a member is none)
    bool probed = true;
  } cases[] = {
      {"tar: a piece in the middle", TarPieces, {1}, 0, Told::kMissing},
      {"tar cut between members: a piece in the middle", SmallMemberTarPieces, {2}, 0, Told::kMissing},
      {"tar cut between members: a piece in the middle, the one after it given", SmallMemberTarPieces, {2},
       3, Told::kMissing},
      {"tar cut between members: the first piece, the second given", SmallMemberTarPieces, {0}, 1,
       Told::kMissing},
      {"tar: the first piece, a later one given", TarPieces, {0}, 2, Told::kMissing, false},
      {"tar: the last piece", TarPieces, {kLast}, 0, Told::kRanOut},
      {"tar cut between members: the last piece, its end mark", SmallMemberTarPieces, {kLast}, 0,
       Told::kRanOut},
      {"tar cut between members: the last two pieces", SmallMemberTarPieces, {3, 4}, 1, Told::kRanOut},
      // The last block read is a member's zeros, not an end mark.
      {"tar cut after a member ending in zeros: the last pieces", ZeroEndedMemberTarPieces, {2, 3, 4}, 0,
       Told::kRanOut},
      {"7z: a volume in the middle", seven_zip, {1}, 0, Told::kMissing},
      {"7z: the last volume", seven_zip, {kLast}, 0, Told::kRanOut},
      // Larger than what libarchive reads to tell the format: the 7-Zip
      // reader finds its directory past the end without reading there.
      {"larger 7z: a volume in the middle", large_seven_zip, {2}, 1, Told::kMissing},
      {"larger 7z: the last volume", large_seven_zip, {kLast}, 0, Told::kRanOut},
      {"tar.xz: the last piece", XzTarPieces, {kLast}, 0, Told::kRanOut},
      // The decompressor ends cleanly where a frame ends: the tar ends
      // between two members, without its end mark.
      {"tar.zst cut where frames end between members: the last piece", FrameCutZstdTarPieces, {kLast}, 0,
       Told::kRanOut},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    test::TempFolder tmp;
    const std::vector<fs::path> set = c.make(tmp.path());
    const fs::path removed = set[std::min(c.removed.front(), set.size() - 1)];
    for (const size_t k : c.removed) fs::remove(set[std::min(k, set.size() - 1)]);
    EXPECT_EQ(ProbeForeignArchive(set[c.given].string()), c.probed);
    const WalkResult read = Read(set[c.given]);
    // "big" spans every volume: it is never taken.
    for (const std::string& name : read.names) EXPECT_EQ(name.rfind("big=", 0), std::string::npos);
    EXPECT_FALSE(read.ok) << "passed with " << read.names.size() << " members";
    std::vector<Entry> listed;
    ForeignReport report;
    std::string error;
    EXPECT_FALSE(ListForeignArchive(set[c.given].string(), &listed, &report, &error, nullptr, ""));
    if (c.told == Told::kRanOut) {
      const std::string note = "(the set's next volume " + removed.string() + " is not there)";
      EXPECT_NE(read.error.find(note), std::string::npos) << read.error;
      EXPECT_NE(error.find(note), std::string::npos) << error;
      continue;
    }
    EXPECT_EQ(read.error, "a volume of the set is missing: " + removed.string());
    EXPECT_TRUE(read.names.empty());
    EXPECT_EQ(error, "a volume of the set is missing: " + removed.string());
  }
}

TEST(ForeignVolumes, AFileNamedLikeAVolumeOutsideAnyRunIsReadAsItself) {
  // Any extension of three digits or more reads as a piece number: a lone
  // tar so named, or a complete set with a stray name past its end (a
  // folder, an empty file, a note), was refused as a set missing a volume.  So named beside the archive of the
  // year or the day before, a tar is no later piece of a set either.
  test::TempFolder tmp;
  const std::vector<uint8_t> tar =
      test::MakeTar({File("a.txt", "first"), File("big", std::string(12000, 'b'))});
  for (const char* name : {"backup.2023", "backup.2024", "backup.2025", "logs.tar.100", "snap.20241230",
                           "snap.20241231"})
    test::WriteFileBytes(tmp / name, tar);
  const std::vector<fs::path> set = CutIntoPieces(tmp.path(), "x.tar", tar, 4096);
  ASSERT_EQ(set.size(), 4u);
  fs::create_directory(tmp / "x.tar.006");
  test::WriteFileBytes(tmp / "x.tar.009", std::string());
  // A file with data past a run whose last piece is shorter than the
  // others: the run is whole, the file is none of its pieces.
  test::WriteFileBytes(tmp / "x.tar.045", std::string("not a piece\n"));
  for (const fs::path& given :
       {tmp / "backup.2023", tmp / "backup.2024", tmp / "logs.tar.100", tmp / "snap.20241231", set[0], set[3]}) {
    SCOPED_TRACE(given.filename().string());
    EXPECT_TRUE(ProbeForeignArchive(given.string()));
    const WalkResult read = Read(given);
    EXPECT_TRUE(read.ok) << read.error;
    EXPECT_EQ(read.names, (std::vector<std::string>{"a.txt=5", "big=12000"}));
  }
}

TEST(ForeignVolumes, PlainFilesNamedLikeASetWithAHoleAreNoArchive) {
  // Names alone made a set with a hole, and the probe took it for an
  // archive whose job would name the missing volume: plain notes opened
  // the extraction screen, and every job said "a volume of the set is
  // missing: notes.002".
  test::TempFolder tmp;
  test::WriteFileBytes(tmp / "notes.001", std::string("monday: nothing\n"));
  test::WriteFileBytes(tmp / "notes.003", std::string("wednesday: nothing\n"));
  EXPECT_FALSE(ProbeForeignArchive((tmp / "notes.001").string()));
  EXPECT_FALSE(ProbeForeignArchive((tmp / "notes.003").string()));
}

TEST(ForeignVolumes, DataCutShortWithoutAnErrorFailsTheMember) {
  // The rar 5 reader ends a member's data without an error where the
  // volume ends: a set missing its later volumes gave an empty file and
  // success.  A volume cut where the data would go on behaves the same.
  test::TempFolder tmp;
  const std::string sample = test::ReadFileBytes(test::SampleArchive("good-rar5.rar"));
  for (const char* name : {"cut.rar", "x.part1.rar"}) {
    SCOPED_TRACE(name);
    test::WriteFileBytes(tmp / name, sample.substr(0, sample.size() - 60));
    const WalkResult read = Read(tmp / name);
    EXPECT_FALSE(read.ok);
    EXPECT_EQ(read.committed, 0u);
    std::string want = "test.bin: its data ends early (0 of 1200 bytes)";
    if (std::string(name) == "x.part1.rar")
      want += " (the set's next volume " + (tmp / "x.part2.rar").string() + " is not there)";
    EXPECT_EQ(read.error, want);
  }
}

TEST(ForeignVolumes, ATarEndingBeforeItsSetFails) {
  // Past its end mark a tar holds only zeros.  Volumes read whose tar ends
  // where the set goes on with data are another archive named like the
  // set's first: they passed with that archive's members, the set's never
  // read, whichever volume was given.  Compressed, the .000 a stream of
  // its own, the set's stream went on after it unread, in any compression
  // libarchive reads.
  const auto two_member_tar = [](const std::string& prefix) {
    return test::MakeTar({File(prefix + "1", std::string(512, 'o')), File(prefix + "2", "z")});
  };
  // Sixteen members of random bytes packed whole, in pieces from stem.001
  // as long as stem.000 beside them, packed the same way (a stem.000 of
  // another size is a piece cut short).
  const auto packed_set = [&](const std::string& stem, std::vector<uint8_t> (*pack)(const std::vector<uint8_t>&)) {
    return [=](const fs::path& dir) {
      std::vector<test::RawMember> members;
      for (int i = 0; i < 16; ++i) {
        const std::vector<uint8_t> random = test::RandomBytes(512, i);
        members.push_back(File("f" + std::to_string(100 + i), std::string(random.begin(), random.end())));
      }
      const std::vector<uint8_t> old = pack(two_member_tar("old"));
      EXPECT_GE(CutIntoPieces(dir, stem, pack(test::MakeTar(members)), old.size()).size(), 3u);
      test::WriteFileBytes(dir / (stem + ".000"), old);
    };
  };
  const auto gzip = [](const std::vector<uint8_t>& bytes) { return test::GzipMember(bytes); };
  const auto xz = [](const std::vector<uint8_t>& bytes) { return test::XzStream(bytes); };
  const auto zstd = [](const std::vector<uint8_t>& bytes) { return test::ZstdFrame(bytes); };
  // Compressions whose stream the check leaves to libarchive.
  const auto bzip2 = [](const std::vector<uint8_t>& bytes) {
    test::TempFolder tmp;
    const std::string packed = test::Bzipped(tmp.path(), "t", std::string(bytes.begin(), bytes.end()));
    return std::vector<uint8_t>(packed.begin(), packed.end());
  };
  const auto gzip_of_gzip = [](const std::vector<uint8_t>& bytes) { return test::GzipMember(test::GzipMember(bytes)); };
  const std::string kAfterOld = "data follows its end mark at byte 2048";
  const struct {
    const char* what;
    std::function<void(const fs::path&)> make;
    std::vector<const char*> given;
    const char* named;  // the volume where data follows the end mark, else where in the stream
  } cases[] = {
      {"a lone x.tar.000 as long as the pieces beside a set from x.tar.001",
       [&](const fs::path& dir) {
         SmallMemberTarPieces(dir);
         test::WriteFileBytes(dir / "x.tar.000", two_member_tar("old"));
         fs::resize_file(dir / "x.tar.000", 4096);
       },
       {"x.tar.001"}, "x.tar.001"},
      // Zeros as long as they come do not end the look for the data.
      {"a lone x.tar.000 with 80 MiB of zeros after its end mark beside a tar x.tar.001",
       [&](const fs::path& dir) {
         test::WriteFileBytes(dir / "x.tar.000", two_member_tar("old"));
         fs::resize_file(dir / "x.tar.000", 80 << 20);
         test::WriteFileBytes(dir / "x.tar.001", two_member_tar("new"));
       },
       {"x.tar.001"}, "x.tar.001"},
      {"a run of whole tars numbered like pieces",
       [&](const fs::path& dir) {
         test::WriteFileBytes(dir / "day.001", two_member_tar("monday"));
         test::WriteFileBytes(dir / "day.002", two_member_tar("tuesday"));
       },
       {"day.002"}, "day.002"},
      {"a tar.gz of its own as x.tar.gz.000 beside a set from x.tar.gz.001", packed_set("x.tar.gz", gzip),
       {"x.tar.gz.000", "x.tar.gz.001", "x.tar.gz.002"}, nullptr},
      {"a tar.xz of its own as x.tar.xz.000 beside a set from x.tar.xz.001", packed_set("x.tar.xz", xz),
       {"x.tar.xz.000", "x.tar.xz.002"}, nullptr},
      {"a tar.zst of its own as x.tar.zst.000 beside a set from x.tar.zst.001", packed_set("x.tar.zst", zstd),
       {"x.tar.zst.000", "x.tar.zst.002"}, nullptr},
      {"a tar.bz2 of its own as x.tar.bz2.000 beside a set from x.tar.bz2.001", packed_set("x.tar.bz2", bzip2),
       {"x.tar.bz2.000", "x.tar.bz2.001"}, nullptr},
      {"a tar.gz.gz of its own as x.tar.gz.gz.000 beside a set from x.tar.gz.gz.001",
       packed_set("x.tar.gz.gz", gzip_of_gzip), {"x.tar.gz.gz.000", "x.tar.gz.gz.002"}, nullptr},
  };
  for (const auto& c : cases) {
    test::TempFolder tmp;
    c.make(tmp.path());
    for (const char* given : c.given) {
      SCOPED_TRACE(std::string(c.what) + ", given " + given);
      const WalkResult read = Read(tmp / given);
      EXPECT_FALSE(read.ok) << "passed with " << read.names.size() << " members";
      EXPECT_EQ(read.error, "the archive ends before its set does: " +
                                (c.named ? "data follows its end mark in " + (tmp / c.named).string() : kAfterOld));
    }
  }
}

// Archives joined end to end and then cut into numbered pieces read as the
// joined file does: each archive after the one before, wherever the cut
// falls.
TEST(ForeignVolumes, ArchivesJoinedBeforeTheyWereCutReadWhole) {
  // Members of random bytes, so that each compressed archive spans pieces.
  const auto tar_of = [](const std::string& prefix) {
    std::vector<test::RawMember> members;
    for (int i = 0; i < 6; ++i) {
      const std::vector<uint8_t> random = test::RandomBytes(3000, i + (prefix == "a" ? 0 : 10));
      members.push_back(File(prefix + std::to_string(i), std::string(random.begin(), random.end())));
    }
    return test::MakeTar(members);
  };
  const std::vector<uint8_t> a = tar_of("a");
  const std::vector<uint8_t> b = tar_of("b");
  const struct {
    const char* what;
    const char* stem;
    std::vector<uint8_t> bytes;
  } cases[] = {
      {"two tar.gz", "ab.tgz", test::Joined({test::GzipMember(a), test::GzipMember(b)})},
      {"two tars in one gzip member", "ab.tgz", test::GzipMember(test::Joined({a, b}))},
      {"two tar.xz", "ab.tar.xz", test::Joined({test::XzStream(a), test::XzStream(b)})},
      {"two tar.zst", "ab.tar.zst", test::Joined({test::ZstdFrame(a), test::ZstdFrame(b)})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    test::TempFolder tmp;
    const std::vector<fs::path> pieces = CutIntoPieces(tmp.path(), c.stem, c.bytes, 5000);
    ASSERT_GE(pieces.size(), 4u);
    fs::create_directory(tmp / "whole");
    test::WriteFileBytes(tmp / "whole" / c.stem, c.bytes);
    const WalkResult whole = Read(tmp / "whole" / c.stem);
    ASSERT_TRUE(whole.ok) << whole.error;
    ASSERT_EQ(whole.names.size(), 12u);
    for (const fs::path& given : {pieces.front(), pieces.back()}) {
      SCOPED_TRACE(given.filename().string());
      const WalkResult read = Read(given);
      EXPECT_TRUE(read.ok) << read.error;
      EXPECT_EQ(read.names, whole.names);
    }
  }
}

TEST(ForeignVolumes, ASetWhoseCopyBrokeOffFails) {
  // A copy of a set that broke off (a full disk, a stick pulled): the
  // piece being copied is cut short and the later ones were never made.
  // In a tar of small files every header sits on a 1 KiB boundary, so
  // the cut falls between two members and the tar reader ends cleanly.
  // A short last piece is no sign of a whole set.
  std::vector<test::RawMember> members;
  for (int i = 0; i < 64; ++i) members.push_back(File("f" + std::to_string(100 + i), std::string(300, 'a')));
  const std::vector<uint8_t> tar = test::MakeTar(members);
  const struct {
    const char* what;
    size_t cut_piece;  // the piece the copy broke off in
    size_t kept;       // its bytes that arrived
  } cases[] = {
      {"in the third piece, after 8 KiB", 2, 8192},
      {"in the second piece, after 4 KiB", 1, 4096},
      {"in the last piece, before its end mark", 99, 2048},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    test::TempFolder tmp;
    const size_t piece = 20480;
    const size_t count = (tar.size() + piece - 1) / piece;
    ASSERT_GE(count, 4u);
    const size_t cut = std::min(c.cut_piece, count - 1);
    for (size_t k = 0; k <= cut; ++k) {
      const size_t end = k == cut ? k * piece + c.kept : (k + 1) * piece;
      char name[16];
      std::snprintf(name, sizeof name, "x.tar.%03zu", k + 1);
      test::WriteFileBytes(tmp / name, std::vector<uint8_t>(tar.begin() + static_cast<ptrdiff_t>(k * piece),
                                                            tar.begin() + static_cast<ptrdiff_t>(end)));
    }
    const WalkResult read = Read(tmp / "x.tar.001");
    EXPECT_FALSE(read.ok) << "passed as whole with " << read.names.size() << " of " << members.size() << " members";
    char next[16];
    std::snprintf(next, sizeof next, "x.tar.%03zu", cut + 2);
    EXPECT_EQ(read.error, "the archive ends without its end mark (the set's next volume " + (tmp / next).string() +
                              " is not there)");
  }
}

// The look past the end mark reads a set's volumes to their end: it stops
// at a cancel.
TEST(ForeignVolumes, ACancelEndsTheLookPastASetsEndMark) {
  test::TempFolder tmp;
  // A tar and a record's zeros after it, in two pieces.
  const std::vector<fs::path> set = CutIntoPieces(
      tmp.path(), "z.tar", test::Joined({test::MakeTar({File("a", "a")}), std::vector<uint8_t>(10240, 0)}), 8192);
  ASSERT_EQ(set.size(), 2u);
  const ForeignLocaleScope utf8_names;
  ForeignHandle handle;
  std::string error;
  ASSERT_TRUE(OpenForeignHandle(set[0].string(), "", &handle, &error));
  struct archive_entry* member = nullptr;
  while (NextForeignHeader(handle.get(), &member) == HeaderRead::kEntry) {
  }
  const std::atomic<bool> cancel{true};
  EXPECT_EQ(SetEndedBetweenMembers(handle, &cancel), "cancelled");
  EXPECT_EQ(SetEndedBetweenMembers(handle, nullptr), "");
}

TEST(ForeignVolumes, AFirstVolumeAloneEndingBetweenMembersFails) {
  // The first piece of a set whose later pieces are not there yet (a copy
  // under way, a download): cut between two members, or for a tar.gz
  // where a gzip member ends, the tar reader ended there without a word
  // and the piece read whole with a part of the members.  A tar without
  // its end mark is a set missing its next volume, as in a set of many.
  std::vector<test::RawMember> members;
  for (int i = 0; i < 40; ++i) members.push_back(File("f" + std::to_string(100 + i), std::string(300, 'a')));
  const std::vector<uint8_t> tar = test::MakeTar(members);
  const std::vector<uint8_t> head(tar.begin(), tar.begin() + 20480);
  const struct {
    const char* what;
    const char* first;
    std::vector<uint8_t> bytes;
    const char* next;  // empty: the piece reads whole
  } cases[] = {
      {"a tar's first piece", "x.tar.001", head, "x.tar.002"},
      {"a tar.gz's first piece, ending where a gzip member ends", "x.tar.gz.001", test::GzipMember(head),
       "x.tar.gz.002"},
      {"a split -d tar's first piece", "x.tar.000", head, "x.tar.001"},
      {"a whole tar in one piece", "x.tar.001", tar, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    test::TempFolder tmp;
    test::WriteFileBytes(tmp / c.first, c.bytes);
    const WalkResult read = Read(tmp / c.first);
    if (!c.next) {
      EXPECT_TRUE(read.ok) << read.error;
      EXPECT_EQ(read.names.size(), members.size());
      continue;
    }
    EXPECT_FALSE(read.ok) << "passed as whole with " << read.names.size() << " of " << members.size() << " members";
    EXPECT_EQ(read.error, "the archive ends without its end mark (the set's next volume " + (tmp / c.next).string() +
                              " is not there)");
  }
}

TEST(ForeignVolumes, APieceBeforeTheLastOfAnotherSizeIsNamedBeforeReading) {
  // Split and the archivers cut every piece but the last to one size: a
  // piece before the last of another size was cut short (or is another
  // file), and every byte after it comes early.  A piece emptied, or cut
  // where a member ends, was read straight through, the tar ending cleanly
  // with members lost; one cut elsewhere was told as the data running out
  // at the set's end.  The set is refused before anything is read, naming
  // the piece, whichever piece is given, and sized by what a link leads to.
  // Nor is a set's last piece ever longer than those before it: of two
  // pieces, a first one cut where a member ends was read as a whole set.
  enum class Change { kEmpty, kCutBetweenMembers, kCutInsideAMember, kLonger, kLinkedAndCut, kTwoPiecesFirstCut };
  const struct {
    const char* what;
    size_t changed;  // the piece changed
    Change change;
    size_t beside;   // the piece it is compared with
    const char* told;
  } cases[] = {
      {"a middle piece emptied", 2, Change::kEmpty, 0, "is cut short"},
      {"a middle piece cut where a member ends", 1, Change::kCutBetweenMembers, 0, "is cut short"},
      {"a middle piece cut inside a member", 2, Change::kCutInsideAMember, 0, "is cut short"},
      {"the first piece cut where a member ends", 0, Change::kCutBetweenMembers, 1, "is cut short"},
      {"the piece before the last cut where a member ends", 3, Change::kCutBetweenMembers, 0, "is cut short"},
      {"a middle piece longer than the others", 2, Change::kLonger, 0, "is longer than the others"},
      {"a middle piece that is a link to a piece cut short", 1, Change::kLinkedAndCut, 0, "is cut short"},
      {"the first of two pieces cut where a member ends", 0, Change::kTwoPiecesFirstCut, 1, "is cut short"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    test::TempFolder tmp;
    std::vector<fs::path> set = SmallMemberTarPieces(tmp.path());
    if (c.change == Change::kTwoPiecesFirstCut) {
      // The rest of the tar in one last piece, longer than the first.
      std::string rest;
      for (size_t k = 1; k < set.size(); ++k) rest += test::ReadFileBytes(set[k]);
      for (size_t k = 2; k < set.size(); ++k) fs::remove(set[k]);
      test::WriteFileBytes(set[1], rest);
      set.resize(2);
    }
    const fs::path& piece = set.at(c.changed);
    std::string bytes = test::ReadFileBytes(piece);
    switch (c.change) {
      case Change::kEmpty:
        bytes.clear();
        break;
      case Change::kCutBetweenMembers:
      case Change::kLinkedAndCut:
      case Change::kTwoPiecesFirstCut:
        bytes.resize(2048);
        break;
      case Change::kCutInsideAMember:
        bytes.resize(1536);
        break;
      case Change::kLonger:
        bytes += std::string(1024, '\0');
        break;
    }
    if (c.change == Change::kLinkedAndCut) {
      test::WriteFileBytes(tmp / "elsewhere", bytes);
      fs::remove(piece);
      fs::create_symlink(tmp / "elsewhere", piece);
    } else {
      test::WriteFileBytes(piece, bytes);
    }
    const std::string want = std::string("a volume of the set ") + c.told + ": " + piece.string() + " (it is " +
                             (c.change == Change::kLonger ? "longer" : "shorter") + " than " +
                             set.at(c.beside).string() + ")";
    for (const fs::path& given : {set.front(), set.back()}) {
      SCOPED_TRACE(given.filename().string());
      EXPECT_TRUE(ProbeForeignArchive(given.string()));
      const WalkResult read = Read(given);
      EXPECT_FALSE(read.ok) << "passed with " << read.names.size() << " members";
      EXPECT_EQ(read.error, want);
      EXPECT_TRUE(read.names.empty());
      std::vector<Entry> listed;
      ForeignReport report;
      std::string error;
      EXPECT_FALSE(ListForeignArchive(given.string(), &listed, &report, &error, nullptr, ""));
      EXPECT_EQ(error, want);
    }
  }
}

TEST(ForeignVolumes, PiecesThatAreLinksReadWhole) {
  // Pieces linked from where they are kept (a folder of links to pieces on
  // another disk) were sized as links: a linked .000 was no piece, and
  // either half of the set read as the whole set, OK, with some of its
  // members.  A piece is sized by the file it leads to.
  const struct {
    const char* what;
    size_t first;   // split -d numbers the pieces from 000
    bool all;       // every piece a link; else only the first
  } cases[] = {
      {"pieces from 000, all links", 0, true},
      {"pieces from 000, the first a link", 0, false},
      {"pieces from 001, all links", 1, true},
  };
  std::vector<std::string> names;
  for (int i = 0; i < 16; ++i) names.push_back("f" + std::to_string(100 + i) + "=512");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    test::TempFolder tmp;
    fs::create_directory(tmp / "kept");
    fs::create_directory(tmp / "links");
    std::vector<fs::path> given;
    const std::vector<fs::path> kept = SmallMemberTarPiecesFrom(tmp / "kept", c.first);
    for (size_t k = 0; k < kept.size(); ++k) {
      const fs::path link = tmp / "links" / kept[k].filename();
      if (c.all || k == 0)
        fs::create_symlink(kept[k], link);
      else
        fs::copy_file(kept[k], link);
      given.push_back(link);
    }
    for (const fs::path& name : {given.front(), given[1], given.back()}) {
      SCOPED_TRACE(name.filename().string());
      const WalkResult read = Read(name);
      EXPECT_TRUE(read.ok) << read.error;
      EXPECT_EQ(read.names, names);
    }
  }
}

TEST(ForeignVolumes, AMultiVolumeTarMemberSpanningVolumesIsNotTakenWhole) {
  // GNU tar's multi-volume archives (tar -M) named like pieces: each volume
  // is a tar of its own, and a member whose data goes on in the next
  // volume goes on behind that volume's own header (an M header, after a
  // volume label; in pax a global header and a part's header).  Read as
  // the pieces of one file, the member was written at its full length with
  // the next volume's headers inside it, and the damage was placed after
  // it.  The member is not taken, and the failure names it and the volume.
  // A member whose header is the first volume's last block has all its
  // data in the next volume, behind the M header that volume opens with.
  const struct {
    const char* what;
    std::vector<std::string> options;
    size_t first_size;  // of the member before big
  } cases[] = {
      {"gnu", {"-H", "gnu"}, 5000},
      {"oldgnu", {"-H", "oldgnu"}, 5000},
      {"gnu with a volume label", {"-H", "gnu", "-V", "backup"}, 5000},
      {"pax", {"-H", "posix"}, 5000},
      {"gnu, big's header ending the first volume", {"-H", "gnu"}, 38 * 512},
      {"gnu with a volume label, big's header ending the first volume", {"-H", "gnu", "-V", "backup"}, 37 * 512},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    test::TempFolder tmp;
    test::WriteFileBytes(tmp / "src/a", test::RandomBytes(c.first_size, 1));
    test::WriteFileBytes(tmp / "src/big", test::RandomBytes(30000, 2));
    test::WriteFileBytes(tmp / "src/c", std::string("last\n"));
    std::vector<std::string> make = {"tar", "-M", "-L", "20"};
    make.insert(make.end(), c.options.begin(), c.options.end());
    for (const char* volume : {"../x.tar.001", "../x.tar.002", "../x.tar.003"}) {
      make.push_back("-f");
      make.push_back(volume);
    }
    make.insert(make.end(), {"-c", "a", "big", "c"});
    ASSERT_TRUE(test::RunTool(make, tmp / "src"));
    ASSERT_TRUE(fs::exists(tmp / "x.tar.002"));
    test::RecordingWriter writer;
    std::vector<Entry> entries;
    ForeignReport report;
    std::string error;
    EXPECT_FALSE(ReadForeignArchive({(tmp / "x.tar.001").string(), &kNoPassword}, writer,
                                    {.entries = &entries, .report = &report, .error = &error}));
    EXPECT_EQ(error, "big: it goes on in " + (tmp / "x.tar.002").string() +
                         " behind that volume's own header: the volumes are a multi-volume tar's (tar -M), not "
                         "pieces of one file, and this program does not join them");
    EXPECT_EQ(writer.committed.size(), 1u);  // a, whole in the first volume
    for (const auto& [index, bytes] : writer.committed) EXPECT_NE(entries.at(index).name, "big");
    EXPECT_TRUE(writer.open.empty());
    std::vector<Entry> listed;
    std::string list_error;
    EXPECT_FALSE(ListForeignArchive((tmp / "x.tar.001").string(), &listed, &report, &list_error, nullptr, ""));
    EXPECT_EQ(list_error, error);
  }
}

TEST(ForeignVolumes, ALaterVolumeOfAMultiVolumeTarReadAloneFailsNamingItsFirstMember) {
  // The second volume of a multi-volume tar opens with the rest of a file
  // the first volume began: an M header (after a volume label, if any),
  // or in pax a global header naming the part, then the part's own
  // header.  Read alone, that member was left out as not a regular file
  // under a clean end, or taken whole as a file of the tail's bytes.  The
  // read fails naming it, from a FIFO as from a file, and takes nothing.
  const struct {
    const char* what;
    std::vector<std::string> options;
    std::string member;  // the name the volume's first member reads under
    bool fifo = false;
  } cases[] = {
      {"gnu", {"-H", "gnu"}, "big"},
      {"oldgnu", {"-H", "oldgnu"}, "big"},
      {"gnu with a volume label", {"-H", "gnu", "-V", "backup"}, "big"},
      {"pax", {"-H", "posix"}, "./GNUFileParts/big.2"},
      {"gnu from a FIFO", {"-H", "gnu"}, "big", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    test::TempFolder tmp;
    test::WriteFileBytes(tmp / "src/a", test::RandomBytes(5000, 1));
    test::WriteFileBytes(tmp / "src/big", test::RandomBytes(30000, 2));
    std::vector<std::string> make = {"tar", "-M", "-L", "20"};
    make.insert(make.end(), c.options.begin(), c.options.end());
    // pax's extra headers need a third volume.
    for (const char* volume : {"../v1.tar", "../v2.tar", "../v3.tar"}) {
      make.push_back("-f");
      make.push_back(volume);
    }
    make.insert(make.end(), {"-c", "a", "big"});
    ASSERT_TRUE(test::RunTool(make, tmp / "src"));
    fs::path later = tmp / "v2.tar";
    std::optional<test::FeedFifo> feeder;
    if (c.fifo) {
      const fs::path fifo = tmp / "fifo.tar";
      ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
      const std::string bytes = test::ReadFileBytes(later);
      feeder.emplace(fifo.string(), std::vector<uint8_t>(bytes.begin(), bytes.end()));
      later = fifo;
    }
    test::RecordingWriter writer;
    std::vector<Entry> entries;
    ForeignReport report;
    std::string error;
    EXPECT_FALSE(ReadForeignArchive({later.string(), &kNoPassword}, writer,
                                    {.entries = &entries, .report = &report, .error = &error}));
    if (feeder) feeder->Join();
    EXPECT_EQ(error, c.member + ": it is continued from an earlier volume: this is a later volume of a multi-volume "
                                "tar (tar -M), and this program does not join them");
    EXPECT_TRUE(writer.committed.empty());
    EXPECT_TRUE(writer.open.empty());
    EXPECT_TRUE(report.skipped.empty());
    if (c.fifo) continue;
    std::vector<Entry> listed;
    std::string list_error;
    EXPECT_FALSE(ListForeignArchive(later.string(), &listed, &report, &list_error, nullptr, ""));
    EXPECT_EQ(list_error, error);
  }
}

TEST(ForeignVolumes, DamageInsideACompleteSetIsNotBlamedOnAMissingVolume) {
  // A set whose data is damaged inside fails with the damage alone: that
  // a volume is not there is said only when the data ran out at the end
  // of the last one.  libarchive reads a small set to its end while it
  // tells the format: damage found later in it was told as the next
  // volume missing, a lone whole file with a numbered name included.
  test::TempFolder tmp;
  const struct {
    const char* what;
    std::vector<fs::path> set;
    size_t damaged;  // the volume with 4 KiB of zeros in its middle
  } cases[] = {
      {"tar.xz", XzTarPieces(tmp.path()), 1},
      {"7z", SevenZipVolumes(tmp.path(), 200000, "64k"), 1},
      {"a small tar.gz whole in one file with a numbered name",
       SmallTarGzPieces(tmp.path(), "backup", 1 << 20), 0},
      {"a small tar.gz in two pieces", SmallTarGzPieces(tmp.path(), "p.tar.gz", 12000), 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_GT(c.set.size(), c.damaged);
    std::string damaged = test::ReadFileBytes(c.set[c.damaged]);
    ASSERT_GT(damaged.size(), 8192u);
    damaged.replace(damaged.size() / 2 - 2048, 4096, 4096, '\0');
    test::WriteFileBytes(c.set[c.damaged], damaged);
    const WalkResult read = Read(c.set[0]);
    EXPECT_FALSE(read.ok);
    EXPECT_FALSE(read.error.empty());
    EXPECT_EQ(read.error.find("is not there"), std::string::npos) << read.error;
  }
}

// A writer that runs a step when the walk begins its first file, while the
// set is open and its later volumes not yet read.
class StepAtFirstFile : public test::RecordingWriter {
 public:
  explicit StepAtFirstFile(std::function<void()> step) : step_(std::move(step)) {}
  bool BeginFile(uint64_t index, const Entry& entry, std::string* error) override {
    if (step_) std::exchange(step_, nullptr)();
    return RecordingWriter::BeginFile(index, entry, error);
  }

 private:
  std::function<void()> step_;
};

uint64_t InodeOf(const fs::path& path) {
  struct stat st = {};
  return ::stat(path.c_str(), &st) == 0 ? static_cast<uint64_t>(st.st_ino) : 0;
}

// 4 KiB at offset rewritten in place, the file's size and modification
// time kept (as cp -p onto it or a sync in place keep them).
void RewriteInPlace(const fs::path& volume, std::streamoff offset) {
  const fs::file_time_type mtime = fs::last_write_time(volume);
  std::fstream file(volume, std::ios::in | std::ios::out | std::ios::binary);
  file.seekp(offset);
  file << std::string(4096, 'X');
  file.close();
  fs::last_write_time(volume, mtime);
}

TEST(ForeignVolumes, AVolumeChangedDuringTheReadFailsWithItsOwnReason) {
  // A volume that changed after the set was opened fails the read naming
  // it and why.  libarchive told one cut short as the archive cut short,
  // and the walk added that the set's next volume was not there; one
  // replaced or removed is opened only when the read reaches it, and must
  // then be the file the set's opening saw, by its device and inode and by
  // its size and times: one rewritten in place, or removed and made again
  // (which may get the freed inode back), was read as if unchanged, and
  // so was a volume changed between two reads of it.  Each change keeps
  // the archive's end and alters "big"'s data only.  In a zip the member
  // whose data met the volume was dropped as damaged and the walk went on:
  // "the archive is damaged: 1 member could not be read".  A lone archive
  // file is held open from the start, so only a change in place can reach
  // its reads: one cut short or rewritten while read gave a mix of old and
  // new bytes without a word.
  const std::string kReplaced = "it was replaced after it was opened";
  const std::string kChanged = "it was changed after it was opened";
  const auto cut_short = [](const fs::path& v) { fs::resize_file(v, 100); };
  const auto replace = [](const fs::path& v) {
    fs::copy_file(v, v.string() + ".new");
    fs::rename(v.string() + ".new", v);
  };
  const auto remove = [](const fs::path& v) { fs::remove(v); };
  const std::string kShorter = "it is shorter than when it was opened";
  const std::string kGone = "no such file or directory";
  const struct {
    const char* what;
    std::function<std::vector<fs::path>(const fs::path&)> make;
    size_t changed;  // the volume changed
    std::function<void(const fs::path&)> change;
    std::string reason;  // empty: replaced, or changed when the inode came back
  } cases[] = {
      {"cut short", LargeTarPieces, 2, cut_short, kShorter},
      {"replaced", LargeTarPieces, 2, replace, kReplaced},
      {"removed", LargeTarPieces, 2, remove, kGone},
      {"rewritten in place", LargeTarPieces, 2, [](const fs::path& v) { RewriteInPlace(v, 4096); },
       kChanged},
      {"removed and made again at its size", LargeTarPieces, 2,
       [](const fs::path& v) {
         std::string bytes = test::ReadFileBytes(v);
         bytes.replace(0, 4096, 4096, 'Y');
         fs::remove(v);
         test::WriteFileBytes(v, bytes);
       },
       ""},
      {"rewritten in place between two reads of it", TwoBlockTarPieces, 0,
       [](const fs::path& v) { RewriteInPlace(v, 3 << 19); }, kChanged},
      {"a lone tar, cut short", LoneThreeBlockTar, 0, cut_short, kShorter},
      {"a lone tar, rewritten in place", LoneThreeBlockTar, 0,
       [](const fs::path& v) { RewriteInPlace(v, 3 << 19); }, kChanged},
      {"zip, cut short", LargeZipPieces, 2, cut_short, kShorter},
      {"zip, replaced", LargeZipPieces, 2, replace, kReplaced},
      {"zip, removed", LargeZipPieces, 2, remove, kGone},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    test::TempFolder tmp;
    const std::vector<fs::path> set = c.make(tmp.path());
    const fs::path& volume = set.at(c.changed);
    const uint64_t inode = InodeOf(volume);
    StepAtFirstFile writer([&] { c.change(volume); });
    std::vector<Entry> entries;
    ForeignReport report;
    std::string error;
    EXPECT_FALSE(ReadForeignArchive({set[0].string(), &kNoPassword}, writer,
                                    {.entries = &entries, .report = &report, .error = &error}));
    const std::string reason =
        !c.reason.empty() ? c.reason : InodeOf(volume) == inode ? kChanged : kReplaced;
    EXPECT_EQ(error, "big: cannot read " + volume.string() + ": " + reason);
    EXPECT_EQ(writer.committed.size(), 2u);  // a.txt and z.txt, from the first volume
    EXPECT_TRUE(report.damaged.empty()) << report.damaged.front();
  }
}

// Changes a file when it is next opened once armed, through the record of
// file calls, for one scope.
class ChangeAtNextOpen {
 public:
  ChangeAtNextOpen(const fs::path& path, std::function<void(const fs::path&)> change)
      : calls_(SystemFileCalls()) {
    Path() = path.string();
    Change() = std::move(change);
    Armed() = false;
    Fired() = false;
    calls_.open_at = [](int folder, const char* name, int flags, mode_t mode) {
      if (Path() == name && Armed().exchange(false)) {
        Change()(Path());
        Fired() = true;
      }
      return SystemFileCalls().open_at(folder, name, flags, mode);
    };
    SetFileCallsForTests(&calls_);
  }
  ~ChangeAtNextOpen() { SetFileCallsForTests(nullptr); }
  ChangeAtNextOpen(const ChangeAtNextOpen&) = delete;
  ChangeAtNextOpen& operator=(const ChangeAtNextOpen&) = delete;

  void Arm() { Armed() = true; }
  static std::atomic<bool>& Fired() {
    static std::atomic<bool> fired{false};
    return fired;
  }

 private:
  static std::string& Path() {
    static std::string path;
    return path;
  }
  static std::function<void(const fs::path&)>& Change() {
    static std::function<void(const fs::path&)> change;
    return change;
  }
  static std::atomic<bool>& Armed() {
    static std::atomic<bool> armed{false};
    return armed;
  }

  FileCalls calls_;
};

TEST(ForeignVolumes, TheSecondPassReadsTheFilesTheFirstPassRead) {
  // A hard link's data is copied in a second pass over the archive, which
  // opened it again by name and took whatever file stood there as it was
  // then: an archive rewritten in place between the passes (its size and
  // modification time kept) or replaced gave the link bytes no check of
  // the first pass saw, and the walk said OK.  The change comes when the
  // file holding t's data is next opened after t was written: the second
  // pass's opening.
  const std::vector<uint8_t> tar = test::MakeTar(
      {File("t", std::string(8192, 'o')), test::HardLink("l", "t"), File("z.txt", "last")});
  const auto lone = [&](const fs::path& dir) {
    test::WriteFileBytes(dir / "t.tar", tar);
    return std::vector<fs::path>{dir / "t.tar"};
  };
  const auto pieces = [&](const fs::path& dir) { return CutIntoPieces(dir, "t.tar", tar, 8192); };
  const auto in_place = [](const fs::path& v) { RewriteInPlace(v, 512); };
  const auto replace = [](const fs::path& v) {
    fs::copy_file(v, v.string() + ".new");
    RewriteInPlace(v.string() + ".new", 512);
    fs::rename(v.string() + ".new", v);
  };
  const struct {
    const char* what;
    std::function<std::vector<fs::path>(const fs::path&)> make;
    std::function<void(const fs::path&)> change;
    const char* reason;
  } cases[] = {
      {"a lone tar rewritten in place", lone, in_place, "it was changed after it was opened"},
      {"a lone tar replaced", lone, replace, "it was replaced after it was opened"},
      {"a set's volume rewritten in place", pieces, in_place, "it was changed after it was opened"},
      {"a set's volume replaced", pieces, replace, "it was replaced after it was opened"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    test::TempFolder tmp;
    const std::vector<fs::path> files = c.make(tmp.path());
    const fs::path& holder = files.at(0);  // holds t's data
    ChangeAtNextOpen change(holder, c.change);
    StepAtFirstFile writer([&] { change.Arm(); });
    std::vector<Entry> entries;
    ForeignReport report;
    std::string error;
    EXPECT_FALSE(ReadForeignArchive({files[0].string(), &kNoPassword}, writer,
                                    {.entries = &entries, .report = &report, .error = &error}));
    ASSERT_TRUE(change.Fired());
    EXPECT_EQ(error, "cannot read " + holder.string() + ": " + c.reason);
    EXPECT_EQ(writer.committed.size(), 2u);  // t and z.txt, from the first pass
    for (const auto& [index, bytes] : writer.committed)
      EXPECT_EQ(std::count(bytes.begin(), bytes.end(), 'X'), 0) << entries.at(index).name;
  }
}

TEST(ForeignVolumes, ASetOfMoreVolumesThanFilesMayBeOpenIsRead) {
  // Every volume used to be held open from the start: a set of more
  // volumes than the process may have files open failed "too many open
  // files".  More than 100 volumes under a limit of 64 show it.
  test::TempFolder tmp;
  const std::vector<uint8_t> random = test::RandomBytes(60000);
  const std::vector<fs::path> set = CutIntoPieces(
      tmp.path(), "m.tar",
      test::MakeTar({File("a.txt", "first"), File("big", std::string(random.begin(), random.end()))}),
      512);
  ASSERT_GT(set.size(), 100u);
  struct rlimit saved = {};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
  struct rlimit low = saved;
  low.rlim_cur = std::min<rlim_t>(saved.rlim_cur, 64);
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
  const WalkResult read = Read(set[57]);
  std::vector<Entry> listed;
  ForeignReport report;
  std::string list_error;
  const bool listed_ok = ListForeignArchive(set.back().string(), &listed, &report, &list_error, nullptr, "");
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &saved), 0);
  EXPECT_TRUE(read.ok) << read.error;
  EXPECT_EQ(read.names, (std::vector<std::string>{"a.txt=5", "big=60000"}));
  EXPECT_TRUE(listed_ok) << list_error;
  EXPECT_EQ(listed.size(), 2u);
}

}  // namespace
}  // namespace kzel
