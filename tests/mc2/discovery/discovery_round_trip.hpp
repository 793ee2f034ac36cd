// What a discovery entry makes of a segment, and the check that the
// discovered program codes the segment and decodes it back exactly.
#pragma once

#include <exception>
#include <string>

#include "mc2/encoder/encoder_test_util.hpp"
#include "mc2/mc2_objects.hpp"
#include "support/mc2_test_encoder.hpp"

namespace mc2test {

struct Discovered {
  bool found = false;
  mc2::RegionList program;
};

// Runs `entry` (a discovery entry point) on the text with fresh caches.
template <typename Entry>
Discovered discover_with(Entry entry, const std::string& text) {
  TestEncoder().Reset();
  Discovered d;
  d.found = entry(TestEncoder(), reinterpret_cast<const uint8_t*>(text.data()), text.size(), d.program, false);
  return d;
}

// "" when the program (made by the discovery just run, whose hints the
// forwards may read) codes the text into a block that decodes back to it.
inline std::string discovered_round_trip(const std::string& text, const mc2::RegionList& program) {
  const mc2::CheckedVector<uint8_t> bytes(text.begin(), text.end());
  std::string error;
  try {
    error = decodes_to(plain_block(program, bytes), bytes);
  } catch (const std::exception& e) {
    error = e.what();
  }
  mc2test::TestEncoder().Reset();
  return error;
}

}  // namespace mc2test
