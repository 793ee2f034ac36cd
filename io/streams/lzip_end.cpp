// \file
// \brief Where an lzip file's members end: see lzip_end.hpp.
#include "io/streams/lzip_end.hpp"

#include <algorithm>

namespace kzel {
namespace {

constexpr uint8_t kMagic[kLzipMagicSize] = {'L', 'Z', 'I', 'P', 1};
// The trailer's last 16 bytes: the data's size, then the member's.
constexpr size_t kSizesBytes = 16;
// An empty member: a header of 6 bytes, LZMA data of 10 (its end mark
// alone) and a trailer of 20.
constexpr uint64_t kSmallestMember = 36;
// LZMA packs nothing tighter than about 7,600 to one (its longest match,
// 273 bytes, costs a quarter of a bit at best): twice that is too much.
constexpr uint64_t kMostPacked = 1 << 14;
// Places that look like a member's end (a size pointing at a magic, or
// before the tail), each followed back along its chain, before the look
// gives up: a file's sound end is the first.
constexpr int kMostChains = 64;

uint64_t Le64(const uint8_t* p) {
  uint64_t value = 0;
  for (size_t k = 8; k-- > 0;) value = value << 8 | p[k];
  return value;
}

// True when a member of this size may hold data of this size: data that
// does not pack grows in LZMA by an eighth at most (9 bits a byte), a
// quarter and 4 bytes leaving room, besides the member's own 36 bytes.
// Bytes after the members (a tar's header, whose octal fields read as
// small sizes) seldom give two sizes that agree.
bool SizesAgree(uint64_t member, uint64_t data) {
  if (member < kSmallestMember || data / kMostPacked > member) return false;
  return data >= member || member - kSmallestMember <= data + data / 4 + 4;
}

}  // namespace

bool BeginsLzipMember(const uint8_t* bytes, size_t n) {
  return n >= kLzipMagicSize && std::equal(kMagic, kMagic + kLzipMagicSize, bytes);
}

std::optional<uint64_t> LzipMembersEndIn(const uint8_t* bytes, size_t n, uint64_t tail_start,
                                         const std::function<bool(uint64_t at)>& begins_member_at) {
  const uint64_t tail_end = tail_start + n;
  // Where the member that ends at `end` begins, when its trailer's sizes
  // agree with each other and with its end.
  const auto begin_of = [&](uint64_t end) -> std::optional<uint64_t> {
    const uint8_t* sizes = bytes + (end - tail_start - kSizesBytes);
    const uint64_t member = Le64(sizes + 8);
    if (member > end || !SizesAgree(member, Le64(sizes))) return std::nullopt;
    return end - member;
  };
  // Whether a member begins at `at`, before the tail or in it.
  const auto begins_at = [&](uint64_t at) {
    return at < tail_start ? begins_member_at(at)
                           : BeginsLzipMember(bytes + (at - tail_start), static_cast<size_t>(tail_end - at));
  };
  // Whether the member that ends at `end` (a member begins where its
  // trailer says) follows members back to back from the file's start.
  // Each step goes back a member's least size at least.
  const auto chains_to_start = [&](uint64_t end) {
    for (;;) {
      const std::optional<uint64_t> begin = begin_of(end);
      if (!begin || !begins_at(*begin)) return false;
      // Before the tail, or the member before's trailer (in part): what
      // was found up to here is taken to hold.
      if (*begin == 0 || *begin < tail_start + kSizesBytes) return true;
      end = *begin;
    }
  };
  int chains = 0;
  for (uint64_t end = tail_end; end >= tail_start + kSizesBytes && end >= kSmallestMember; --end) {
    const std::optional<uint64_t> begin = begin_of(end);
    // Most bytes that read as sizes point at no magic in the tail.
    if (!begin || (*begin >= tail_start && !begins_at(*begin))) continue;
    if (chains_to_start(end)) return end;
    if (++chains == kMostChains) break;
  }
  return std::nullopt;
}

}  // namespace kzel
