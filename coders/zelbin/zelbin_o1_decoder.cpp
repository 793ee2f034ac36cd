// \file
// \brief Decoder of the order-1 inner codec.  It decodes exactly the raw
// size the container gives; missing words read as zero, so damaged input
// yields wrong bytes, never an out-of-bounds read.
#include "coders/zelbin/zelbin_inner_codecs.hpp"
#include "coders/zelbin/zelbin_o1_model.hpp"
#include "coders/zelbin/zelbin_word_buffers.hpp"

#include <memory>

namespace zelbin {

void o1_decode(const uint8_t* src, size_t packed, uint8_t* dst, size_t raw,
               const ZelHooks* /*hooks*/) {
  const auto table = o1::MakeTable();
  std::unique_ptr<zelcoder::WordReader, void (*)(zelcoder::WordReader*)> reader(
      zelcoder::WordReader::Create(src, packed), zelcoder::WordReader::Free);
  uint64_t code = reader->code, range = ~uint64_t{0};
  unsigned previous = 0;
  for (size_t i = 0; i < raw; ++i) {
    uint16_t* row = &table[previous << 8];
    unsigned node = 1;
    for (int k = 0; k < 8; ++k) {
      if (range <= 0xFFFFFFFFu) {
        code = code << 32 | reader->Next();
        range <<= 32;
      }
      const uint64_t split = o1::Split(range, row[node]);
      const int bit = code < split;
      if (bit) {
        range = split;
      } else {
        code -= split;
        range -= split;
      }
      row[node] = o1::Adapt(row[node], bit);
      node = node * 2 + bit;
    }
    previous = node - 256;
    dst[i] = uint8_t(previous);
  }
}

}  // namespace zelbin
