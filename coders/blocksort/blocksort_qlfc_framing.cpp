// \file
// \brief The QLFC stage's framing: a block of 256 KiB or more is cut into
// pieces (about equal numbers of runs each), each coded on its own or stored.
//
// Layout: a piece count byte, for more than one piece a table of (raw size,
// stored size) int32 pairs, then the pieces back to back.  A piece whose
// stored size equals its raw size is stored, so the writer stores a piece
// rather than keep a coded one of exactly its raw size.  The reader checks
// the table against the bytes and the room it has and requires every piece
// to decode to its raw size.
#include <algorithm>

#include "coders/blocksort/blocksort_qlfc_model.hpp"
#include "coders/blocksort/blocksort_stages.hpp"

namespace blocksort {
namespace {

int EncodePiece(const uint8_t* in, uint8_t* out, int n, int capacity, int kind) {
  switch (kind) {
    case 1: return QlfcEncodeStatic(in, out, n, capacity);
    case 2: return QlfcEncodeAdaptive(in, out, n, capacity);
    default: return QlfcEncodeFast(in, out, n, capacity);
  }
}

}  // namespace

void BlockSortCoderSplit(const uint8_t* in, int n, int k, int* starts, int* sizes) {
  int boundaries = 0;
  for (int p = 1; p < n; p += 32) boundaries += in[p] != in[p - 1];
  if (boundaries > k) {
    const int quota = boundaries / k;
    int piece = 0, count = 0;
    starts[0] = 0;
    for (int p = 1; p < n && piece < k - 1; p += 32) {
      if (in[p] != in[p - 1] && ++count == quota) {
        sizes[piece] = p - starts[piece];
        starts[++piece] = p;
        count = 0;
      }
    }
    sizes[k - 1] = n - starts[k - 1];
    return;
  }
  for (int j = 0; j < k; ++j) {
    starts[j] = (n / k) * j;
    sizes[j] = j + 1 < k ? n / k : n - (n / k) * (k - 1);
  }
}

int BlockSortCoderEncode(const uint8_t* in, uint8_t* out, int n, int capacity, int kind) {
  if (kind < 1 || kind > 3) return kBlockSortBadParameter;
  if (n < 1 || capacity < 2) return kBlockSortNotCompressible;
  const int k = BlockSortPieceCount(n);
  if (k == 1) {
    const int r = EncodePiece(in, out + 1, n, std::min(n, capacity) - 1, kind);
    if (r < 0) return r;
    out[0] = 1;
    return r + 1;
  }
  int starts[128], sizes[128];
  BlockSortCoderSplit(in, n, k, starts, sizes);
  out[0] = static_cast<uint8_t>(k);
  const int limit = std::min(n, capacity);
  int pos = 1 + kBlockSortPieceEntry * k;
  for (int i = 0; i < k; ++i) {
    const int m = sizes[i];
    const int room = std::min(m, limit - pos);
    int r = room > 0 ? EncodePiece(in + starts[i], out + pos, m, room, kind) : kBlockSortNotCompressible;
    // A coded piece of exactly its raw size would read back as stored.
    if (r < 0 || r >= m) {
      if (pos + m >= limit) return kBlockSortNotCompressible;
      std::memcpy(out + pos, in + starts[i], static_cast<size_t>(m));
      r = m;
    }
    kzel::StoreLe32(out + 1 + kBlockSortPieceEntry * i, static_cast<uint32_t>(m));
    kzel::StoreLe32(out + 5 + kBlockSortPieceEntry * i, static_cast<uint32_t>(r));
    pos += r;
  }
  return pos;
}

int BlockSortCoderDecode(const uint8_t* in, int in_size, uint8_t* out, int room, int kind) {
  return QlfcDecodeBlock(in, in_size, out, room, kind);
}

}  // namespace blocksort
