// What bytes after a compressed stream begin: another stream or archive
// only where the header their magic begins reads whole as one, or as much
// of it as there is where the stream ends first; text or a binary trailer
// that merely begins with a short or textual magic is not.
#include "io/streams/joined_heads.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "io/foreign_fixtures.hpp"
#include "io/streams/tar_blocks.hpp"
#include "support/test_support.hpp"

namespace kzel {
namespace {

using Bytes = std::vector<uint8_t>;
using test::Joined;

Bytes Text(const std::string& text) { return Bytes(text.begin(), text.end()); }

Bytes Cut(const Bytes& bytes, size_t n) { return Bytes(bytes.begin(), bytes.begin() + static_cast<ptrdiff_t>(n)); }

Bytes Changed(Bytes bytes, size_t at, uint8_t value) {
  bytes.at(at) = value;
  return bytes;
}

// A newc header (magic "070701", or "070702" for its crc variant) of a
// file named "f" whose name size field is name_size.
Bytes NewcHeader(const char* magic, unsigned name_size) {
  char header[111];
  std::snprintf(header, sizeof header, "%s%08X%08X%08X%08X%08X%08X%08X%08X%08X%08X%08X%08X%08X", magic, 1u, 0100644u,
                0u, 0u, 1u, 0u, 0u, 0u, 0u, 0u, 0u, name_size, 0u);
  return Joined({Text(std::string(header, 110)), Text("f"), Bytes(3, 0)});
}

// An odc header of a file named "f", with the text `mode` in its mode field.
Bytes OdcHeader(const char* mode) {
  char header[77];
  std::snprintf(header, sizeof header, "070707%06o%06o%.6s%06o%06o%06o%06o%011o%06o%011o", 0u, 1u, mode, 0u, 0u, 1u, 0u,
                0u, 2u, 0u);
  return Joined({Text(std::string(header, 76)), Text("f"), Bytes(1, 0)});
}

// The old binary cpio header of a file named "f", in either byte order,
// whose name size field is name_size.
Bytes BinaryCpioHeader(bool little, unsigned name_size, unsigned mode = 0100644) {
  Bytes header(26, 0);
  const auto put = [&](size_t at, unsigned value) {
    header[at + (little ? 0 : 1)] = static_cast<uint8_t>(value);
    header[at + (little ? 1 : 0)] = static_cast<uint8_t>(value >> 8);
  };
  put(0, 070707);
  put(4, 1);           // inode
  put(6, mode);
  put(12, 1);          // links
  put(20, name_size);  // name size
  return Joined({header, Text("f"), Bytes(1, 0)});
}

const Bytes& Data() {
  static const Bytes bytes = Joined({test::RandomBytes(2000, 21), Text(std::string(3000, 'd'))});
  return bytes;
}

struct HeadCase {
  const char* what;
  Bytes bytes;
  std::string joined;  // JoinedAfterStream's words; empty: not another archive
};

TEST(JoinedHeads, BytesAfterAStreamAreAnotherArchiveOnlyWhereTheirHeaderReads) {
  const Bytes gzip = test::GzipMember(Data());
  const Bytes lz4 = test::Lz4Frame(Data());
  const Bytes lzip = test::LzipMember(Data());
  const Bytes bzip2 = test::Bzip2Stream(Data());
  const HeadCase cases[] = {
      {"a gzip member", gzip, "gzip data"},
      {"a gzip member cut after its flags", Cut(gzip, 4), "gzip data"},
      {"a .Z stream's header", Joined({Bytes{0x1f, 0x9d, 0x90}, Data()}), "compress data"},
      {"an lz4 frame", lz4, "lz4 data"},
      {"an lz4 frame cut after its magic", Cut(lz4, 4), "lz4 data"},
      {"an lz4 legacy frame", Joined({Bytes{0x02, 0x21, 0x4c, 0x18}, Data()}), "lz4 data"},
      {"an lzip member", lzip, "lzip data"},
      {"a bzip2 stream", bzip2, "bzip2 data"},
      {"an empty bzip2 stream", Joined({Text("BZh9"), Bytes{0x17, 0x72, 0x45, 0x38, 0x50, 0x90, 0, 0, 0, 0}}),
       "bzip2 data"},
      {"a bzip2 stream cut inside its block's magic", Cut(bzip2, 7), "bzip2 data"},
      {"an xz stream", test::XzStream(Data()), "xz data"},
      {"a zstd frame", test::ZstdFrame(Data()), "zstd data"},
      {"a newc cpio", test::MakeCpio({test::File("f", "data")}), "a cpio archive"},
      {"a newc cpio with CRCs", NewcHeader("070702", 2), "a cpio archive"},
      {"a newc cpio cut in its header", Text("070701000000"), "a cpio archive"},
      {"an odc cpio", OdcHeader("100644"), "a cpio archive"},
      {"a binary cpio, least significant byte first", BinaryCpioHeader(true, 2), "a cpio archive"},
      {"a binary cpio, most significant byte first", BinaryCpioHeader(false, 2), "a cpio archive"},
      {"a binary cpio cut before its name size", Cut(BinaryCpioHeader(true, 2), 20), "a cpio archive"},
      {"a tar", test::MakeTar({test::File("f", "data")}), "a tar archive"},

      {"text", Text("some text\n"), ""},
      {"text that begins as a newc cpio", Text("070701 is the code\n"), ""},
      {"text that begins as an odc cpio", Text("070707 is the code\n"), ""},
      {"a newc header whose name size is 0", NewcHeader("070701", 0), ""},
      {"an odc header holding an 8", OdcHeader("100844"), ""},
      {"a binary cpio's magic before a name size of 0", BinaryCpioHeader(true, 0), ""},
      {"a binary cpio with a name longer than a path", BinaryCpioHeader(false, 8192), "a cpio archive"},
      {"a binary cpio's magic before a mode of no file type", BinaryCpioHeader(true, 2, 0070644), ""},
      {"gzip's magic before another method", Changed(gzip, 2, 7), ""},
      {"gzip's magic before reserved flags", Changed(gzip, 3, 0x20), ""},
      {"a .Z magic before codes of 8 bits", Joined({Bytes{0x1f, 0x9d, 0x88}, Data()}), ""},
      {"a .Z magic before a reserved bit", Joined({Bytes{0x1f, 0x9d, 0x50}, Data()}), ""},
      {"an lz4 frame's magic before another version", Changed(lz4, 4, static_cast<uint8_t>(lz4[4] & 0x3f)), ""},
      {"an lz4 frame's magic before a reserved block size", Changed(lz4, 5, 0x30), ""},
      {"text that begins as an lzip member", Text("LZIP is a format\n"), ""},
      {"lzip's magic before version 2", Changed(lzip, 4, 2), ""},
      {"lzip's magic before a dictionary of 2 KiB", Changed(lzip, 5, 11), ""},
      {"text that begins as a bzip2 stream", Text("BZh9 is a format\n"), ""},
      {"text that begins as a bzip2 stream and its block", Text("BZh91AY&SY appended note\n"), ""},
  };
  for (const HeadCase& c : cases) {
    SCOPED_TRACE(c.what);
    // What follows a stream is looked at as far as a tar block.
    const size_t n = std::min(c.bytes.size(), kTarBlockSize);
    EXPECT_EQ(JoinedAfterStream(c.bytes.data(), n), c.joined);
  }
}

}  // namespace
}  // namespace kzel
