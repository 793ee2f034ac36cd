// \file
// \brief Re-creation of the embedded compressed streams of a rebuilt file:
// deflate with known zlib parameters, the deflate kit's re-encoding, and
// the other stream kinds (zstd frames, cab folders) from their re-creation
// data.  Callers check the length of what comes out themselves.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "rebuild/deflate/redeflate.hpp"
#include "rebuild/deflate_kit/deflate_kit_fallback.hpp"

namespace kzel {

// out becomes the stream described by n bytes of re-creation data (kind
// byte 1..4, version 1) made from input; false on cancel, unknown data,
// sizes above 1 GiB or a failed re-creation.
bool RebuildStreams(const std::vector<uint8_t>& input, const uint8_t* data, size_t n,
                    uint64_t expected, std::vector<uint8_t>* out, const std::atomic<bool>* cancel);

}  // namespace kzel
