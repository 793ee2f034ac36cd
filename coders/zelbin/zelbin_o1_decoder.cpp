// \file
// \brief Decoder of the order-1 inner codec.  It decodes exactly the raw
// size the container gives; missing words read as zero, so damaged input
// yields wrong bytes, never an out-of-bounds read.
#include "coders/zelbin/zelbin_inner_codecs.hpp"
#include "coders/zelbin/zelbin_o1_model.hpp"
#include "coders/zelbin/zelbin_range_coder.hpp"

namespace zelbin {

void o1_decode(const uint8_t* src, size_t packed, uint8_t* dst, size_t raw,
               const ZelHooks* /*hooks*/, const ZelBinKnobs* /*knobs*/) {
  const auto table = o1::MakeTable();
  RangeDecoder coder(src, packed);
  unsigned previous = 0;
  for (size_t i = 0; i < raw; ++i) {
    uint16_t* row = &table[previous << 8];
    unsigned node = 1;
    for (int k = 0; k < 8; ++k) {
      const int bit = coder.Decode(o1::coding_probability(row[node]));
      row[node] = o1::adapt(row[node], bit);
      node = node * 2 + bit;
    }
    previous = node - 256;
    dst[i] = uint8_t(previous);
  }
}

}  // namespace zelbin
