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

#include <functional>
#include <utility>

#include "io/convert_archive.hpp"
#include "io/disk_writer.hpp"
#include "io/foreign_archive.hpp"
#include "io/foreign_fixtures.hpp"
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
  const auto middle = bytes.begin() + static_cast<ptrdiff_t>(bytes.size() / 2);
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
     "its gzip data is followed by bytes that are not gzip data"},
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
     "its xz data is corrupt"},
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
     "its zstd data is followed by bytes that are not zstd data"},
    {"zeros after a tar.zst", "t.tar.zst", [] { return Joined({PaddedTarZst(), Bytes(512, 0)}); },
     "its zstd data is followed by bytes that are not zstd data"},
    {"a tar.zst in two volumes, its checksum altered", "t.tar.zst",
     [] { return Flipped(PaddedTarZst(), PaddedTarZst().size() - 1); }, "its zstd data does not match its checksum",
     true},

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
    {"a whole tar.zst without a checksum", "t.tar.zst", [] { return test::ZstdFrame(PaddedTar(), false); }, ""},
    {"a whole tar.zst in two volumes", "t.tar.zst", PaddedTarZst, "", true},
};

TEST(ForeignStreamChecks, DataThatDoesNotMatchItsChecksumsFailsEveryJob) {
  for (const StreamCase& c : kCases) {
    SCOPED_TRACE(c.what);
    test::TempFolder tmp;
    const std::string archive = Written(tmp.path(), c.name, c.bytes(), c.split).string();
    const std::vector<std::string> files = IsLone(c) ? std::vector<std::string>{"r.bin"} : kTarFiles;
    const bool whole = c.damage.empty();
    const std::string error_then = whole ? "" : "the archive is damaged: " + c.damage;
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

}  // namespace
}  // namespace kzel
