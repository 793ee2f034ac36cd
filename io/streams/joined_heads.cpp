// \file
// \brief Whether bytes after a compressed stream begin another stream or
// an archive, by its whole header: see joined_heads.hpp.
//
// Each test below takes the n bytes at head that begin with the format's
// magic, and looks at each field only when the bytes hold it whole: what
// there is of a header the stream's end cut agrees with one.
#include "io/streams/joined_heads.hpp"

#include <algorithm>

#include "io/streams/stream_check.hpp"
#include "io/streams/tar_blocks.hpp"

namespace kzel {
namespace {

// gzip: deflate, its only method, and none of the flags' three reserved
// bits, which a reader refuses.
bool GzipHeadReads(const uint8_t* head, size_t n) {
  return (n < 3 || head[2] == 8) && (n < 4 || (head[3] & 0xe0) == 0);
}

// .Z: codes of 9 to 16 bits, the two bits between their width and the
// block mode clear.
bool CompressHeadReads(const uint8_t* head, size_t n) {
  if (n < 3) return true;
  const int bits = head[2] & 0x1f;
  return (head[2] & 0x60) == 0 && bits >= 9 && bits <= 16;
}

// An lz4 frame: its descriptor's version (01), its reserved bits clear,
// and a block size of 64 KiB to 4 MiB (4 to 7).
bool Lz4FrameHeadReads(const uint8_t* head, size_t n) {
  return (n < 5 || ((head[4] >> 6) == 1 && (head[4] & 0x02) == 0)) &&
         (n < 6 || ((head[5] & 0x8f) == 0 && (head[5] >> 4) >= 4));
}

// lzip: version 0 or 1, and a dictionary of 4 KiB to 512 MiB: a power of
// two from 2^12 to 2^29, less up to seven sixteenths of it, none of 2^12.
bool LzipHeadReads(const uint8_t* head, size_t n) {
  if (n >= 5 && head[4] > 1) return false;
  if (n < 6) return true;
  const int log = head[5] & 0x1f;
  const int sixteenths = head[5] >> 5;
  return log >= 12 && log <= 29 && (log > 12 || sixteenths == 0);
}

// bzip2: after "BZh" and the block size (StreamFormatOf), the magic of a
// block or of the stream's end (an empty stream).  A block's start, after
// its CRC and the randomised bit, says where its first byte lies once
// sorted back, which is inside the block.
bool Bzip2HeadReads(const uint8_t* head, size_t n) {
  static constexpr uint8_t kBlock[] = {0x31, 0x41, 0x59, 0x26, 0x53, 0x59};
  static constexpr uint8_t kEnd[] = {0x17, 0x72, 0x45, 0x38, 0x50, 0x90};
  const size_t magic = std::min<size_t>(n - 4, sizeof kBlock);
  if (std::equal(head + 4, head + 4 + magic, kEnd)) return true;
  if (!std::equal(head + 4, head + 4 + magic, kBlock)) return false;
  if (n < 18) return true;
  const uint32_t origin = (head[14] & 0x7fu) << 17 | head[15] << 9 | head[16] << 1 | head[17] >> 7;
  return origin <= 10 + 100000u * static_cast<uint32_t>(head[3] - '0');
}

// The header of the compressed stream CompressionNameOf tells at head
// reads as one.  xz, zstd and .lzma are told by their magic (six bytes
// with a zero, four binary ones) or header whole already.
bool StreamHeadReads(const uint8_t* head, size_t n) {
  switch (StreamFormatOf(head, n)) {
    case StreamFormat::kGzip:
      return GzipHeadReads(head, n);
    case StreamFormat::kBzip2:
      return Bzip2HeadReads(head, n);
    case StreamFormat::kLzip:
      return LzipHeadReads(head, n);
    case StreamFormat::kLz4:
      return Lz4FrameHeadReads(head, n);
    case StreamFormat::kNone:
      return head[0] != 0x1f || CompressHeadReads(head, n);
    case StreamFormat::kXz:
    case StreamFormat::kZstd:
    case StreamFormat::kLzma:
      break;
  }
  return true;
}

// An ASCII cpio header: after the magic, `size` bytes in all of digits
// in base 8 or 16, whose name size (`width` of them at name_at, the name's
// closing NUL counted) is 1 at least.
bool AsciiCpioHeadReads(const uint8_t* head, size_t n, size_t size, int base, size_t name_at, size_t width) {
  const auto digit = [base](uint8_t c) {
    if (base == 8) return c >= '0' && c <= '7';
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
  };
  if (!std::all_of(head + 6, head + std::min(n, size), digit)) return false;
  if (n < name_at + width) return true;
  return std::any_of(head + name_at, head + name_at + width, [](uint8_t c) { return c != '0'; });
}

// Whether a binary cpio header's mode holds a file type one of its writers
// stores: none (the trailer), a FIFO, a device, a folder, a file, a link or
// a socket.
bool CpioFileTypeReads(unsigned mode) {
  switch (mode >> 12) {
    case 000: case 001: case 002: case 004: case 006: case 010: case 012: case 014:
      return true;
    default:
      return false;
  }
}

// A cpio header, in the ASCII formats (newc and its crc variant: 110 bytes
// of hex digits; odc: 76 of octal ones) or the old binary one of 26 bytes
// in either byte order, whose file type is one and whose name size is 1 at
// least (writers store names up to 65,535 bytes there, so no upper bound).
bool CpioHeadReads(const uint8_t* head, size_t n) {
  if (!BeginsCpio(head, n)) return false;
  if (head[0] == '0') {
    if (head[5] == '7') return AsciiCpioHeadReads(head, n, 76, 8, 59, 6);
    return AsciiCpioHeadReads(head, n, 110, 16, 94, 8);
  }
  const bool little = head[0] == 0xc7;
  const auto field = [head, little](size_t at) {
    return little ? unsigned{head[at]} | unsigned{head[at + 1]} << 8 : unsigned{head[at]} << 8 | head[at + 1];
  };
  if (n >= 8 && !CpioFileTypeReads(field(6))) return false;
  return n < 22 || field(20) >= 1;
}

}  // namespace

std::string JoinedAfterStream(const uint8_t* head, size_t n) {
  if (const char* name = CompressionNameOf(head, n); name && StreamHeadReads(head, n))
    return std::string(name) + " data";
  if (CpioHeadReads(head, n)) return "a cpio archive";
  if (n >= kTarBlockSize && IsTarHeader(head)) return "a tar archive";
  return {};
}

}  // namespace kzel
