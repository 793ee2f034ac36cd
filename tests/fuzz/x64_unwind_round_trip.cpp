// Fuzz target: the x64+unwind filter's forward direction with its check
// over any bytes.  Whatever it leaves must come back exactly through the
// inverse, and a refused image must be left exactly as it came.
#include <cstdint>
#include <vector>

#include "filters/x64_unwind_filter.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::vector<uint8_t> input(data, data + size);
  std::vector<uint8_t> image = input;
  const bool kept = kzel::ApplyX64UnwindSafely(image.data(), image.size());
  if (!kept && image != input) __builtin_trap();
  kzel::UnfilterX64Unwind(image.data(), image.size());
  if (image != input) __builtin_trap();
  return 0;
}
