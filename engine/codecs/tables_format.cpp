// \file
// \brief Shared pieces of the packed tables format: see tables_format.hpp.
#include "engine/codecs/tables_format.hpp"

#include <algorithm>

#include "engine/layout/archive_layout.hpp"
#include "base/varint.hpp"

namespace kzel::tables {

// Holds the rules that the packing and unpacking sides must share, so that one reads back what the
// other wrote. SplitValues and JoinValues are inverses over tokens and extra bits. Cursor reads
// through ReadLeb128, and both it and BoundedBytes keep a failure once it happens, so a caller can
// make a run of calls and test the flag at the end. The rows of kColumnInfo are indexed by
// ColumnId and must stand in the enum's order.
const ColumnInfo kColumnInfo[kColumnCount] = {
    {"flags", false},          {"name prefix", true},     {"name suffix", false},
    {"mtime token", false},    {"mtime new", true},       {"mtime far", true},
    {"mode", true},            {"link", false},           {"size", true},
    {"dup", true},             {"class", false},          {"recipe entry", true},
    {"recipe skeleton", true}, {"recipe segments", true}, {"recipe crc", false},
    {"seg kind", false},       {"seg levels", false},     {"seg window", false},
    {"seg part", true},        {"seg count", true},       {"seg diff", true},
    {"seg literal", true},     {"seg deflated", true},    {"stream class", false},
    {"stream filter", false},  {"stream members", true},  {"member delta", true},
    {"filtered", true},        {"tables crc", false},     {"block codec", false},
    {"block stream", true},    {"block raw", true},       {"block size", true},
    {"block crc", false},      {"block pos", true},
};

// Works on a copy of the position, so *p moves only on success; *value may have been written even
// when the form is refused.
bool ReadLeb128(const uint8_t** p, const uint8_t* end, bool strict, uint64_t* value) {
  const uint8_t* start = *p;
  const uint8_t* q = start;
  if (!GetVarint(&q, end, value)) return false;
  const size_t length = q - start;
  const uint8_t last = q[-1];
  // Nine bytes carry 63 bits, which leaves the tenth room for bit 63 alone.
  if (length == kMaxVarintBytes && last > 1) return false;
  // A last byte of 0 adds nothing: 0x85 0x00 is 5 in two bytes and is refused, while a single 0x00
  // is the proper form of 0.
  if (strict && length > 1 && last == 0) return false;
  *p = q;
  return true;
}

uint8_t Cursor::ReadByte() {
  if (!ok || pos == end) {
    ok = false;
    return 0;
  }
  return *pos++;
}

uint64_t Cursor::ReadVarint(bool strict) {
  uint64_t v = 0;
  if (!ok || !ReadLeb128(&pos, end, strict, &v)) {
    ok = false;
    return 0;
  }
  return v;
}

bool Cursor::Take(size_t n, const uint8_t** p) {
  // Comparing with what is left, not adding n to pos first, keeps a huge n from overflowing the
  // pointer.
  if (!ok || n > Left()) {
    ok = false;
    return false;
  }
  *p = pos;
  pos += n;
  return true;
}

BoundedBytes::BoundedBytes(size_t limit) : limit_(limit) {
  // Reserved once, so that the bytes held are the limit and never a grown
  // buffer and its copy: the decoder counts the limit against its memory
  // before it makes the output.
  bytes_.reserve(limit);
}

// After one refusal later appends are dropped too, even those that would fit, so the bytes held
// are an unbroken start of the output.
void BoundedBytes::PutByte(uint8_t b) {
  if (!ok_ || bytes_.size() >= limit_) {
    ok_ = false;
    return;
  }
  bytes_.push_back(b);
}

void BoundedBytes::PutBytes(const uint8_t* p, size_t n) {
  // The size never passes limit_, so this subtraction cannot wrap.
  if (!ok_ || n > limit_ - bytes_.size()) {
    ok_ = false;
    return;
  }
  bytes_.insert(bytes_.end(), p, p + n);
}

void BoundedBytes::PutVarint(uint64_t v) {
  // Measured beforehand so that no part of a varint is left behind.
  if (!ok_ || VarintLength(v) > limit_ - bytes_.size()) {
    ok_ = false;
    return;
  }
  kzel::PutVarint(&bytes_, v);
}

// The sum is unsigned and wraps, which is how negative steps work: with *running at 10, a stored 3
// unzigzags to -2 and gives 8.
uint64_t NextDelta(const std::vector<uint64_t>& column, size_t* index, bool* ok, uint64_t* running) {
  if (*index >= column.size()) {
    *ok = false;
    return *running;
  }
  *running += static_cast<uint64_t>(ZigZagDecode(column[(*index)++]));
  return *running;
}

// "src/a.tar.gz" hashes "gz" and ".profile" hashes "profile". Names without an extension, or
// ending in ".", hash nothing and share one slot.
uint32_t ClassSlot(const uint8_t* name, size_t n) {
  // The extension: after the last "." that follows the last "/", unless that
  // "." ends the name.
  size_t dot = n;
  for (size_t i = n; i-- > 0;) {
    if (name[i] == '/') break;
    if (name[i] == '.') {
      dot = i;
      break;
    }
  }
  const size_t start = (dot + 1 < n) ? dot + 1 : n;
  uint32_t h = 0x811C9DC5u;
  for (size_t i = start; i < n; ++i) h = (h ^ name[i]) * 0x01000193u;
  // The mask keeps the result in 0..4095, within kClassSlots.
  return (h ^ (h >> 12)) & 0xFFF;
}

// A value of 16 or more is cut into its top bit's position n, the next two bits and n - 2 extra
// bits. For 100, n is 6, the next two bits are 2, the token is 4 * 6 + 2 = 26, and the low 4 bits,
// 4, go to bits.
void SplitValues(const std::vector<uint64_t>& values, std::vector<uint8_t>* tokens,
                 std::vector<uint8_t>* bits) {
  tokens->clear();
  bits->clear();
  tokens->reserve(values.size());
  uint64_t pending = 0;   // bits not yet written, low first
  unsigned pending_n = 0;
  for (const uint64_t v : values) {
    // Small values are their own tokens. Larger ones start at token 16 and end at 4 * 63 + 3 =
    // 255, so the two never clash and a byte suffices. This also keeps zero from __builtin_clzll,
    // which is undefined for it.
    if (v < 16) {
      tokens->push_back(static_cast<uint8_t>(v));
      continue;
    }
    const unsigned n = 63 - __builtin_clzll(v);
    tokens->push_back(static_cast<uint8_t>(4 * n + ((v >> (n - 2)) & 3)));
    unsigned extra = n - 2;
    uint64_t low = v & ((1ull << extra) - 1);
    // Fed in pieces of at most 56 bits: pending holds fewer than 8 bits
    // between pieces, so it never overflows.
    while (extra > 0) {
      // A value with bit 63 set has 61 extra bits, fed as 56 and then 5.
      const unsigned take = std::min(extra, 56u);
      pending |= (low & ((1ull << take) - 1)) << pending_n;
      pending_n += take;
      low >>= take;
      extra -= take;
      while (pending_n >= 8) {
        bits->push_back(static_cast<uint8_t>(pending));
        pending >>= 8;
        pending_n -= 8;
      }
    }
  }
  // The last byte is padded with zero bits, which JoinValues does not read because the tokens fix
  // how many bits there are.
  if (pending_n > 0) bits->push_back(static_cast<uint8_t>(pending));
}

void JoinValues(const std::vector<uint8_t>& tokens, const std::vector<uint8_t>& bits,
                std::vector<uint64_t>* values) {
  values->clear();
  values->reserve(tokens.size());
  // Runs on across values, since extra bits are packed without byte alignment.
  size_t bit = 0;  // next bit of `bits`
  for (const uint8_t t : tokens) {
    const unsigned extra = TokenExtraBits(t);
    if (extra == 0) {
      values->push_back(t);
      continue;
    }
    uint64_t low = 0;
    for (unsigned got = 0; got < extra;) {
      const unsigned in_byte = bit & 7;
      // Stops at the byte's edge: at bit 6 with 4 bits wanted, 2 come from this byte and 2 from
      // the next, placed above them.
      const unsigned take = std::min(extra - got, 8 - in_byte);
      low |= static_cast<uint64_t>((bits[bit >> 3] >> in_byte) & ((1u << take) - 1)) << got;
      got += take;
      bit += take;
    }
    // The 4 restores the implied top bit: token 26 with low bits 4 gives (4 | 2) << 4 | 4 = 100.
    values->push_back((static_cast<uint64_t>(4 | (t & 3)) << extra) | low);
  }
}

}  // namespace kzel::tables
