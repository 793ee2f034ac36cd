// \file
// \brief The reuse profile of a list of files: how much of their content,
// taken as one concatenation in list order, repeats content of another
// file of the list, and from how far back.  Stream forming reads it to
// choose long-range streams.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/compress/compress_run.hpp"

namespace kzel {

struct ReuseProfile {
  uint64_t hashes = 0;      ///< anchor hashes of the concatenation
  uint64_t repeats = 0;     ///< anchors whose value last occurred in another file
  uint64_t beyond[12] = {}; ///< repeats farther back than 256 KiB << i (i = 0..11)
};

// The gear table every content sketch of the compressor uses (splitmix64).
const uint64_t* GearTable();

// Profiles the files of list; adds its seconds to the profiling time.
// False with "cancelled" or "cannot read a file to compress".
bool ProfileReuse(CompressRun& run, const std::vector<uint32_t>& list, ReuseProfile* profile);

}  // namespace kzel
