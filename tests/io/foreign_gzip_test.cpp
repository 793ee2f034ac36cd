// Gzipped foreign archives whose data is damaged in a way that still
// inflates: libarchive does not compare a gzip member's data with the CRC-32
// and length in its trailer, and reads no further than the archive's end,
// so such an archive listed, tested, extracted and converted as whole, the
// conversion keeping the wrong bytes.  Each job now fails saying so; whole
// archives (several members, zeros after the last, a trailer libarchive
// never reaches) still read.
#include <gtest/gtest.h>

#include <functional>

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
// it, gzipped: libarchive stops at the tar's end, far from the trailer.
const Bytes& PaddedTarGz() {
  static const Bytes bytes = test::GzipMember(Joined({Tar(), Bytes(3 << 20, 0)}));
  return bytes;
}

// The tar in two gzip members, cut inside r.bin's data.
Bytes TwoMembers(bool damage_second) {
  const Bytes tar = Tar();
  const Bytes second = test::GzipMember(Bytes(tar.begin() + 100000, tar.end()));
  return Joined({test::GzipMember(Bytes(tar.begin(), tar.begin() + 100000)),
                 damage_second ? Flipped(second, second.size() / 2) : second});
}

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

struct GzipCase {
  const char* what;
  std::function<Bytes()> bytes;
  std::string damage;  // what is wrong with the gzip data; empty: whole
  bool lone = false;   // a lone stream, r.bin.gz: the listing reads none of its data
  bool split = false;  // in two volumes
};

const GzipCase kCases[] = {
    {"a tar.gz with a byte of stored data flipped", [] { return Flipped(TarGz(), TarGz().size() / 2); },
     "its gzip data does not match its checksum"},
    {"a lone .gz with a byte flipped", [] { return Flipped(LoneStream({200000}), 100000); },
     "its gzip data does not match its checksum", true},
    {"a tar.gz whose trailer's CRC is altered", [] { return Flipped(TarGz(), TarGz().size() - 8); },
     "its gzip data does not match its checksum"},
    {"a tar.gz whose trailer's length is altered", [] { return Flipped(TarGz(), TarGz().size() - 2); },
     "its gzip data does not match its recorded length"},
    {"a tar.gz of two members, the second damaged", [] { return TwoMembers(true); },
     "its gzip member 2 does not match its checksum"},
    {"a trailer past the tar's end altered, which libarchive never reads",
     [] { return Flipped(PaddedTarGz(), PaddedTarGz().size() - 8); }, "its gzip data does not match its checksum"},
    {"a trailer past the tar's end cut off",
     [] { return Bytes(PaddedTarGz().begin(), PaddedTarGz().end() - 8); }, "its gzip data is cut short"},
    {"bytes after the last member", [] { return Joined({TarGz(), {'j', 'u', 'n', 'k'}}); },
     "its gzip data is followed by bytes that are not gzip data"},
    {"a tar.gz.gz with a byte flipped: the outer gzip's trailer tells",
     [] { const Bytes outer = test::GzipMember(TarGz()); return Flipped(outer, outer.size() / 2); },
     "its gzip data does not match its checksum"},
    {"a tar.gz in two volumes, a byte of the second flipped",
     [] { return Flipped(TarGz(), TarGz().size() * 3 / 4); }, "its gzip data does not match its checksum", false,
     true},

    {"a whole tar.gz", TarGz, ""},
    {"a whole tar.gz of two members", [] { return TwoMembers(false); }, ""},
    {"a whole tar.gz with zeros after it", [] { return Joined({TarGz(), Bytes(10240, 0)}); }, ""},
    {"a whole tar.gz whose trailer lies past the tar's end", PaddedTarGz, ""},
    {"a whole tar.gz.gz", [] { return test::GzipMember(TarGz()); }, ""},
    {"a whole lone .gz of two members", [] { return LoneStream({5000, 195000}); }, "", true},
    {"a whole tar.gz in two volumes", TarGz, "", false, true},
};

TEST(ForeignGzip, DataThatDoesNotMatchItsTrailersFailsEveryJob) {
  for (const GzipCase& c : kCases) {
    SCOPED_TRACE(c.what);
    test::TempFolder tmp;
    const std::string archive = Written(tmp.path(), c.lone ? "r.bin.gz" : "t.tar.gz", c.bytes(), c.split).string();
    const std::vector<std::string> files = c.lone ? std::vector<std::string>{"r.bin"} : kTarFiles;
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
    const bool listed_whole = whole || c.lone;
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
