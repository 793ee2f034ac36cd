// \file
// \brief QLFC decoders of the three kinds: range decoder, the run loop that
// undoes the rank transform, and the loop over a block's pieces (which
// share one model allocation).
//
// Nothing in the stream is trusted: the piece size must fit the room given,
// every run must fit what is left of the piece, an exponent past 30 bits is
// corrupt, and words past the end of the stream read as zero.  Failures are
// -6 (corrupt) or -2 (no memory for the model).
#include <immintrin.h>

#include <algorithm>
#include <type_traits>

#include "coders/blocksort/blocksort_qlfc_model.hpp"
#include "coders/blocksort/blocksort_stages.hpp"

namespace blocksort {
namespace {

class QlfcRangeDecoder {
 public:
  QlfcRangeDecoder(const uint8_t* in, int size) : in_(in), end_(in + size) {
    Next();  // the initial cache word
    code_ = Next() << 16;
    code_ |= Next();
  }

  // kFlat: no branch on the decoded bit (see QlfcDecide).
  template <int kBits, bool kFlat = false>
  int Bit(uint32_t p, int) {
    Normalize();
    if constexpr (kFlat) return SplitMasked((range_ >> kBits) * p);
    return Split((range_ >> kBits) * p);
  }

  int HalfBit(int) {
    Normalize();
    return Split(range_ >> 1);
  }

 private:
  void Normalize() {
    if (range_ < 0x10000) {
      range_ <<= 16;
      code_ = (code_ << 16) | Next();
    }
  }

  int Split(uint32_t r) {
    if (code_ < r) {
      range_ = r;
      return 0;
    }
    code_ -= r;
    range_ -= r;
    return 1;
  }

  int SplitMasked(uint32_t r) {
    const uint32_t bit = code_ >= r;
    const uint32_t mask = 0u - bit;
    code_ -= r & mask;
    range_ = r ^ ((r ^ (range_ - r)) & mask);
    return static_cast<int>(bit);
  }

  uint32_t Next() {
    if (end_ - in_ < 2) {
      in_ = end_;
      return 0;
    }
    const uint32_t word = in_[0] | static_cast<uint32_t>(in_[1]) << 8;
    in_ += 2;
    return word;
  }

  const uint8_t* in_;
  const uint8_t* const end_;
  uint32_t range_ = 0xFFFFFFFFu;
  uint32_t code_ = 0;
};

// Every run moves its symbol from rank 0 to rank r of the list.  Ranks
// below 32 (nearly all) take one 32-byte blend instead of a byte loop,
// which the compiler would turn into a library call per run.  list holds
// 256 + 32 bytes so that the load at list + 1 stays inside it.
inline void MoveToRank(uint8_t* list, int r, uint8_t c) {
  if (r < 32) [[likely]] {
    const __m256i lanes = _mm256_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20,
                                           21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31);
    const __m256i rank = _mm256_set1_epi8(static_cast<char>(r));
    const __m256i shifted = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(list + 1));
    __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(list));
    v = _mm256_blendv_epi8(v, shifted, _mm256_cmpgt_epi8(rank, lanes));
    v = _mm256_blendv_epi8(v, _mm256_set1_epi8(static_cast<char>(c)), _mm256_cmpeq_epi8(rank, lanes));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(list), v);
    return;
  }
  for (int i = 0; i < r; ++i) list[i] = list[i + 1];
  list[r] = c;
}

// Writes a run of len bytes c at out[pos..]; out holds n bytes, and
// len <= n - pos.  A short run is one 16-byte store when that much room is
// left: the bytes past the run belong to later runs, which overwrite them.
inline void WriteRun(uint8_t* out, uint32_t pos, uint32_t n, int64_t len, uint8_t c) {
  if (len <= 16 && n - pos >= 16) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + pos), _mm_set1_epi8(static_cast<char>(c)));
  } else {
    std::memset(out + pos, c, static_cast<size_t>(len));
  }
}

template <int kKind, class Model>
int DecodeWithModel(const uint8_t* in, int in_size, uint8_t* out, int room, Model* model) {
  QlfcRangeDecoder dec(in, in_size);
  const uint32_t n = QlfcCodeSize(dec, 0);
  if (n > static_cast<uint32_t>(room)) return kBlockSortDataCorrupt;
  uint8_t list[256 + 32] = {};
  const int distinct = QlfcCodeSymbolList<kKind == 3>(dec, list, 0);
  // Ranks of a sound stream stay below `distinct`; the rest of the list is
  // filled so that a crafted rank still moves a real symbol.
  bool listed[256] = {};
  for (int i = 0; i < distinct; ++i) listed[list[i]] = true;
  for (int s = 0, w = distinct; s < 256; ++s) {
    if (!listed[s]) list[w++] = static_cast<uint8_t>(s);
  }
  QlfcMixingCoder<kKind == 2 ? 2 : 1> coder;
  if constexpr (kKind != 3) {
    coder.model = model;
    coder.max_rank = distinct > 1 ? HighBit(static_cast<uint32_t>(distinct - 1)) : 0;
  }
  for (uint32_t pos = 0; pos < n;) {
    const uint8_t c = list[0];
    int r;
    int64_t len;
    if constexpr (kKind == 3) {
      r = QlfcFastCodeRank(dec, *model, c, 0);
      len = QlfcFastCodeLength(dec, *model, c, 0);
    } else {
      r = coder.CodeRank(dec, c, 0);
      coder.AfterRank(r);
      len = coder.CodeLength(dec, c, r, 0);
      coder.AfterRun(r, len);
    }
    if (len < 1 || len > static_cast<int64_t>(n - pos)) return kBlockSortDataCorrupt;
    WriteRun(out, pos, n, len, c);
    pos += static_cast<uint32_t>(len);
    MoveToRank(list, r, c);
  }
  return static_cast<int>(n);
}

// Fills a model from its kind's template: every piece starts from it.
template <int kKind, class Model>
void ResetModel(Model* model) {
  if constexpr (kKind == 3) {
    QlfcCopyFastModelTemplate(model);
  } else {
    QlfcCopyModelTemplate(model);
  }
}

template <int kKind>
using ModelOf = std::conditional_t<kKind == 3, QlfcFastModel, QlfcModel>;

// Decodes one coded piece with a model of its own.
template <int kKind>
int DecodePiece(const uint8_t* in, int in_size, uint8_t* out, int room) {
  QlfcInit();
  auto* model = static_cast<ModelOf<kKind>*>(BlockSortAlloc(sizeof(ModelOf<kKind>)));
  if (!model) return kBlockSortNoMemory;
  ResetModel<kKind>(model);
  const int result = DecodeWithModel<kKind>(in, in_size, out, room, model);
  BlockSortFree(model);
  return result;
}

// Decodes the pieces of a block of kind kKind.  One model serves all of
// them: each piece starts from a fresh copy of the template, but the memory
// is allocated once, on the first coded piece.  (Dated 2026-12-14: an
// allocation per piece cost about 50 ms of page faults on 40 MB of text.)
template <int kKind>
int DecodeBlock(const uint8_t* in, int in_size, uint8_t* out, int room) {
  using Model = ModelOf<kKind>;
  QlfcInit();
  Model* model = nullptr;
  const int result = BlockSortDecodePieces(in, in_size, out, room, [&](const uint8_t* stream, int size, uint8_t* dst,
                                                                       int dst_room) {
    if (!model) model = static_cast<Model*>(BlockSortAlloc(sizeof(Model)));
    if (!model) return static_cast<int>(kBlockSortNoMemory);
    ResetModel<kKind>(model);
    return DecodeWithModel<kKind>(stream, size, dst, dst_room, model);
  });
  if (model) BlockSortFree(model);
  return result;
}

}  // namespace

int QlfcDecodeStatic(const uint8_t* in, int in_size, uint8_t* out, int room) {
  return DecodePiece<1>(in, in_size, out, room);
}

int QlfcDecodeAdaptive(const uint8_t* in, int in_size, uint8_t* out, int room) {
  return DecodePiece<2>(in, in_size, out, room);
}

int QlfcDecodeFast(const uint8_t* in, int in_size, uint8_t* out, int room) {
  return DecodePiece<3>(in, in_size, out, room);
}

int QlfcDecodeBlock(const uint8_t* in, int in_size, uint8_t* out, int room, int kind) {
  switch (kind) {
    case 1: return DecodeBlock<1>(in, in_size, out, room);
    case 2: return DecodeBlock<2>(in, in_size, out, room);
    case 3: return DecodeBlock<3>(in, in_size, out, room);
    default: return kBlockSortBadParameter;
  }
}

}  // namespace blocksort
