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

// Decodes the stream in[0..size) into out (room bytes) with a zeroed table.
int LzpDecodeWithTable(const uint8_t* in, int size, uint8_t* out, int room, int32_t* table,
                       uint32_t mask, int min_len) {
  if (room < 4) return kBlockSortDataCorrupt;
  std::memcpy(out, in, 4);
  int pos = 4;  // next input byte
  int i = 4;    // next output byte
  while (pos < size) {
    const uint32_t h = LzpSlot(out + i - 4, mask);
    const int p = table[h];
    table[h] = i;
    uint8_t b = in[pos++];
    if (p > 0 && b == kLzpMatchFlag) {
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
        for (int k = 0; k < len; ++k) out[i + k] = out[p + k];
        i += static_cast<int>(len);
        continue;
      }
      b = kLzpMatchFlag;
    }
    if (i == room) return kBlockSortDataCorrupt;
    out[i++] = b;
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
