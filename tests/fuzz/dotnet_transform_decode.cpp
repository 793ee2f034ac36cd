// Fuzz target: the embedded-executable filter's two directions on any
// bytes (its inverse runs on decoded archive contents).  Both must stay
// inside the buffer and end.
#include <cstdint>
#include <vector>

#include "filters/dotnet_transform.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<uint8_t> a(data, data + size), b(data, data + size);
  kzel::dotnet_filter_forward(a.data(), a.size());
  kzel::dotnet_filter_inverse(b.data(), b.size());
  return 0;
}
