// \file
// \brief The stored form of zlib parameters: see deflate_params.hpp.
#include "rebuild/deflate/deflate_params.hpp"

namespace kzel {

void PutDeflateParams(std::vector<uint8_t>* out, const DeflateParams& params) {
  // Level 6 with memory level 8 gives 0x86; window bits 15 then give 0x0F raw or 0x8F with the
  // wrapper.
  out->push_back(static_cast<uint8_t>((params.level & 0x0F) | (params.mem_level << 4)));
  out->push_back(static_cast<uint8_t>((params.window_bits & 0x7F) | (params.zlib_wrapper ? kZlibWrapperBit : 0)));
}

bool ParseDeflateParams(uint8_t levels, uint8_t window, DeflateParams* params) {
  DeflateParams p;
  p.level = levels & 0x0F;
  p.mem_level = levels >> 4;
  p.window_bits = window & 0x7F;
  p.zlib_wrapper = (window & kZlibWrapperBit) ? 1 : 0;
  // A nibble can also hold 0 or 10 to 15, so the ranges are checked on the local copy; a refusal
  // leaves *params untouched.
  if (p.level < 1 || p.level > 9 || p.mem_level < 1 || p.mem_level > 9 || p.window_bits < 8 || p.window_bits > 15) {
    return false;
  }
  *params = p;
  return true;
}

}  // namespace kzel
