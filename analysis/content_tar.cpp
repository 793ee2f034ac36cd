// \file
// \brief The tar header test and the classifier of a tar archive's members.
//
// Reads one 512-byte header per member, at most 4096 bytes of a GNU long
// name and at most 4096 bytes of a member's data (only when its name gives
// no class); stops after 4096 counted members, at the first header that
// fails its checksum, at a failed read, and at a member whose data would run
// past the given total.  Sizes come from the headers and are never trusted:
// every bound is checked against the bytes that remain.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "analysis/content_classify.hpp"

namespace kzel {
namespace {

constexpr uint64_t kBlock = 512;
constexpr uint64_t kPeekBytes = 4096;
constexpr uint64_t kMaxMembers = 4096;

bool IsOctal(uint8_t c) { return c >= '0' && c <= '7'; }

// Reads octal digits from h[from] up to (not including) h[end].
uint64_t ReadOctal(const uint8_t* h, size_t from, size_t end) {
  uint64_t value = 0;
  for (size_t i = from; i < end && IsOctal(h[i]); ++i) value = value * 8 + (h[i] - '0');
  return value;
}

bool ChecksumHolds(const uint8_t* h) {
  // The field is read first: callers probe many offsets that are no header,
  // and most fail here without the sum over the block.
  size_t i = 148;
  while (i < 155 && (h[i] == 0x00 || h[i] == 0x20)) ++i;
  if (!IsOctal(h[i])) return false;
  uint64_t sum = 0;
  for (size_t k = 0; k < kBlock; ++k) sum += (k >= 148 && k < 156) ? 32 : h[k];
  return ReadOctal(h, i, 156) == sum;
}

uint64_t MemberSize(const uint8_t* h) {
  if (h[124] & 0x80) {  // base-256 form: the low eight bytes, big-endian
    uint64_t value = 0;
    for (size_t i = 128; i < 136; ++i) value = value << 8 | h[i];
    return value;
  }
  size_t i = 124;
  while (i < 136 && h[i] == 0x20) ++i;
  if (i == 136 || !IsOctal(h[i])) return 0;
  return ReadOctal(h, i, 136);
}

std::string FieldText(const uint8_t* field, size_t max) {
  const uint8_t* end = static_cast<const uint8_t*>(std::memchr(field, 0, max));
  return std::string(reinterpret_cast<const char*>(field), end ? end - field : max);
}

std::string MemberName(const uint8_t* h) {
  std::string name = FieldText(h, 100);
  if (std::memcmp(h + 257, "ustar", 5) == 0 && h[345] != 0) name = FieldText(h + 345, 155) + "/" + name;
  return name;
}

// The state of one member walk.
struct TarWalk {
  uint64_t sums[6] = {};
  uint64_t counted = 0;
  uint64_t members = 0;
  std::string long_name;
};

// Classifies one file member; false when its data cannot be read.
bool CountFileMember(const uint8_t* h, uint64_t data_at, uint64_t size, const ContentReader& reader,
                     TarWalk* walk) {
  const std::string name = walk->long_name.empty() ? MemberName(h) : walk->long_name;
  walk->long_name.clear();
  ContentClass kind;
  if (!ExtensionKind(name, &kind)) {
    std::vector<uint8_t> head(std::min(size, kPeekBytes));
    if (!reader(data_at, head.data(), head.size())) return false;
    if (!ClassifyByMagic(head.data(), head.size(), &kind)) {
      kind = LooksLikeText(head.data(), head.size()) ? ContentClass::kText : ContentClass::kBinary;
    }
  }
  walk->sums[static_cast<uint8_t>(kind)] += size;
  walk->counted += size;
  walk->members += 1;
  return true;
}

// Reads the pending long name of a GNU "L" member; false on a failed read.
bool ReadLongName(uint64_t data_at, uint64_t size, const ContentReader& reader, TarWalk* walk) {
  std::vector<uint8_t> text(std::min(size, kPeekBytes));
  if (!text.empty() && !reader(data_at, text.data(), text.size())) return false;
  walk->long_name = FieldText(text.data(), text.size());
  return true;
}

void Walk(uint64_t total, const ContentReader& reader, TarWalk* walk) {
  uint8_t h[kBlock];
  uint64_t d = 0;
  while (d < total && total - d >= kBlock) {
    if (!reader || !reader(d, h, kBlock) || !IsTarHeader(h, kBlock)) return;
    const uint64_t e = d + kBlock;
    const uint64_t size = MemberSize(h);
    if (size > total - e) return;
    const uint8_t type = h[156] == 0 ? '0' : h[156];
    if (type == 'L') {
      if (!ReadLongName(e, size, reader, walk)) return;
    } else if ((type == '0' || type == '7') && size > 0) {
      if (!CountFileMember(h, e, size, reader, walk)) return;
    }
    const uint64_t pad = (kBlock - size % kBlock) % kBlock;
    if (pad > total - e - size) return;
    d = e + size + pad;
    if (walk->members >= kMaxMembers) return;
  }
}

}  // namespace

bool IsTarHeader(const uint8_t* bytes, uint64_t n) {
  return n >= kBlock && bytes[0] != 0 && ChecksumHolds(bytes);
}

bool ClassifyTarMembers(uint64_t total, const ContentReader& reader, ContentClass* out,
                        bool* text_or_code) {
  if (text_or_code != nullptr) *text_or_code = false;
  TarWalk walk;
  Walk(total, reader, &walk);
  if (walk.counted == 0) return false;
  // Members do not overlap, so every sum is at most counted; "2s >= counted"
  // is written as "s >= counted - s" so that it cannot wrap.
  const uint64_t texts = walk.sums[0] + walk.sums[5];
  if (text_or_code != nullptr) *text_or_code = texts >= walk.counted - texts;
  size_t best = 0;
  for (size_t k = 1; k < 6; ++k) {
    if (walk.sums[k] > walk.sums[best]) best = k;
  }
  if (walk.sums[best] < walk.counted - walk.sums[best]) return false;
  *out = static_cast<ContentClass>(best);
  return true;
}

}  // namespace kzel
