// \file
// \brief Placeholders for the cabinet-folder and zstd-frame recipe kinds
// until their re-creation is built: both refuse, so a recipe of either
// kind fails cleanly instead of coming out wrong.
#include "rebuild/recipe_kinds.hpp"

namespace kzel {

bool RebuildCabFolder(const std::vector<uint8_t>&, Reader&, size_t, std::vector<uint8_t>*,
                      const std::atomic<bool>*) {
  return false;
}

bool ZstdMatch(const std::vector<uint8_t>&, Reader&, size_t, std::vector<uint8_t>*,
               const std::atomic<bool>*) {
  return false;
}

}  // namespace kzel
