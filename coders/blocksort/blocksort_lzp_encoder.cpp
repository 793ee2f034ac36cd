// \file
// \brief LZP encoder: replaces repeats predicted by a hashed four-byte
// context with a flag and a length code.
//
// One encoder serves every hash size (10..28) and minimum length (4..255);
// it writes the stream format the decoder reads and, for the program's
// setting, the same matches as a word-at-a-time search bounded by the
// margin minLen + 32.  The room is checked before every write, match codes
// included, so the output never passes the room it was given.  Blocks of
// 256 KiB or more are cut into independent pieces (see BlockSortPieceCount).
#include <algorithm>

#include "coders/blocksort/blocksort_lzp_model.hpp"
#include "coders/blocksort/blocksort_stages.hpp"

namespace blocksort {
namespace {

// Common length of the bytes from p and from i, compared a word at a time
// only while the compared word starts below `bound`.
inline int MatchLength(const uint8_t* in, int p, int i, int bound) {
  int len = 0;
  while (i + len < bound) {
    const uint64_t diff = kzel::LoadLe64(in + i + len) ^ kzel::LoadLe64(in + p + len);
    if (diff) return len + (__builtin_ctzll(diff) >> 3);
    len += 8;
  }
  return len;
}

// Codes one piece of len bytes into out (room bytes); -3 when it does not
// stay below room - 8.
int LzpEncodeWithTable(const uint8_t* in, int len, uint8_t* out, int room, int32_t* table,
                       uint32_t mask, int min_len) {
  const int limit = room - 8;
  const int bound = len - (min_len + 32);
  std::memcpy(out, in, 4);
  int written = 4;
  int i = 4;
  // Main phase: positions that may start a match.
  while (i < bound && written < limit) {
    const uint32_t h = LzpSlot(in + i - 4, mask);
    const int p = table[h];
    table[h] = i;
    if (p > 0) {
      const int match = MatchLength(in, p, i, bound);
      if (match >= min_len) {
        int rest = match - min_len;
        if (written + 2 + rest / 254 >= limit) return kBlockSortNotCompressible;
        out[written++] = kLzpMatchFlag;
        for (; rest >= 254; rest -= 254) out[written++] = kLzpLengthMore;
        out[written++] = static_cast<uint8_t>(rest);
        i += match;
        continue;
      }
    }
    out[written++] = in[i];
    if (in[i] == kLzpMatchFlag && p > 0) out[written++] = kLzpEscape;
    ++i;
  }
  // Tail phase: literals only, the table kept in step with the decoder.
  while (i < len && written < limit) {
    const uint32_t h = LzpSlot(in + i - 4, mask);
    const int p = table[h];
    table[h] = i;
    out[written++] = in[i];
    if (in[i] == kLzpMatchFlag && p > 0) out[written++] = kLzpEscape;
    ++i;
  }
  if (written >= limit) return kBlockSortNotCompressible;
  return written;
}

}  // namespace

// Codes one piece as a stream: -3 when too short or not smaller, -2 without memory.
int LzpEncodeStream(const uint8_t* in, int len, uint8_t* out, int room, int hash_size, int min_len) {
  if (len - min_len <= 31 || room <= 16) return kBlockSortNotCompressible;
  int32_t* const table = static_cast<int32_t*>(BlockSortZeroAlloc(sizeof(int32_t) << hash_size));
  if (!table) return kBlockSortNoMemory;
  const int result =
      LzpEncodeWithTable(in, len, out, room, table, (1u << hash_size) - 1, min_len);
  BlockSortFree(table);
  return result;
}

int LzpCompress(const uint8_t* in, uint8_t* out, int n, int hash_size, int min_len, int) {
  const int pieces = BlockSortPieceCount(n);
  if (pieces == 1) {
    const int result = LzpEncodeStream(in, n, out + 1, n - 2, hash_size, min_len);
    if (result < 0) return result;
    out[0] = 1;
    return result + 1;
  }
  out[0] = static_cast<uint8_t>(pieces);
  int pos = 1 + kBlockSortPieceEntry * pieces;
  const int piece_size = n / pieces;
  for (int k = 0; k < pieces; ++k) {
    const int start = piece_size * k;
    const int len = k + 1 == pieces ? n - start : piece_size;
    const int room = std::min(len, n - pos);
    int stored = room > 0 ? LzpEncodeStream(in + start, len, out + pos, room, hash_size, min_len)
                          : kBlockSortNotCompressible;
    if (stored < 0) {
      if (pos + len >= n) return kBlockSortNotCompressible;
      std::memcpy(out + pos, in + start, static_cast<size_t>(len));
      stored = len;
    }
    kzel::StoreLe32(out + 1 + kBlockSortPieceEntry * k, static_cast<uint32_t>(len));
    kzel::StoreLe32(out + 5 + kBlockSortPieceEntry * k, static_cast<uint32_t>(stored));
    pos += stored;
  }
  return pos;
}

}  // namespace blocksort
