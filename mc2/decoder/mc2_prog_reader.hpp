// \file
// \brief ProgReader: the cursor over an MCP2 program's bytes, with the
// primitives every program body is read with (bytes, 8-byte fields,
// varints, keys, key lists, expression trees, strings).
//
// Program bytes come from untrusted blocks: every primitive checks the bytes
// left before it reads and throws ("truncated", "bad varint", "bad key",
// "bad expression node", "truncated string") instead of reading past the
// end.  A varint is the archive's LEB128 (base/varint.hpp): at most 10 bytes;
// of the tenth byte only bit 0 counts (as bit 63) and a tenth byte with bit 7
// set is refused.  Nothing is
// rolled back on a throw: the caller abandons the whole block.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "base/varint.hpp"
#include "mc2/mc2_records.hpp"
#include "mc2/mc2_vec.hpp"

namespace mc2 {

// The source fields of the last srcagg/srcref stage a reader read, which
// tags 20 and 21 copy.  Start at 0, 1, 0, 1, and again with every class
// program.
struct SourceFields {
  int64_t src_table = 0;
  int64_t bucket_width = 1;
  int64_t bucket_offset = 0;
  int64_t key_factor = 1;
  bool operator==(const SourceFields&) const = default;
};

class ProgReader {
 public:
  ProgReader(const uint8_t* begin, const uint8_t* end) : cur(begin), end(end) {}

  uint64_t Left() const { return static_cast<uint64_t>(end - cur); }

  uint8_t ReadByte() {
    if (cur >= end) [[unlikely]]
      RaiseRuntimeError("truncated");
    return *cur++;
  }
  // Eight bytes, least significant first.
  uint64_t ReadU64();
  uint64_t ReadVarint() {
    // One byte is the common case; the rest takes the out-of-line loop.
    if (cur < end && *cur < 0x80) [[likely]] return *cur++;
    return ReadLongVarint();
  }
  // A zigzag-coded signed varint.
  int64_t ReadZigzag() { return kzel::UnZigZag(ReadVarint()); }
  // A varint field 32 bits wide keeps the low 32 bits.
  int32_t ReadVarint32() { return static_cast<int32_t>(static_cast<uint32_t>(ReadVarint())); }

  // Overwrites `key` with the next key.
  void ReadKey(Key& key);
  // A count, then that many keys appended to `keys` (not cleared first).
  void ReadKeyList(CheckedVector<Key>& keys);
  // Appends one expression tree (children before their parent) and returns
  // the index of its root.  Read without recursion: a deep tree costs heap,
  // bounded by the program's bytes, never stack.
  int32_t ReadExpression(CheckedVector<ExprNode>& nodes);
  // A varint length from `lengths`, then that many bytes from `bytes`.
  static std::string ReadString(ProgReader& lengths, ProgReader& bytes);
  std::string ReadString() { return ReadString(*this, *this); }

  const uint8_t* cur;
  const uint8_t* end;
  SourceFields last_source;  ///< the stage readers' memory (see SourceFields)

 private:
  uint64_t ReadLongVarint();
};

}  // namespace mc2
