// \file
// \brief The choice of a compressed stream's check by its first bytes: see
// stream_check.hpp.
#include "io/streams/stream_check.hpp"

#include <algorithm>

#include "io/streams/gzip_check.hpp"
#include "io/streams/xz_check.hpp"
#include "io/streams/zstd_check.hpp"

namespace kzel {
namespace {

bool BeginsWith(const uint8_t* head, size_t n, std::initializer_list<uint8_t> magic) {
  return n >= magic.size() && std::equal(magic.begin(), magic.end(), head);
}

// A .lzma stream's 13-byte header (settings, dictionary size, unpacked size
// or all ones for none) and its data's first byte.
bool IsLzmaHeader(const uint8_t* head, size_t n) {
  constexpr uint8_t kUsualSettings = (2 * 5 + 0) * 9 + 3;  // pb=2, lp=0, lc=3
  if (n < 14 || head[0] != kUsualSettings || head[13] != 0) return false;
  uint32_t dictionary = 0;
  for (int k = 4; k >= 1; --k) dictionary = dictionary << 8 | head[k];
  // 2^n or 2^n + 2^(n-1), from 4 KiB on.
  const uint32_t top = dictionary & -dictionary;
  if (dictionary < (4u << 10) || (dictionary != top && dictionary != top * 3)) return false;
  uint64_t size = 0;
  for (int k = 12; k >= 5; --k) size = size << 8 | head[k];
  return size == ~0ull || size < (1ull << 62);
}

}  // namespace

std::string TrailingBytes(const std::string& name, uint64_t n) {
  return "its " + name + " data is followed by " + std::to_string(n) +
         (n == 1 ? " byte that is not " : " bytes that are not ") + name + " data";
}

StreamFormat StreamFormatOf(const uint8_t* head, size_t n) {
  if (BeginsWith(head, n, {0x1f, 0x8b})) return StreamFormat::kGzip;
  if (BeginsWith(head, n, {0xfd, '7', 'z', 'X', 'Z', 0})) return StreamFormat::kXz;
  if (BeginsWith(head, n, {0x28, 0xb5, 0x2f, 0xfd})) return StreamFormat::kZstd;
  // A zstd stream may begin with a skippable frame: 0x184D2A50 to 0x184D2A5F.
  if (n >= 4 && (head[0] & 0xf0) == 0x50 && head[1] == 0x2a && head[2] == 0x4d && head[3] == 0x18)
    return StreamFormat::kZstd;
  if (IsLzmaHeader(head, n)) return StreamFormat::kLzma;
  return StreamFormat::kNone;
}

const char* CompressionNameOf(const uint8_t* head, size_t n) {
  switch (StreamFormatOf(head, n)) {
    case StreamFormat::kGzip:
      return "gzip";
    case StreamFormat::kXz:
      return "xz";
    case StreamFormat::kZstd:
      return "zstd";
    case StreamFormat::kLzma:
      return "lzma";
    case StreamFormat::kNone:
      break;
  }
  // bzip2's "BZh" and its block size, 1 to 9 (hundreds of kilobytes).
  if (n >= 4 && BeginsWith(head, n, {'B', 'Z', 'h'}) && head[3] >= '1' && head[3] <= '9') return "bzip2";
  if (BeginsWith(head, n, {'L', 'Z', 'I', 'P'})) return "lzip";
  if (BeginsWith(head, n, {0x1f, 0x9d})) return "compress";
  return nullptr;
}

StreamFinding StreamCheck::Finding() {
  if (Abandoned()) return {};
  if (!trailing_) return Found();
  return {StreamFault::kTrailed, TrailingBytes(Name(), fed_ - trailing_from_)};
}

std::unique_ptr<StreamCheck> MakeStreamCheck(StreamFormat format, const std::atomic<bool>* cancel) {
  switch (format) {
    case StreamFormat::kGzip:
      return std::make_unique<GzipCheck>(cancel);
    case StreamFormat::kXz:
      return std::make_unique<XzCheck>(cancel);
    case StreamFormat::kLzma:
      return std::make_unique<XzCheck>(cancel, XzCheck::kLzmaAlone);
    case StreamFormat::kZstd:
      return std::make_unique<ZstdCheck>(cancel);
    case StreamFormat::kNone:
      break;
  }
  return nullptr;
}

}  // namespace kzel
