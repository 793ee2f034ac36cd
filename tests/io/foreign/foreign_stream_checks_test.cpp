// Compressed foreign archives whose stream does not match its checksums
// where libarchive does not look: it compares no gzip member's data with
// the CRC-32 and length in its trailer, and it decompresses no further than
// the archive's end, so the check of the last xz block or zstd frame, and
// whatever follows, goes unread.  Such an archive listed, tested,
// extracted and converted as whole, the conversion keeping the wrong
// bytes.  Each job now fails saying so; whole archives (several members,
// streams or frames, padding, skippable frames, a checksum libarchive
// never reaches) still read.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>

#include "io/convert/convert_archive.hpp"
#include "io/disk/disk_writer.hpp"
#include "io/foreign/foreign_archive.hpp"
#include "io/foreign_fixtures.hpp"
#include "io/foreign_walked.hpp"
#include "io/foreign/foreign_handle.hpp"
#include "io/foreign/foreign_raw_stream.hpp"
#include "io/io_test_folder.hpp"
#include "support/recording_writer.hpp"
#include "support/test_support.hpp"

namespace kzel {
namespace {

namespace fs = std::filesystem;
using test::File;
using test::kNoPassword;
using Bytes = std::vector<uint8_t>;
using test::Flipped;
using test::Joined;

const Bytes kNoise = test::RandomBytes(200000, 7);

// Random data keeps gzip in stored blocks: a byte flipped there inflates.
Bytes Tar() {
  return test::MakeTar({File("r.bin", std::string(kNoise.begin(), kNoise.end())), File("h.txt", "hello\n")});
}

const Bytes& TarGz() {
  static const Bytes bytes = test::GzipMember(Tar());
  return bytes;
}

// The tar followed by 3 MiB of zeros, as a large blocking factor leaves
// it: libarchive stops at the tar's end, far from the stream's end, so
// what lies there (a trailer, a checksum, bytes after) it never reads.
Bytes PaddedTar() { return Joined({Tar(), Bytes(3 << 20, 0)}); }

const Bytes& PaddedTarGz() {
  static const Bytes bytes = test::GzipMember(PaddedTar());
  return bytes;
}

const Bytes& PaddedTarXz() {
  static const Bytes bytes = test::XzStream(PaddedTar());
  return bytes;
}

const Bytes& PaddedTarZst() {
  static const Bytes bytes = test::ZstdFrame(PaddedTar());
  return bytes;
}

const Bytes& PaddedTarBz2() {
  static const Bytes bytes = test::Bzip2Stream(PaddedTar());
  return bytes;
}

const Bytes& PaddedTarLz4() {
  static const Bytes bytes = test::Lz4Frame(PaddedTar());
  return bytes;
}

const Bytes& PaddedTarLz() {
  static const Bytes bytes = test::LzipMember(PaddedTar());
  return bytes;
}

// The padded tar cut inside r.bin's data, its two parts packed by pack.
std::pair<Bytes, Bytes> TwoParts(const std::function<Bytes(const Bytes&)>& pack) {
  const Bytes tar = PaddedTar();
  return {pack(Bytes(tar.begin(), tar.begin() + 100000)), pack(Bytes(tar.begin() + 100000, tar.end()))};
}

// The tar in two gzip members, cut inside r.bin's data.
Bytes TwoMembers(bool damage_second) {
  const Bytes tar = Tar();
  const Bytes second = test::GzipMember(Bytes(tar.begin() + 100000, tar.end()));
  return Joined({test::GzipMember(Bytes(tar.begin(), tar.begin() + 100000)),
                 damage_second ? Flipped(second, second.size() / 2) : second});
}

// The last byte of the check of the stream's last block, which ends where
// its index begins.
Bytes XzCheckFlipped(const Bytes& stream) { return Flipped(stream, test::XzIndexStart(stream) - 1); }

Bytes XzOf(const Bytes& data) { return test::XzStream(data); }
Bytes ZstdOf(const Bytes& data) { return test::ZstdFrame(data); }
Bytes Bzip2Of(const Bytes& data) { return test::Bzip2Stream(data); }
Bytes LzipOf(const Bytes& data) { return test::LzipMember(data); }

// kNoise alone, gzipped in members of the sizes given.
Bytes LoneStream(const std::vector<size_t>& members) {
  Bytes out;
  size_t at = 0;
  for (const size_t size : members) {
    out = Joined({out, test::GzipMember(Bytes(kNoise.begin() + at, kNoise.begin() + at + size))});
    at += size;
  }
  return out;
}

// The bytes as the archive's one file (name), or cut into two volumes at
// their middle (name.001 and name.002): the path the walk is given.
fs::path Written(const fs::path& dir, const std::string& name, const Bytes& bytes, bool split = false) {
  if (!split) {
    test::WriteFileBytes(dir / name, bytes);
    return dir / name;
  }
  // Split makes the last piece no longer than the one before.
  const auto middle = bytes.begin() + static_cast<ptrdiff_t>((bytes.size() + 1) / 2);
  test::WriteFileBytes(dir / (name + ".001"), Bytes(bytes.begin(), middle));
  test::WriteFileBytes(dir / (name + ".002"), Bytes(middle, bytes.end()));
  return dir / (name + ".001");
}

const std::vector<std::string> kTarFiles = {"h.txt", "r.bin"};

struct StreamCase {
  const char* what;
  const char* name;    // the archive's file name: a tar, or a lone stream of r.bin
  std::function<Bytes()> bytes;
  std::string damage;  // what is wrong with the compressed stream; empty: whole
  bool split = false;  // in two volumes
};

bool IsLone(const StreamCase& c) { return std::string(c.name).starts_with("r.bin."); }

// Bytes after the stream that are not in its format: no damage to the
// members, which libarchive read whole.  A tar whose end mark is followed
// by zeros alone shows that it is whole: it reads, the bytes a warning.
bool IsTrailed(const StreamCase& c) { return c.damage.find(" that are not ") != std::string::npos; }

const StreamCase kCases[] = {
    {"a tar.gz with a byte of stored data flipped", "t.tar.gz", [] { return Flipped(TarGz(), TarGz().size() / 2); },
     "its gzip data does not match its checksum"},
    {"a lone .gz with a byte flipped", "r.bin.gz", [] { return Flipped(LoneStream({200000}), 100000); },
     "its gzip data does not match its checksum"},
    {"a tar.gz whose trailer's CRC is altered", "t.tar.gz", [] { return Flipped(TarGz(), TarGz().size() - 8); },
     "its gzip data does not match its checksum"},
    {"a tar.gz whose trailer's length is altered", "t.tar.gz", [] { return Flipped(TarGz(), TarGz().size() - 2); },
     "its gzip data does not match its recorded length"},
    {"a tar.gz of two members, the second damaged", "t.tar.gz", [] { return TwoMembers(true); },
     "its gzip member 2 does not match its checksum"},
    {"a trailer past the tar's end altered, which libarchive never reads", "t.tar.gz",
     [] { return Flipped(PaddedTarGz(), PaddedTarGz().size() - 8); }, "its gzip data does not match its checksum"},
    {"a trailer past the tar's end cut off", "t.tar.gz",
     [] { return Bytes(PaddedTarGz().begin(), PaddedTarGz().end() - 8); }, "its gzip data is cut short"},
    {"bytes after the last member", "t.tar.gz", [] { return Joined({TarGz(), {'j', 'u', 'n', 'k'}}); },
     "its gzip data is followed by 4 bytes that are not gzip data"},
    {"a tar.gz.gz with a byte flipped: the outer gzip's trailer tells", "t.tar.gz",
     [] { const Bytes outer = test::GzipMember(TarGz()); return Flipped(outer, outer.size() / 2); },
     "its gzip data does not match its checksum"},
    {"a tar.gz in two volumes, a byte of the second flipped", "t.tar.gz",
     [] { return Flipped(TarGz(), TarGz().size() * 3 / 4); }, "its gzip data does not match its checksum", true},

    {"a tar.xz with a byte of r.bin's data flipped, which LZMA2 keeps stored", "t.tar.xz",
     [] { return Flipped(PaddedTarXz(), 100000); }, "its xz data is corrupt"},
    {"a tar.xz whose last block's CRC-64, past the tar's end, is altered", "t.tar.xz",
     [] { return XzCheckFlipped(PaddedTarXz()); }, "its xz data is corrupt"},
    {"a tar.xz whose last block's CRC-32 is altered", "t.tar.xz",
     [] { return XzCheckFlipped(test::XzStream(PaddedTar(), LZMA_CHECK_CRC32)); }, "its xz data is corrupt"},
    {"a tar.xz whose last block's SHA-256 is altered", "t.tar.xz",
     [] { return XzCheckFlipped(test::XzStream(PaddedTar(), LZMA_CHECK_SHA256)); }, "its xz data is corrupt"},
    {"a tar.xz whose index is altered", "t.tar.xz",
     [] { return Flipped(PaddedTarXz(), test::XzIndexStart(PaddedTarXz()) + 2); }, "its xz data is corrupt"},
    {"a tar.xz of two streams, the second's check altered", "t.tar.xz",
     [] { const auto [first, second] = TwoParts(XzOf); return Joined({first, XzCheckFlipped(second)}); },
     "its xz data is corrupt"},
    {"a tar.xz cut in its footer", "t.tar.xz", [] { return Bytes(PaddedTarXz().begin(), PaddedTarXz().end() - 5); },
     "its xz data is cut short"},
    {"bytes after a tar.xz", "t.tar.xz", [] { return Joined({PaddedTarXz(), Bytes(16, 'j')}); },
     "its xz data is followed by 16 bytes that are not xz data"},
    {"a tar.xz in two volumes, its check altered", "t.tar.xz", [] { return XzCheckFlipped(PaddedTarXz()); },
     "its xz data is corrupt", true},

    {"a tar.zst with a byte of r.bin's data flipped, which zstd keeps stored", "t.tar.zst",
     [] { return Flipped(PaddedTarZst(), 100000); }, "its zstd data does not match its checksum"},
    {"a tar.zst whose checksum, past the tar's end, is altered", "t.tar.zst",
     [] { return Flipped(PaddedTarZst(), PaddedTarZst().size() - 1); }, "its zstd data does not match its checksum"},
    {"a tar.zst of two frames, the second's checksum altered", "t.tar.zst",
     [] { const auto [first, second] = TwoParts(ZstdOf); return Joined({first, Flipped(second, second.size() - 2)}); },
     "its zstd frame 2 does not match its checksum"},
    {"a tar.zst cut before its checksum", "t.tar.zst",
     [] { return Bytes(PaddedTarZst().begin(), PaddedTarZst().end() - 4); }, "its zstd data is cut short"},
    {"bytes after a tar.zst", "t.tar.zst", [] { return Joined({PaddedTarZst(), {'j', 'u', 'n', 'k'}}); },
     "its zstd data is followed by 4 bytes that are not zstd data"},
    {"a tar.zst in two volumes, its checksum altered", "t.tar.zst",
     [] { return Flipped(PaddedTarZst(), PaddedTarZst().size() - 1); }, "its zstd data does not match its checksum",
     true},

    {"a tar.bz2 whose stream's CRC, past the tar's end, is altered", "t.tar.bz2",
     [] { return Flipped(PaddedTarBz2(), PaddedTarBz2().size() - 2); }, "its bzip2 data is corrupt"},
    {"a tar.bz2 after another whose header is damaged", "t.tar.bz2",
     [] { return Joined({Bzip2Of(PaddedTar()), Flipped(Bzip2Of(PaddedTar()), 0)}); },
     "the header of its bzip2 stream 2 is damaged"},
    {"a tar.bz2 after another whose magic is one bit off", "t.tar.bz2",
     [] { return Joined({Bzip2Of(PaddedTar()), test::BitFlipped(Bzip2Of(PaddedTar()), 1, 3)}); },
     "the header of its bzip2 stream 2 is damaged"},
    {"a tar.bz2 cut before its stream's CRC", "t.tar.bz2",
     [] { return Bytes(PaddedTarBz2().begin(), PaddedTarBz2().end() - 4); }, "its bzip2 data is cut short"},
    {"bytes after a tar.bz2", "t.tar.bz2", [] { return Joined({PaddedTarBz2(), {'j', 'u', 'n', 'k'}}); },
     "its bzip2 data is followed by 4 bytes that are not bzip2 data"},
    {"a tar.bz2 in two volumes, its CRC altered", "t.tar.bz2",
     [] { return Flipped(PaddedTarBz2(), PaddedTarBz2().size() - 2); }, "its bzip2 data is corrupt", true},

    {"a tar.lz whose CRC, past the tar's end, is altered", "t.tar.lz",
     [] { return Flipped(PaddedTarLz(), PaddedTarLz().size() - 20); }, "its lzip data is corrupt"},
    {"a tar.lz after another whose magic is one bit off", "t.tar.lz",
     [] { return Joined({LzipOf(PaddedTar()), test::BitFlipped(LzipOf(PaddedTar()), 0, 0)}); },
     "the header of its lzip member 2 is damaged"},
    {"a tar.lz cut in its trailer", "t.tar.lz", [] { return Bytes(PaddedTarLz().begin(), PaddedTarLz().end() - 7); },
     "its lzip data is cut short"},
    {"bytes after a tar.lz", "t.tar.lz", [] { return Joined({PaddedTarLz(), {'j', 'u', 'n', 'k'}}); },
     "its lzip data is followed by 4 bytes that are not lzip data"},

    {"a tar.lz4 whose checksum, past the tar's end, is altered", "t.tar.lz4",
     [] { return Flipped(PaddedTarLz4(), PaddedTarLz4().size() - 1); }, "its lz4 data does not match its checksum"},
    {"a tar.lz4 after another whose magic is one bit off", "t.tar.lz4",
     [] { return Joined({PaddedTarLz4(), test::BitFlipped(test::Lz4Frame(Tar()), 0, 0)}); },
     "the header of its lz4 frame 2 is damaged"},
    {"bytes after a tar.lz4", "t.tar.lz4", [] { return Joined({PaddedTarLz4(), {'j', 'u', 'n', 'k'}}); },
     "its lz4 data is followed by 4 bytes that are not lz4 data"},

    // A stream damaged before it was compressed again: the outer stream
    // matches its checksums, the inner one does not.
    {"a tar.gz whose second member is damaged, compressed again with xz", "t.tar.xz",
     [] { return XzOf(TwoMembers(true)); }, "its gzip member 2 does not match its checksum"},
    {"a tar.gz whose trailer past the tar's end is altered, compressed again with xz", "t.tar.xz",
     [] { return XzOf(Flipped(PaddedTarGz(), PaddedTarGz().size() - 8)); },
     "its gzip data does not match its checksum"},
    {"a tar.gz after another whose header is damaged, compressed again with xz", "t.tar.xz",
     [] { return XzOf(Joined({PaddedTarGz(), test::BitFlipped(TarGz(), 0, 2)})); },
     "the header of its gzip member 2 is damaged"},
    {"a tar.bz2 cut short, compressed again with gzip", "t.tar.gz",
     [] { return test::GzipMember(Bytes(PaddedTarBz2().begin(), PaddedTarBz2().end() - 4)); },
     "its bzip2 data is cut short"},
    {"a tar.gz followed by text, compressed again with xz", "t.tar.xz",
     [] { return XzOf(Joined({PaddedTarGz(), {'j', 'u', 'n', 'k'}})); },
     "its gzip data is followed by 4 bytes that are not gzip data"},

    {"a whole tar.gz", "t.tar.gz", TarGz, ""},
    {"a whole tar.gz of two members", "t.tar.gz", [] { return TwoMembers(false); }, ""},
    {"a whole tar.gz with zeros after it", "t.tar.gz", [] { return Joined({TarGz(), Bytes(10240, 0)}); }, ""},
    {"a whole tar.gz whose trailer lies past the tar's end", "t.tar.gz", PaddedTarGz, ""},
    {"a whole tar.gz.gz", "t.tar.gz", [] { return test::GzipMember(TarGz()); }, ""},
    {"a whole lone .gz of two members", "r.bin.gz", [] { return LoneStream({5000, 195000}); }, ""},
    {"a whole tar.gz in two volumes", "t.tar.gz", TarGz, "", true},

    {"a whole tar.xz", "t.tar.xz", [] { return XzOf(Tar()); }, ""},
    {"a whole tar.xz whose check lies past the tar's end", "t.tar.xz", PaddedTarXz, ""},
    {"a whole tar.xz of two streams, padded between and after", "t.tar.xz",
     [] { const auto [first, second] = TwoParts(XzOf); return Joined({first, Bytes(4, 0), second, Bytes(512, 0)}); },
     ""},
    {"a whole tar.xz without a check", "t.tar.xz", [] { return test::XzStream(PaddedTar(), LZMA_CHECK_NONE); }, ""},
    {"a whole tar.xz in two volumes", "t.tar.xz", PaddedTarXz, "", true},

    {"a whole tar.zst", "t.tar.zst", [] { return ZstdOf(Tar()); }, ""},
    {"a whole tar.zst whose checksum lies past the tar's end", "t.tar.zst", PaddedTarZst, ""},
    {"a whole tar.zst of two frames among skippable ones", "t.tar.zst",
     [] {
       const auto [first, second] = TwoParts(ZstdOf);
       return Joined({test::ZstdSkippable(0x184D2A50, 9), first, test::ZstdSkippable(0x184D2A5A, 0), second,
                      test::ZstdSkippable(0x184D2A5F, 100)});
     },
     ""},
    {"a whole tar.zst with zeros after it", "t.tar.zst", [] { return Joined({PaddedTarZst(), Bytes(512, 0)}); }, ""},
    {"a whole tar.zst without a checksum", "t.tar.zst", [] { return test::ZstdFrame(PaddedTar(), false); }, ""},
    {"a whole tar.zst in two volumes", "t.tar.zst", PaddedTarZst, "", true},

    {"a whole tar.bz2", "t.tar.bz2", [] { return Bzip2Of(Tar()); }, ""},
    {"a whole tar.bz2 whose CRC lies past the tar's end", "t.tar.bz2", PaddedTarBz2, ""},
    {"a whole tar.bz2 in streams, as parallel writers make it", "t.tar.bz2",
     [] { const auto [first, second] = TwoParts(Bzip2Of); return Joined({first, second}); }, ""},
    {"a whole tar.bz2 in two volumes", "t.tar.bz2", PaddedTarBz2, "", true},
    {"a whole tar.lz", "t.tar.lz", [] { return LzipOf(Tar()); }, ""},
    {"a whole tar.lz of two members", "t.tar.lz",
     [] { const auto [first, second] = TwoParts(LzipOf); return Joined({first, second}); }, ""},
    {"a whole tar.lz in two volumes", "t.tar.lz", PaddedTarLz, "", true},
    {"a whole tar.gz compressed again with xz", "t.tar.xz", [] { return XzOf(PaddedTarGz()); }, ""},
    {"a whole tar.lz4", "t.tar.lz4", [] { return test::Lz4Frame(Tar()); }, ""},
    // The skippable frame's magic is zstd's too: the frame after tells.
    {"a whole tar.lz4 after skippable frames", "t.tar.lz4",
     [] {
       return Joined(
           {test::ZstdSkippable(0x184D2A50, 9), test::ZstdSkippable(0x184D2A5F, 3000), test::Lz4Frame(Tar())});
     },
     ""},
    {"a whole tar.lz4 in two volumes", "t.tar.lz4", PaddedTarLz4, "", true},
};

TEST(ForeignStreamChecks, DataThatDoesNotMatchItsChecksumsFailsEveryJob) {
  for (const StreamCase& c : kCases) {
    SCOPED_TRACE(c.what);
    test::TempFolder tmp;
    const std::string archive = Written(tmp.path(), c.name, c.bytes(), c.split).string();
    const std::vector<std::string> files = IsLone(c) ? std::vector<std::string>{"r.bin"} : kTarFiles;
    const bool whole = c.damage.empty() || IsTrailed(c);
    const std::string error_then = whole ? "" : "the archive is damaged: " + c.damage;
    const std::vector<std::string> warnings =
        IsTrailed(c) ? std::vector<std::string>{"bytes after the archive were left unread: " + c.damage}
                     : std::vector<std::string>{};
    std::vector<Entry> entries;
    ForeignReport report;
    std::string error;

    // Testing: every member is read, then the walk fails for the damage.
    test::RecordingWriter recording;
    EXPECT_EQ(ReadForeignArchive({archive, &kNoPassword}, recording,
                                 {.entries = &entries, .report = &report, .error = &error}),
              whole);
    EXPECT_EQ(error, error_then);
    // Damage to the whole stream is the failure, not a place in the archive.
    EXPECT_EQ(report.stream_damaged, !whole);
    EXPECT_TRUE(report.damaged.empty()) << report.damaged.front();
    EXPECT_EQ(report.warnings, warnings);
    ASSERT_EQ(recording.committed.size(), files.size());
    if (whole) {
      EXPECT_EQ(recording.committed.at(0), kNoise);
    }

    // Extraction: the same, on disk.
    error.clear();
    {
      DiskWriter disk((tmp / "dest").string(), false);
      EXPECT_EQ(ReadForeignArchive({archive, &kNoPassword}, disk,
                                   {.entries = &entries, .report = &report, .error = &error}),
                whole);
    }
    EXPECT_EQ(error, error_then);
    EXPECT_EQ(test::ListTree(tmp / "dest"), files);

    // The listing of a tar reads the whole stream; of a lone stream, none of it.
    error.clear();
    const bool listed_whole = whole || IsLone(c);
    EXPECT_EQ(ListForeignArchive(archive, &entries, &report, &error, nullptr, ""), listed_whole);
    EXPECT_EQ(error, listed_whole ? "" : error_then);
    EXPECT_EQ(report.warnings, warnings);

    // A conversion keeps no archive of the wrong bytes.
    for (const char* memory : {"-1", "0"}) {
      SCOPED_TRACE(memory);
      const std::string out = (tmp / "out.zel").string();
      ForeignReport converted;
      ArchiveInfo info;
      error.clear();
      EXPECT_EQ(ConvertArchive(archive, out, test::FastConvertSettings(memory), "", &converted, &info, &error,
                               nullptr),
                whole);
      EXPECT_EQ(error, error_then);
      EXPECT_EQ(fs::exists(out), whole);
      EXPECT_FALSE(fs::exists(out + ".partial"));
      EXPECT_FALSE(fs::exists(out + ".kzel-convert"));
      fs::remove(out);
    }
  }
}

// A reading of an archive into a recording writer, which must fail: what
// it committed, its report and its error.
struct FailedReading {
  test::RecordingWriter recording;
  std::vector<Entry> entries;
  ForeignReport report;
  std::string error;
};
void ReadFailing(const std::string& archive, FailedReading* read) {
  EXPECT_FALSE(ReadForeignArchive({archive, &kNoPassword}, read->recording,
                                  {.entries = &read->entries, .report = &read->report, .error = &read->error}));
}

// Damage that makes a decompression fail in the midst of the archive, in
// the outer stream or in the stream inside it (a damaged .tar.gz
// compressed again): every job fails naming the damaged stream, as damage
// found at the archive's end is named, not in libarchive's words about
// the member it was reading ("gzip decompression failed", "Truncated tar
// archive", a library's error).
TEST(ForeignStreamChecks, DamageThatStopsADecompressionNamesTheDamagedStream) {
  // Text, which the compressions code in blocks a flipped byte breaks.
  const Bytes text(test::MakeTar({File("a.txt", std::string(400000, 'a') + "b"), File("z.txt", "z")}));
  const auto reserved_block = [](Bytes member) {
    member[10] = 0x07;  // the first block of the reserved type
    return member;
  };
  const Bytes gzip_damaged = Joined({test::GzipMember(Bytes(text.begin(), text.begin() + 1000)),
                                     reserved_block(test::GzipMember(Bytes(text.begin() + 1000, text.end())))});
  const Bytes xz = XzOf(text);
  const Bytes lzip = LzipOf(text);
  // An initramfs image: a cpio, then its main part in xz, damaged past the
  // part's first member.
  const Bytes noise = test::RandomBytes(64 << 10);
  const std::string part_noise(noise.begin(), noise.end());
  const Bytes main = XzOf(test::MakeCpio({File("a.txt", "a"), File("r.bin", part_noise), File("z.txt", "z")}));
  const Bytes image = Joined({test::MakeCpio({File("m.bin", "m")}), Flipped(main, main.size() * 3 / 4)});
  const size_t image_part = image.size() - main.size();
  const struct {
    const char* what;
    const char* name;
    Bytes bytes;
    std::string damage;
  } cases[] = {
      {"a tar.gz whose second member fails", "t.tar.gz", gzip_damaged,
       "its gzip member 2 is damaged (invalid block type)"},
      {"the same compressed again with xz", "t.tar.xz", XzOf(gzip_damaged),
       "its gzip member 2 is damaged (invalid block type)"},
      {"the same compressed again with bzip2", "t.tar.bz2", Bzip2Of(gzip_damaged),
       "its gzip member 2 is damaged (invalid block type)"},
      {"a tar.xz damaged in its midst, compressed again with bzip2", "t.tar.bz2", Bzip2Of(Flipped(xz, xz.size() / 2)),
       "its xz data is corrupt"},
      {"a tar.xz damaged in its midst", "t.tar.xz", Flipped(xz, xz.size() / 2), "its xz data is corrupt"},
      {"a tar.lz damaged in its midst", "t.tar.lz", Flipped(lzip, lzip.size() / 2), "its lzip data is corrupt"},
      {"an image whose compressed part is damaged in its midst", "initrd.img", image,
       "its xz data at byte " + std::to_string(image_part) + " is corrupt"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    test::TempFolder tmp;
    const std::string archive = Written(tmp.path(), c.name, c.bytes).string();
    FailedReading read;
    ReadFailing(archive, &read);
    EXPECT_EQ(read.error, "the archive is damaged: " + c.damage);
    EXPECT_TRUE(read.report.stream_damaged);
    std::vector<Entry> entries;
    ForeignReport report;
    std::string error;
    EXPECT_FALSE(ListForeignArchive(archive, &entries, &report, &error, nullptr, ""));
    EXPECT_EQ(error, "the archive is damaged: " + c.damage);
  }
}

// Of a compressed tar damaged in its middle, the decompression hands on
// what it made of the damaged stretch before its check fails there, and
// the members taken from it were left as if whole: only a gzip member's
// checksum, failing at the archive's end, said they may hold wrong bytes.
// Whatever the compression, a reading that fails for its stream's damage
// says so of every member taken.
TEST(ForeignStreamChecks, MembersTakenBeforeTheStreamFailsItsCheckAreNotVouchedFor) {
  std::vector<test::RawMember> members;
  for (int k = 1; k <= 8; ++k) {
    std::string text;
    for (int line = 0; line < 2000; ++line) text += "member " + std::to_string(k) + " line " + std::to_string(line) + "\n";
    members.push_back(File("f" + std::to_string(k), text));
  }
  const Bytes tar = test::MakeTar(members);
  const struct {
    const char* name;
    Bytes packed;
  } cases[] = {{"t.tar.xz", XzOf(tar)},
               {"t.tar.zst", ZstdOf(tar)},
               // In two streams, as parallel writers make it, the damage in
               // the second.
               {"t.tar.bz2", Joined({Bzip2Of(Bytes(tar.begin(), tar.begin() + tar.size() / 2)),
                                     Bzip2Of(Bytes(tar.begin() + tar.size() / 2, tar.end()))})}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempFolder tmp;
    const std::string archive =
        Written(tmp.path(), c.name, Flipped(c.packed, c.packed.size() * 7 / 10)).string();
    FailedReading read;
    ReadFailing(archive, &read);
    EXPECT_FALSE(read.recording.committed.empty()) << read.error;
    EXPECT_TRUE(read.report.stream_damaged) << read.error;
  }
}

// A compressed tar cut short before the checksum of what it holds was
// "incomplete: it ends inside member f7" and nothing more, every member
// before the cut vouched for: a byte flipped in a stored stretch inflates
// without an error, and the checksum that would tell lies past the cut
// (f3 written with wrong bytes).  The files out of the member, stream or
// frame cut short are counted as unchecked, from the first of them on;
// those out of one that ended whole before the cut were checked.  Eight
// members of 60,000 random bytes (stored as they are), the stream cut
// inside f7's data, one byte of f3's or f6's data flipped.  So in numbered
// pieces, whose reading failed naming the piece not there and vouched for
// every file it had taken.
TEST(ForeignStreamChecks, FilesOutOfAStreamCutBeforeItsChecksumAreNotVouchedFor) {
  constexpr size_t kMember = 512 + 60416;  // a header and the data's blocks
  std::vector<test::RawMember> members;
  std::vector<Bytes> data;
  for (int k = 1; k <= 8; ++k) {
    data.push_back(test::RandomBytes(60000, 100 + k));
    members.push_back(File("f" + std::to_string(k), std::string(data.back().begin(), data.back().end())));
  }
  const Bytes tar = test::MakeTar(members);
  const Bytes first4(tar.begin(), tar.begin() + 4 * kMember);
  const Bytes rest(tar.begin() + 4 * kMember, tar.end());
  const struct {
    const char* name;
    Bytes packed;
    int flipped;        // the member whose data has a byte flipped (none: 0)
    uint64_t unchecked;  // the files taken out of the part cut short
    size_t piece = 0;    // cut into numbered pieces of so many bytes (none: 0)
  } cases[] = {
      {"t.tar.gz", test::GzipMember(tar), 3, 6},
      // Its encoder packs even random bytes: no byte of them to flip.
      {"t.tar.xz", test::XzStream(tar), 0, 6},
      {"t.tar.zst", test::ZstdFrame(tar), 3, 6},
      // Two members or frames, the first ending after f4: its files were
      // checked whole.
      {"t.tar.gz", Joined({test::GzipMember(first4), test::GzipMember(rest)}), 6, 2},
      {"t.tar.zst", Joined({test::ZstdFrame(first4), test::ZstdFrame(rest)}), 6, 2},
      // No compression, no checksum: nothing to say.
      {"t.tar", tar, 3, 0},
      // In numbered pieces, the last cut short or the pieces after four
      // whole ones not there (396,080 bytes in all): the set's reading
      // names the piece, and the files are no more vouched for.
      {"t.tar.gz", test::GzipMember(tar), 3, 6, 100000},
      {"t.tar.gz", test::GzipMember(tar), 3, 6, 99020},
      {"t.tar.gz", Joined({test::GzipMember(first4), test::GzipMember(rest)}), 6, 2, 100000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " of " + std::to_string(c.unchecked) + " unchecked, in pieces of " +
                 std::to_string(c.piece));
    test::TempFolder tmp;
    Bytes damaged = c.packed;
    if (c.flipped > 0) {
      const Bytes& target = data[static_cast<size_t>(c.flipped - 1)];
      const auto at = std::search(c.packed.begin(), c.packed.end(), target.begin() + 30000, target.begin() + 30016);
      ASSERT_NE(at, c.packed.end());
      damaged = Flipped(c.packed, static_cast<size_t>(at - c.packed.begin()));
    }
    // Inside f7's data, whatever the stream's own bytes add or save.
    damaged.resize(6 * kMember + 512 + 30000);
    const std::string archive =
        c.piece == 0 ? Written(tmp.path(), c.name, damaged).string()
                     : test::CutIntoPieces(tmp.path(), c.name, damaged, c.piece).front().string();
    FailedReading read;
    ReadFailing(archive, &read);
    // A set's reading names the piece that is not there.
    EXPECT_EQ(read.error, c.piece == 0 ? "the archive is incomplete: it ends inside member f7"
                                       : "f7: truncated gzip input (the set's next volume " +
                                             (tmp / (std::string(c.name) + ".005")).string() + " is not there)");
    EXPECT_FALSE(read.report.stream_damaged);
    ASSERT_EQ(read.recording.committed.size(), 6u);
    if (c.flipped > 0) {
      EXPECT_NE(read.recording.committed.at(static_cast<uint64_t>(c.flipped - 1)), data[c.flipped - 1])
          << "the damage went unseen";
    }
    EXPECT_EQ(read.report.unchecked_files, c.unchecked);
    EXPECT_EQ(read.report.first_unchecked, c.unchecked == 0 ? "" : "f" + std::to_string(7 - c.unchecked));
  }
  // Whole, the same archives read, nothing unchecked.
  for (const Bytes& packed : {test::GzipMember(tar), Joined({test::GzipMember(first4), test::GzipMember(rest)})}) {
    test::TempFolder tmp;
    test::RecordingWriter recording;
    std::vector<Entry> entries;
    ForeignReport report;
    std::string error;
    EXPECT_TRUE(ReadForeignArchive({Written(tmp.path(), "t.tar.gz", packed).string(), &kNoPassword}, recording,
                                   {.entries = &entries, .report = &report, .error = &error}))
        << error;
    EXPECT_EQ(recording.committed.size(), 8u);
    EXPECT_EQ(report.unchecked_files, 0u);
  }
}

// data as one gzip member of stored deflate blocks: every byte of it, a
// tar's headers too, stands in the member as it is.
Bytes StoredGzipMember(const Bytes& data) {
  Bytes out = {0x1f, 0x8b, 8, 0, 0, 0, 0, 0, 0, 3};
  constexpr size_t kMostStored = 65535;
  for (size_t at = 0; at < data.size() || at == 0;) {
    const size_t n = std::min(kMostStored, data.size() - at);
    const bool last = at + n == data.size();
    out.push_back(last ? 1 : 0);
    for (const uint16_t v : {static_cast<uint16_t>(n), static_cast<uint16_t>(~n)}) {
      out.push_back(static_cast<uint8_t>(v));
      out.push_back(static_cast<uint8_t>(v >> 8));
    }
    out.insert(out.end(), data.begin() + static_cast<ptrdiff_t>(at), data.begin() + static_cast<ptrdiff_t>(at + n));
    at += n;
    if (last) break;
  }
  const uLong crc = crc32(crc32(0, nullptr, 0), data.data(), static_cast<uInt>(data.size()));
  for (const uint32_t v : {static_cast<uint32_t>(crc), static_cast<uint32_t>(data.size())})
    for (int k = 0; k < 4; ++k) out.push_back(static_cast<uint8_t>(v >> (8 * k)));
  return out;
}

// A tar.gz whose third header is damaged and which is cut far past it,
// inside that member's data: the first reading skipped from that header
// to the cut, noting the stretch, and the reading again in the program's
// own decompression met the same stretch and noted it once more ("damaged
// in 2 places", the same line twice).  It is one place; the files before
// it come out of the gzip member cut short, and are not vouched for.
TEST(ForeignStreamChecks, AStretchSkippedUpToTheCutIsToldOnce) {
  const Bytes noise = test::RandomBytes(300000, 11);
  const Bytes tar = test::MakeTar(
      {File("f1", "one\n"), File("f2", "two\n"), File("f3", std::string(noise.begin(), noise.end())),
       File("f4", "four\n")});
  const Bytes gz = StoredGzipMember(tar);
  // f3's header, after two members of a header and a block each: a byte of
  // its checksum.
  const Bytes header(tar.begin() + 2048, tar.begin() + 2048 + 100);
  const auto at = std::search(gz.begin(), gz.end(), header.begin(), header.end());
  ASSERT_NE(at, gz.end());
  Bytes damaged = Flipped(gz, static_cast<size_t>(at - gz.begin()) + 150);
  damaged.resize(2048 + 512 + 200000);
  test::TempFolder tmp;
  FailedReading read;
  ReadFailing(Written(tmp.path(), "t.tar.gz", damaged).string(), &read);
  EXPECT_EQ(read.report.damaged,
            std::vector<std::string>{"a damaged stretch of the archive after f2, up to its end, was skipped (Damaged "
                                     "tar archive): members may be missing there"});
  EXPECT_EQ(read.error,
            "the archive is damaged after f2: members may be missing or wrong there; the archive is incomplete: it "
            "ends after member f2");
  EXPECT_EQ(read.recording.committed.size(), 2u);
  EXPECT_EQ(read.report.unchecked_files, 2u);
}

// A tar.gz followed by a second one cut short (`cat a.tar.gz b.tar.gz`,
// b cut in its middle): a listing said its compressed data "cannot be read
// again (truncated gzip input)" as often as not, its check stopping at
// the second tar and the reading of that tar meeting the cut, where the
// jobs said the gzip member 2 is cut short.  Every reading says the
// check's words, every time.
TEST(ForeignStreamChecks, ATarGzCutShortAfterAWholeOneIsToldInTheCheckWords) {
  const Bytes second = test::GzipMember(
      test::MakeTar({File("b.bin", std::string(kNoise.begin(), kNoise.end())), File("c.txt", "c\n")}));
  test::TempFolder tmp;
  const std::string archive =
      Written(tmp.path(), "t.tar.gz", Joined({TarGz(), Bytes(second.begin(), second.begin() + second.size() / 2)}))
          .string();
  const std::string cut = "the archive is damaged: its gzip member 2 is cut short";
  for (int round = 0; round < 5; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    std::vector<Entry> entries;
    ForeignReport report;
    std::string error;
    EXPECT_FALSE(ListForeignArchive(archive, &entries, &report, &error, nullptr, ""));
    EXPECT_EQ(error, cut);
    FailedReading read;
    ReadFailing(archive, &read);
    EXPECT_EQ(read.error, cut);
    EXPECT_TRUE(read.report.stream_damaged);
  }
}

// A tar of twenty members in bzip2 streams of 64 KiB of it each, as
// parallel writers make it (a stream ends inside a member), one stream's
// first byte damaged: libarchive stops at that stream as at the file's
// end, inside a member.  Every job fails, what came before taken.
TEST(ForeignStreamChecks, ATarInBzip2StreamsOneOfWhoseHeadersIsDamagedFails) {
  std::vector<test::RawMember> members;
  for (int k = 0; k < 20; ++k) {
    const Bytes data = test::RandomBytes(30000, 100 + k);
    members.push_back(File("m" + std::to_string(k), std::string(data.begin(), data.end())));
  }
  const Bytes tar = test::MakeTar(members);
  constexpr size_t kPiece = 64 << 10;
  constexpr size_t kMember = 512 + 30208;  // a header, the data in whole blocks
  for (const size_t damaged : {size_t{3}, (tar.size() - 1) / kPiece}) {
    SCOPED_TRACE("stream " + std::to_string(damaged + 1) + " damaged");
    Bytes file;
    for (size_t at = 0, k = 0; at < tar.size(); at += kPiece, ++k) {
      const Bytes piece = test::Bzip2Stream(Bytes(tar.begin() + at, tar.begin() + std::min(at + kPiece, tar.size())));
      file = Joined({file, k == damaged ? Flipped(piece, 0) : piece});
    }
    test::TempFolder tmp;
    const std::string archive = Written(tmp.path(), "t.tar.bz2", file).string();
    FailedReading read;
    ReadFailing(archive, &read);
    // The members wholly in the streams before it.
    EXPECT_EQ(read.recording.committed.size(), damaged * kPiece / kMember);
    EXPECT_FALSE(ListForeignArchive(archive, &read.entries, &read.report, &read.error, nullptr, ""));
  }
}

// A set of three volumes whose last holds only the stream's last bytes (a
// gzip trailer, an xz footer, the end of a zstd frame), that volume gone:
// every member still reads, and the failure names the missing volume, as
// every other reading that runs out at the end of a set does, rather than
// calling the data cut short as if the file were.
TEST(ForeignStreamChecks, ASetMissingTheVolumeWithTheStreamsEndNamesIt) {
  const struct {
    const char* name;
    const Bytes& (*bytes)();
  } cases[] = {{"t.tar.gz", PaddedTarGz}, {"t.tar.xz", PaddedTarXz}, {"t.tar.zst", PaddedTarZst}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempFolder tmp;
    const Bytes& packed = c.bytes();
    // Pieces of one size, as split cuts them, the last of 12 or 13 bytes.
    const auto piece = static_cast<ptrdiff_t>((packed.size() - 12) / 2);
    const auto first_end = packed.begin() + piece;
    const auto second_end = first_end + piece;
    const std::string name = c.name;
    test::WriteFileBytes(tmp / (name + ".001"), Bytes(packed.begin(), first_end));
    test::WriteFileBytes(tmp / (name + ".002"), Bytes(first_end, second_end));
    const test::ForeignWalked walked = test::WalkForeign((tmp / (name + ".001")).string());
    EXPECT_FALSE(walked.read);
    EXPECT_NE(walked.error.find("cut short (the set's next volume " + (tmp / (name + ".003")).string() +
                                " is not there)"),
              std::string::npos)
        << walked.error;
    EXPECT_EQ(walked.writer.committed.size(), kTarFiles.size());
  }
}

// A pipe that goes on sending zeros after a tar.gz: the check reads them
// to the pipe's end, as it reads a file's, for what follows them may be
// another archive; zeros alone leave the archive whole.  A pipe that sends
// zeros for ever is read only so far (the end mark's tests).
TEST(ForeignStreamChecks, ZerosAPipeSendsAfterTheArchiveAreReadToItsEnd) {
  test::TempFolder tmp;
  uint64_t past_end = 0;
  const test::ForeignWalked walked =
      test::WalkForeignFifo((tmp / "t.tar.gz").string(), PaddedTarGz(), {.up_to = 256u << 20}, &past_end);
  EXPECT_TRUE(walked.read) << walked.error;
  EXPECT_EQ(past_end, 256u << 20) << "bytes read after the gzip data's end";
  EXPECT_EQ(walked.writer.committed.size(), kTarFiles.size());
}

// A gzip stream whose second member's header is damaged: libarchive takes
// the damaged header for the stream's end and the second member is lost.
// From a pipe the check stopped at the end of the member libarchive read
// last and vouched for the stream, though the bytes after it, already
// read, were no gzip data: a lone .gz lost half its data and a tar gzipped
// in two members lost its last two files, both whole.  From a pipe as
// from a file, the walk fails saying so.
TEST(ForeignStreamChecks, AMemberLostBehindADamagedHeaderIsToldFromAPipeAsFromAFile) {
  const Bytes head = test::RandomBytes(100000, 3);
  const Bytes tail = test::GzipMember(test::RandomBytes(100000, 4));
  // Cut at b.txt's header, where the tar reader may end without a word.
  const Bytes tar = test::MakeTar({File("a.txt", "aaaa\n"), File("b.txt", "bbbb\n"), File("c.txt", "cccc\n")});
  const Bytes tar_tail = test::GzipMember(Bytes(tar.begin() + 1024, tar.end()));
  // A disk's usual damage: the start of a member zeroed over.
  Bytes zeroed_tail = tar_tail;
  std::fill(zeroed_tail.begin(), zeroed_tail.begin() + 16, uint8_t{0});
  const Bytes tar_head = test::GzipMember(Bytes(tar.begin(), tar.begin() + 1024));
  // A header whose magic's first byte is damaged is still a member's.
  const std::string damaged = "the archive is damaged: the header of its gzip member 2 is damaged";
  const std::string trailed = "cannot check the archive: its gzip data is followed by ";
  const struct {
    const char* name;
    Bytes bytes;
    const std::string& told;
  } streams[] = {
      {"r.bin.gz", Joined({test::GzipMember(head), Flipped(tail, 0)}), damaged},
      {"t.tar.gz", Joined({tar_head, Flipped(tar_tail, 0)}), damaged},
      {"zeroed.tar.gz", Joined({tar_head, zeroed_tail}), trailed},
  };
  for (const auto& stream : streams) {
    SCOPED_TRACE(stream.name);
    test::TempFolder tmp;
    const test::ForeignWalked from_file = test::WalkForeign(Written(tmp.path(), stream.name, stream.bytes).string());
    EXPECT_FALSE(from_file.read);
    const test::ForeignWalked from_pipe =
        test::WalkForeignFifo((tmp / ("pipe-" + std::string(stream.name))).string(), stream.bytes);
    EXPECT_FALSE(from_pipe.read);
    // Of a pipe, the bytes counted are those read when libarchive stopped.
    EXPECT_TRUE(from_file.error.starts_with(stream.told)) << from_file.error;
    EXPECT_TRUE(from_pipe.error.starts_with(stream.told)) << from_pipe.error;
  }
}

// Bytes in memory, read as a pipe or a block device gives them: a piece
// at a time, no skips or seeks.
struct MemorySource {
  Bytes bytes;
  size_t at = 0;

  static la_ssize_t Read(struct archive*, void* data, const void** block) {
    auto* source = static_cast<MemorySource*>(data);
    const size_t n = std::min<size_t>(64 << 10, source->bytes.size() - source->at);
    *block = source->bytes.data() + source->at;
    source->at += n;
    return static_cast<la_ssize_t>(n);
  }
  static int Close(struct archive*, void* data) {
    delete static_cast<MemorySource*>(data);
    return ARCHIVE_OK;
  }
};

// A tar.gz written onto a used device (dd onto a stick) is followed by the
// medium's old data, which is no part of the archive and is not judged; the
// same bytes from a pipe are told, since libarchive would have taken a
// damaged member's header there for the stream's end.  A device's old
// data failed the archive as bytes that are not gzip data.
TEST(ForeignStreamChecks, OldDataAfterAnArchiveOnADeviceIsNotJudged) {
  const Bytes bytes = Joined({TarGz(), test::RandomBytes(100000, 9)});
  for (const bool device : {true, false}) {
    SCOPED_TRACE(device ? "a device" : "a pipe");
    ForeignHandle handle(MakeForeignReader(std::string()));
    const RawSource source = {.data = new MemorySource{bytes},
                              .read = MemorySource::Read,
                              .close = MemorySource::Close,
                              .device = device};
    ASSERT_TRUE(OpenRawSource(&handle, source, RawCheck{.stream = true}));
    struct archive_entry* entry = nullptr;
    size_t members = 0;
    for (HeaderRead read; (read = NextForeignHeader(handle.get(), &entry)) != HeaderRead::kEnd; ++members) {
      ASSERT_EQ(read, HeaderRead::kEntry);
      ASSERT_EQ(archive_read_data_skip(handle.get()), ARCHIVE_OK);
    }
    EXPECT_EQ(members, kTarFiles.size());
    std::string finding;
    EXPECT_EQ(FinishRawStream(handle, nullptr, &finding), device ? RawEnd::kWhole : RawEnd::kTrailed) << finding;
  }
}

// True while the thread tid is in a read or a poll (of a pipe with nothing
// in it, in the test below: waiting).
bool WaitsInARead(pid_t tid) {
  std::ifstream call("/proc/self/task/" + std::to_string(tid) + "/syscall");
  long number = -1;
  call >> number;
  return number == SYS_read || number == SYS_poll || number == SYS_ppoll;
}

// A pipe whose writer sends half a tar.gz and then holds it open, sending
// nothing: a cancel given while the walk waits for the rest ends the wait.
// The read waited until the writer went away, whatever the cancel said.
TEST(ForeignStreamChecks, ACancelEndsAReadThatWaitsOnAPipe) {
  test::TempFolder tmp;
  const std::string fifo = (tmp / "t.tar.gz").string();
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const pid_t walker = static_cast<pid_t>(syscall(SYS_gettid));
  std::atomic<bool> cancel{false};
  std::mutex mutex;
  std::condition_variable changed;
  bool walk_over = false;
  bool writer_gave_up = false;
  std::thread writer([&] {
    const int fd = open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) return;
    const Bytes& gz = TarGz();
    const ssize_t half = static_cast<ssize_t>(gz.size() / 2);
    if (write(fd, gz.data(), static_cast<size_t>(half)) == half) {
      // The cancel once the walk has taken all there is and waits for more.
      for (int unread = 1; !cancel.load();) {
        if (ioctl(fd, FIONREAD, &unread) != 0 || (unread == 0 && WaitsInARead(walker))) cancel.store(true);
        std::this_thread::yield();
      }
      std::unique_lock<std::mutex> lock(mutex);
      // Only a walk that never ends is waited out (a minute).
      writer_gave_up = !changed.wait_for(lock, std::chrono::minutes(1), [&] { return walk_over; });
    }
    close(fd);
  });
  const test::ForeignWalked walked = test::WalkForeign(fifo, kNoPassword, &cancel);
  EXPECT_FALSE(walked.read);
  {
    const std::lock_guard<std::mutex> lock(mutex);
    walk_over = true;
  }
  changed.notify_all();
  writer.join();
  EXPECT_EQ(walked.error, "cancelled");
  EXPECT_FALSE(writer_gave_up) << "the walk waited for the writer to go away";
}

}  // namespace
}  // namespace kzel
