// \file
// \brief The engine's side of FilterKind::kDotNet: the checked forward step and
// the inverse step over one whole file.  The check costs two copies of the
// file and two passes of the transform; a transform that does not invert is
// answered by false with the input restored.
#include "filters/dotnet_filter.hpp"

#include <algorithm>
#include <vector>

namespace kzel {

bool RunCheckedTransform(InPlaceTransform forward, InPlaceTransform inverse, uint8_t* data, uint64_t n) {
  if (n == 0) {
    uint8_t none = 0;
    forward(&none, 0);
    inverse(&none, 0);
    return true;
  }
  bool kept = false;
  {
    const std::vector<uint8_t> saved(data, data + n);
    forward(data, n);
    std::vector<uint8_t> check(data, data + n);
    inverse(check.data(), n);
    kept = check == saved;
    if (!kept) std::copy(saved.begin(), saved.end(), data);
  }  // both copies are freed before the answer
  return kept;
}

bool FilterEmbeddedExecutablesChecked(uint8_t* data, uint64_t n) {
  return RunCheckedTransform(dotnet_filter_forward, dotnet_filter_inverse, data, n);
}

void UnfilterEmbeddedExecutables(uint8_t* data, uint64_t n) { dotnet_filter_inverse(data, n); }

}  // namespace kzel
