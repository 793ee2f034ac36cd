// \file
// \brief Matching one line against a layout of literals and value slots.
//
// The forward coding of text lines, table rows and tuple text, and discovery's
// layout tests, cut a line into cells with MatchLineSegments.  A numeric
// cell is taken as a value only when it prints back to exactly its bytes;
// otherwise the slot's `exceptions` flag decides whether it travels verbatim
// or the line does not fit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "mc2/mc2_records.hpp"
#include "mc2/mc2_vec.hpp"

namespace mc2 {

struct SlotCell {
  int64_t value = 0;
  bool negative_zero = false;
  int32_t state = -1;   ///< -1 a value (or token), 1 an exception
  int64_t extra = 0;
};

// True when the whole line fits the layout.  The three outputs are indexed by
// slot number and sized by the caller; on false the slots reached so far are
// filled and the rest are stale.
bool MatchLineSegments(const CheckedVector<Segment>& layout, const char* line, size_t length,
                       CheckedVector<SlotCell>& cells, CheckedVector<std::string>& tokens,
                       CheckedVector<std::string>& exceptions);

}  // namespace mc2
