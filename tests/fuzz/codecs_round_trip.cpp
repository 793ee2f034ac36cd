// Fuzz target: the zstd and lzma codecs must give back what they coded, and
// coding the same bytes twice must give the same packed bytes.  The first
// byte picks the codec and level; the rest is the data.
#include <cstdint>
#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "engine/codecs/codec.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  static const char* const kNames[] = {"zstd-1", "zstd-3", "zstd-19", "lzma-0", "lzma-6"};
  const auto codec = kzel::MakeCodec(kNames[data[0] % 5]);
  const uint8_t* src = data + 1;
  const size_t n = size - 1;
  std::vector<uint8_t> packed, again;
  if (!codec->Encode(src, n, nullptr, &packed) || !codec->Encode(src, n, nullptr, &again)) std::abort();
  if (packed != again) std::abort();
  std::vector<uint8_t> out(n);
  if (!kzel::CodecForId(codec->Id())->Decode(packed.data(), packed.size(), out.data(), n)) std::abort();
  if (!std::equal(out.begin(), out.end(), src)) std::abort();
  return 0;
}
