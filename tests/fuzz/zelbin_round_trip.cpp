// Fuzz target: the first byte picks filter, codec and block count, the rest
// is compressed twice (the containers must be identical) and must decode
// back exactly.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "coders/zelbin/zelbin_container.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > (64 << 10)) return 0;
  zelbin::ZelBinConfig config;
  config.filter = uint8_t(data[0] % zelbin::kZelBinFilterCount);
  config.codec = uint8_t((data[0] >> 4) % zelbin::kZelBinCodecCount);
  config.blocks = 1 + (data[0] >> 6);
  config.threads = 2;
  ++data, --size;
  zelbin::ZelBinMetrics metrics;
  const std::vector<uint8_t> packed = zelbin::zelbin_compress(data, size, metrics, config);
  if (zelbin::zelbin_compress(data, size, metrics, config) != packed) std::abort();
  std::vector<uint8_t> out(size);
  zelbin::zelbin_decompress_into(packed.data(), packed.size(), out.data(), out.size(), nullptr,
                                 nullptr, 2, nullptr);
  if (size != 0 && std::vector<uint8_t>(data, data + size) != out) std::abort();
  return 0;
}
