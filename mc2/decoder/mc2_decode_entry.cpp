// \file
// \brief MC2's two decoding entries.  Everything beneath them throws; these
// are the only places that catch.  A decode keeps all its state in objects
// of its own call (the program readers carry their stage-reader memory), so
// decodes on several threads, or a check decode in the middle of an encode,
// never touch each other.
#include "mc2/mc2_decode_entry.hpp"

#include <exception>

#include "mc2/decoder/mc2_block_decoder.hpp"

namespace mc2 {

bool DecodeBlock(const uint8_t* block, size_t n, uint8_t* out, size_t raw, const ExternalCodecs& codecs) {
  try {
    return DecodePayload(block, n, out, raw, nullptr, &codecs);
  } catch (...) {
    return false;
  }
}

bool CheckDecodeBlock(const uint8_t* block, size_t n, uint8_t* out, size_t raw, const CheckedVector<uint8_t>* ext_raw,
                      std::string* msg, const ExternalCodecs* codecs) {
  try {
    return DecodePayload(block, n, out, raw, ext_raw, ext_raw != nullptr ? nullptr : codecs);
  } catch (const std::exception& e) {
    if (msg != nullptr) {
      try {
        *msg = std::string("check: ") + e.what();
      } catch (...) {
        // Out of memory for the message too: the result still says it all.
      }
    }
  } catch (...) {
  }
  return false;
}

}  // namespace mc2
