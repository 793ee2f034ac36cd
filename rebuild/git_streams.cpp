// \file
// \brief Git objects: the objects of a pack file (version 2 or 3), each a
// zlib stream behind a small header, and a loose object file, which is one
// zlib stream whose decoded bytes begin with "<type> <size>\0".
//
// A pack whose object fails ends the walk and keeps the objects before it,
// as does an object that would take the recorded objects past 1 GiB
// decoded; the pack's trailing checksum is not read.  A loose object is kept as raw
// deflate between its two header bytes and its Adler-32 trailer, and its
// text header is moved into the recipe by the planner.
#include <algorithm>
#include <cstring>

#include "rebuild/common/byte_fields.hpp"
#include "rebuild/common/rebuild_data.hpp"
#include "rebuild/deflate/redeflate.hpp"
#include "rebuild/deflate_finder.hpp"

namespace kzel {
namespace {

constexpr size_t kPackHeader = 12;
constexpr size_t kMostSizeDigits = 20;
constexpr size_t kLongestTypeAndSpace = 7;

// Reads an object header at *p: type and size.  False when the file ends
// inside it.
bool ReadObjectHeader(const uint8_t* data, size_t size, size_t* p, unsigned* type, uint64_t* length) {
  if (*p >= size) return false;
  uint8_t b = data[(*p)++];
  *type = (b >> 4) & 7;
  uint64_t value = b & 0x0F;
  unsigned shift = 4;
  for (int more = 0; (b & 0x80) && *p < size && more < 9; ++more) {
    b = data[(*p)++];
    value |= more < 8 ? uint64_t{b & 0x7Fu} << shift : uint64_t{b} << 60;
    shift += 7;
  }
  *length = value;
  return true;
}

bool IsLooseType(const uint8_t* text, size_t n) {
  static const char* const kTypes[] = {"blob", "tree", "commit", "tag"};
  for (const char* t : kTypes) {
    if (std::strlen(t) == n && std::memcmp(text, t, n) == 0) return true;
  }
  return false;
}

// The decimal size at decoded[at..] up to its NUL; false past 20 digits,
// above 1 GiB or without the NUL.  *end is the NUL's position.
bool ReadLooseSize(const std::vector<uint8_t>& d, size_t at, uint64_t* value, size_t* end) {
  uint64_t v = 0;
  size_t digits = 0;
  for (; at < d.size() && d[at] >= '0' && d[at] <= '9'; ++at) {
    const unsigned digit = d[at] - '0';
    if (++digits > kMostSizeDigits || v > (kMaxStreamBytes - digit) / 10) return false;
    v = v * 10 + digit;
  }
  if (digits == 0 || at >= d.size() || d[at] != 0) return false;
  *value = v;
  *end = at;
  return true;
}

}  // namespace

void WalkGitPack(const uint8_t* data, size_t size, size_t minDecoded, std::vector<StreamCandidate>* out) {
  if (size < 32) return;
  const uint32_t version = Be32(data + 4);
  const uint32_t count = Be32(data + 8);
  if ((version != 2 && version != 3) || count == 0) return;
  size_t p = kPackHeader;
  size_t left = kMaxStreamBytes;  // decoded bytes all recorded objects may still take
  std::vector<uint8_t> decoded;
  for (uint32_t k = 0; k < count && p < size; ++k) {
    unsigned type = 0;
    uint64_t length = 0;
    if (!ReadObjectHeader(data, size, &p, &type, &length)) return;
    if (type == 6) {
      while (p < size && (data[p] & 0x80)) ++p;
      if (p >= size) return;
      ++p;
    } else if (type == 7) {
      if (size - p < 20) return;
      p += 20;
    } else if (type == 0 || type == 5) {
      return;
    }
    if (p >= size || length > kMaxStreamBytes) return;
    size_t used = 0;
    if (length > left || !Inflate(data + p, size - p, true, &decoded, &used, std::max<size_t>(length, 1), nullptr) ||
        decoded.size() != length) {
      return;
    }
    if (length >= minDecoded) {
      left -= length;
      StreamCandidate c;
      c.offset = p;
      c.length = used;
      c.zlibWrapper = true;
      c.decoded = std::move(decoded);
      out->push_back(std::move(c));
      decoded.clear();
    }
    p += used;
  }
}

bool CheckGitLooseObject(const uint8_t* data, size_t size, size_t minDecoded,
                         std::vector<StreamCandidate>* out, const std::atomic<bool>* cancel) {
  std::vector<uint8_t> d;
  size_t used = 0;
  if (!Inflate(data, size, true, &d, &used, kMaxStreamBytes, cancel) || used != size || d.empty()) {
    return false;
  }
  const size_t look = std::min(d.size(), kLongestTypeAndSpace);
  const uint8_t* space = static_cast<const uint8_t*>(std::memchr(d.data(), ' ', look));
  if (!space) return false;
  const size_t type_length = static_cast<size_t>(space - d.data());
  if (!IsLooseType(d.data(), type_length) || type_length + 1 >= d.size()) return false;
  uint64_t length = 0;
  size_t nul = 0;
  if (!ReadLooseSize(d, type_length + 1, &length, &nul)) return false;
  if (d.size() - (nul + 1) != length || length < minDecoded) return false;
  StreamCandidate c;
  c.offset = 2;
  c.length = size - 6;
  c.windowBits = static_cast<uint8_t>((data[0] >> 4) + 8);
  c.headerLength = nul + 1;
  c.decoded = std::move(d);
  out->push_back(std::move(c));
  return true;
}

}  // namespace kzel
