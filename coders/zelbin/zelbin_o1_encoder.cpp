// \file
// \brief Encoder of the order-1 inner codec: each bit is coded with the
// 64-bit range coder under the probability of its (previous byte, bit-tree
// node) context; output is whole 32-bit words, at least one (the flush).
#include "coders/zelbin/zelbin_inner_codecs.hpp"
#include "coders/zelbin/zelbin_o1_model.hpp"
#include "coders/zelbin/zelbin_range_coder.hpp"

namespace zelbin {

void o1_encode(const uint8_t* src, size_t n, const ZelBinCodecParams* /*params*/,
               std::vector<uint8_t>* out) {
  const auto table = o1::MakeTable();
  // The reserve covers a block that codes to less than half its size, so
  // such a block never reallocates.
  RangeEncoder coder(n / 2 + 128);
  unsigned previous = 0;
  for (size_t i = 0; i < n; ++i) {
    const unsigned byte = src[i];
    uint16_t* row = &table[previous << 8];
    unsigned node = 1;
    for (int k = 7; k >= 0; --k) {
      const int bit = (byte >> k) & 1;
      coder.Encode(bit, o1::coding_probability(row[node]));
      row[node] = o1::adapt(row[node], bit);
      node = node * 2 + bit;
    }
    previous = byte;
  }
  coder.FinishInto(out);
}

}  // namespace zelbin
