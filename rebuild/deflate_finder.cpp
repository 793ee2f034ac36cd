// \file
// \brief The finder's dispatch on a file's first bytes, and the zip walk.
//
// Zip files are walked by their local headers only (the central directory
// is never read), so a zip that starts with anything else (a
// self-extracting stub) yields nothing here.  A broken member ends the walk
// and keeps what was recorded before it, and so does a member that would
// take the decoded bytes of the file's members past 1 GiB together.
#include <cstring>

#include "rebuild/common/byte_fields.hpp"
#include "rebuild/common/cancel_flag.hpp"
#include "rebuild/common/rebuild_data.hpp"
#include "rebuild/deflate/redeflate.hpp"
#include "rebuild/deflate_finder.hpp"

namespace kzel {
namespace {

constexpr size_t kZipHeader = 30;
constexpr uint32_t kUnknownSize = 0xFFFFFFFFu;
constexpr size_t kPdfLookahead = 1024;

bool Starts(const uint8_t* data, size_t size, const char* magic, size_t n) {
  return size >= n && std::memcmp(data, magic, n) == 0;
}

bool HasPdfMarker(const uint8_t* data, size_t size) {
  const size_t window = std::min(size, kPdfLookahead);
  for (size_t i = 0; i + 5 <= window; ++i) {
    if (std::memcmp(data + i, "%PDF-", 5) == 0) return true;
  }
  return false;
}

// The next member after the deflate data of a data-descriptor member: the
// descriptor is 16 bytes with its signature, 12 without.
size_t SkipDescriptor(const uint8_t* data, size_t size, size_t at) {
  const bool signed_descriptor = size - at >= 4 && std::memcmp(data + at, "PK\x07\x08", 4) == 0;
  return at + (signed_descriptor ? 16 : 12);
}

}  // namespace

bool IsZlibHeader(const uint8_t* two) {
  return (two[0] & 0x0F) == 8 && (two[0] & 0x80) == 0 && ((two[0] << 8) | two[1]) % 31 == 0 &&
         (two[1] & 0x20) == 0;
}

void WalkZip(const uint8_t* data, size_t size, size_t minDecoded, std::vector<StreamCandidate>* out) {
  size_t p = 0;
  size_t left = kMaxStreamBytes;  // decoded bytes all recorded members may still take
  std::vector<uint8_t> decoded;
  while (p < size && size - p >= kZipHeader && std::memcmp(data + p, "PK\x03\x04", 4) == 0) {
    const uint8_t* h = data + p;
    const uint16_t flags = Le16(h + 6);
    const uint16_t method = Le16(h + 8);
    const uint32_t packed = Le32(h + 18);
    const uint32_t unpacked = Le32(h + 22);
    const size_t start = p + kZipHeader + Le16(h + 26) + Le16(h + 28);
    if (start > size || (flags & 1)) return;  // past the end, or encrypted
    const bool descriptor = (flags & 8) != 0;
    if (method == 8) {
      size_t used = 0;
      if (unpacked != kUnknownSize && unpacked > kMaxStreamBytes) return;
      if (left == 0 || !Inflate(data + start, size - start, false, &decoded, &used, left, nullptr)) return;
      if (!descriptor && packed != kUnknownSize && packed != used) return;
      if (decoded.size() >= minDecoded) {
        left -= decoded.size();
        StreamCandidate c;
        c.offset = start;
        c.length = used;
        c.label.assign(reinterpret_cast<const char*>(h + kZipHeader), Le16(h + 26));
        c.decoded = std::move(decoded);
        out->push_back(std::move(c));
        decoded.clear();
      }
      p = start + used;
      if (descriptor) p = SkipDescriptor(data, size, p);
    } else if (method == 0 && !descriptor && packed != kUnknownSize && packed <= size - start) {
      p = start + packed;
    } else {
      return;
    }
  }
}

bool FindDeflateStreams(const uint8_t* data, size_t size, size_t minDecoded,
                        std::vector<StreamCandidate>* out, bool scanPng,
                        const std::atomic<bool>* cancel) {
  out->clear();
  if (size > kMaxStreamBytes || CancelRequested(cancel)) return false;
  if (size < 4) {
    if (size >= 2 && data[0] == 0x1F && data[1] == 0x8B) ScanGzipMembers(data, size, minDecoded, out, cancel);
    out->clear();
    return false;
  }
  if (Starts(data, size, "PK\x03\x04", 4)) {
    WalkZip(data, size, minDecoded, out);
    return !out->empty();
  }
  if (Starts(data, size, "PACK", 4)) {
    WalkGitPack(data, size, minDecoded, out);
    return !out->empty();
  }
  if (data[0] == 0x1F) {
    if (data[1] == 0x8B) {
      if (ScanGzipMembers(data, size, minDecoded, out, cancel)) return true;
      out->clear();
      return false;
    }
    if (size <= 4) return false;
  } else {
    if (size <= 4) return false;
    if (size > 7 && IsZlibHeader(data) && CheckGitLooseObject(data, size, minDecoded, out, cancel)) {
      return true;
    }
  }
  if (HasPdfMarker(data, size)) {
    ScanPdf(data, size, minDecoded, out);
    return !out->empty();
  }
  if (scanPng && size > 7 && Starts(data, size, "\x89PNG\r\n\x1A\n", 8)) {
    return ScanPng(data, size, minDecoded, out);
  }
  return false;
}

}  // namespace kzel
