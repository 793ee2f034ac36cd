// \file
// \brief Where a block is cut into segments: at the ends of its member
// files, except between members that start with the same first line (a
// header repeated by every file of a set), which are analysed as one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "mc2/mc2_vec.hpp"

namespace mc2 {

// The segment starts: 0, then the member ends below `size` in increasing
// order (null or empty cuts: {0}).
CheckedVector<uint64_t> CutList(const std::vector<uint64_t>* cuts, uint64_t size);

// The cuts kept after merging: a cut is dropped when its segment's first
// line (up to and including the first line feed in its first 4096 bytes)
// equals that of the last kept cut's segment and the byte before it is a
// line feed.
CheckedVector<uint64_t> MergeCuts(const uint8_t* data, uint64_t size, const CheckedVector<uint64_t>& cuts);

}  // namespace mc2
