// Fuzz target over the replay of untrusted stream recipes: the input is a
// varint expected size, a varint recipe length, the recipe and the decoded
// data.  A successful replay must hold exactly the expected bytes.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "base/varint.hpp"
#include "rebuild/stream_recreation.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  const uint8_t* p = bytes;
  const uint8_t* end = bytes + size;
  uint64_t expected = 0, recipe_length = 0;
  if (!kzel::GetVarint(&p, end, &expected) || !kzel::GetVarint(&p, end, &recipe_length)) return 0;
  if (recipe_length > static_cast<uint64_t>(end - p)) return 0;
  const uint8_t* recipe = p;
  const std::vector<uint8_t> data(p + recipe_length, end);
  std::vector<uint8_t> out;
  if (kzel::RebuildStreams(data, recipe, recipe_length, expected, &out, nullptr) && out.size() != expected) {
    std::abort();
  }
  return 0;
}
