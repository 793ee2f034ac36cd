// \file
// \brief Encoder of the order-1 inner codec: each bit is coded with a 64-bit
// range coder under the probability of its (previous byte, bit-tree node)
// context; output is whole 32-bit words, at least one (the flush).
#include "coders/zelbin/zelbin_inner_codecs.hpp"
#include "coders/zelbin/zelbin_o1_model.hpp"
#include "coders/zelbin/zelbin_word_buffers.hpp"

#include <cstdlib>
#include <new>

namespace zelbin {

void o1_encode(const uint8_t* src, size_t n, const ZelBinCodecParams* /*params*/,
               std::vector<uint8_t>* out) {
  const auto table = o1::MakeTable();
  // The reserve covers a block that codes to less than half its size, so
  // such a block never reallocates.
  const size_t reserve = n / 2 + 128;
  CoderBuffer buffer;
  buffer.data = static_cast<uint8_t*>(std::malloc(reserve));
  if (buffer.data == nullptr) throw std::bad_alloc();
  buffer.capacity = reserve;
  CoderBufferWriter* w = nullptr;
  try {
    w = coder_buffer_open(&buffer, reserve, false);
    uint8_t* pos = w->begin;
    uint8_t* limit = w->end;
    uint64_t low = 0, range = ~uint64_t{0}, shifted_low = 0;
    unsigned previous = 0;
    for (size_t i = 0; i < n; ++i) {
      const unsigned byte = src[i];
      uint16_t* row = &table[previous << 8];
      unsigned node = 1;
      for (int k = 7; k >= 0; --k) {
        const int bit = (byte >> k) & 1;
        const uint64_t split = o1::Split(range, row[node]);
        if (bit) {
          range = split;
        } else {
          low += split;
          range -= split;
        }
        if (range <= 0xFFFFFFFFu) {
          pos = coder_buffer_emit(w, pos, limit, uint32_t(low >> 32), low < shifted_low);
          low <<= 32;
          range <<= 32;
          shifted_low = low;
        }
        row[node] = o1::Adapt(row[node], bit);
        node = node * 2 + bit;
      }
      previous = byte;
    }
    coder_buffer_flush(w, low, range, shifted_low, pos);
    out->insert(out->end(), buffer.data + w->start, buffer.data + buffer.length);
  } catch (...) {
    coder_buffer_close(w);
    std::free(buffer.data);
    throw;
  }
  coder_buffer_close(w);
  std::free(buffer.data);
}

}  // namespace zelbin
