// \file
// \brief The eight-lane static rANS encoder of a payload.
//
// Every rANS-coded stream of a payload shares eight 32-bit states; value i
// of a stream uses state i mod 8, and the states carry over from stream to
// stream.  The decoder meets the streams front to back, so the encoder
// works back to front and reverses its output: the section starts with the
// final states (state 0 first, most significant byte first), followed by
// the renormalisation bytes in the order the decoder takes them.
#pragma once

#include <cstdint>
#include <memory>

#include "mc2/mc2_vec.hpp"

namespace mc2 {

// The symbols of one stream and its table: frequencies adding up to
// 2^table_bits and their prefix sums.  Every symbol has a frequency of at
// least 1.
struct RansStream {
  CheckedVector<uint16_t> symbols;
  std::shared_ptr<const CheckedVector<uint32_t>> freqs;
  std::shared_ptr<const CheckedVector<uint32_t>> starts;
  int table_bits = 12;
};

// The rANS section of the streams, in payload order (32 bytes of initial
// states when there is no symbol).
CheckedVector<uint8_t> RansEncode(const CheckedVector<RansStream>& streams);

}  // namespace mc2
