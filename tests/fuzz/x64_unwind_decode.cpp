// Fuzz target: the x64+unwind filter's inverse, which extraction runs on
// decoded archive contents, over any bytes (the seeds are transformed
// images, so mutations keep a parsable, stamped header).  It must stay
// inside the image and end quickly.
#include <cstdint>
#include <vector>

#include "filters/x64_unwind_filter.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<uint8_t> image(data, data + size);
  kzel::UnfilterX64Unwind(image.data(), image.size());
  return 0;
}
