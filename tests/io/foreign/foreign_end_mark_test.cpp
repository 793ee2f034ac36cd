// Every byte of a tar is accounted for.  libarchive ends a tar at the first
// header block of zeros, and a sector read back as zeros over a member's
// header is one: every member after it was lost while every job (list,
// test, extract, convert) said OK.  Past its end mark a tar holds zeros
// alone, in its file or in what its compressed stream decompresses to, so
// data there fails the job, which keeps what it read.  So does a sparse
// member whose map does not place exactly the data it holds.  Zeros after
// the mark (a tape's padding), streams end to end and a tar without its
// end mark still read whole, and text after a whole tar.gz is a warning.
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "io/convert/convert_archive.hpp"
#include "io/disk/disk_writer.hpp"
#include "io/foreign/foreign_archive.hpp"
#include "io/foreign_fixtures.hpp"
#include "io/foreign_walked.hpp"
#include "io/foreign/foreign_handle.hpp"
#include "io/foreign/foreign_raw_stream.hpp"
#include "io/io_test_folder.hpp"
#include "support/recording_writer.hpp"
#include "support/run_tool.hpp"

namespace kzel {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;
using test::File;
using test::Joined;
using test::kNoPassword;
using test::RawMember;

// Five members of one block of data each: f1's header is at byte 0, f2's
// at 1024, and so on.
std::vector<RawMember> FiveMembers() {
  std::vector<RawMember> members;
  for (int k = 1; k <= 5; ++k) members.push_back(File("f" + std::to_string(k), std::string(100, '0' + k)));
  return members;
}

Bytes FiveMemberTar() { return test::MakeTar(FiveMembers()); }

// The five members with f2's header zeroed, as a sector read back as zeros.
Bytes ZeroedHeaderTar() {
  Bytes tar = FiveMemberTar();
  std::fill(tar.begin() + 1024, tar.begin() + 1536, uint8_t{0});
  return tar;
}

// The tar without the two blocks of zeros at its end, as a few writers
// leave it.
Bytes TarWithoutEndMark() {
  Bytes tar = FiveMemberTar();
  tar.resize(tar.size() - 1024);
  return tar;
}

// A tar of f1 and f2 followed by another of f3 to f5, as `cat` joins them.
Bytes TwoTarsEndToEnd() {
  const std::vector<RawMember> members = FiveMembers();
  return Joined({test::MakeTar({members[0], members[1]}), test::MakeTar({members[2], members[3], members[4]})});
}

const Bytes kText = {'s', 'o', 'm', 'e', ' ', 't', 'e', 'x', 't', '\n'};
// Text that begins with a cpio's magic ("070701"), a header of no cpio.
const Bytes kCpioMagicText = [] {
  const std::string text = "070701 is the code\n";
  return Bytes(text.begin(), text.end());
}();
const Bytes kTapePadding(1 << 20, 0);

// a.txt, then the sparse member sp of 8 KiB holding data and mapped by
// map, in the old GNU layout or pax 1.0's, then after.txt.
Bytes SparseTar(bool gnu, const std::string& data, std::vector<std::pair<uint64_t, uint64_t>> map) {
  RawMember sparse = File("sp", data);
  sparse.sparse_size = 8192;
  sparse.sparse_map = std::move(map);
  sparse.gnu_sparse = gnu;
  return test::MakeTar({File("a.txt", "aaa\n"), sparse, File("after.txt", "after\n")});
}

// A map placing one block less than the member stores, that block zeros:
// the tar reader meets it where the next header should be.
Bytes SparseMapShort(bool gnu) { return SparseTar(gnu, std::string(512, 'A') + std::string(512, '\0'), {{0, 512}}); }

// A map placing a block more than the member stores.
Bytes SparseMapLong(bool gnu) { return SparseTar(gnu, std::string(1024, 'A'), {{0, 1024}, {4096, 512}}); }

// Every compression libarchive reads a tar in: those whose stream the
// check decompresses a second time itself, and those it leaves to
// libarchive (bzip2, lzip, .Z, .lzma of unusual settings, one compression
// inside another).
enum class Pack {
  kNone,
  kGzip,
  kXz,
  kZstd,
  kLzma,
  kBzip2,
  kLzip,
  kCompress,
  kOddLzma,
  kGzipOfGzip,
  kGzipOfXz,
  kLz4
};

struct Packing {
  Pack pack;
  const char* name;  // the archive's file name
};

const Packing kPackings[] = {{Pack::kNone, "t.tar"},           {Pack::kGzip, "t.tar.gz"},
                             {Pack::kXz, "t.tar.xz"},          {Pack::kZstd, "t.tar.zst"},
                             {Pack::kLzma, "t.tar.lzma"},      {Pack::kBzip2, "t.tar.bz2"},
                             {Pack::kLzip, "t.tar.lz"},        {Pack::kCompress, "t.tar.Z"},
                             {Pack::kOddLzma, "odd.tar.lzma"}, {Pack::kGzipOfGzip, "t.tar.gz.gz"},
                             {Pack::kGzipOfXz, "t.tar.xz.gz"}, {Pack::kLz4, "t.tar.lz4"}};

// The bytes as one gzip member, xz, .lzma, bzip2 or lzip stream, zstd
// frame or .Z file, or as one of those inside another.
Bytes Packed(Pack pack, const Bytes& bytes) {
  switch (pack) {
    case Pack::kLzma:
      return test::LzmaAloneStream(bytes);
    case Pack::kBzip2:
      return test::PackedByTool({"bzip2", "-9"}, ".bz2", bytes);
    case Pack::kLzip:
      return test::PackedByTool({"lzip", "-9"}, ".lz", bytes);
    case Pack::kCompress:
      return test::PackedByTool({"compress", "-f"}, ".Z", bytes);
    case Pack::kOddLzma:
      return test::PackedByTool({"xz", "--format=lzma", "--lzma1=preset=6,lc=0,lp=0,pb=0"}, ".lzma", bytes);
    case Pack::kGzipOfGzip:
      return test::GzipMember(test::GzipMember(bytes));
    case Pack::kGzipOfXz:
      return test::GzipMember(test::XzStream(bytes));
    case Pack::kLz4:
      return test::Lz4Frame(bytes);
    case Pack::kNone:
      return bytes;
    case Pack::kGzip:
      return test::GzipMember(bytes);
    case Pack::kXz:
      return test::XzStream(bytes);
    case Pack::kZstd:
      return test::ZstdFrame(bytes);
  }
  return bytes;
}

// The bytes packed in two streams (members, frames), the second from byte at.
Bytes PackedInTwo(Pack pack, const Bytes& bytes, size_t at) {
  return Joined({Packed(pack, Bytes(bytes.begin(), bytes.begin() + static_cast<ptrdiff_t>(at))),
                 Packed(pack, Bytes(bytes.begin() + static_cast<ptrdiff_t>(at), bytes.end()))});
}

const char* StreamName(Pack pack) {
  switch (pack) {
    case Pack::kGzip:
      return "gzip";
    case Pack::kXz:
      return "xz";
    case Pack::kLzma:
      return "lzma";
    case Pack::kBzip2:
      return "bzip2";
    case Pack::kLzip:
      return "lzip";
    case Pack::kLz4:
      return "lz4";
    default:
      return "zstd";
  }
}

// "bytes after the archive were left unread: its gzip data is followed by
// 10 bytes that are not gzip data".
std::string LeftUnread(Pack pack, size_t n) {
  const std::string name = StreamName(pack);
  return "bytes after the archive were left unread: its " + name + " data is followed by " + std::to_string(n) +
         " bytes that are not " + name + " data";
}

std::string DataAfterEndMark(uint64_t at) { return test::DataAfterEnd("end mark", at); }

// What follows the end mark is damage or bytes appended: nothing tells
// them apart, and the failure says both.
std::string LostAfter(const std::string& place) { return test::DamagedOrAppended(place); }

const std::vector<std::string> kAllFive = {"f1", "f2", "f3", "f4", "f5"};

struct EndCase {
  const char* what;
  std::function<Bytes(Pack)> bytes;  // the file's bytes, packed as given
  std::vector<Pack> packs;           // the packings it is read in
  std::vector<std::string> taken;    // the files written, in archive order
  std::string error;                 // the walk's failure; empty: it reads
  std::vector<std::string> damaged = {};  // the report's damage lines
  std::function<std::vector<std::string>(Pack)> warnings = nullptr;
  bool in_headers = true;  // a listing, which reads no data, meets it too
  std::function<std::string(Pack)> error_of = nullptr;  // the walk's failure, where it names the packing
};

const std::vector<Pack> kEveryPack = {Pack::kNone,    Pack::kGzip,       Pack::kXz,       Pack::kZstd,
                                      Pack::kLzma,    Pack::kBzip2,      Pack::kLzip,     Pack::kCompress,
                                      Pack::kOddLzma, Pack::kGzipOfGzip, Pack::kGzipOfXz, Pack::kLz4};
// Streams end to end, which libarchive reads of .lzma the first of only.
const std::vector<Pack> kCompressed = {Pack::kGzip, Pack::kXz, Pack::kZstd, Pack::kBzip2, Pack::kLzip, Pack::kLz4};
const std::vector<Pack> kOneStream = {Pack::kGzip, Pack::kXz, Pack::kZstd, Pack::kLzma};
const std::vector<Pack> kAnyStream = {Pack::kGzip, Pack::kXz,   Pack::kZstd, Pack::kLzma,
                                      Pack::kBzip2, Pack::kLzip, Pack::kLz4};
const std::vector<Pack> kPlain = {Pack::kNone};

const std::string kLostAfterF1 = LostAfter("after f1");

// The bytes packed, their magic's second byte one bit off: a member or
// stream whose header is damaged, which libarchive takes for the end.
Bytes HeaderDamaged(Pack pack, const Bytes& bytes) { return test::BitFlipped(Packed(pack, bytes), 1, 0); }

// f1's tar, then f2's, its header damaged.
Bytes SecondTarsHeaderDamaged(Pack pack) {
  return Joined({Packed(pack, test::MakeTar({FiveMembers()[0]})), HeaderDamaged(pack, test::MakeTar({FiveMembers()[1]}))});
}

// The five members in two streams, the second, from f2 on, its header damaged.
Bytes SecondPartsHeaderDamaged(Pack pack) {
  const Bytes tar = FiveMemberTar();
  return Joined({Packed(pack, Bytes(tar.begin(), tar.begin() + 1024)), HeaderDamaged(pack, Bytes(tar.begin() + 1024, tar.end()))});
}

// The tar make gives, packed as asked.
std::function<Bytes(Pack)> PackedTar(Bytes (*make)()) {
  return [make](Pack pack) { return Packed(pack, make()); };
}

// The tar make gives and a tape's padding, packed as asked, then text.
std::function<Bytes(Pack)> TextAfterPadded(Bytes (*make)(), const Bytes& text = kText) {
  return [make, &text](Pack pack) { return Joined({Packed(pack, Joined({make(), kTapePadding})), text}); };
}

std::vector<std::string> TextLeftUnread(Pack pack) { return {LeftUnread(pack, kText.size())}; }
std::vector<std::string> CpioMagicTextLeftUnread(Pack pack) { return {LeftUnread(pack, kCpioMagicText.size())}; }

Bytes FirstHeaderZeroed() { return Joined({Bytes(512, 0), FiveMemberTar()}); }
Bytes GnuSparseMapShort() { return SparseMapShort(true); }
Bytes PaxSparseMapShort() { return SparseMapShort(false); }
Bytes GnuSparseMapLong() { return SparseMapLong(true); }
Bytes PaxSparseMapLong() { return SparseMapLong(false); }
Bytes GnuSparseMapMatching() { return SparseTar(true, std::string(1024, 'A'), {{0, 512}, {4096, 512}}); }

Bytes StrayNewlineTar() { return test::MakeTarWithAStrayNewline(FiveMembers()); }
Bytes TextAfterTar() { return Joined({FiveMemberTar(), kText}); }

// The five members with f5's header zeroed: its data, then the end mark.
Bytes LastHeaderZeroedTar() {
  Bytes tar = FiveMemberTar();
  std::fill(tar.begin() + 4096, tar.begin() + 4608, uint8_t{0});
  return tar;
}

// f1, a zeroed header where an empty member's was, then a symbolic link's
// header in the last block, and no end mark: the link is a member of one
// block, however few bytes its header holds.
Bytes LinkHeaderLastTar() {
  const Bytes f1 = test::MakeTar({FiveMembers()[0]});
  const Bytes link = test::MakeTar({test::SymLink("important-link", "f1")});
  return Joined({Bytes(f1.begin(), f1.begin() + 1024), Bytes(512, 0), Bytes(link.begin(), link.begin() + 512)});
}

std::vector<std::string> StrayBytes(size_t n, Pack) {
  return {"bytes after the archive were left unread: its end mark is followed by " + std::to_string(n) +
          (n == 1 ? " byte that is not zero" : " bytes that are not all zeros")};
}

const std::string kLostAfterSp = LostAfter("after sp");
const std::string kSpUnheld =
    "sp: its sparse map places more data than it holds (it holds 1024 of the 1536 bytes its map places)";
const std::vector<Pack> kSparsePacks = {Pack::kNone, Pack::kGzip};

const EndCase kCases[] = {
    {"a member's header zeroed", PackedTar(ZeroedHeaderTar), kEveryPack, {"f1"}, kLostAfterF1,
     {DataAfterEndMark(1024)}},
    {"the first member's header zeroed", PackedTar(FirstHeaderZeroed), kPlain, {},
     LostAfter("at its start"), {DataAfterEndMark(0)}},
    {"a member's header zeroed, the stream in two parts",
     [](Pack p) { return PackedInTwo(p, ZeroedHeaderTar(), 2048); }, kCompressed, {"f1"}, kLostAfterF1,
     {DataAfterEndMark(1024)}},
    // A whole end mark and a header after it: the next archive, as GNU
    // tar reads it with --ignore-zeros.
    {"a tar after another, as cat joins them", PackedTar(TwoTarsEndToEnd), kEveryPack, kAllFive, ""},
    {"a tar.gz after another",
     [](Pack p) {
       return Joined({Packed(p, test::MakeTar({FiveMembers()[0]})), Packed(p, test::MakeTar({FiveMembers()[1]}))});
     },
     kCompressed, {"f1", "f2"}, ""},
    {"text after a stream whose tar lost members", TextAfterPadded(ZeroedHeaderTar), kOneStream, {"f1"},
     kLostAfterF1, {DataAfterEndMark(1024)}},
    // Bytes that begin as a member or stream of the compression are one
    // whose header is damaged, not text appended: what they hold is lost.
    // (libarchive reads a small tar.xz or tar.zst on into them while it
    // tells the format, and fails there itself.)
    {"a tar.gz after another whose header is damaged", SecondTarsHeaderDamaged, {Pack::kGzip}, {"f1"},
     "the archive is damaged: the header of its gzip member 2 is damaged"},
    {"a tar in two streams, the second's header damaged", SecondPartsHeaderDamaged, {Pack::kGzip}, {"f1"},
     "the archive is damaged: the header of its gzip member 2 is damaged"},
    {"a tar.lz after another whose header is damaged", SecondTarsHeaderDamaged, {Pack::kLzip}, {"f1"},
     "the archive is damaged: the header of its lzip member 2 is damaged"},
    {"a tar in two lzip members, the second's header damaged", SecondPartsHeaderDamaged, {Pack::kLzip}, {"f1"},
     "the archive is damaged: the header of its lzip member 2 is damaged"},
    {"a tar.bz2 after another whose header is damaged", SecondTarsHeaderDamaged, {Pack::kBzip2}, {"f1"},
     "the archive is damaged: the header of its bzip2 stream 2 is damaged"},
    {"a tar in two bzip2 streams, the second's header damaged", SecondPartsHeaderDamaged, {Pack::kBzip2}, {"f1"},
     "the archive is damaged: the header of its bzip2 stream 2 is damaged"},

    {"a whole tar", PackedTar(FiveMemberTar), kEveryPack, kAllFive, ""},
    {"a tape's padding after the end mark",
     [](Pack p) { return Packed(p, Joined({FiveMemberTar(), kTapePadding})); }, kEveryPack, kAllFive, ""},
    {"a tar without its end mark", PackedTar(TarWithoutEndMark), kEveryPack, kAllFive, ""},
    // One writer ends its tar so; text after a tar hides no member either,
    // in the stream's last block.  Both were damage.
    {"one block of zeros, then a block of zeros ending in a newline", PackedTar(StrayNewlineTar), kEveryPack,
     kAllFive, "", {}, [](Pack p) { return StrayBytes(1, p); }},
    {"text after the end mark", PackedTar(TextAfterTar), kEveryPack, kAllFive, "", {},
     [](Pack p) { return StrayBytes(kText.size(), p); }},
    // A member hidden behind its zeroed header comes before the end mark.
    {"the last member's header zeroed", PackedTar(LastHeaderZeroedTar), kEveryPack, {"f1", "f2", "f3", "f4"},
     LostAfter("after f4"), {DataAfterEndMark(4096)}},
    {"a member's header alone in the last block, after a zeroed header", PackedTar(LinkHeaderLastTar), kEveryPack,
     {"f1"}, kLostAfterF1, {DataAfterEndMark(1024)}},
    {"more than a block of text after the end mark",
     [](Pack p) { return Packed(p, Joined({FiveMemberTar(), Bytes(600, 'x')})); }, kEveryPack, kAllFive,
     LostAfter("after f5"), {DataAfterEndMark(5120)}},
    {"a tar in two streams, the second holding its end mark",
     [](Pack p) { return PackedInTwo(p, FiveMemberTar(), 5120); }, kCompressed, kAllFive, ""},
    {"a tar in two streams split inside a member", [](Pack p) { return PackedInTwo(p, FiveMemberTar(), 1600); },
     kCompressed, kAllFive, ""},
    {"zeros after the stream", [](Pack p) { return Joined({Packed(p, FiveMemberTar()), Bytes(4096, 0)}); },
     {Pack::kGzip}, kAllFive, ""},
    // libarchive reads a small tar.xz or tar.zst to its end while it tells
    // the format, and fails on the text itself: the padding keeps it away.
    // A tar.bz2 or tar.lzma read whole without a word.
    {"text after the stream", TextAfterPadded(FiveMemberTar), kAnyStream, kAllFive, "", {}, TextLeftUnread},
    // Another archive only where its whole header reads as one.
    {"text that begins with a cpio's magic after the stream", TextAfterPadded(FiveMemberTar, kCpioMagicText),
     kAnyStream, kAllFive, "", {}, CpioMagicTextLeftUnread},
    {"text after a small tar.gz", [](Pack p) { return Joined({Packed(p, FiveMemberTar()), kText}); },
     {Pack::kGzip, Pack::kLzma, Pack::kBzip2, Pack::kLzip}, kAllFive, "", {}, TextLeftUnread},
    // A tar after the stream is another archive joined to it as much as
    // damage, never text appended: every job fails saying what is there.
    {"a whole tar after the stream",
     [](Pack p) { return Joined({Packed(p, Joined({FiveMemberTar(), kTapePadding})), TwoTarsEndToEnd()}); },
     kAnyStream, kAllFive, "", {}, nullptr, true,
     [](Pack p) {
       return std::string("cannot check the archive: its ") + StreamName(p) + " data is followed at byte " +
              std::to_string(Packed(p, Joined({FiveMemberTar(), kTapePadding})).size()) +
              " by a tar archive that was not read: it may be another archive joined to this one";
     }},
    // Without its end mark nothing shows where the tar ends: a member's
    // damaged gzip header ends the stream alike.
    {"text after a tar.gz without its end mark",
     [](Pack p) { return Joined({Packed(p, TarWithoutEndMark()), kText}); }, {Pack::kGzip}, kAllFive,
     "cannot check the archive: its gzip data is followed by 10 bytes that are not gzip data"},

    {"an old GNU sparse map placing a block less than stored, that block zeros", PackedTar(GnuSparseMapShort),
     kSparsePacks, {"a.txt", "sp"}, kLostAfterSp, {DataAfterEndMark(2048)}},
    {"a pax 1.0 sparse map placing a block less than stored, that block zeros", PackedTar(PaxSparseMapShort),
     kSparsePacks, {"a.txt", "sp"}, kLostAfterSp, {DataAfterEndMark(3584)}},
    {"an old GNU sparse map placing a block more than stored", PackedTar(GnuSparseMapLong), kSparsePacks,
     {"a.txt", "after.txt"}, "the archive is damaged: 1 member could not be read", {kSpUnheld}, nullptr, false},
    {"a pax 1.0 sparse map placing a block more than stored", PackedTar(PaxSparseMapLong), kSparsePacks,
     {"a.txt", "after.txt"}, "the archive is damaged: 1 member could not be read", {kSpUnheld}, nullptr, false},
    {"an old GNU sparse member whose map matches its data", PackedTar(GnuSparseMapMatching), kPlain,
     {"a.txt", "sp", "after.txt"}, ""},
};

std::vector<std::string> CommittedNames(const test::RecordingWriter& writer, const std::vector<Entry>& entries) {
  std::vector<std::string> names;
  for (const auto& [index, bytes] : writer.committed) names.push_back(entries.at(index).name);
  return names;
}

TEST(ForeignEndMark, WhatFollowsATarsEndMarkIsAccountedForInEveryJob) {
  for (const EndCase& c : kCases) {
    for (const Pack pack : c.packs) {
      const Packing& packing = kPackings[static_cast<int>(pack)];
      SCOPED_TRACE(std::string(c.what) + " in " + packing.name);
      test::TempFolder tmp;
      const std::string archive = (tmp / packing.name).string();
      test::WriteFileBytes(archive, c.bytes(pack));
      const std::string failure = c.error_of ? c.error_of(pack) : c.error;
      const bool whole = failure.empty();
      const std::vector<std::string> warnings = c.warnings ? c.warnings(pack) : std::vector<std::string>{};

      // Testing: every member that can be read is, then the walk fails.
      test::RecordingWriter recording;
      std::vector<Entry> entries;
      ForeignReport report;
      std::string error;
      EXPECT_EQ(ReadForeignArchive({archive, &kNoPassword}, recording,
                                   {.entries = &entries, .report = &report, .error = &error}),
                whole);
      EXPECT_EQ(error, failure);
      EXPECT_EQ(report.damaged, c.damaged);
      EXPECT_EQ(report.warnings, warnings);
      EXPECT_EQ(CommittedNames(recording, entries), c.taken);

      // Extraction: the same on disk.
      error.clear();
      {
        DiskWriter disk((tmp / "dest").string(), false);
        EXPECT_EQ(ReadForeignArchive({archive, &kNoPassword}, disk,
                                     {.entries = &entries, .report = &report, .error = &error}),
                  whole);
      }
      EXPECT_EQ(error, failure);
      std::vector<std::string> tree = test::ListTree(tmp / "dest");
      EXPECT_EQ(tree, [&] {
        std::vector<std::string> sorted = c.taken;
        std::sort(sorted.begin(), sorted.end());
        return sorted;
      }());

      // The listing, which the window opens the archive with.
      error.clear();
      const bool listed_whole = whole || !c.in_headers;
      EXPECT_EQ(ListForeignArchive(archive, &entries, &report, &error, nullptr, ""), listed_whole);
      EXPECT_EQ(error, listed_whole ? "" : failure);
      EXPECT_EQ(report.warnings, warnings);
      if (!whole && c.in_headers) {
        EXPECT_TRUE(report.reached_end) << "the window lists what was read, and says the damage";
        EXPECT_EQ(test::EntryNames(entries), std::vector<std::string>(c.taken));
      }

      // A conversion commits nothing of a damaged archive.
      for (const char* memory : {"-1", "0"}) {
        SCOPED_TRACE(memory);
        const std::string out = (tmp / "out.zel").string();
        ForeignReport converted;
        ArchiveInfo info;
        error.clear();
        EXPECT_EQ(ConvertArchive(archive, out, test::FastConvertSettings(memory), "", &converted, &info, &error,
                                 nullptr),
                  whole);
        EXPECT_EQ(error, failure);
        EXPECT_EQ(fs::exists(out), whole);
        EXPECT_FALSE(fs::exists(out + ".partial"));
        if (whole) {
          EXPECT_EQ(test::ArchiveContents(out).size(), c.taken.size());
        }
        fs::remove(out);
      }
    }
  }
}

// Sparse archives as GNU tar and bsdtar write them, in every layout: each
// map places exactly the data its member holds, and reads whole.
TEST(ForeignEndMark, SparseArchivesOfTheToolsReadWhole) {
  test::TempFolder tmp;
  const fs::path src = tmp / "src";
  fs::create_directories(src);
  {
    // Data at 0, 64 KiB and 1 MiB, holes between and after.
    std::FILE* f = std::fopen((src / "holes").c_str(), "wb");
    ASSERT_TRUE(f);
    for (const long at : {0L, 65536L, 1048576L}) {
      std::fseek(f, at, SEEK_SET);
      std::fputs(std::string(5000, 'x').c_str(), f);
    }
    std::fclose(f);
    fs::resize_file(src / "holes", 3 << 20);
  }
  test::WriteFileBytes(src / "plain", std::string("plain\n"));
  const std::vector<std::vector<std::string>> commands = {
      {"tar", "--sparse", "--format=gnu", "-cf", "../gnu.tar", "holes", "plain"},
      {"tar", "--sparse", "--format=oldgnu", "-cf", "../oldgnu.tar", "holes", "plain"},
      {"tar", "--sparse", "--format=pax", "--sparse-version=0.0", "-cf", "../pax00.tar", "holes", "plain"},
      {"tar", "--sparse", "--format=pax", "--sparse-version=0.1", "-cf", "../pax01.tar", "holes", "plain"},
      {"tar", "--sparse", "--format=pax", "--sparse-version=1.0", "-cf", "../pax10.tar", "holes", "plain"},
      {"bsdtar", "--read-sparse", "-cf", "../bsd.tar", "holes", "plain"},
  };
  for (const auto& command : commands) {
    const std::string archive = (tmp / command[command.size() - 3].substr(3)).string();
    SCOPED_TRACE(archive);
    ASSERT_TRUE(test::RunTool(command, src));
    test::RecordingWriter recording;
    std::vector<Entry> entries;
    ForeignReport report;
    std::string error;
    EXPECT_TRUE(ReadForeignArchive({archive, &kNoPassword}, recording,
                                   {.entries = &entries, .report = &report, .error = &error}))
        << error;
    ASSERT_EQ(recording.committed.size(), 2u);
    EXPECT_EQ(recording.committed.at(0).size(), 3u << 20);
    EXPECT_EQ(recording.committed.at(0)[1048576 + 4999], 'x');
  }
}

// A file's hole reads as zeros: zeros after the end mark kept as a hole
// (a tar written into a file made large beforehand) are passed over, not
// read a block at a time, and data near the file's very end is still found.
TEST(ForeignEndMark, TheLookPastTheEndMarkGoesToTheFilesEndOverItsHoles) {
  constexpr uint64_t kHole = 1ull << 40;
  const struct {
    const char* what;
    Bytes end;  // what follows the hole at the file's end
    bool whole;
  } cases[] = {
      {"a terabyte of hole", {}, true},
      {"a terabyte of hole, then a byte of data and a block of zeros", Joined({{'x'}, Bytes(512, 0)}), false},
      {"a terabyte of hole, then a stray byte in the last block", {'x'}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    test::TempFolder tmp;
    const fs::path archive = tmp / "t.tar";
    test::WriteFileBytes(archive, FiveMemberTar());
    const uint64_t size = FiveMemberTar().size() + kHole;
    fs::resize_file(archive, size);
    if (!c.end.empty()) {
      std::FILE* f = std::fopen(archive.c_str(), "r+b");
      ASSERT_TRUE(f);
      ASSERT_EQ(fseeko(f, static_cast<off_t>(size), SEEK_SET), 0);
      ASSERT_EQ(std::fwrite(c.end.data(), 1, c.end.size(), f), c.end.size());
      std::fclose(f);
    }
    test::RecordingWriter recording;
    std::vector<Entry> entries;
    ForeignReport report;
    std::string error;
    EXPECT_EQ(ReadForeignArchive({archive.string(), &kNoPassword}, recording,
                                 {.entries = &entries, .report = &report, .error = &error}),
              c.whole)
        << error;
    EXPECT_EQ(recording.committed.size(), 5u);
    if (!c.whole) {
      EXPECT_EQ(report.damaged, std::vector<std::string>{DataAfterEndMark(5120)});
    }
  }
}

// The look past the end mark reads up to the file's end: it stops at a
// cancel, and says so.
TEST(ForeignEndMark, ACancelEndsTheLookPastTheEndMark) {
  test::TempFolder tmp;
  const fs::path archive = tmp / "t.tar";
  test::WriteFileBytes(archive, Joined({FiveMemberTar(), Bytes(8 << 20, 0)}));
  const ForeignLocaleScope utf8_names;
  ForeignHandle handle;
  std::string error;
  ASSERT_TRUE(OpenForeignHandle(archive.string(), "", &handle, &error, {.stream = true}));
  struct archive_entry* member = nullptr;
  while (NextForeignHeader(handle.get(), &member) == HeaderRead::kEntry) {
  }
  const uint64_t taken = static_cast<uint64_t>(archive_filter_bytes(handle.get(), 0));
  std::string finding;
  ASSERT_EQ(FinishRawStream(handle, nullptr, &finding), RawEnd::kWhole);
  const std::atomic<bool> cancel{true};
  std::string failure;
  bool stopped = false;
  EXPECT_EQ(LookPastEndMark(handle, taken, &cancel, &failure, &stopped), std::nullopt);
  EXPECT_EQ(failure, "cancelled");
  EXPECT_EQ(LookPastEndMark(handle, taken, nullptr, &failure, &stopped), DataAfter{});
}

// Under a compression the tar reader's stream is decompressed again for,
// zeros after the end mark are looked at only so far: bzip2 packs a
// gibibyte of them in under a kilobyte, and a small file would keep every
// job busy for hours.  Data within that stretch is still found; past it
// the look stops, and the archive cannot be called whole: the zeros may be
// a member's data after a zeroed header.
TEST(ForeignEndMark, ZerosAfterTheEndMarkAreDecompressedAgainOnlySoFar) {
  const Bytes zeros(8 << 20, 0);
  const uint64_t beyond = kZerosLookedAtPastEndMark + (32 << 20);
  const struct {
    const char* what;
    uint64_t zeros;  // after the end mark, before the data
    bool looked_at;  // the data
  } cases[] = {
      {"data after zeros within the stretch looked at", kZerosLookedAtPastEndMark / 2, true},
      {"data after zeros beyond it", beyond, false},
  };
  for (const Pack pack : {Pack::kBzip2, Pack::kGzipOfGzip}) {
    // Streams end to end, each of 8 MiB of zeros, made once.
    const Bytes packed_zeros = Packed(pack, zeros);
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.what) + " in " + kPackings[static_cast<int>(pack)].name);
      Bytes file = Packed(pack, FiveMemberTar());
      for (uint64_t n = 0; n < c.zeros; n += zeros.size())
        file.insert(file.end(), packed_zeros.begin(), packed_zeros.end());
      file = Joined({file, Packed(pack, Bytes(600, 'x'))});
      test::TempFolder tmp;
      const std::string archive = (tmp / kPackings[static_cast<int>(pack)].name).string();
      test::WriteFileBytes(archive, file);

      test::RecordingWriter recording;
      std::vector<Entry> entries;
      ForeignReport report;
      std::string error;
      EXPECT_FALSE(ReadForeignArchive({archive, &kNoPassword}, recording,
                                      {.entries = &entries, .report = &report, .error = &error}));
      EXPECT_EQ(CommittedNames(recording, entries), kAllFive);
      if (c.looked_at) {
        EXPECT_EQ(report.damaged, std::vector<std::string>{DataAfterEndMark(5120)});
      } else {
        EXPECT_EQ(error, "cannot check the archive: its end mark is followed by more than 1 GiB of zeros, and "
                         "what follows them was not decompressed");
        EXPECT_TRUE(report.damaged.empty());
      }
    }
  }
}

// A newc cpio of three small files, padded to 512 bytes as cpio pads it.
Bytes SmallCpio() {
  return test::MakeCpio({File("c1", "data of c1\n"), File("c2", "data of c2\n"), File("c3", "data of c3\n")});
}

// What follows the end of an archive of any format is decompressed only
// so far while it is zeros, as after a tar's end mark: a cpio followed by
// gibibytes of zeros kept a job busy for the time they take.  Data there
// is checked on, for it may be the next archive of a chain, but zeros
// after it are bounded as well: a few bytes of data do not open the way to
// gibibytes of zeros.
TEST(ForeignEndMark, PastACpiosTrailerZerosAreDecompressedOnlySoFarBeforeOrAfterData) {
  const Bytes zeros(8 << 20, 0);
  const uint64_t beyond = kZerosLookedAtPastEndMark + (32 << 20);
  const std::string not_looked_past =
      "cannot check the archive: what it decompresses to holds more than 1 GiB of zeros past the archive's end, "
      "and what follows them was not decompressed";
  const struct {
    const char* what;
    uint64_t zeros_before;  // after the cpio, before the data
    uint64_t zeros_after;   // after the data
    std::string error;
  } cases[] = {
      {"data after zeros beyond the stretch looked at", beyond, 0, not_looked_past},
      {"data right after the cpio, then zeros", 0, zeros.size(),
       "the archive is damaged after c3, or data was appended to it: members may be missing or wrong there"},
      {"data right after the cpio, then zeros beyond the stretch looked at", 0, beyond, not_looked_past},
  };
  for (const Pack pack : {Pack::kBzip2, Pack::kGzipOfGzip}) {
    const Bytes packed_zeros = Packed(pack, zeros);
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.what) + (pack == Pack::kBzip2 ? " in bzip2" : " in gzip in gzip"));
      Bytes file = Packed(pack, SmallCpio());
      for (uint64_t n = 0; n < c.zeros_before; n += zeros.size())
        file.insert(file.end(), packed_zeros.begin(), packed_zeros.end());
      file = Joined({file, Packed(pack, Bytes(600, 'x'))});
      for (uint64_t n = 0; n < c.zeros_after; n += zeros.size())
        file.insert(file.end(), packed_zeros.begin(), packed_zeros.end());
      test::TempFolder tmp;
      const std::string archive = (tmp / "t.cpio.z").string();
      test::WriteFileBytes(archive, file);

      test::RecordingWriter recording;
      std::vector<Entry> entries;
      ForeignReport report;
      std::string error;
      EXPECT_FALSE(ReadForeignArchive({archive, &kNoPassword}, recording,
                                      {.entries = &entries, .report = &report, .error = &error}));
      EXPECT_EQ(CommittedNames(recording, entries), (std::vector<std::string>{"c1", "c2", "c3"}));
      EXPECT_EQ(error, c.error);
    }
  }
}

// A cancel while the check of the stream goes on past the archive's end
// (here through most of a gibibyte of zeros) ends the job cancelled: the
// check that did not finish vouches for nothing.
TEST(ForeignEndMark, ACancelWhileTheStreamIsCheckedIsNoSuccess) {
  const Bytes zeros = Packed(Pack::kBzip2, Bytes(64 << 20, 0));
  Bytes file = Packed(Pack::kBzip2, SmallCpio());
  for (int k = 0; k < 14; ++k) file.insert(file.end(), zeros.begin(), zeros.end());
  test::TempFolder tmp;
  const std::string archive = (tmp / "t.cpio.bz2").string();
  test::WriteFileBytes(archive, file);
  for (const bool listing : {false, true}) {
    SCOPED_TRACE(listing ? "listing" : "testing");
    std::atomic<bool> cancel{false};
    std::thread canceller([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      cancel = true;
    });
    std::vector<Entry> entries;
    ForeignReport report;
    std::string error;
    test::RecordingWriter recording;
    const bool ok = listing ? ListForeignArchive(archive, &entries, &report, &error, &cancel, "")
                            : ReadForeignArchive({archive, &kNoPassword}, recording,
                                                 {.cancel = &cancel, .entries = &entries, .report = &report,
                                                  .error = &error});
    canceller.join();
    EXPECT_FALSE(ok);
    EXPECT_EQ(error, "cancelled");
  }
}

// From a pipe, what was read is judged: a zeroed header before the rest of
// the tar is told.  Zeros after the end mark are read past, however many
// (what follows them is the next archive or damage), as far as a
// decompression follows them: zeros sent on and on are not read to their
// end, and the tar cannot be called whole, compressed or not.
TEST(ForeignEndMark, FromAPipeWhatWasReadIsJudged) {
  constexpr uint64_t kEndless = ~0ull;
  const struct {
    const char* what;
    Bytes bytes;
    uint64_t zeros;  // sent after the bytes, before the pipe ends
    std::string error;
  } cases[] = {
      {"a member's header zeroed", ZeroedHeaderTar(), 0, kLostAfterF1},
      {"a whole tar, then 256 MiB of zeros", FiveMemberTar(), 256u << 20, ""},
      {"a whole tar, then zeros without end", FiveMemberTar(), kEndless,
       "cannot check the archive: its end mark is followed by more than 1 GiB of zeros, and what follows them was "
       "not read"},
      // xz takes zeros after its stream for padding, and libarchive's
      // reader asks for them as long as they come.
      {"a whole tar.xz, then zeros without end", test::XzStream(FiveMemberTar()), kEndless,
       "cannot check the archive: its xz data is followed by more than 1 GiB of zeros, and what follows them was "
       "not read"},
      {"a whole tar.gz, then zeros without end", test::GzipMember(FiveMemberTar()), kEndless,
       "cannot check the archive: its gzip data is followed by more than 1 GiB of zeros, and what follows them "
       "was not read"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    test::TempFolder tmp;
    uint64_t past_end = 0;
    const test::ForeignWalked walked = test::WalkForeignFifo(
        (tmp / "t.tar").string(), c.bytes, {.up_to = std::min(c.zeros, uint64_t{4} << 30)}, &past_end);
    EXPECT_EQ(walked.read, c.error.empty()) << walked.error;
    EXPECT_EQ(walked.error, c.error);
    if (c.zeros == kEndless) {
      EXPECT_LT(past_end, (1u << 30) + (16u << 20)) << "bytes read after the tar's end";
    }
  }
}

}  // namespace
}  // namespace kzel
