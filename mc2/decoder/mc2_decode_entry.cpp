// \file
// \brief The decoder unit's two entries (compiled into the decoder unit
// only).  Everything beneath them throws; these are the only places that
// catch.  Each drains the unit's clean-up list and resets its stage-reader
// memory before and after the block, so no per-thread cache outlives a
// block, whether it decoded or failed.
#ifndef KZEL_MC2_DECODER_UNIT
#error "the decoding entries belong to the decoder unit (mc2/decoder/CMakeLists.txt)"
#endif

#include "mc2/mc2_decode_entry.hpp"

#include <exception>

#include "mc2/decoder/mc2_block_decoder.hpp"
#include "mc2/mc2_thread_state.hpp"

namespace m2 {

namespace {

void reset_thread_state() {
  drain_cleanup_list();
  tls_stage_reader_ref() = StageReaderRef{};
}

}  // namespace

bool mc2_decode(const uint8_t* block, size_t n, uint8_t* out, size_t raw, const ExternalCodecs& codecs) {
  reset_thread_state();
  bool ok = false;
  try {
    ok = decode_payload(block, n, out, raw, nullptr, &codecs);
  } catch (...) {
    ok = false;
  }
  reset_thread_state();
  return ok;
}

bool mc2_check_decode(const uint8_t* block, size_t n, uint8_t* out, size_t raw,
                      const mcvec<uint8_t>* ext_raw, std::string* msg, const ExternalCodecs* codecs) {
  reset_thread_state();
  bool ok = false;
  try {
    ok = decode_payload(block, n, out, raw, ext_raw, ext_raw != nullptr ? nullptr : codecs);
  } catch (const std::exception& e) {
    ok = false;
    if (msg != nullptr) {
      try {
        *msg = std::string("check: ") + e.what();
      } catch (...) {
        // Out of memory for the message too: the result still says it all.
      }
    }
  } catch (...) {
    ok = false;
  }
  reset_thread_state();
  return ok;
}

}  // namespace m2
