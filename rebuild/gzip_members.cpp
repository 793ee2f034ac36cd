// \file
// \brief Gzip files, member by member, all or nothing: every member's
// header, deflate data, CRC-32 and length are checked, and one bad member
// (or more than 16,384 members, or more than 1 GiB decoded in all) makes
// the whole file yield nothing.  Bytes after the last member that do not
// start another member are allowed.
#include <zlib.h>

#include <cstring>

#include "rebuild/common/byte_fields.hpp"
#include "rebuild/common/cancel_flag.hpp"
#include "rebuild/common/rebuild_data.hpp"
#include "rebuild/deflate/redeflate.hpp"
#include "rebuild/deflate_finder.hpp"

namespace kzel {
namespace {

constexpr size_t kMostMembers = 16384;
constexpr size_t kLongestName = 4096;
constexpr size_t kCancelStride = 65536;
constexpr uint8_t kFlagHeaderCrc = 0x02, kFlagExtra = 0x04, kFlagName = 0x08, kFlagComment = 0x10;
constexpr uint8_t kReservedFlags = 0xE0;

// Finds the NUL ending the string at *p; *p moves past it.  False without
// one, or when cancelled (read at every multiple of 65,536).
bool SkipString(const uint8_t* data, size_t size, size_t* p, std::string* text,
                const std::atomic<bool>* cancel) {
  size_t q = *p;
  for (;;) {
    const size_t stride_end = std::min(size, (q / kCancelStride + 1) * kCancelStride);
    const void* nul = std::memchr(data + q, 0, stride_end - q);
    if (nul) {
      q = static_cast<size_t>(static_cast<const uint8_t*>(nul) - data);
      break;
    }
    q = stride_end;
    if (q >= size || CancelRequested(cancel)) return false;
  }
  if (text) text->assign(reinterpret_cast<const char*>(data + *p), q - *p);
  *p = q + 1;
  return true;
}

// Reads one member's header from *p; the deflate data follows it.
bool ReadMemberHeader(const uint8_t* data, size_t size, size_t* p, std::string* name,
                      const std::atomic<bool>* cancel) {
  const size_t begin = *p;
  if (size - begin < 10 || data[begin + 2] != 8) return false;
  const uint8_t flags = data[begin + 3];
  if (flags & kReservedFlags) return false;
  size_t q = begin + 10;
  if (flags & kFlagExtra) {
    if (size - q < 2) return false;
    const size_t extra = Le16(data + q);
    q += 2;
    if (extra > size - q) return false;
    q += extra;
  }
  std::string stored;
  if ((flags & kFlagName) && !SkipString(data, size, &q, &stored, cancel)) return false;
  if ((flags & kFlagComment) && !SkipString(data, size, &q, nullptr, cancel)) return false;
  if (flags & kFlagHeaderCrc) {
    if (size - q < 2) return false;
    const uint32_t crc = static_cast<uint32_t>(crc32(0, data + begin, static_cast<uInt>(q - begin)));
    if (Le16(data + q) != (crc & 0xFFFF)) return false;
    q += 2;
  }
  name->clear();
  if (stored.size() <= kLongestName) *name = std::move(stored);
  *p = q;
  return true;
}

}  // namespace

bool ScanGzipMembers(const uint8_t* data, size_t size, size_t minDecoded,
                     std::vector<StreamCandidate>* out, const std::atomic<bool>* cancel) {
  if (size == 0) return false;
  bool recorded = false;
  uint64_t total = 0;
  size_t p = 0;
  std::vector<uint8_t> decoded;
  for (size_t members = 0; p < size; ++members) {
    if (CancelRequested(cancel) || members == kMostMembers) return false;
    if (size - p == 1 || data[p] != 0x1F || data[p + 1] != 0x8B) break;
    std::string name;
    if (!ReadMemberHeader(data, size, &p, &name, cancel)) return false;
    size_t used = 0;
    if (!Inflate(data + p, size - p, false, &decoded, &used, kMaxStreamBytes - total, cancel)) {
      return false;
    }
    const size_t trailer = p + used;
    if (size - trailer < 8) return false;
    const uint32_t crc = static_cast<uint32_t>(crc32(0, decoded.data(), static_cast<uInt>(decoded.size())));
    if (Le32(data + trailer) != crc || Le32(data + trailer + 4) != static_cast<uint32_t>(decoded.size())) {
      return false;
    }
    total += decoded.size();
    if (decoded.size() >= minDecoded) {
      StreamCandidate c;
      c.offset = p;
      c.length = used;
      c.label = name.empty() ? "gzip content" : name;
      c.tarMembers = ListTarMembers(decoded);
      c.decoded = std::move(decoded);
      out->push_back(std::move(c));
      decoded.clear();
      recorded = true;
    }
    p = trailer + 8;
  }
  return recorded;
}

}  // namespace kzel
