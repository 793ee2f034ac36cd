// Fuzz target: any bytes handed to the zelbin container's decoder.  The
// output size is the container's own declared size, refused above 256 KiB
// so each run stays quick; every failure must be a clean exception.
#include <cstdint>
#include <exception>
#include <vector>

#include "coders/zelbin/zelbin_container.hpp"

namespace {
constexpr uint64_t kLargestOutput = 256 << 10;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  try {
    const uint64_t declared = zelbin::zelbin_decoded_size(data, size);
    if (declared > kLargestOutput) return 0;
    std::vector<uint8_t> out(declared);
    zelbin::ZelBinMetrics metrics;
    zelbin::ZelBinConfig config;
    zelbin::zelbin_decompress_into(data, size, out.data(), out.size(), &metrics, &config, 2, nullptr);
  } catch (const std::exception&) {
  }
  return 0;
}
