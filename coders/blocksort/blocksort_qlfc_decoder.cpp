// \file
// \brief QLFC piece decoders of the three kinds: range decoder and the run
// loop that undoes the rank transform.
//
// Nothing in the stream is trusted: the piece size must fit the room given,
// every run must fit what is left of the piece, an exponent past 30 bits is
// corrupt, and words past the end of the stream read as zero.  Failures are
// -6 (corrupt) or -2 (no memory for the model).
#include <algorithm>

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

template <int kKind, class Model>
int DecodeWithModel(const uint8_t* in, int in_size, uint8_t* out, int room, Model* model) {
  QlfcRangeDecoder dec(in, in_size);
  const uint32_t n = QlfcCodeSize(dec, 0);
  if (n > static_cast<uint32_t>(room)) return kBlockSortDataCorrupt;
  uint8_t list[256];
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
    // Runs and moves are mostly short: plain loops beat library calls here.
    if (len <= 16) {
      for (int64_t i = 0; i < len; ++i) out[pos + i] = c;
    } else {
      std::memset(out + pos, c, static_cast<size_t>(len));
    }
    pos += static_cast<uint32_t>(len);
    for (int i = 0; i < r; ++i) list[i] = list[i + 1];
    list[r] = c;
  }
  return static_cast<int>(n);
}

template <int kKind>
int DecodePiece(const uint8_t* in, int in_size, uint8_t* out, int room) {
  using Model = std::conditional_t<kKind == 3, QlfcFastModel, QlfcModel>;
  QlfcInit();
  Model* const model = static_cast<Model*>(BlockSortAlloc(sizeof(Model)));
  if (!model) return kBlockSortNoMemory;
  if constexpr (kKind == 3) {
    QlfcCopyFastModelTemplate(model);
  } else {
    QlfcCopyModelTemplate(model);
  }
  const int result = DecodeWithModel<kKind>(in, in_size, out, room, model);
  BlockSortFree(model);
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

}  // namespace blocksort
