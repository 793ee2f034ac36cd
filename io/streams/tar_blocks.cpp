// \file
// \brief Tar header blocks read from raw bytes: see tar_blocks.hpp.
#include "io/streams/tar_blocks.hpp"

#include <string_view>

namespace kzel {
namespace {

// A header's fields used here: where each lies in the block.
constexpr size_t kSizeAt = 124;
constexpr size_t kNumberSize = 12;
constexpr size_t kTypeAt = 156;
constexpr size_t kGnuOffsetAt = 369;  ///< the GNU dialects' offset of a continued member

// The number a header field of kNumberSize bytes holds: octal digits after
// any spaces, or the base-256 form GNU tar writes for large numbers (the
// first byte's high bit set, the low eight bytes big-endian).  None when
// it holds no number.
std::optional<uint64_t> HeaderNumber(const uint8_t* field) {
  if (field[0] & 0x80) {
    uint64_t value = 0;
    for (size_t k = kNumberSize - 8; k < kNumberSize; ++k) value = value << 8 | field[k];
    return value;
  }
  size_t k = 0;
  while (k < kNumberSize && field[k] == ' ') ++k;
  const size_t digits = k;
  uint64_t value = 0;
  for (; k < kNumberSize && field[k] >= '0' && field[k] <= '7' && value >> 60 == 0; ++k)
    value = value * 8 + static_cast<uint64_t>(field[k] - '0');
  if (k == digits) return std::nullopt;
  return value;
}

// The value of the pax record named key among the records, each "length
// key=value\n"; none when no whole record names it.
std::optional<std::string_view> PaxValue(std::string_view records, std::string_view key) {
  while (!records.empty()) {
    size_t length = 0;
    size_t k = 0;
    for (; k < records.size() && records[k] >= '0' && records[k] <= '9' && length < records.size(); ++k)
      length = length * 10 + static_cast<size_t>(records[k] - '0');
    if (k == 0 || length <= k + 1 || length > records.size() || records[k] != ' ' || records[length - 1] != '\n')
      return std::nullopt;
    const std::string_view record = records.substr(k + 1, length - k - 2);
    if (record.size() > key.size() && record.starts_with(key) && record[key.size()] == '=')
      return record.substr(key.size() + 1);
    records.remove_prefix(length);
  }
  return std::nullopt;
}

// The decimal number text writes whole; none when it writes none.
std::optional<uint64_t> DecimalNumber(std::string_view text) {
  if (text.empty() || text.size() > 19) return std::nullopt;
  uint64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<uint64_t>(c - '0');
  }
  return value;
}

}  // namespace

bool IsTarHeader(const uint8_t* block) {
  constexpr size_t kSumAt = 148;
  constexpr size_t kSumSize = 8;
  uint64_t stored = 0;
  size_t k = kSumAt;
  while (k < kSumAt + kSumSize && block[k] == ' ') ++k;
  const size_t digits = k;
  for (; k < kSumAt + kSumSize && block[k] >= '0' && block[k] <= '7'; ++k) stored = stored * 8 + (block[k] - '0');
  if (k == digits) return false;
  int64_t unsigned_sum = 0;
  int64_t signed_sum = 0;
  for (size_t at = 0; at < kTarBlockSize; ++at) {
    const uint8_t byte = at >= kSumAt && at < kSumAt + kSumSize ? uint8_t{' '} : block[at];
    unsigned_sum += byte;
    signed_sum += static_cast<int8_t>(byte);
  }
  return static_cast<int64_t>(stored) == unsigned_sum || static_cast<int64_t>(stored) == signed_sum;
}

std::optional<uint64_t> TarContinuationOffset(const uint8_t* bytes, size_t n) {
  size_t at = 0;
  // A GNU volume label is a header of no data.
  if (n >= kTarBlockSize && IsTarHeader(bytes) && bytes[kTypeAt] == 'V') at = kTarBlockSize;
  if (n - at < kTarBlockSize || !IsTarHeader(bytes + at)) return std::nullopt;
  const uint8_t* header = bytes + at;
  if (header[kTypeAt] == 'M') return HeaderNumber(header + kGnuOffsetAt);
  if (header[kTypeAt] != 'g') return std::nullopt;
  const std::optional<uint64_t> size = HeaderNumber(header + kSizeAt);
  if (!size || *size > n - at - kTarBlockSize) return std::nullopt;
  const std::string_view records(reinterpret_cast<const char*>(header + kTarBlockSize), static_cast<size_t>(*size));
  // The offset alone would not tell a part of a file from a global header
  // of other keywords that happens to hold one.
  if (!PaxValue(records, "GNU.volume.filename")) return std::nullopt;
  const std::optional<std::string_view> offset = PaxValue(records, "GNU.volume.offset");
  return offset ? DecimalNumber(*offset) : std::nullopt;
}

}  // namespace kzel
