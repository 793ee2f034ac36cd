// \file
// \brief The regular files of a tar archive held in memory, for the
// planner to treat as members of their own.  Only a complete, well-formed
// archive is listed (its end marked by two zero blocks); anything doubtful
// gives no list at all.  Sizes are octal text (base-256 sizes are refused),
// GNU long names and ustar prefixes are honoured.
#include <cstring>

#include "analysis/content_classify.hpp"
#include "rebuild/deflate_finder.hpp"

namespace kzel {
namespace {

constexpr size_t kBlock = 512;
constexpr size_t kStartWindow = 1024;
constexpr size_t kMostFiles = 16384;
constexpr size_t kMostHeaders = 65535;
constexpr size_t kLongestLongName = 4096;
constexpr uint64_t kLargestBeforeDigit = 134217728;

// The octal size field at h + 124; false for anything but octal digits
// padded by spaces and NULs.
bool ReadSize(const uint8_t* h, uint64_t* size) {
  const uint8_t* f = h + 124;
  size_t i = 0;
  while (i < 12 && f[i] == ' ') ++i;
  uint64_t v = 0;
  size_t digits = 0;
  for (; i < 12 && f[i] >= '0' && f[i] <= '7'; ++i, ++digits) {
    if (digits > 0 && v > kLargestBeforeDigit) return false;
    v = v * 8 + (f[i] - '0');
  }
  if (digits == 0) return false;
  if (i < 12 && f[i] != 0 && f[i] != ' ') return false;
  for (; i < 12; ++i) {
    if (f[i] != 0 && f[i] != ' ') return false;
  }
  *size = v;
  return true;
}

// The text of a field up to its first NUL, at most n bytes.
std::string FieldText(const uint8_t* field, size_t n) {
  const void* nul = std::memchr(field, 0, n);
  return std::string(reinterpret_cast<const char*>(field),
                     nul ? static_cast<size_t>(static_cast<const uint8_t*>(nul) - field) : n);
}

bool AllZero(const uint8_t* p, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    if (p[i]) return false;
  }
  return true;
}

}  // namespace

std::vector<TarMember> ListTarMembers(const std::vector<uint8_t>& tar) {
  const uint8_t* d = tar.data();
  const size_t size = tar.size();
  size_t p = 0;
  const size_t window = std::min(size, kStartWindow);
  while (p < window && !IsTarHeader(d + p, size - p)) ++p;
  if (p >= window) return {};
  std::vector<TarMember> files;
  std::string long_name;
  bool pending = false;
  for (size_t headers = 0;; ++headers) {
    if (headers == kMostHeaders || size - p < kBlock) return {};
    const uint8_t* h = d + p;
    if (h[0] == 0) {
      if (size - p < 2 * kBlock || !AllZero(h, 2 * kBlock)) return {};
      return files;
    }
    uint64_t length = 0;
    if (!IsTarHeader(h, kBlock) || !ReadSize(h, &length)) return {};
    const uint64_t padded = (length + kBlock - 1) / kBlock * kBlock;
    if (padded > size - p - kBlock) return {};
    const uint8_t type = h[156];
    const uint8_t* body = h + kBlock;
    if (type == 'L' && length <= kLongestLongName) {
      long_name = FieldText(body, static_cast<size_t>(length));
      pending = true;
    } else if (type == '0' || type == '7' || type == 0) {
      if (length > 0) {
        if (files.size() == kMostFiles) return {};
        std::string name = pending ? long_name : FieldText(h, 100);
        if (!pending && std::memcmp(h + 257, "ustar", 5) == 0) {
          const std::string prefix = FieldText(h + 345, 155);
          if (!prefix.empty()) name = prefix + "/" + name;
        }
        files.push_back({p + kBlock, length, std::move(name)});
      }
      pending = false;
    }
    p += kBlock + static_cast<size_t>(padded);
  }
}

}  // namespace kzel
