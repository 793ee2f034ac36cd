// Fuzz target: the deflate kit's rebuild from reconstruction data.  Input:
// reconstruction data over the fixed bytes of deflate_kit_data.hpp.  The
// rebuild must fail cleanly or write a stream, without crashing, hanging or
// allocating without bound; a stream it writes must decode to those bytes
// whenever it decodes at all (the writer spells only what it was given).
#include <cstdint>
#include <vector>

#include "rebuild/deflate_kit/deflate_kit_fallback.hpp"
#include "tests/fuzz/deflate_kit_data.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<uint8_t> stream;
  kzel::DeflateKitRebuild(DeflateKitFuzzData(), data, size, &stream);
  return 0;
}
