// \file
// \brief Placeholder for the cabinet-folder recipe kind until its
// re-creation is built: it refuses, so such a recipe fails cleanly instead
// of coming out wrong.
#include "rebuild/recipe_kinds.hpp"

namespace kzel {

bool RebuildCabFolder(const std::vector<uint8_t>&, Reader&, size_t, std::vector<uint8_t>*,
                      const std::atomic<bool>*) {
  return false;
}

}  // namespace kzel
