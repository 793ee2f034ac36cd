// \file
// \brief zlib-style Huffman trees and headers (see deflate_kit_zlib_trees.hpp).
//
// The construction is the textbook one with two details that decide the
// exact lengths: ties between equal weights go to the shallower subtree, and
// when a length passes the cap, the overflowing leaves are moved down by
// taking a leaf from the deepest level below the cap and splitting it, then
// the lengths are handed out again in the heap's order.
#include "rebuild/deflate_kit/deflate_kit_zlib_trees.hpp"

#include <cstring>

namespace kzel::deflate_kit {
namespace {

constexpr int kHeapSize = 2 * 286 + 1;
constexpr uint8_t kLengthExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr uint8_t kDistanceExtra[30] = {0, 0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
constexpr uint8_t kCodeLengthExtra[19] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 3, 7};

struct TreeShape {
  int elems;
  int max_length;
  int extra_base;  ///< first symbol with extra bits
  const uint8_t* extra;
  const uint8_t* static_lengths;  ///< null for the code-length code
};

// One tree's build, with the running cost totals the encoder keeps.
class TreeBuilder {
 public:
  TreeBuilder(const TreeShape& shape, uint64_t* opt_len, uint64_t* static_len)
      : shape_(shape), opt_len_(*opt_len), static_len_(*static_len) {}

  // freq: shape.elems counts (changed where the two-code minimum adds some);
  // lengths: shape.elems results.  Returns the largest symbol with a code.
  int Build(uint32_t* freq, uint8_t* lengths);

 private:
  bool Smaller(int n, int m) const {
    return freq_[n] < freq_[m] || (freq_[n] == freq_[m] && depth_[n] <= depth_[m]);
  }
  void DownHeap(int k);
  void GenerateLengths(int max_code);

  const TreeShape& shape_;
  uint64_t& opt_len_;
  uint64_t& static_len_;
  uint32_t freq_[kHeapSize] = {};
  uint16_t dad_len_[kHeapSize] = {};  // a node's parent until its length replaces it
  uint8_t depth_[kHeapSize] = {};
  int heap_[kHeapSize] = {};
  int heap_len_ = 0, heap_max_ = kHeapSize;
  uint16_t bl_count_[16] = {};
};

void TreeBuilder::DownHeap(int k) {
  const int v = heap_[k];
  int j = k << 1;
  while (j <= heap_len_) {
    if (j < heap_len_ && Smaller(heap_[j + 1], heap_[j])) ++j;
    if (Smaller(v, heap_[j])) break;
    heap_[k] = heap_[j];
    k = j;
    j <<= 1;
  }
  heap_[k] = v;
}

int TreeBuilder::Build(uint32_t* freq, uint8_t* lengths) {
  const int elems = shape_.elems;
  int max_code = -1;
  for (int n = 0; n < elems; ++n) {
    freq_[n] = freq[n];
    if (freq[n] != 0) heap_[++heap_len_] = max_code = n;
  }
  while (heap_len_ < 2) {  // at least two codes, so every code has a bit
    const int node = heap_[++heap_len_] = max_code < 2 ? ++max_code : 0;
    freq_[node] = freq[node] = 1;
    depth_[node] = 0;
    --opt_len_;
    if (shape_.static_lengths != nullptr) static_len_ -= shape_.static_lengths[node];
  }
  for (int n = heap_len_ / 2; n >= 1; --n) DownHeap(n);
  int node = elems;
  do {
    const int n = heap_[1];
    heap_[1] = heap_[heap_len_--];
    DownHeap(1);
    const int m = heap_[1];
    heap_[--heap_max_] = n;
    heap_[--heap_max_] = m;
    freq_[node] = freq_[n] + freq_[m];
    depth_[node] = static_cast<uint8_t>((depth_[n] >= depth_[m] ? depth_[n] : depth_[m]) + 1);
    dad_len_[n] = dad_len_[m] = static_cast<uint16_t>(node);
    heap_[1] = node++;
    DownHeap(1);
  } while (heap_len_ >= 2);
  heap_[--heap_max_] = heap_[1];
  GenerateLengths(max_code);
  for (int n = 0; n < elems; ++n) lengths[n] = freq[n] != 0 ? static_cast<uint8_t>(dad_len_[n]) : 0;
  return max_code;
}

void TreeBuilder::GenerateLengths(int max_code) {
  const int max_length = shape_.max_length;
  int overflow = 0;
  dad_len_[heap_[heap_max_]] = 0;  // the root
  int h;
  for (h = heap_max_ + 1; h < kHeapSize; ++h) {
    const int n = heap_[h];
    int bits = dad_len_[dad_len_[n]] + 1;
    if (bits > max_length) bits = max_length, ++overflow;
    dad_len_[n] = static_cast<uint16_t>(bits);
    if (n > max_code) continue;  // not a leaf
    ++bl_count_[bits];
    const int xbits = n >= shape_.extra_base ? shape_.extra[n - shape_.extra_base] : 0;
    opt_len_ += uint64_t{freq_[n]} * static_cast<unsigned>(bits + xbits);
    if (shape_.static_lengths != nullptr) static_len_ += uint64_t{freq_[n]} * (shape_.static_lengths[n] + xbits);
  }
  if (overflow == 0) return;
  do {
    int bits = max_length - 1;
    while (bl_count_[bits] == 0) --bits;
    --bl_count_[bits];
    bl_count_[bits + 1] += 2;
    --bl_count_[max_length];
    overflow -= 2;
  } while (overflow > 0);
  for (int bits = max_length; bits != 0; --bits) {
    int n = bl_count_[bits];
    while (n != 0) {
      const int m = heap_[--h];
      if (m > max_code) continue;
      if (dad_len_[m] != bits) {
        opt_len_ += (static_cast<uint64_t>(bits) - dad_len_[m]) * freq_[m];
        dad_len_[m] = static_cast<uint16_t>(bits);
      }
      --n;
    }
  }
}

// Walks lengths[0, count) the way the encoder's run-length pass does,
// calling emit(symbol, extra) for each code-length symbol it would write.
template <typename Emit>
void RunLengths(const uint8_t* lengths, int count, Emit emit) {
  int prevlen = -1, nextlen = lengths[0], n_count = 0;
  int max_count = 7, min_count = 4;
  if (nextlen == 0) max_count = 138, min_count = 3;
  for (int n = 0; n < count; ++n) {
    const int curlen = nextlen;
    nextlen = n + 1 < count ? lengths[n + 1] : 0xFFFF;
    if (++n_count < max_count && curlen == nextlen) continue;
    if (n_count < min_count) {
      for (int i = 0; i < n_count; ++i) emit(curlen, 0);
    } else if (curlen != 0) {
      if (curlen != prevlen) emit(curlen, 0), --n_count;
      emit(16, n_count - 3);
    } else if (n_count <= 10) {
      emit(17, n_count - 3);
    } else {
      emit(18, n_count - 11);
    }
    n_count = 0;
    prevlen = curlen;
    if (nextlen == 0) max_count = 138, min_count = 3;
    else if (curlen == nextlen) max_count = 6, min_count = 3;
    else max_count = 7, min_count = 4;
  }
}

}  // namespace

void CountSymbols(const std::vector<Token>& tokens, uint64_t first, uint64_t end, const uint8_t* decoded,
                  uint64_t begin, uint32_t literal_counts[286], uint32_t distance_counts[30]) {
  std::memset(literal_counts, 0, sizeof(uint32_t) * 286);
  std::memset(distance_counts, 0, sizeof(uint32_t) * 30);
  const CodeTables& t = Tables();
  uint64_t pos = begin;
  for (uint64_t i = first; i < end; ++i) {
    const Token token = tokens[i];
    if (token.is_literal()) {
      ++literal_counts[decoded[pos++]];
      continue;
    }
    const unsigned length = token.match_length();
    ++literal_counts[(token.length & kAlternate258) != 0 ? 284 : t.length_symbol[length]];
    ++distance_counts[DistanceSymbol(token.distance)];
    pos += length;
  }
  ++literal_counts[256];
}

PredictedBlock PredictZlibBlock(const uint32_t literal_counts[286], const uint32_t distance_counts[30]) {
  static const struct StaticLengths {
    uint8_t literal[286], distance[30];
    StaticLengths() {
      for (int s = 0; s < 286; ++s) literal[s] = s < 144 ? 8 : s < 256 ? 9 : s < 280 ? 7 : 8;
      std::memset(distance, 5, sizeof(distance));
    }
  } kStatic;
  const TreeShape literal_shape{286, 15, 257, kLengthExtra, kStatic.literal};
  const TreeShape distance_shape{30, 15, 0, kDistanceExtra, kStatic.distance};
  const TreeShape length_code_shape{19, 7, 16, kCodeLengthExtra + 16, nullptr};

  PredictedBlock out;
  uint64_t opt_len = 0, static_len = 0;
  uint32_t lfreq[286], dfreq[30];
  std::memcpy(lfreq, literal_counts, sizeof(lfreq));
  std::memcpy(dfreq, distance_counts, sizeof(dfreq));
  uint8_t llen[286], dlen[30];
  const int lmax = TreeBuilder(literal_shape, &opt_len, &static_len).Build(lfreq, llen);
  const int dmax = TreeBuilder(distance_shape, &opt_len, &static_len).Build(dfreq, dlen);

  // The code-length code is built from the symbols both runs would write.
  uint32_t cfreq[19] = {};
  auto count = [&](int symbol, int) { ++cfreq[symbol]; };
  RunLengths(llen, lmax + 1, count);
  RunLengths(dlen, dmax + 1, count);
  uint8_t clen[19];
  TreeBuilder(length_code_shape, &opt_len, &static_len).Build(cfreq, clen);
  int max_index = 18;
  while (max_index >= 4 && clen[kLengthCodeOrder[max_index]] == 0) --max_index;
  opt_len += 3 * (static_cast<uint64_t>(max_index) + 1) + 5 + 5 + 4;

  DynamicHeader& h = out.header;
  h.literal_count = static_cast<uint16_t>(lmax + 1);
  h.distance_count = static_cast<uint8_t>(dmax + 1);
  h.length_code_count = static_cast<uint8_t>(max_index + 1);
  for (int i = 0; i <= max_index; ++i) h.length_code_lengths[i] = clen[kLengthCodeOrder[i]];
  auto emit = [&](int symbol, int extra) { h.items.push_back(static_cast<uint16_t>(symbol | extra << 5)); };
  RunLengths(llen, lmax + 1, emit);
  RunLengths(dlen, dmax + 1, emit);
  std::memcpy(out.lengths, llen, static_cast<size_t>(lmax) + 1);
  std::memcpy(out.lengths + lmax + 1, dlen, static_cast<size_t>(dmax) + 1);
  out.prefer_fixed = (static_len + 3 + 7) >> 3 <= (opt_len + 3 + 7) >> 3;
  return out;
}

}  // namespace kzel::deflate_kit
