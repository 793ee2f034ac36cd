// \file
// \brief Placeholder definitions of the x64 unwind-table transform until it
// is built.  The forward side changes nothing (every image counts as not
// qualifying, which the transform allows), and the inverse throws, so that
// a kind-14 stream written by a build that has the transform fails cleanly
// with its file named instead of being extracted wrong.
#include <stdexcept>

#include "filters/x64_unwind_filter.hpp"

namespace kzel {

int IsX64UnwindCandidate(const uint8_t*, size_t) { return 0; }
void FilterX64Unwind(uint8_t*, size_t) {}
void UnfilterX64Unwind(uint8_t*, size_t) {
  throw std::runtime_error("the x64 unwind-table transform is not built yet");
}

}  // namespace kzel
