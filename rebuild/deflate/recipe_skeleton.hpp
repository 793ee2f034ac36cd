// \file
// \brief The writer of deflate-with-header stream recipes (kind 4).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "rebuild/common/rebuild_data.hpp"
#include "rebuild/deflate/deflate_params.hpp"

namespace kzel {

constexpr size_t kLongestRecipeHeader = 64;

// A kind-4 recipe: the header bytes, then the zlib parameters (params not
// null) or the reconstruction data.  Empty when the header is longer than
// 64 bytes, the parameters carry the zlib wrapper, or neither parameters
// nor reconstruction data are given.
std::vector<uint8_t> MakeRecipeSkeleton(const DeflateParams* params, const std::vector<uint8_t>& recon,
                                        const uint8_t* header, size_t headerLength);

}  // namespace kzel
