// \file
// \brief QLFC piece encoders of the three kinds: rank transform, range
// encoder and the run loop.
//
// A piece of n bytes becomes: its size, its symbol list, then per run of
// equal bytes a rank and a length, all as range-coded binary decisions in
// 16-bit little-endian words.  The output never passes the capacity given:
// words that would are dropped and the piece fails with -3, and every run
// starts only while its worst case (plus the held-back words) still fits.
#include <immintrin.h>

#include <algorithm>

#include "coders/blocksort/blocksort_qlfc_model.hpp"
#include "coders/blocksort/blocksort_stages.hpp"

namespace blocksort {
namespace {

// Binary range encoder writing 16-bit words; the carry reaches written words
// only through the cache word and the count of held-back 0xFFFF words.
class QlfcRangeEncoder {
 public:
  QlfcRangeEncoder(uint8_t* out, int capacity) : out_(out), start_(out), capacity_(capacity) {}

  // kFlat marks bits too close to random to predict: they split the range
  // by a mask instead of a branch.
  template <int kBits, bool kFlat = false>
  int Bit(uint32_t p, int bit) {
    Normalize();
    if constexpr (kFlat) return SplitFlat((range_ >> kBits) * p, bit);
    return Split((range_ >> kBits) * p, bit);
  }

  int HalfBit(int bit) {
    Normalize();
    return Split(range_ >> 1, bit);
  }

  // True when a further run might not fit: 16 bytes of margin beyond the
  // words written and held back.
  bool NearEnd() const {
    return overflow_ || (out_ - start_) + 2 * static_cast<int64_t>(pending_) + 16 >= capacity_;
  }

  // Flushes the interval; the coded size, or -3 when it did not fit.
  int Finish() {
    if (range_ < 0x10000) ShiftOut();
    for (int i = 0; i < 3; ++i) ShiftOut();
    return overflow_ ? kBlockSortNotCompressible : static_cast<int>(out_ - start_);
  }

 private:
  // A 0 bit keeps the low r of the range, a 1 bit the rest.
  int Split(uint32_t r, int bit) {
    if (bit) {
      low_ += r;
      range_ -= r;
    } else {
      range_ = r;
    }
    return bit;
  }

  int SplitFlat(uint32_t r, int bit) {
    const uint32_t mask = 0u - static_cast<uint32_t>(bit);
    low_ += r & mask;
    range_ = r ^ ((r ^ (range_ - r)) & mask);
    return bit;
  }

  void Normalize() {
    if (range_ < 0x10000) {
      ShiftOut();
      range_ <<= 16;
    }
  }

  void ShiftOut() {
    const uint32_t work = static_cast<uint32_t>(low_);
    const uint32_t carry = static_cast<uint32_t>(low_ >> 32);
    if (work < 0xFFFF0000u || carry) {
      Put(cache_ + carry);
      for (; pending_; --pending_) Put(carry - 1);
      cache_ = work >> 16;
    } else {
      ++pending_;
    }
    low_ = static_cast<uint32_t>(work << 16);
  }

  void Put(uint32_t word) {
    if (capacity_ - (out_ - start_) < 2) {
      overflow_ = true;
      return;
    }
    out_[0] = static_cast<uint8_t>(word);
    out_[1] = static_cast<uint8_t>(word >> 8);
    out_ += 2;
  }

  uint64_t low_ = 0;
  uint32_t range_ = 0xFFFFFFFFu;
  uint32_t pending_ = 0;
  uint32_t cache_ = 0;
  uint8_t* out_;
  uint8_t* const start_;
  const int64_t capacity_;
  bool overflow_ = false;
};

}  // namespace

namespace {

// Position of s in the 256-byte list (s is always there), 32 bytes at a time.
inline int FindInList(const uint8_t* list, uint8_t s) {
  const __m256i key = _mm256_set1_epi8(static_cast<char>(s));
  for (int base = 0;; base += 32) {
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(list + base));
    const uint32_t hits = static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(v, key)));
    if (hits) return base + __builtin_ctz(hits);
  }
}

// Moves the symbol at position p to the front.  Positions below 32 (nearly
// all on text) take one 32-byte blend instead of a byte loop; list[-1] must
// be readable.
inline void MoveToFront(uint8_t* list, int p, uint8_t s) {
  if (p < 32) [[likely]] {
    const __m256i lanes = _mm256_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20,
                                           21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31);
    const __m256i shifted = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(list - 1));
    __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(list));
    v = _mm256_blendv_epi8(v, shifted, _mm256_cmpgt_epi8(_mm256_set1_epi8(static_cast<char>(p + 1)), lanes));
    v = _mm256_blendv_epi8(v, _mm256_set1_epi8(static_cast<char>(s)), _mm256_cmpeq_epi8(_mm256_setzero_si256(), lanes));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(list), v);
    return;
  }
  std::memmove(list + 1, list, static_cast<size_t>(p));
  list[0] = s;
}

}  // namespace

// Writes one rank per run at the tail of ranks[0..n) and fills the symbol
// list; returns the first rank and the number of distinct symbols.
const uint8_t* QlfcRankTransform(const uint8_t* in, int n, uint8_t* ranks, uint8_t* list, int* distinct) {
  alignas(32) uint8_t storage[32 + 256];
  uint8_t* const mtf = storage + 32;
  std::memset(storage, 0, 32);
  bool seen[256] = {};
  for (int i = 0; i < 256; ++i) mtf[i] = static_cast<uint8_t>(i);
  int count = 0;
  uint8_t* w = ranks + n;
  for (int i = n - 1; i >= 0; --i) {
    const uint8_t s = in[i];
    while (i > 0 && in[i - 1] == s) --i;
    const int p = FindInList(mtf, s);
    *--w = static_cast<uint8_t>(seen[s] ? p : count);
    if (!seen[s]) {
      seen[s] = true;
      ++count;
    }
    MoveToFront(mtf, p, s);
  }
  ranks[n - 1] = 1;
  std::memcpy(list, mtf, 256);
  if (count < 256) list[count] = list[count - 1];
  *distinct = count;
  return w;
}

namespace {

inline int RunLength(const uint8_t* in, int pos, int n) {
  const uint8_t c = in[pos];
  int end = pos + 1;
  while (end + 8 <= n) {
    const uint64_t diff = kzel::LoadLe64(in + end) ^ (0x0101010101010101ull * c);
    if (diff) return end + (__builtin_ctzll(diff) >> 3) - pos;
    end += 8;
  }
  while (end < n && in[end] == c) ++end;
  return end - pos;
}

template <int kKind, class Model>
int EncodeWithModel(const uint8_t* in, uint8_t* out, uint8_t* rank_buffer, int n, int capacity, Model* model) {
  uint8_t list[256];
  int distinct = 0;
  const uint8_t* ranks = QlfcRankTransform(in, n, rank_buffer, list, &distinct);
  QlfcRangeEncoder enc(out, capacity);
  QlfcCodeSize(enc, static_cast<uint32_t>(n));
  QlfcCodeSymbolList<kKind == 3>(enc, list, distinct);
  QlfcMixingCoder<kKind == 2 ? 2 : 1> coder;
  if constexpr (kKind != 3) {
    coder.model = model;
    coder.max_rank = distinct > 1 ? HighBit(static_cast<uint32_t>(distinct - 1)) : 0;
  }
  for (int pos = 0; pos < n;) {
    if (enc.NearEnd()) return kBlockSortNotCompressible;
    const int c = in[pos];
    const int len = RunLength(in, pos, n);
    const int r = *ranks++;
    if constexpr (kKind == 3) {
      QlfcFastCodeRank(enc, *model, c, r);
      QlfcFastCodeLength(enc, *model, c, len);
    } else {
      coder.CodeRank(enc, c, r);
      coder.AfterRank(r);
      coder.CodeLength(enc, c, r, len);
      coder.AfterRun(r, len);
    }
    pos += len;
  }
  return enc.Finish();
}

template <int kKind>
int EncodePiece(const uint8_t* in, uint8_t* out, int n, int capacity) {
  using Model = std::conditional_t<kKind == 3, QlfcFastModel, QlfcModel>;
  if (n < 1) return kBlockSortBadParameter;
  QlfcInit();
  Model* const model = static_cast<Model*>(BlockSortAlloc(sizeof(Model)));
  uint8_t* const ranks = static_cast<uint8_t*>(BlockSortAlloc(static_cast<size_t>(n)));
  int result = kBlockSortNoMemory;
  if (model && ranks) {
    if constexpr (kKind == 3) {
      QlfcCopyFastModelTemplate(model);
    } else {
      QlfcCopyModelTemplate(model);
    }
    result = EncodeWithModel<kKind>(in, out, ranks, n, capacity, model);
  }
  if (model) BlockSortFree(model);
  if (ranks) BlockSortFree(ranks);
  return result;
}

}  // namespace

int QlfcEncodeStatic(const uint8_t* in, uint8_t* out, int n, int capacity) {
  return EncodePiece<1>(in, out, n, capacity);
}
int QlfcEncodeAdaptive(const uint8_t* in, uint8_t* out, int n, int capacity) {
  return EncodePiece<2>(in, out, n, capacity);
}
int QlfcEncodeFast(const uint8_t* in, uint8_t* out, int n, int capacity) {
  return EncodePiece<3>(in, out, n, capacity);
}

}  // namespace blocksort
