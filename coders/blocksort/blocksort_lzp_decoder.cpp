// \file
// \brief LZP decoder: rebuilds a block from its LZP stream(s), keeping the
// same hashed context table as the encoder.
//
// Nothing in the input is trusted: the piece table must lie inside the m
// bytes, every stream piece must decode to exactly its recorded length,
// and no literal or match copy writes past the room given.  A violation is
// -6 (corrupt); a stream of fewer than 4 bytes is -5.
#include "coders/blocksort/blocksort_lzp_model.hpp"
#include "coders/blocksort/blocksort_stages.hpp"

namespace blocksort {
namespace {

// Copies a match of len bytes from out + from to out + to (from < to) as a
// forward byte copy would, 8 bytes at a time when they do not overlap.
inline void CopyMatch(uint8_t* out, int from, int to, int len) {
  int k = 0;
  if (to - from >= 8) {
    for (; k + 8 <= len; k += 8) std::memcpy(out + to + k, out + from + k, 8);
  }
  for (; k < len; ++k) out[to + k] = out[from + k];
}

// Decodes the stream in[0..size) into out (room bytes) with a zeroed table.
// The context word follows the output in a register: reading it back from
// the bytes just stored would stall on every literal.  (Dated 2026-12-14:
// 40 MB of text in 0.06 s user instead of 0.28 s.)
int LzpDecodeWithTable(const uint8_t* in, int size, uint8_t* out, int room, int32_t* table,
                       uint32_t mask, int min_len) {
  if (room < 4) return kBlockSortDataCorrupt;
  std::memcpy(out, in, 4);
  uint32_t context = LzpContext(out);
  int pos = 4;  // next input byte
  int i = 4;    // next output byte
  while (pos < size) {
    const uint32_t h = LzpSlotOf(context, mask);
    const int p = table[h];
    table[h] = i;
    uint8_t b = in[pos++];
    if (p > 0 && b == kLzpMatchFlag) [[unlikely]] {
      if (pos == size) return kBlockSortDataCorrupt;
      b = in[pos++];
      if (b != kLzpEscape) {
        int64_t len = min_len;
        while (b == kLzpLengthMore) {
          len += 254;
          if (pos == size || len > room - i) return kBlockSortDataCorrupt;
          b = in[pos++];
        }
        if (b == kLzpEscape) return kBlockSortDataCorrupt;
        len += b;
        if (len > room - i) return kBlockSortDataCorrupt;
        CopyMatch(out, p, i, static_cast<int>(len));
        i += static_cast<int>(len);
        context = LzpContext(out + i - 4);
        continue;
      }
      b = kLzpMatchFlag;
    }
    if (i == room) return kBlockSortDataCorrupt;
    out[i++] = b;
    context = context << 8 | b;
  }
  return i;
}

}  // namespace

// Decodes one stream; its decoded length, or -5 / -6 / -2.
int LzpDecodeStream(const uint8_t* in, int size, uint8_t* out, int room, int hash_size, int min_len) {
  if (size < 4) return kBlockSortUnexpectedEob;
  int32_t* const table = static_cast<int32_t*>(BlockSortZeroAlloc(sizeof(int32_t) << hash_size));
  if (!table) return kBlockSortNoMemory;
  const int result = LzpDecodeWithTable(in, size, out, room, table, (1u << hash_size) - 1, min_len);
  BlockSortFree(table);
  return result;
}

int LzpDecompress(const uint8_t* in, uint8_t* out, int m, int room, int hash_size, int min_len, int) {
  if (m < 1 || hash_size < 10 || hash_size > 28 || min_len < 4 || min_len > 255) {
    return kBlockSortBadParameter;
  }
  return BlockSortDecodePieces(in, m, out, room, [=](const uint8_t* stream, int size, uint8_t* dst, int dst_room) {
    return LzpDecodeStream(stream, size, dst, dst_room, hash_size, min_len);
  });
}

}  // namespace blocksort
