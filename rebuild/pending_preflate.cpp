// \file
// \brief Placeholder definitions until the re-creation kit is built: no
// stream gets reconstruction data, and a rebuild from such data refuses, so
// a file made from parts fails cleanly instead of coming out wrong.
#include "rebuild/preflate_fallback.hpp"

namespace kzel {

bool PreflateSplit(const uint8_t*, size_t, const std::vector<uint8_t>&, std::vector<uint8_t>* recon) {
  recon->clear();
  return false;
}

bool PreflateRebuild(const std::vector<uint8_t>&, const uint8_t*, size_t, std::vector<uint8_t>* out) {
  out->clear();
  return false;
}

void StartPreflatePool() {}

}  // namespace kzel
