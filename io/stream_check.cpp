// \file
// \brief The choice of a compressed stream's check by its first bytes: see
// stream_check.hpp.
#include "io/stream_check.hpp"

#include <algorithm>
#include <cstring>

#include "io/gzip_check.hpp"
#include "io/xz_check.hpp"
#include "io/zstd_check.hpp"

namespace kzel {
namespace {

bool BeginsWith(const uint8_t* head, size_t n, std::initializer_list<uint8_t> magic) {
  return n >= magic.size() && std::equal(magic.begin(), magic.end(), head);
}

}  // namespace

size_t DataLength(const uint8_t* bytes, size_t n) {
  // Eight bytes at a time: a stream may decompress to gigabytes of zeros.
  while (n >= sizeof(uint64_t)) {
    uint64_t word = 0;
    std::memcpy(&word, bytes + n - sizeof word, sizeof word);
    if (word != 0) break;
    n -= sizeof word;
  }
  while (n > 0 && bytes[n - 1] == 0) --n;
  return n;
}

StreamFormat StreamFormatOf(const uint8_t* head, size_t n) {
  if (BeginsWith(head, n, {0x1f, 0x8b})) return StreamFormat::kGzip;
  if (BeginsWith(head, n, {0xfd, '7', 'z', 'X', 'Z', 0})) return StreamFormat::kXz;
  if (BeginsWith(head, n, {0x28, 0xb5, 0x2f, 0xfd})) return StreamFormat::kZstd;
  // A zstd stream may begin with a skippable frame: 0x184D2A50 to 0x184D2A5F.
  if (n >= 4 && (head[0] & 0xf0) == 0x50 && head[1] == 0x2a && head[2] == 0x4d && head[3] == 0x18)
    return StreamFormat::kZstd;
  return StreamFormat::kNone;
}

StreamFinding StreamCheck::Finding() {
  if (Abandoned()) return {};
  if (!trailing_) return Found();
  const uint64_t n = fed_ - trailing_from_;
  const std::string name = Name();
  return {StreamFault::kTrailed, "its " + name + " data is followed by " + std::to_string(n) +
                                       (n == 1 ? " byte that is not " : " bytes that are not ") + name + " data"};
}

std::unique_ptr<StreamCheck> MakeStreamCheck(StreamFormat format, const std::atomic<bool>* cancel) {
  switch (format) {
    case StreamFormat::kGzip:
      return std::make_unique<GzipCheck>(cancel);
    case StreamFormat::kXz:
      return std::make_unique<XzCheck>(cancel);
    case StreamFormat::kZstd:
      return std::make_unique<ZstdCheck>(cancel);
    case StreamFormat::kNone:
      break;
  }
  return nullptr;
}

}  // namespace kzel
