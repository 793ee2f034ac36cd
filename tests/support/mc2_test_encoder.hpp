// The encoder state the MC2 tests price, plan and forward with: one per
// test program, so what a discovery leaves (hints, column data) reaches the
// forwards a test runs after it, as within one block.  Tests that need a
// clean state call Reset() first.
#pragma once

#include "mc2/encoder/mc2_encoder_context.hpp"

namespace mc2test {

inline mc2::EncoderContext& TestEncoder() {
  static mc2::EncoderContext encoder;
  return encoder;
}

}  // namespace mc2test
