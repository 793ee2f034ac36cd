// \file
// \brief The transforms behind RunCodeFilter, one file each.  Every function
// works in place on data[0, n), whose first byte is at stream position pos
// (modulo 2^32), and returns how many leading bytes are final; with last set
// it finishes everything and returns n.  Only code_filter.cpp calls these.
#pragma once

#include <cstdint>

#include "base/byte_order.hpp"
#include "filters/code_filter.hpp"

namespace kzel::code_filter {

uint64_t RunX86(uint8_t* data, uint64_t n, uint32_t pos, bool forward, bool last, bool x64);
uint64_t RunArm64(uint8_t* data, uint64_t n, uint32_t pos, bool forward, bool last);
uint64_t RunArmThumb(uint8_t* data, uint64_t n, uint32_t pos, bool forward, bool last);
uint64_t RunArm(uint8_t* data, uint64_t n, uint32_t pos, bool forward, bool last);
uint64_t RunRiscV(uint8_t* data, uint64_t n, uint32_t pos, bool forward, bool last);
uint64_t RunWav(uint8_t* data, uint64_t n, bool forward, bool last);
uint64_t RunBmp(CodeFilterState& state, uint8_t* data, uint64_t n, bool last);
uint64_t RunFloat(uint8_t* data, uint64_t n, bool forward, bool last);
uint64_t RunUtf16(uint8_t* data, uint64_t n, bool forward, bool last);

// True for the 33 opcodes whose ModRM operand the x64 filter converts when
// it is relative to the instruction pointer.
bool IsRipOpcode(uint8_t opcode);

// Runs block_fn over every whole block of `block` bytes from the buffer's
// start; a shorter tail stays unchanged.  Without `last` only whole blocks
// are final.
template <typename BlockFn>
uint64_t RunWholeBlocks(uint8_t* data, uint64_t n, uint64_t block, bool last, BlockFn block_fn) {
  const uint64_t whole = n - n % block;
  for (uint64_t at = 0; at < whole; at += block) block_fn(data + at);
  return last ? n : whole;
}

}  // namespace kzel::code_filter
