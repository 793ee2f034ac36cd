// \file
// \brief Re-deflation and parameter matching: see redeflate.hpp.
#include "rebuild/deflate/redeflate.hpp"

#include <zlib.h>

#include <cstring>

// Streams re-created here must come out byte for byte as when the archive
// was made, so they are deflated by the pinned zlib that the build links
// statically with prefixed symbols (z_deflate, ...), never by the system's.
#ifndef Z_PREFIX_SET
#error "zlib.h is not the pinned zlib's header (scripts/setup builds it)"
#endif

#include "rebuild/common/rebuild_data.hpp"
#include "rebuild/deflate/deflate_blocks.hpp"

namespace kzel {
namespace {

constexpr size_t kExtractPiece = 65536;
constexpr size_t kComparePiece = 1024;
constexpr uint8_t kLevelOrder[] = {6, 9, 1, 5, 7, 8, 4, 3, 2};

bool SameSet(const DeflateParams& a, const DeflateParams& b) {
  return a.level == b.level && a.mem_level == b.mem_level && a.window_bits == b.window_bits;
}

// zlib ends a block that is not the last when its symbol buffer of
// 2^(memLevel + 6) entries holds one less than that: a trial whose memory
// level gives another count cannot reproduce the stream, and is skipped
// without deflating its first block.
bool FirstBlockFits(uint64_t symbols, const DeflateParams& p) {
  return symbols == 0 || symbols == (uint64_t{1} << (p.mem_level + 6)) - 1;
}

}  // namespace

bool DeflateWith(const uint8_t* data, size_t size, const DeflateParams& params,
                 const DeflateSink& sink, size_t pieceSize) {
  if (size > kMaxStreamBytes || pieceSize == 0) return false;
  z_stream z{};
  const int bits = params.zlib_wrapper ? params.window_bits : -static_cast<int>(params.window_bits);
  if (deflateInit2(&z, params.level, Z_DEFLATED, bits, params.mem_level, Z_DEFAULT_STRATEGY) != Z_OK) {
    return false;
  }
  std::vector<uint8_t> piece(pieceSize);
  z.next_in = const_cast<Bytef*>(data);
  z.avail_in = static_cast<uInt>(size);
  bool ok = false;
  for (;;) {
    z.next_out = piece.data();
    z.avail_out = static_cast<uInt>(pieceSize);
    const int ret = deflate(&z, z.avail_in == 0 ? Z_FINISH : Z_NO_FLUSH);
    const size_t produced = pieceSize - z.avail_out;
    if (produced > 0 && !sink(piece.data(), produced)) break;
    if (ret == Z_STREAM_END) {
      ok = true;
      break;
    }
    if (ret != Z_OK && ret != Z_BUF_ERROR) break;
  }
  deflateEnd(&z);
  return ok;
}

bool DeflateWith(const uint8_t* data, size_t size, const DeflateParams& params, DeflateSink& sink) {
  return DeflateWith(data, size, params, static_cast<const DeflateSink&>(sink), kExtractPiece);
}

std::vector<DeflateParams> ParamTrials(const DeflateParams& hint, bool zlibWrapper, uint8_t windowBits) {
  std::vector<DeflateParams> list;
  DeflateParams first = hint;
  first.zlib_wrapper = zlibWrapper ? 1 : 0;
  list.push_back(first);
  for (const uint8_t level : kLevelOrder) {
    for (const uint8_t mem_level : {8, 9}) {
      DeflateParams p;
      p.level = level;
      p.mem_level = mem_level;
      p.window_bits = windowBits;
      p.zlib_wrapper = first.zlib_wrapper;
      if (!SameSet(p, hint)) list.push_back(p);
    }
  }
  return list;
}

size_t MatchingTrial(const uint8_t* raw, size_t rawSize, const uint8_t* deflated,
                     size_t deflatedSize, bool zlibWrapper, const DeflateParams& hint,
                     DeflateParams* out, uint8_t windowBits) {
  const std::vector<DeflateParams> trials = ParamTrials(hint, zlibWrapper, windowBits);
  const size_t header = zlibWrapper ? 2 : 0;
  const uint64_t symbols = deflatedSize > header ? FirstBlockSymbols(deflated + header, deflatedSize - header) : 0;
  for (size_t t = 0; t < trials.size(); ++t) {
    if (!FirstBlockFits(symbols, trials[t])) continue;
    size_t at = 0;
    const DeflateSink compare = [&](const uint8_t* piece, size_t n) {
      if (n > deflatedSize - at || std::memcmp(piece, deflated + at, n) != 0) return false;
      at += n;
      return true;
    };
    if (DeflateWith(raw, rawSize, trials[t], compare, kComparePiece) && at == deflatedSize) {
      *out = trials[t];
      return t + 1;
    }
  }
  return 0;
}

bool MatchParams(const uint8_t* raw, size_t rawSize, const uint8_t* deflated, size_t deflatedSize,
                 bool zlibWrapper, const DeflateParams& hint, DeflateParams* out, uint8_t windowBits) {
  return MatchingTrial(raw, rawSize, deflated, deflatedSize, zlibWrapper, hint, out, windowBits) != 0;
}

}  // namespace kzel
