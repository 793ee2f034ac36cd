// What follows an archive's end, and the members a format declares.
// libarchive ends a tar at its first block of zeros, a cpio at its trailer
// and an LHA archive at a header whose size byte is zero, and its seekable
// zip reader drops a directory entry that leads to another member's
// header: every member after them was lost while every job said OK.  After
// an archive's end only zeros may follow, or the next archive of its
// format (tars and cpio archives end to end, as `cat` joins them and an
// initramfs image is built), which is read too; anything else fails the
// job, in words that say it may be damage or bytes appended.  After an LHA
// archive's end byte, where writers leave padding of their own, only a
// member header fails it; what holds none is told.  A zip must give every
// member its central directory lists.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <functional>

#include "base/byte_order.hpp"
#include "io/convert/convert_archive.hpp"
#include "io/disk/disk_writer.hpp"
#include "io/foreign/foreign_archive.hpp"
#include "io/foreign_fixtures.hpp"
#include "io/foreign_walked.hpp"
#include "io/streams/stream_check.hpp"
#include "io/io_test_folder.hpp"
#include "support/recording_writer.hpp"
#include "support/run_tool.hpp"
#include "support/test_support.hpp"

namespace kzel {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;
using test::File;
using test::DamagedOrAppended;
using test::DataAfterEnd;
using test::Folder;
using test::HardLink;
using test::Joined;
using test::kNoPassword;
using test::RawMember;

RawMember Member(int k) { return File("f" + std::to_string(k), std::string(100, static_cast<char>('0' + k))); }

Bytes TarOf(std::initializer_list<int> members) {
  std::vector<RawMember> list;
  for (const int k : members) list.push_back(Member(k));
  return test::MakeTar(list);
}

Bytes CpioOf(std::initializer_list<int> members) {
  std::vector<RawMember> list;
  for (const int k : members) list.push_back(Member(k));
  return test::MakeCpio(list);
}

// The bytes with the block of 512 at `block` zeroed.
Bytes BlockZeroed(Bytes bytes, size_t block) {
  const auto start = bytes.begin() + static_cast<ptrdiff_t>(block * 512);
  std::fill(start, start + 512, uint8_t{0});
  return bytes;
}

Bytes Bzipped(const Bytes& bytes) { return test::PackedByTool({"bzip2", "-9"}, ".bz2", bytes); }

const Bytes kText = {'s', 'o', 'm', 'e', ' ', 't', 'e', 'x', 't', '\n'};

// The zip of six members with the third entry of its central directory
// leading to the second member's local header.
Bytes ZipWithAnEntryLeadingToAnother() {
  std::vector<RawMember> members;
  for (int k = 1; k <= 6; ++k) members.push_back(Member(k));
  Bytes zip = test::MakeZip(members);
  size_t entry = 0;
  for (int seen = 0; seen < 3; ++entry)
    if (zip[entry] == 'P' && zip[entry + 1] == 'K' && zip[entry + 2] == 1 && zip[entry + 3] == 2) ++seen;
  --entry;
  const size_t second = test::ZipDataOffset(zip, 1) - 30 - 2;  // its local header, before its name "f2"
  for (int k = 0; k < 4; ++k) zip[entry + 42 + k] = static_cast<uint8_t>(second >> (8 * k));
  return zip;
}

// The zip with its end record moved to a zip64 record, which the classic
// record then defers to (its counts 0xFFFF, its offsets 0xFFFFFFFF).
Bytes Zip64Ended(const Bytes& zip) {
  const auto put = [](Bytes& out, uint64_t value, int bytes) {
    for (int k = 0; k < bytes; ++k) out.push_back(static_cast<uint8_t>(value >> (8 * k)));
  };
  const size_t end = zip.size() - 22;
  const uint8_t* classic = zip.data() + end;
  Bytes out(zip.begin(), zip.begin() + static_cast<ptrdiff_t>(end));
  const uint64_t record = out.size();
  // The zip64 record: its size, versions, disks, the counts, the
  // directory's size and place.
  for (const auto& [value, bytes] : std::vector<std::pair<uint64_t, int>>{
           {0x06064b50, 4}, {44, 8}, {45, 2}, {45, 2}, {0, 4}, {0, 4},
           {LoadLe16(classic + 10), 8}, {LoadLe16(classic + 10), 8}, {LoadLe32(classic + 12), 8},
           {LoadLe32(classic + 16), 8},
           // Its locator, then the classic record deferring to it.
           {0x07064b50, 4}, {0, 4}, {record, 8}, {1, 4},
           {0x06054b50, 4}, {0, 4}, {0xFFFF, 2}, {0xFFFF, 2}, {0xFFFFFFFF, 4}, {0xFFFFFFFF, 4}, {0, 2}})
    put(out, value, bytes);
  return out;
}

// The zip ended by a zip64 record that holds its directory's true count,
// size and place, and a classic record after it that does not defer to it
// but counts one entry less, its directory beginning past the first entry:
// the reader reads the directory the zip64 record gives.
Bytes HiddenBehindZip64(const Bytes& zip) {
  Bytes out = Zip64Ended(zip);
  const size_t end = out.size() - 22;
  const size_t first = LoadLe32(zip.data() + zip.size() - 22 + 16);
  const size_t first_size = 46 + LoadLe16(zip.data() + first + 28) + LoadLe16(zip.data() + first + 30) +
                            LoadLe16(zip.data() + first + 32);
  const uint16_t counted = static_cast<uint16_t>(LoadLe16(zip.data() + zip.size() - 22 + 10) - 1);
  StoreLe16(out.data() + end + 8, counted);
  StoreLe16(out.data() + end + 10, counted);
  StoreLe32(out.data() + end + 12, LoadLe32(zip.data() + zip.size() - 22 + 12) - static_cast<uint32_t>(first_size));
  StoreLe32(out.data() + end + 16, static_cast<uint32_t>(first + first_size));
  return out;
}

// The zip whose end record says a comment of `comment` bytes follows it,
// where none does.
Bytes CommentCut(Bytes zip, uint16_t comment) {
  StoreLe16(zip.data() + zip.size() - 2, comment);
  return zip;
}

// The zip with `comment` after its end record.
Bytes Commented(Bytes zip, const std::string& comment) {
  StoreLe16(zip.data() + zip.size() - 2, static_cast<uint16_t>(comment.size()));
  zip.insert(zip.end(), comment.begin(), comment.end());
  return zip;
}

// The end record of a zip of no members, as a comment may hold it.
const std::string kEmptyZipsEnd = std::string("PK\5\6") + std::string(18, '\0');

// The zip64 zip with its zip64 record's directory size `more` bytes larger
// than its directory, running over the record itself.
Bytes Zip64DirectoryTooLarge(Bytes zip, uint64_t more) {
  const size_t record = zip.size() - 22 - 20 - 56;
  StoreLe64(zip.data() + record + 40, LoadLe64(zip.data() + record + 40) + more);
  return zip;
}

// The LHA sample (dir/, dir2/, two links in dir2, file1, file2), its third
// header's size byte zero: the reader takes it for the archive's end byte.
Bytes LhaWithAZeroSizeByte() {
  const std::string sample = test::ReadFileBytes(test::SampleArchive("good-lha-lh6.lzh"));
  Bytes lha(sample.begin(), sample.end());
  size_t at = 0;
  for (int header = 0; header < 2; ++header) {
    // Level 2: the header's length in its first two bytes, then the
    // member's packed data.
    const uint64_t packed = lha[at + 7] | lha[at + 8] << 8 | lha[at + 9] << 16 | uint64_t{lha[at + 10]} << 24;
    at += (lha[at] | lha[at + 1] << 8) + packed;
  }
  lha[at] = 0;
  return lha;
}

// The LHA sample whole: its members, and where its end byte lies.
Bytes Lha() {
  const std::string sample = test::ReadFileBytes(test::SampleArchive("good-lha-lh6.lzh"));
  return Bytes(sample.begin(), sample.end());
}
const std::vector<std::string> kLhaMembers = {"dir", "dir2", "dir2/symlink1", "dir2/symlink2", "file1", "file2"};
constexpr uint64_t kLhaEndByte = 421;

std::string LhaEndFollowedBy(uint64_t bytes) {
  return "bytes after the archive were left unread: its end byte is followed by " + std::to_string(bytes) +
         " bytes that are not all zeros";
}

// A GNU tar of a member with a name of 150 bytes, a symbolic link whose
// target is as long, and z.txt, the long-name (or long-link) record's
// block zeroed as a sector read back as zeros.
Bytes GnuTarWithARecordZeroed(const fs::path& dir, char record) {
  const std::string name(150, 'n');
  test::WriteFileBytes(dir / "src" / name, std::string("hello\n"));
  test::WriteFileBytes(dir / "src/z.txt", std::string("z\n"));
  fs::create_symlink(std::string(150, 't'), dir / "src/sl");
  EXPECT_TRUE(test::RunTool({"tar", "--format=gnu", "-cf", "../gnu.tar", name, "sl", "z.txt"}, dir / "src"));
  const std::string tar = test::ReadFileBytes(dir / "gnu.tar");
  Bytes bytes(tar.begin(), tar.end());
  for (size_t block = 0; block * 512 < bytes.size(); ++block)
    if (bytes[block * 512 + 156] == static_cast<uint8_t>(record)) return BlockZeroed(bytes, block + 1);
  ADD_FAILURE() << "no record of type " << record;
  return bytes;
}

// The GNU ar archive of f1 to f3, made by ar itself: its headers 60 bytes,
// each member's data 100.
Bytes ArOfThree(const fs::path& dir) {
  for (const int k : {1, 2, 3}) test::WriteFileBytes(dir / "src" / ("f" + std::to_string(k)), Member(k).data);
  EXPECT_TRUE(test::RunTool({"ar", "rcU", "../x.a", "f1", "f2", "f3"}, dir / "src"));
  const std::string ar = test::ReadFileBytes(dir / "x.a");
  return Bytes(ar.begin(), ar.end());
}

// That archive cut 10 bytes into f3's header.
Bytes ArCutInsideAHeader(const fs::path& dir) {
  const Bytes ar = ArOfThree(dir);
  return Bytes(ar.begin(), ar.begin() + 8 + 2 * 160 + 10);
}

const std::vector<std::string> kFive = {"f1", "f2", "f3", "f4", "f5"};

// The failure of a stream in `compression` followed at byte `at` of the
// file by `what` ("xz data").
std::string JoinedAfter(const std::string& compression, uint64_t at, const std::string& what) {
  return "cannot check the archive: its " + compression + " data is followed at byte " + std::to_string(at) + " by " +
         what + " that was not read: it may be another archive joined to this one";
}

struct EndCase {
  const char* what;
  const char* name;  // the archive's file name
  std::function<Bytes(const fs::path&)> bytes;
  std::vector<std::string> taken;          // the members taken, in archive order
  std::string error;                       // the walk's failure; empty: it reads
  std::vector<std::string> damaged = {};   // the report's damage lines
  std::vector<std::string> warnings = {};  // the report's warnings
};

const EndCase kCases[] = {
    // Archives end to end are read one after the other.
    {"two tars as cat joins them", "t.tar", [](auto&) { return Joined({TarOf({1, 2}), TarOf({3, 4, 5})}); }, kFive,
     ""},
    {"three tars, the first padded to a record as tar writers pad it", "t.tar",
     [](auto&) { return Joined({TarOf({1}), Bytes(9216, 0), TarOf({2, 3}), TarOf({4, 5})}); }, kFive, ""},
    {"two tars joined, then compressed by gzip", "t.tar.gz",
     [](auto&) { return test::GzipMember(Joined({TarOf({1, 2}), TarOf({3, 4, 5})})); }, kFive, ""},
    {"two tar.gz end to end", "t.tar.gz",
     [](auto&) { return Joined({test::GzipMember(TarOf({1, 2})), test::GzipMember(TarOf({3, 4, 5}))}); }, kFive,
     ""},
    // The look past the second one's end reads its padding to the third:
    // the third is found behind it without decompressing the stream again.
    {"three tars joined, the second padded with 8 MiB of zeros, then compressed by gzip", "t.tar.gz",
     [](auto&) { return test::GzipMember(Joined({TarOf({1}), TarOf({2, 3}), Bytes(8 << 20, 0), TarOf({4, 5})})); },
     kFive, ""},
    {"two tars joined, then compressed by xz", "t.tar.xz",
     [](auto&) { return test::XzStream(Joined({TarOf({1, 2}), TarOf({3, 4, 5})})); }, kFive, ""},
    {"two tars joined, then compressed by bzip2", "t.tar.bz2",
     [](auto&) { return Bzipped(Joined({TarOf({1, 2}), TarOf({3, 4, 5})})); }, kFive, ""},
    {"two cpio archives as cat joins them", "t.cpio", [](auto&) { return Joined({CpioOf({1, 2}), CpioOf({3, 4, 5})}); },
     kFive, ""},
    {"an initramfs: a cpio, then one compressed by gzip", "initrd.img",
     [](auto&) { return Joined({CpioOf({1}), test::GzipMember(CpioOf({2, 3, 4, 5}))}); }, kFive, ""},
    {"an initramfs: a cpio, then one compressed by zstd", "initrd.img",
     [](auto&) { return Joined({CpioOf({1}), test::ZstdFrame(CpioOf({2, 3, 4, 5}))}); }, kFive, ""},
    {"an initramfs: two cpio archives, then one compressed by xz", "initrd.img",
     [](auto&) { return Joined({CpioOf({1}), CpioOf({2}), test::XzStream(CpioOf({3, 4, 5}))}); }, kFive, ""},
    {"a cpio followed by zeros", "t.cpio", [](auto&) { return Joined({CpioOf({1, 2}), Bytes(4096, 0)}); },
     {"f1", "f2"}, ""},
    // Compressed parts end to end, as an initramfs image may be made: after
    // a compressed stream's end, bytes that begin another compression or an
    // archive are not appended text but the next part, which no reader of
    // that stream goes on to.  Every job fails saying what is there (a gzip
    // member after another is one stream, and reads).
    {"an initramfs: a cpio in gzip, then one in xz", "initrd.img",
     [](auto&) { return Joined({test::GzipMember(CpioOf({1, 2})), test::XzStream(CpioOf({3, 4, 5}))}); },
     {"f1", "f2"}, JoinedAfter("gzip", 94, "xz data")},
    {"an initramfs: a cpio in gzip, then one in zstd", "initrd.img",
     [](auto&) { return Joined({test::GzipMember(CpioOf({1, 2})), test::ZstdFrame(CpioOf({3, 4, 5}))}); },
     {"f1", "f2"}, JoinedAfter("gzip", 94, "zstd data")},
    // libarchive's xz and zstd reading decompress on into what follows, and
    // fail on it before the first member.
    {"an initramfs: a cpio in xz, then one in gzip", "initrd.img",
     [](auto&) { return Joined({test::XzStream(CpioOf({1, 2})), test::GzipMember(CpioOf({3, 4, 5}))}); }, {},
     JoinedAfter("xz", 136, "gzip data")},
    {"an initramfs: a cpio in zstd, then one in bzip2", "initrd.img",
     [](auto&) { return Joined({test::ZstdFrame(CpioOf({1, 2})), test::Bzip2Stream(CpioOf({3, 4, 5}))}); }, {},
     JoinedAfter("zstd", 98, "bzip2 data")},
    {"an initramfs: a cpio in gzip, then one in gzip", "initrd.img",
     [](auto&) { return Joined({test::GzipMember(CpioOf({1, 2})), test::GzipMember(CpioOf({3, 4, 5}))}); }, kFive,
     ""},
    {"an initramfs: a cpio in gzip, zeros, then a cpio of no compression", "initrd.img",
     [](auto&) { return Joined({test::GzipMember(CpioOf({1, 2})), Bytes(512, 0), CpioOf({3, 4, 5})}); },
     {"f1", "f2"}, JoinedAfter("gzip", 94 + 512, "a cpio archive")},
    {"an initramfs: a cpio, then one in gzip, then one in xz", "initrd.img",
     [](auto&) { return Joined({CpioOf({1}), test::GzipMember(CpioOf({2, 3})), test::XzStream(CpioOf({4, 5}))}); },
     {"f1", "f2", "f3"}, JoinedAfter("gzip", 512 + 94, "xz data")},
    {"an initramfs: two cpio archives in one gzip member, then one in lzip", "initrd.img",
     [](auto&) {
       return Joined({test::GzipMember(Joined({CpioOf({1}), CpioOf({2})})), test::LzipMember(CpioOf({3, 4, 5}))});
     },
     {"f1", "f2"}, JoinedAfter("gzip", 94, "lzip data")},
    // lz4's skippable frames before its first frame hold no data, and are
    // passed over before libarchive reads the stream: the place named is
    // still the file's.
    {"a tar in lz4 after a skippable frame, then a tar.gz", "t.tar.lz4",
     [](auto&) {
       return Joined({test::ZstdSkippable(0x184D2A50, 8), test::Lz4Frame(TarOf({1, 2})),
                      test::GzipMember(TarOf({3, 4, 5}))});
     },
     {"f1", "f2"}, JoinedAfter("lz4", 16 + test::Lz4Frame(TarOf({1, 2})).size(), "gzip data")},
    {"an initramfs: a cpio, then one in lz4 after skippable frames, then one in xz", "initrd.img",
     [](auto&) {
       return Joined({CpioOf({1}), test::ZstdSkippable(0x184D2A50, 8), test::ZstdSkippable(0x184D2A5F, 100),
                      test::Lz4Frame(CpioOf({2, 3})), test::XzStream(CpioOf({4, 5}))});
     },
     {"f1", "f2", "f3"}, JoinedAfter("lz4", 512 + 16 + 108 + test::Lz4Frame(CpioOf({2, 3})).size(), "xz data")},
    {"a tar in gzip, then a tar", "t.tar.gz",
     [](auto&) { return Joined({test::GzipMember(TarOf({1, 2})), TarOf({3, 4, 5})}); }, {"f1", "f2"},
     JoinedAfter("gzip", test::GzipMember(TarOf({1, 2})).size(), "a tar archive")},

    // What is no archive after an archive's end is damage or appended.
    // An ar archive has no end of its own: it ends where its file does,
    // and a header cut short there is no end.
    {"an ar archive cut inside a header", "t.a", [](auto& d) { return ArCutInsideAHeader(d); }, {"f1", "f2"},
     "the archive is incomplete: it ends after member f2"},
    // ar pads with newlines: after its last member they are padding.
    {"an ar archive followed by a newline", "t.a", [](auto& d) { return Joined({ArOfThree(d), Bytes{'\n'}}); },
     {"f1", "f2", "f3"}, ""},
    {"an ar archive followed by newlines and zeros", "t.a",
     [](auto& d) { return Joined({ArOfThree(d), Bytes{'\n', '\n', 0, '\n', 0}}); }, {"f1", "f2", "f3"}, ""},

    {"text after a cpio's trailer", "t.cpio", [](auto&) { return Joined({CpioOf({1, 2}), kText}); }, {"f1", "f2"},
     DamagedOrAppended("after f2"), {DataAfterEnd("trailer", 432)}},
    {"text after a cpio.gz's trailer", "t.cpio.gz",
     [](auto&) { return test::GzipMember(Joined({CpioOf({1, 2}), kText})); }, {"f1", "f2"},
     DamagedOrAppended("after f2"), {DataAfterEnd("trailer", 432)}},
    {"an LHA archive whose third header's size byte is zero", "t.lzh", [](auto&) { return LhaWithAZeroSizeByte(); },
     {"dir", "dir2"}, DamagedOrAppended("after dir2/"), {DataAfterEnd("end", 107)}},
    // After its end byte an LHA writer may leave what it likes (DOS's end
    // of file, 0x1A, a record's padding), and text is at times appended:
    // what holds no member header is told, and the archive reads.  A
    // header there is members lost (behind a zeroed sector) or another
    // archive after this one, which no reader of the format goes on to.
    {"an LHA archive followed by zeros", "t.lzh", [](auto&) { return Joined({Lha(), Bytes(4096, 0)}); },
     kLhaMembers, ""},
    {"an LHA archive padded with 0x1A", "t.lzh", [](auto&) { return Joined({Lha(), Bytes(127, 0x1A)}); },
     kLhaMembers, "", {}, {LhaEndFollowedBy(127)}},
    {"an LHA archive followed by text", "t.lzh", [](auto&) { return Joined({Lha(), kText}); }, kLhaMembers, "", {},
     {LhaEndFollowedBy(10)}},
    {"an LHA archive followed by zeros, then text", "t.lzh",
     [](auto&) { return Joined({Lha(), Bytes(600, 0), kText, Bytes(7, 0)}); }, kLhaMembers, "", {},
     {LhaEndFollowedBy(10)}},
    {"an LHA archive followed by another", "t.lzh", [](auto&) { return Joined({Lha(), Lha()}); }, kLhaMembers,
     DamagedOrAppended("after file2"), {DataAfterEnd("end", kLhaEndByte)}},
    {"an LHA archive followed by zeros, then a member's header", "t.lzh",
     [](auto&) {
       const Bytes lha = Lha();
       return Joined({lha, Bytes(1000, 0), Bytes(lha.begin() + 249, lha.end())});
     },
     kLhaMembers, DamagedOrAppended("after file2"), {DataAfterEnd("end", kLhaEndByte)}},
    // One block of zeros is no end mark: what follows it is a member
    // behind its zeroed header.
    {"a tar without its end mark whose last header is zeroed", "t.tar",
     [](auto&) {
       Bytes tar = BlockZeroed(TarOf({1, 2, 3, 4, 5}), 8);
       tar.resize(tar.size() - 1024);
       return tar;
     },
     {"f1", "f2", "f3", "f4"}, DamagedOrAppended("after f4"), {DataAfterEnd("end mark", 4096)}},
    {"a tar whose end mark is one block, then another tar", "t.tar",
     [](auto&) {
       Bytes first = TarOf({1, 2});
       first.resize(first.size() - 512);
       return Joined({first, TarOf({3, 4, 5})});
     },
     {"f1", "f2"}, DamagedOrAppended("after f2"), {DataAfterEnd("end mark", 2048)}},
    {"an empty member's header zeroed", "t.tar",
     [](auto&) { return BlockZeroed(test::MakeTar({Member(1), Folder("d"), Member(3)}), 2); }, {"f1"},
     DamagedOrAppended("after f1"), {DataAfterEnd("end mark", 1024)}},
    // The main part of an initramfs ends the chain: what follows its
    // stream is not read as another part.
    {"an initramfs whose compressed part is followed by text", "initrd.img",
     [](auto&) { return Joined({CpioOf({1}), test::GzipMember(CpioOf({2, 3})), kText}); }, {"f1", "f2", "f3"},
     "cannot check the archive: its gzip data is followed by 10 bytes that are not gzip data"},
    // The compressed part's own damage is named by that part, at its place.
    {"an initramfs whose compressed part fails its checksum", "initrd.img",
     [](auto&) {
       const Bytes main = test::GzipMember(CpioOf({2, 3}));
       return Joined({CpioOf({1}), test::Flipped(main, main.size() - 8)});
     },
     {"f1", "f2", "f3"}, "the archive is damaged: its gzip data at byte 512 does not match its checksum"},
    {"an initramfs whose compressed part is cut short", "initrd.img",
     [](auto&) {
       const Bytes main = test::GzipMember(CpioOf({2, 3}));
       return Joined({CpioOf({1}), Bytes(main.begin(), main.end() - 6)});
     },
     {"f1"}, "the archive is damaged: its gzip data at byte 512 is cut short"},
    {"an initramfs whose compressed part is damaged in its data", "initrd.img",
     [](auto&) {
       Bytes main = test::GzipMember(CpioOf({2, 3}));
       main[10] = 0x07;  // the first block of the reserved type
       return Joined({CpioOf({1}), main});
     },
     {"f1"}, "the archive is damaged: its gzip data at byte 512 is damaged (invalid block type)"},
    {"an initramfs whose main part is compressed by bzip2", "initrd.img",
     [](auto&) { return Joined({CpioOf({1}), Bzipped(CpioOf({2, 3}))}); }, {"f1", "f2", "f3"}, ""},
    {"an initramfs whose main part is compressed by lzip", "initrd.img",
     [](auto&) { return Joined({CpioOf({1}), test::PackedByTool({"lzip", "-9"}, ".lz", CpioOf({2, 3}))}); },
     {"f1", "f2", "f3"}, ""},
    // A compression the check does not read (.Z) is decompressed again
    // from where it begins, and what follows its trailer looked at.
    {"an initramfs whose main part is compressed by compress", "initrd.img",
     [](auto&) { return Joined({CpioOf({1}), test::PackedByTool({"compress", "-f"}, ".Z", CpioOf({2, 3}))}); },
     {"f1", "f2", "f3"}, ""},
    // lz4's legacy format (lz4 -l, the kernel's lz4) carries no end of its
    // own: its decoder stops without a word before a cpio or text that
    // follows, so nothing past its trailer can be vouched for.
    {"an initramfs whose main part is in lz4's legacy format", "initrd.img",
     [](auto&) { return Joined({CpioOf({1}), test::PackedByTool({"lz4", "-l", "-f", "-m"}, ".lz4", CpioOf({2, 3}))}); },
     {"f1", "f2", "f3"},
     "cannot check the archive: what its lz4 data at byte 512 holds after its trailer was not decompressed"},
    {"an initramfs whose lz4 legacy part is followed by another cpio", "initrd.img",
     [](auto&) {
       return Joined({CpioOf({1}), test::PackedByTool({"lz4", "-l", "-f", "-m"}, ".lz4", CpioOf({2, 3})), CpioOf({4})});
     },
     {"f1", "f2", "f3"},
     "cannot check the archive: what its lz4 data at byte 512 holds after its trailer was not decompressed"},
    {"an initramfs whose main part in lz4's legacy format holds text after its trailer", "initrd.img",
     [](auto&) {
       return Joined({CpioOf({1}), test::PackedByTool({"lz4", "-l", "-f", "-m"}, ".lz4", Joined({CpioOf({2, 3}), kText}))});
     },
     {"f1", "f2", "f3"},
     "cannot check the archive: what its lz4 data at byte 512 holds after its trailer was not decompressed"},

    // A zip gives every member its central directory lists.
    {"a zip whose directory entry leads to another member's header", "t.zip",
     [](auto&) { return ZipWithAnEntryLeadingToAnother(); }, {"f1", "f2", "f4", "f5", "f6"},
     "the archive is damaged in its central directory: members may be missing or wrong there",
     {"its central directory lists 6 members, and only 5 could be read"}},
    {"a zip64 whose directory entry leads to another member's header", "t.zip",
     [](auto&) { return Zip64Ended(ZipWithAnEntryLeadingToAnother()); }, {"f1", "f2", "f4", "f5", "f6"},
     "the archive is damaged in its central directory: members may be missing or wrong there",
     {"its central directory lists 6 members, and only 5 could be read"}},
    // The record's count lowered to what could be read: the directory's
    // entries tell.
    {"a zip whose entry leads to another member's header, its count lowered", "t.zip",
     [](auto&) { return test::ZipCountLowered(ZipWithAnEntryLeadingToAnother()); },
     {"f1", "f2", "f4", "f5", "f6"},
     "the archive is damaged in its central directory: members may be missing or wrong there",
     {"its end record counts 5 members, and its central directory holds 6",
      "its central directory lists 6 members, and only 5 could be read"}},
    {"a zip64 whose entry leads to another member's header, its count lowered", "t.zip",
     [](auto&) { return Zip64Ended(test::ZipCountLowered(ZipWithAnEntryLeadingToAnother())); },
     {"f1", "f2", "f4", "f5", "f6"},
     "the archive is damaged in its central directory: members may be missing or wrong there",
     {"its end record counts 5 members, and its central directory holds 6",
      "its central directory lists 6 members, and only 5 could be read"}},
    {"a whole zip64", "t.zip", [](auto&) { return Zip64Ended(test::MakeZip({Member(1), Member(2)})); },
     {"f1", "f2"}, ""},
    // The reader reads the directory a zip64 record gives whenever its
    // locator and record are there, whatever the classic record says.
    {"a zip64 whose entry leads to another member's header, hidden by its classic record", "t.zip",
     [](auto&) { return HiddenBehindZip64(ZipWithAnEntryLeadingToAnother()); }, {"f1", "f2", "f4", "f5", "f6"},
     "the archive is damaged in its central directory: members may be missing or wrong there",
     {"its end record counts 5 members in a central directory of 240 bytes at byte 840, and its zip64 end record "
      "6 in 288 bytes at byte 792",
      "its central directory lists 6 members, and only 5 could be read"}},
    {"a whole zip64 whose classic record does not defer to it", "t.zip",
     [](auto&) {
       Bytes zip = Zip64Ended(test::MakeZip({Member(1), Member(2)}));
       const Bytes classic = test::MakeZip({Member(1), Member(2)});
       std::copy(classic.end() - 22, classic.end(), zip.end() - 22);
       return zip;
     },
     {"f1", "f2"}, ""},
    // An end record the reader takes, which the look for it passes over.
    {"a zip whose entry leads to another member's header, its comment cut short", "t.zip",
     [](auto&) { return CommentCut(ZipWithAnEntryLeadingToAnother(), 100); }, {"f1", "f2", "f4", "f5", "f6"},
     "the archive is damaged at its end: members may be missing or wrong there",
     {"its end record at byte 1080 says a comment of 100 bytes follows it, and only 0 do"}},
    {"a whole zip whose comment is cut short", "t.zip",
     [](auto&) { return CommentCut(test::MakeZip({Member(1), Member(2)}), 5); }, {"f1", "f2"},
     "the archive is damaged at its end: members may be missing or wrong there",
     {"its end record at byte 360 says a comment of 5 bytes follows it, and only 0 do"}},
    {"a zip64 whose entry leads to another member's header, its directory's size too large", "t.zip",
     [](auto&) { return Zip64DirectoryTooLarge(Zip64Ended(ZipWithAnEntryLeadingToAnother()), 1000); },
     {"f1", "f2", "f4", "f5", "f6"}, "the archive is damaged at its end: members may be missing or wrong there",
     {"its zip64 end record at byte 1080, where its locator places it, gives no central directory before "
      "it"}},

    // A comment that holds an end record: the reader takes the last one,
    // and nothing tells which one ends the archive.
    {"a zip whose comment ends as an empty zip's end record", "t.zip",
     [](auto&) { return Commented(test::MakeZip({Member(1), Member(2)}), "note " + kEmptyZipsEnd); }, {},
     "the archive is damaged at its end: members may be missing or wrong there",
     {"its end record at byte 387 lies in the comment of another at byte 360: which of the two ends the archive "
      "cannot be told"}},
    {"a zip whose comment holds an empty zip's end record, then text", "t.zip",
     [](auto&) { return Commented(test::MakeZip({Member(1), Member(2)}), kEmptyZipsEnd + "more text"); }, {},
     "the archive is damaged at its end: members may be missing or wrong there",
     {"its end record at byte 382 lies in the comment of another at byte 360: which of the two ends the archive "
      "cannot be told"}},
    {"a zip with a comment", "t.zip",
     [](auto&) { return Commented(test::MakeZip({Member(1), Member(2)}), "PK, and a note"); }, {"f1", "f2"}, ""},
    {"a zip followed by more than a MiB of zeros", "t.zip",
     [](auto&) { return Joined({test::MakeZip({Member(1), Member(2)}), Bytes(3 << 20, 0)}); }, {"f1", "f2"}, ""},
    // A zip after another, as cat joins them: its directory's places are
    // counted from where it begins, and the first zip's members are in no
    // directory read.
    {"two zips as cat joins them", "t.zip",
     [](auto&) { return Joined({test::MakeZip({Member(1), Member(2)}), test::MakeZip({Member(3), Member(4), Member(5)})}); },
     {"f3", "f4", "f5"}, "the archive is damaged at its start: members may be missing or wrong there",
     {"its first " + std::to_string(test::MakeZip({Member(1), Member(2)}).size()) +
      " bytes hold another zip archive, before the one its central directory lists: its members were not read"}},
    {"a zip followed by text", "t.zip", [](auto&) { return Joined({test::MakeZip({Member(1), Member(2)}), kText}); },
     {"f1", "f2"}, "", {}, {"bytes after the archive were left unread: its end record is followed by 10 bytes that "
                            "are not all zeros"}},

    // A GNU long-name or long-link record that reads as zeros loses the
    // member's name: damage, as a zeroed pax record is.
    {"a GNU long-name record zeroed", "gnu.tar", [](auto& d) { return GnuTarWithARecordZeroed(d, 'L'); },
     {"sl", "z.txt"}, "the archive is damaged at its start: members may be missing or wrong there",
     {"(no name): the archive is damaged here (its name is empty)"}},
    {"a GNU long-link record zeroed", "gnu.tar", [](auto& d) { return GnuTarWithARecordZeroed(d, 'K'); },
     {std::string(150, 'n'), "z.txt"}, "the archive is damaged at sl: members may be missing or wrong there",
     {"sl: the archive is damaged here (its link's target is empty)"}},
};

TEST(ForeignArchiveEnds, WhatFollowsAnArchivesEndIsTheNextArchiveOrFailsEveryJob) {
  for (const EndCase& c : kCases) {
    SCOPED_TRACE(c.what);
    test::TempFolder tmp;
    const std::string archive = (tmp / c.name).string();
    test::WriteFileBytes(archive, c.bytes(tmp.path()));
    const bool whole = c.error.empty();

    // Testing.
    test::RecordingWriter recording;
    std::vector<Entry> entries;
    ForeignReport report;
    std::string error;
    EXPECT_EQ(ReadForeignArchive({archive, &kNoPassword}, recording,
                                 {.entries = &entries, .report = &report, .error = &error}),
              whole);
    EXPECT_EQ(error, c.error);
    EXPECT_EQ(test::EntryNames(entries), c.taken);
    EXPECT_EQ(report.damaged, c.damaged);
    EXPECT_EQ(report.warnings, c.warnings);

    // Extraction: the same on disk.
    error.clear();
    {
      DiskWriter disk((tmp / "dest").string(), false);
      EXPECT_EQ(ReadForeignArchive({archive, &kNoPassword}, disk,
                                   {.entries = &entries, .report = &report, .error = &error}),
                whole);
    }
    EXPECT_EQ(error, c.error);
    std::vector<std::string> expected_tree = c.taken;
    std::sort(expected_tree.begin(), expected_tree.end());
    EXPECT_EQ(test::ListTree(tmp / "dest"), expected_tree);

    // The listing, which the window opens the archive with.
    error.clear();
    EXPECT_EQ(ListForeignArchive(archive, &entries, &report, &error, nullptr, ""), whole);
    EXPECT_EQ(error, c.error);
    EXPECT_EQ(test::EntryNames(entries), c.taken);

    // A conversion keeps every member of a whole archive, and commits
    // nothing of another.
    const std::string out = (tmp / "out.zel").string();
    ForeignReport converted;
    ArchiveInfo info;
    error.clear();
    EXPECT_EQ(ConvertArchive(archive, out, test::FastConvertSettings("-1"), "", &converted, &info, &error, nullptr),
              whole);
    EXPECT_EQ(error, c.error);
    EXPECT_EQ(fs::exists(out), whole);
    if (whole) {
      EXPECT_EQ(test::ArchiveContents(out).size(), c.taken.size());
    }
  }
}

// Zeros after a compressed stream are the padding that tapes, block
// devices and boot loaders' images add, in every compression the check
// reads as in gzip: a tar, a cpio and an initramfs image so padded read
// whole, with no word of bytes left unread, each verdict the same as
// gzip's.  (libarchive's zstd reading takes the zeros for a frame, and
// fails.)
TEST(ForeignArchiveEnds, ZerosAfterACompressedStreamReadAsAfterGzipInEveryCompression) {
  const struct {
    const char* name;
    std::function<Bytes(const Bytes&)> pack;
  } compressions[] = {
      {"gzip", [](const Bytes& b) { return test::GzipMember(b); }},
      {"xz", [](const Bytes& b) { return test::XzStream(b); }},
      {"bzip2", [](const Bytes& b) { return test::Bzip2Stream(b); }},
      {"lzip", [](const Bytes& b) { return test::LzipMember(b); }},
      {"lz4", [](const Bytes& b) { return test::Lz4Frame(b); }},
      {"zstd", [](const Bytes& b) { return test::ZstdFrame(b); }},
  };
  const struct {
    const char* what;
    const char* name;
    std::function<Bytes(const std::function<Bytes(const Bytes&)>&)> bytes;
    std::vector<std::string> taken;
  } shapes[] = {
      {"a tar", "t.tar.x", [](auto& pack) { return pack(TarOf({1, 2})); }, {"f1", "f2"}},
      {"a cpio", "t.cpio.x", [](auto& pack) { return pack(CpioOf({1, 2})); }, {"f1", "f2"}},
      {"an initramfs", "initrd.img", [](auto& pack) { return Joined({CpioOf({1}), pack(CpioOf({2, 3}))}); },
       {"f1", "f2", "f3"}},
  };
  for (const auto& compression : compressions) {
    for (const auto& shape : shapes) {
      SCOPED_TRACE(std::string(shape.what) + " compressed by " + compression.name);
      test::TempFolder tmp;
      const std::string archive = (tmp / shape.name).string();
      test::WriteFileBytes(archive, Joined({shape.bytes(compression.pack), Bytes(4096, 0)}));
      test::RecordingWriter recording;
      std::vector<Entry> entries;
      ForeignReport report;
      std::string error;
      EXPECT_TRUE(ReadForeignArchive({archive, &kNoPassword}, recording,
                                     {.entries = &entries, .report = &report, .error = &error}));
      EXPECT_EQ(error, "");
      EXPECT_EQ(test::EntryNames(entries), shape.taken);
      EXPECT_TRUE(report.warnings.empty()) << report.warnings.front();
      error.clear();
      EXPECT_TRUE(ListForeignArchive(archive, &entries, &report, &error, nullptr, ""));
      EXPECT_EQ(error, "");
      EXPECT_EQ(test::EntryNames(entries), shape.taken);
      EXPECT_TRUE(report.warnings.empty()) << report.warnings.front();
    }
  }
}

// A hard link in a later archive gets its data in the second pass, which
// reads the same archives one after the other.
TEST(ForeignArchiveEnds, TheSecondPassReadsTheArchivesThatFollowTheFirst) {
  const Bytes second = test::MakeTar({File("c", "cee"), HardLink("h", "c"), File("d", "dee")});
  const struct {
    const char* name;
    Bytes bytes;
  } cases[] = {
      {"t.tar", Joined({TarOf({1}), second})},
      {"t.tar.gz", test::GzipMember(Joined({TarOf({1}), Bytes(8192, 0), second}))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempFolder tmp;
    const std::string archive = (tmp / c.name).string();
    test::WriteFileBytes(archive, c.bytes);
    std::string error;
    {
      DiskWriter disk((tmp / "dest").string(), false);
      std::vector<Entry> entries;
      ForeignReport report;
      EXPECT_TRUE(ReadForeignArchive({archive, &kNoPassword}, disk,
                                     {.entries = &entries, .report = &report, .error = &error}))
          << error;
    }
    EXPECT_EQ(test::ListTree(tmp / "dest"), (std::vector<std::string>{"c", "d", "f1", "h"}));
    EXPECT_EQ(test::ReadFileBytes(tmp / "dest/h"), "cee");
    EXPECT_EQ(test::ReadFileBytes(tmp / "dest/d"), "dee");
  }
}

// A name in two archives end to end: the second entry is left out, as in
// one archive, and a hard link after it is to the member of that name
// last before it, whose data it gets, not to the one taken.
TEST(ForeignArchiveEnds, AHardLinkIsToTheLastMemberOfItsNameBeforeIt) {
  const Bytes first = test::MakeTar({File("f", "first"), HardLink("g", "f")});
  const Bytes second = test::MakeTar({File("f", "second"), HardLink("h", "f")});
  const struct {
    const char* name;
    Bytes bytes;
  } cases[] = {
      {"t.tar", Joined({first, second})},
      {"t.tar.gz", test::GzipMember(Joined({first, second}))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempFolder tmp;
    const std::string archive = (tmp / c.name).string();
    test::WriteFileBytes(archive, c.bytes);
    std::string error;
    std::vector<Entry> entries;
    ForeignReport report;
    {
      DiskWriter disk((tmp / "dest").string(), false);
      EXPECT_TRUE(ReadForeignArchive({archive, &kNoPassword}, disk,
                                     {.entries = &entries, .report = &report, .error = &error}))
          << error;
    }
    EXPECT_EQ(report.skipped, (std::vector<std::string>{"f: a second entry of that name"}));
    EXPECT_EQ(test::ListTree(tmp / "dest"), (std::vector<std::string>{"f", "g", "h"}));
    EXPECT_EQ(test::ReadFileBytes(tmp / "dest/f"), "first");
    EXPECT_EQ(test::ReadFileBytes(tmp / "dest/g"), "first");
    EXPECT_EQ(test::ReadFileBytes(tmp / "dest/h"), "second");
    // The listing gives the link the size of the data it gets.
    ASSERT_TRUE(ListForeignArchive(archive, &entries, &report, &error, nullptr, "")) << error;
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[2].size, 6u);
  }
}

// Archives end to end come through a pipe as from a file: the pipe is
// read on from where the first archive's reading left it, the bytes read
// ahead past its end first.  The second archive here is longer than what
// a reading reads ahead, and the third is read past it; zeros between two,
// however many, are read past.  A compressed pipe was decompressed once,
// and what follows the first archive's end cannot be read: the job fails
// saying it may be another archive, not that the archive is damaged.
TEST(ForeignArchiveEnds, ArchivesEndToEndAreReadFromAPipe) {
  const Bytes big = test::MakeTar({File("big", std::string(3 << 20, 'b')), Member(3)});
  const std::string unread_tar =
      "cannot read what follows the archive's end mark at byte 2048: it may be another archive joined to this one, "
      "and the compressed data of a pipe is decompressed only once";
  const struct {
    const char* what;
    Bytes bytes;
    std::vector<std::string> taken;
    std::string error = "";
  } cases[] = {
      {"two tars", Joined({TarOf({1, 2}), TarOf({3, 4, 5})}), kFive},
      {"three tars, the second long", Joined({TarOf({1, 2}), big, TarOf({4, 5})}), {"f1", "f2", "big", "f3", "f4", "f5"}},
      {"two tars, 3 MiB of zeros between them", Joined({TarOf({1, 2}), Bytes(3 << 20, 0), TarOf({3, 4, 5})}), kFive},
      {"two tar.gz", Joined({test::GzipMember(TarOf({1, 2})), test::GzipMember(TarOf({3, 4, 5}))}), {"f1", "f2"},
       unread_tar},
      {"two tars in one gzip member", test::GzipMember(Joined({TarOf({1, 2}), TarOf({3, 4, 5})})), {"f1", "f2"},
       unread_tar},
      {"two tar.xz", Joined({test::XzStream(TarOf({1, 2})), test::XzStream(TarOf({3, 4, 5}))}), {"f1", "f2"},
       unread_tar},
      {"two tars in one zstd frame", test::ZstdFrame(Joined({TarOf({1, 2}), TarOf({3, 4, 5})})), {"f1", "f2"},
       unread_tar},
      {"two cpio archives in one gzip member", test::GzipMember(Joined({CpioOf({1, 2}), CpioOf({3, 4, 5})})),
       {"f1", "f2"},
       "cannot read what follows the archive's trailer at byte 432: it may be another archive joined to this one, "
       "and the compressed data of a pipe is decompressed only once"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    test::TempFolder tmp;
    const test::ForeignWalked walked = test::WalkForeignFifo((tmp / "t.tar").string(), c.bytes);
    EXPECT_EQ(walked.read, c.error.empty()) << walked.error;
    EXPECT_EQ(walked.error, c.error);
    EXPECT_FALSE(walked.report.stream_damaged);
    EXPECT_EQ(test::EntryNames(walked.entries), c.taken);
  }
}

// A compressed pipe whose writer sends the next archive late, once the
// first was taken: the look past the first one's end judged only what the
// pipe had sent by then, and the job read the first archive whole, the
// second lost.  Each first archive here is padded past its end (a tape's
// record), so that libarchive's decompression, never asked for that
// padding, does not wait for the pipe's next bytes itself.  The pipe is
// read on past the end as a file is, through zeros sent slowly, however
// late what follows them comes: the job fails in the same words as when
// both come at once, and stays whole where only zeros follow.
TEST(ForeignArchiveEnds, AnArchiveThatComesLateThroughACompressedPipeIsNotLost) {
  const Bytes padding(1 << 20, 0);
  const Bytes first_tar = Joined({TarOf({1, 2}), padding});
  const Bytes second_tar = TarOf({3, 4, 5});
  const std::string unread_tar =
      "cannot read what follows the archive's end mark at byte 2048: it may be another archive joined to this one, "
      "and the compressed data of a pipe is decompressed only once";
  const test::FifoFiller zeros_slowly = {.up_to = 3 << 20, .paced = true};
  const struct {
    const char* what;
    Bytes first;
    test::FifoFiller then;
    std::string error;
    std::vector<std::string> warnings = {};
  } cases[] = {
      {"two tar.gz", test::GzipMember(first_tar), {.last = test::GzipMember(second_tar), .paced = true}, unread_tar},
      {"two tar.xz", test::XzStream(first_tar), {.last = test::XzStream(second_tar), .paced = true}, unread_tar},
      {"two tar.zst", test::ZstdFrame(first_tar), {.last = test::ZstdFrame(second_tar), .paced = true}, unread_tar},
      {"two tar.bz2", test::Bzip2Stream(first_tar), {.last = test::Bzip2Stream(second_tar), .paced = true},
       unread_tar},
      {"two gzipped cpio archives", test::GzipMember(Joined({CpioOf({1, 2}), padding})),
       {.last = test::GzipMember(CpioOf({3, 4, 5})), .paced = true},
       "cannot read what follows the archive's trailer at byte 432: it may be another archive joined to this one, "
       "and the compressed data of a pipe is decompressed only once"},
      // A gzip stream holds no zeros between its members: the member after
      // them is told as it is after a file's, another archive unread.
      {"a tar.gz, zeros sent slowly, a tar.gz", test::GzipMember(first_tar),
       {.up_to = zeros_slowly.up_to, .last = test::GzipMember(second_tar), .paced = true},
       "cannot check the archive: its gzip data is followed at byte " +
           std::to_string(test::GzipMember(first_tar).size() + zeros_slowly.up_to) +
           " by gzip data that was not read: it may be another archive joined to this one"},
      {"a tar.gz, then zeros sent slowly", test::GzipMember(first_tar), zeros_slowly, ""},
      {"a tar.xz, then zeros sent slowly", test::XzStream(first_tar), zeros_slowly, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    test::TempFolder tmp;
    const test::ForeignWalked walked = test::WalkForeignFifo((tmp / "t.tar").string(), c.first, c.then);
    EXPECT_EQ(walked.read, c.error.empty()) << walked.error;
    EXPECT_EQ(walked.error, c.error);
    EXPECT_FALSE(walked.report.stream_damaged);
    EXPECT_EQ(walked.report.warnings, c.warnings);
    EXPECT_EQ(test::EntryNames(walked.entries), (std::vector<std::string>{"f1", "f2"}));
    // What a pipe's reading calls whole, a file of the same bytes is, and
    // what follows zeros is told of either in the same words.
    if (!c.error.empty() && c.then.up_to == 0) continue;
    test::WriteFileBytes(tmp / "t.tar.z", Joined({c.first, Bytes(c.then.up_to, 0), c.then.last}));
    const test::ForeignWalked from_file = test::WalkForeign((tmp / "t.tar.z").string());
    EXPECT_EQ(from_file.read, c.error.empty()) << from_file.error;
    EXPECT_EQ(from_file.error, c.error);
    EXPECT_EQ(from_file.report.warnings, c.warnings);
  }
}

// What follows an LHA archive's end byte on a pipe is looked at for a
// member header as far as zeros after a tar's end mark are: a pipe that
// sends on and on is not read to its end, and the archive cannot be called
// whole.
TEST(ForeignArchiveEnds, APipeAfterAnLhaArchivesEndIsReadOnlySoFar) {
  test::TempFolder tmp;
  uint64_t past_end = 0;
  const test::ForeignWalked walked =
      test::WalkForeignFifo((tmp / "t.lzh").string(), Joined({Lha(), kText}), {.up_to = uint64_t{4} << 30}, &past_end);
  EXPECT_FALSE(walked.read);
  EXPECT_EQ(walked.error,
            "cannot check the archive: its end byte is followed by more than 1 GiB that hold no member header, and "
            "what follows was not read");
  EXPECT_EQ(test::EntryNames(walked.entries), kLhaMembers);
  EXPECT_LT(past_end, (uint64_t{3} << 30)) << "bytes read after the archive's end";
}

// The check of the compressed stream goes on through the archives that
// follow the first: a later archive's data, big enough that the check is
// still behind when the first archive ends, is vouched for by the stream's
// checksum as the first one's is.  A damaged checksum fails the job; a
// sound chain of tars or of cpio archives reads whole.
TEST(ForeignArchiveEnds, TheStreamOfTheArchivesThatFollowTheFirstIsChecked) {
  const RawMember big = File("big", std::string(80 << 20, 'a'));
  const Bytes tars = Joined({TarOf({1}), test::MakeTar({big})});
  const Bytes cpios = Joined({CpioOf({1}), test::MakeCpio({big})});
  // The stream's checksum (its last eight bytes hold it and the size).
  const auto checksum_flipped = [](Bytes gzip) {
    gzip[gzip.size() - 8] ^= 1;
    return gzip;
  };
  const struct {
    const char* what;
    Bytes bytes;
    bool whole;
  } cases[] = {
      {"two tars in one gzip member", test::GzipMember(tars), true},
      {"two tars in one gzip member whose checksum is damaged", checksum_flipped(test::GzipMember(tars)), false},
      {"two gzipped tars end to end, the second's checksum damaged",
       Joined({test::GzipMember(TarOf({1})), checksum_flipped(test::GzipMember(test::MakeTar({big})))}), false},
      {"two cpio archives in one gzip member", test::GzipMember(cpios), true},
      {"two cpio archives in one gzip member whose checksum is damaged", checksum_flipped(test::GzipMember(cpios)),
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    test::TempFolder tmp;
    const std::string archive = (tmp / "t.gz").string();
    test::WriteFileBytes(archive, c.bytes);
    test::RecordingWriter recording;
    std::vector<Entry> entries;
    ForeignReport report;
    std::string error;
    EXPECT_EQ(ReadForeignArchive({archive, &kNoPassword}, recording,
                                 {.entries = &entries, .report = &report, .error = &error}),
              c.whole)
        << error;
    if (c.whole) {
      EXPECT_EQ(test::EntryNames(entries), (std::vector<std::string>{"f1", "big"}));
    } else {
      EXPECT_TRUE(report.stream_damaged) << error;
    }
  }
}

// The bytes this process has read from files so far (every thread's).
uint64_t BytesReadSoFar() {
  std::ifstream io("/proc/self/io");
  std::string key;
  uint64_t value = 0;
  while (io >> key >> value)
    if (key == "rchar:") return value;
  return 0;
}

// The bound on what the check decompresses past an archive's end,
// lowered to a mebibyte while one lives: it stands for a job's gibibyte.
struct LoweredPastEndBound {
  LoweredPastEndBound() { SetMostZerosPastEndForTests(1 << 20); }
  ~LoweredPastEndBound() { SetMostZerosPastEndForTests(0); }
};

// The test job's outcome: the names read, or the failure.
struct TestJob {
  bool ok = false;
  std::vector<std::string> names;
  std::string error;
};

TestJob RunTestJob(const std::string& archive) {
  test::RecordingWriter recording;
  std::vector<Entry> entries;
  ForeignReport report;
  TestJob job;
  job.ok = ReadForeignArchive({archive, &kNoPassword}, recording,
                              {.entries = &entries, .report = &report, .error = &job.error});
  job.names = test::EntryNames(entries);
  return job;
}

// Bytes after a compressed stream that are not in its format, which a
// pipe may send for ever, are counted only as far as the bound past an
// archive's end: the job ends, whole, saying they were left unread.
TEST(ForeignArchiveEnds, WhatAPipeSendsAfterACompressedStreamIsCountedOnlySoFar) {
  const LoweredPastEndBound lowered;
  const struct {
    const char* what;
    Bytes first;
    const char* name;
  } cases[] = {
      {"a tar.gz", test::GzipMember(TarOf({1, 2})), "gzip"},
      {"a tar.bz2", test::Bzip2Stream(TarOf({1, 2})), "bzip2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    test::TempFolder tmp;
    uint64_t taken = 0;
    const test::ForeignWalked walked =
        test::WalkForeignFifo((tmp / "t.tar").string(), c.first, {.byte = 'x', .up_to = 64 << 20}, &taken);
    EXPECT_TRUE(walked.read) << walked.error;
    EXPECT_EQ(test::EntryNames(walked.entries), (std::vector<std::string>{"f1", "f2"}));
    EXPECT_EQ(walked.report.warnings, (std::vector<std::string>{
                                          std::string("bytes after the archive were left unread: its ") + c.name +
                                          " data is followed by more than 1 GiB that are not " + c.name +
                                          " data, and what follows was not read"}));
    EXPECT_LT(taken, uint64_t{16} << 20);
  }
}

// What the check decompresses past an archive's end is bounded whatever
// it holds, and zeros the walk reads as a later archive's member are none
// past the end.  A byte of data before each run of zeros shorter than the
// bound (as gibibytes of them pack in a few hundred bytes each) is data
// after the end, not a walk through all of them; a later tar whose member
// holds more zeros than the bound reads whole, its stream still checked.
// Of a tar compressed twice, what the outer compression decompresses to
// after the inner stream's end is bounded the same way, and told in the
// inner stream's words; zeros within the bound are its padding.  Data
// after the end mark, then zeros past the bound, is told in that order.
TEST(ForeignArchiveEnds, WhatFollowsAnArchivesEndIsCheckedAsFarAsTheWalkReadsIt) {
  const LoweredPastEndBound lowered;
  const Bytes tar_gz = test::GzipMember(TarOf({1}));
  const Bytes later = test::MakeTar({File("zeros", std::string(3 << 20, '\0'))});
  const auto checksum_flipped = [](Bytes gzip) {
    gzip[gzip.size() - 8] ^= 1;
    return gzip;
  };
  Bytes stuffed = test::Bzip2Stream(TarOf({1}));
  Bytes run(900 << 10, 0);
  run[0] = 'x';
  for (int k = 0; k < 64; ++k) stuffed = Joined({stuffed, test::Bzip2Stream(run)});
  // Compressions inside another that no check reads: what the outer one
  // decompresses to is bounded past where their reader stopped.
  const Bytes tar_z = test::PackedByTool({"compress", "-f"}, ".Z", TarOf({1}));
  const Bytes tar_lz4_legacy = test::PackedByTool({"lz4", "-l", "-f", "-m"}, ".lz4", TarOf({1}));
  // The bound counts from where the reader of the stream inside stopped,
  // not from the outer stream's start: more than twice the bound of .Z
  // data before the tar's end is no past-end data at all.
  const Bytes noise = test::RandomBytes(3 << 20, 7);
  const Bytes big_tar_z = test::PackedByTool(
      {"compress", "-f"}, ".Z", test::MakeTar({File("noise", std::string(noise.begin(), noise.end()))}));
  // A bzip2 stream's first block CRC: after its header and the block's magic.
  const auto checksum_flipped_bzip2 = [](Bytes bzip2) {
    bzip2[10] ^= 1;
    return bzip2;
  };
  const struct {
    const char* what;
    Bytes bytes;
    std::vector<std::string> names;  // empty: the job fails
    std::string error;
  } cases[] = {
      {"two gzipped tars end to end, the second's member of zeros past the bound",
       Joined({test::GzipMember(TarOf({1})), test::GzipMember(later)}), {"f1", "zeros"}, ""},
      {"two tars in one gzip member, the second's member of zeros past the bound",
       test::GzipMember(Joined({TarOf({1}), later})), {"f1", "zeros"}, ""},
      {"two tars in one bzip2 stream, then zeros past the bound",
       test::Bzip2Stream(Joined({TarOf({1}), later, Bytes(3 << 20, 0)})), {},
       "cannot check the archive: its end mark is followed by more than 1 GiB of zeros, and what follows them "
       "was not decompressed"},
      {"the same, the second's checksum damaged",
       Joined({test::GzipMember(TarOf({1})), checksum_flipped(test::GzipMember(later))}), {},
       "the archive is damaged: its gzip member 2 does not match its checksum"},
      {"a byte of data before each run of zeros shorter than the bound", stuffed, {},
       "the archive is damaged after f1, or data was appended to it: members may be missing or wrong there"},
      {"two tars in one gzip member, then zeros past the bound, which the check reaches long before the walk",
       test::GzipMember(Joined({TarOf({1}), later, Bytes(3 << 20, 0)})), {},
       "cannot check the archive: its end mark is followed by more than 1 GiB of zeros, and what follows them "
       "was not decompressed"},
      {"a .tar.gz, then zeros past the bound, in bzip2", test::Bzip2Stream(Joined({tar_gz, Bytes(4 << 20, 0)})),
       {},
       "cannot check the archive: its gzip data is followed by more than 1 GiB of zeros, and what follows them "
       "was not decompressed"},
      {"a .tar.gz, then zeros within the bound, in bzip2", test::Bzip2Stream(Joined({tar_gz, Bytes(512 << 10, 0)})),
       {"f1"}, ""},
      {"a tar, a byte, then zeros past the bound, in bzip2",
       test::Bzip2Stream(Joined({TarOf({1}), Bytes{'x'}, Bytes(4 << 20, 0)})), {},
       "cannot check the archive: its end mark is followed by data, then by more than 1 GiB of zeros, and what "
       "follows them was not decompressed"},
      {"a .tar.Z, then zeros past the bound, in bzip2", test::Bzip2Stream(Joined({tar_z, Bytes(4 << 20, 0)})), {},
       "cannot check the archive: what its bzip2 data decompresses to holds more than 1 GiB of zeros past the "
       "archive's end, and what follows them was not decompressed"},
      {"a .tar.Z, then zeros past the bound, in gzip", test::GzipMember(Joined({tar_z, Bytes(4 << 20, 0)})), {},
       "cannot check the archive: what its gzip data decompresses to holds more than 1 GiB of zeros past the "
       "archive's end, and what follows them was not decompressed"},
      {"a .tar.Z, then a byte of data before each of three runs of zeros, in bzip2",
       test::Bzip2Stream(Joined({tar_z, run, run, run})), {},
       "cannot check the archive: what its bzip2 data decompresses to holds more than 2 GiB past the archive's "
       "end, and what follows was not decompressed"},
      {"a .tar.Z, then zeros within the bound, in bzip2", test::Bzip2Stream(Joined({tar_z, Bytes(512 << 10, 0)})),
       {"f1"}, ""},
      {"a .tar.Z in bzip2 whose block CRC is damaged, then zeros past the bound in another bzip2 stream",
       Joined({checksum_flipped_bzip2(test::Bzip2Stream(tar_z)), test::Bzip2Stream(Bytes(4 << 20, 0))}), {},
       "the archive is damaged: its bzip2 data is corrupt"},
      {"a tar in lz4's legacy format, then zeros past the bound, in bzip2",
       test::Bzip2Stream(Joined({tar_lz4_legacy, Bytes(4 << 20, 0)})), {},
       "cannot check the archive: what its bzip2 data decompresses to holds more than 1 GiB of zeros past the "
       "archive's end, and what follows them was not decompressed"},
      {"a tar in lz4's legacy format, in bzip2", test::Bzip2Stream(tar_lz4_legacy), {"f1"}, ""},
      {"a .tar.Z of more than twice the bound, in bzip2", test::Bzip2Stream(big_tar_z), {"noise"}, ""},
      // Three compressions: the stream inside the two checked ones is read
      // by no check, and what the middle one decompresses to is bounded
      // past where that stream's reader stopped.
      {"a .tar.gz, then zeros past the bound, in bzip2, in gzip",
       test::GzipMember(test::Bzip2Stream(Joined({tar_gz, Bytes(4 << 20, 0)}))), {},
       "cannot check the archive: what its bzip2 data decompresses to holds more than 1 GiB of zeros past the "
       "archive's end, and what follows them was not decompressed"},
      {"a .tar.Z, then zeros past the bound, in bzip2, in gzip",
       test::GzipMember(test::Bzip2Stream(Joined({tar_z, Bytes(4 << 20, 0)}))), {},
       "cannot check the archive: what its bzip2 data decompresses to holds more than 1 GiB of zeros past the "
       "archive's end, and what follows them was not decompressed"},
      {"a .tar.gz, then a byte of data before each of three runs of zeros, in bzip2, in gzip",
       test::GzipMember(test::Bzip2Stream(Joined({tar_gz, run, run, run}))), {},
       "cannot check the archive: what its bzip2 data decompresses to holds more than 2 GiB past the archive's "
       "end, and what follows was not decompressed"},
      {"a .tar.gz in bzip2, then zeros past the bound, in gzip",
       test::GzipMember(Joined({test::Bzip2Stream(tar_gz), Bytes(4 << 20, 0)})), {},
       "cannot check the archive: its bzip2 data is followed by more than 1 GiB of zeros, and what follows them "
       "was not decompressed"},
      {"a .tar.gz, then zeros within the bound, in bzip2, in gzip",
       test::GzipMember(test::Bzip2Stream(Joined({tar_gz, Bytes(512 << 10, 0)}))), {"f1"}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    test::TempFolder tmp;
    const std::string archive = (tmp / "t.z").string();
    test::WriteFileBytes(archive, c.bytes);
    const TestJob job = RunTestJob(archive);
    EXPECT_EQ(job.ok, !c.names.empty()) << job.error;
    if (job.ok) {
      EXPECT_EQ(job.names, c.names);
    } else {
      EXPECT_EQ(job.error, c.error);
    }
  }
}

// The check of a chain's stream is never made again from its start: it
// waits past each archive's end and goes on from there as the walk reads
// the next, so a chain of many archives whose members hold more zeros
// than the bound costs its bytes about once.
TEST(ForeignArchiveEnds, TheCheckOfAChainGoesOnFromWhereItWaited) {
  const LoweredPastEndBound lowered;
  Bytes bytes;
  std::vector<std::string> names;
  constexpr int kArchives = 16;
  for (int k = 0; k < kArchives; ++k) {
    const std::string noise(reinterpret_cast<const char*>(test::RandomBytes(64 << 10, k + 1).data()), 64 << 10);
    const std::string n = std::to_string(k);
    const Bytes tar = test::MakeTar({File("n" + n, noise), File("z" + n, std::string(3 << 20, '\0'))});
    bytes = Joined({bytes, test::GzipMember(tar)});
    names.insert(names.end(), {"n" + n, "z" + n});
  }
  test::TempFolder tmp;
  const std::string archive = (tmp / "chain.tar.gz").string();
  test::WriteFileBytes(archive, bytes);
  const uint64_t before = BytesReadSoFar();
  const TestJob job = RunTestJob(archive);
  const uint64_t read = BytesReadSoFar() - before;
  ASSERT_TRUE(job.ok) << job.error;
  EXPECT_EQ(job.names, names);
  EXPECT_LT(read, 4 * bytes.size() + (1u << 20));
}


// Each archive of a chain in a file is read from where it begins, not
// with a block of the file after it each time: a listing costs what the
// file holds, however many archives it holds.
TEST(ForeignArchiveEnds, AChainOfManyArchivesInAFileIsReadAboutOnce) {
  test::TempFolder tmp;
  const std::string archive = (tmp / "many.cpio").string();
  Bytes bytes;
  for (int k = 0; k < 600; ++k) {
    const Bytes one = CpioOf({k});
    bytes.insert(bytes.end(), one.begin(), one.end());
  }
  test::WriteFileBytes(archive, bytes);
  std::vector<Entry> entries;
  ForeignReport report;
  std::string error;
  const uint64_t before = BytesReadSoFar();
  ASSERT_TRUE(ListForeignArchive(archive, &entries, &report, &error, nullptr, "")) << error;
  const uint64_t read = BytesReadSoFar() - before;
  EXPECT_EQ(entries.size(), 600u);
  EXPECT_LT(read, 8 * bytes.size() + (4u << 20));
}

}  // namespace
}  // namespace kzel
