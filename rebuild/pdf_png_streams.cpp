// \file
// \brief PDF streams and PNG image data.
//
// A PDF is searched for the keyword "stream" followed by an end of line
// and a zlib header; the PDF's own length and filter entries are not read,
// and a stream that does not inflate (or would take the recorded streams
// past 1 GiB decoded) is passed over.  A PNG's image data is
// the first run of IDAT chunks joined: one zlib stream that may lie in
// several pieces of the file, recorded as ranges with the joined bytes.
#include <cstring>

#include "rebuild/common/byte_fields.hpp"
#include "rebuild/common/rebuild_data.hpp"
#include "rebuild/deflate/redeflate.hpp"
#include "rebuild/deflate_finder.hpp"

namespace kzel {
namespace {

constexpr size_t kPngSignature = 8;
constexpr size_t kChunkOverhead = 12;

// True when "stream" at s is a keyword that starts stream data (not the
// tail of "endstream"); *data receives the position after its end of line.
bool StreamKeyword(const uint8_t* d, size_t size, size_t s, size_t* data) {
  if (size - s < 8 || std::memcmp(d + s, "stream", 6) != 0) return false;
  if (s > 2 && std::memcmp(d + s - 3, "end", 3) == 0) return false;
  size_t p = s + 6;
  if (d[p] == '\r') {
    ++p;
    if (p < size && d[p] == '\n') ++p;
  } else if (d[p] == '\n') {
    ++p;
  } else {
    return false;
  }
  *data = p;
  return true;
}

struct IdatPiece {
  size_t position = 0;  ///< file offset of the chunk's data
  size_t length = 0;
};

// The data of the file's first run of IDAT chunks; empty when the walk ends
// without image data or meets IEND first.
std::vector<IdatPiece> FirstIdatRun(const uint8_t* d, size_t size) {
  std::vector<IdatPiece> run;
  bool begun = false;
  size_t p = kPngSignature;
  while (size - p >= kChunkOverhead) {
    const uint32_t length = Be32(d + p);
    if (length > size - kChunkOverhead - p) break;
    const bool idat = std::memcmp(d + p + 4, "IDAT", 4) == 0;
    if (!idat && begun) break;
    if (!idat && std::memcmp(d + p + 4, "IEND", 4) == 0) return {};
    if (idat) {
      begun = true;
      if (length > 0) run.push_back({p + 8, length});
    }
    p += kChunkOverhead + length;
  }
  return run;
}

}  // namespace

void ScanPdf(const uint8_t* data, size_t size, size_t minDecoded, std::vector<StreamCandidate>* out) {
  std::vector<uint8_t> decoded;
  size_t left = kMaxStreamBytes;  // decoded bytes all recorded streams may still take
  size_t p = 0;
  while (p + 8 < size) {
    const uint8_t* s = static_cast<const uint8_t*>(std::memchr(data + p, 's', size - p));
    if (!s) return;
    const size_t at = static_cast<size_t>(s - data);
    p = at + 1;
    size_t header = 0;
    if (!StreamKeyword(data, size, at, &header)) continue;
    if (size - header < 3 || !IsZlibHeader(data + header)) continue;
    const size_t start = header + 2;
    size_t used = 0;
    if (!Inflate(data + start, size - start, false, &decoded, &used, left, nullptr)) continue;
    p = start + used;
    if (decoded.size() >= minDecoded) {
      left -= decoded.size();
      if (left == 0) return;
      StreamCandidate c;
      c.offset = start;
      c.length = used;
      c.windowBits = static_cast<uint8_t>((data[header] >> 4) + 8);
      c.label = "pdf stream";
      c.decoded = std::move(decoded);
      out->push_back(std::move(c));
      decoded.clear();
    }
  }
}

bool ScanPng(const uint8_t* data, size_t size, size_t minDecoded, std::vector<StreamCandidate>* out) {
  if (size < 20) return false;
  const std::vector<IdatPiece> run = FirstIdatRun(data, size);
  if (run.empty()) return false;
  std::vector<uint8_t> joined;
  for (const IdatPiece& piece : run) joined.insert(joined.end(), data + piece.position, data + piece.position + piece.length);
  if (joined.size() < 8 || !IsZlibHeader(joined.data())) return false;
  StreamCandidate c;
  size_t used = 0;
  if (!Inflate(joined.data() + 2, joined.size() - 2, false, 0, &c.decoded, &used) ||
      c.decoded.size() < minDecoded) {
    return false;
  }
  // The deflate data is joined[2, 2 + used): map it back to the chunks.
  size_t start = 0;
  for (const IdatPiece& piece : run) {
    const size_t lo = std::max<size_t>(start, 2), hi = std::min(start + piece.length, used + 2);
    if (lo < hi) c.ranges.push_back({piece.position + (lo - start), hi - lo});
    start += piece.length;
  }
  c.offset = c.ranges.front().offset;
  c.length = used;
  c.windowBits = static_cast<uint8_t>((joined[0] >> 4) + 8);
  c.label = "png image data";
  if (c.ranges.size() > 1) {
    c.streamBytes.assign(joined.begin() + 2, joined.begin() + 2 + static_cast<ptrdiff_t>(used));
  } else {
    c.ranges.clear();
  }
  out->push_back(std::move(c));
  return true;
}

}  // namespace kzel
