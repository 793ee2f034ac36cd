// \file
// \brief Columns of long numbers printed from binary floats (0.1 + 0.2
// printed as 0.30000000000000004, a binary32 widened and printed to 9
// digits): one decimal slot with a few print modes, taken when it is
// estimated well below the column's plain format.
#pragma once

#include <string_view>

#include "mc2/mc2_records.hpp"
#include "mc2/mc2_vec.hpp"

namespace mc2 {

// True with `out` the print-mode slot when the sampled cells are long
// printed floats and the slot prices below 0.9 of `plain` (the format
// inference proposed).
bool LongNumberFormat(const CheckedVector<std::string_view>& sample, const Slot& plain, Slot& out);

}  // namespace mc2
