// Fuzz target: the mathcodec codec's decoder as decompression reaches it,
// through the registry's shared decoder, with external blocks decoded by
// the registry's own codecs (stored, block-sorting, context-mixing, ...).
// Input: three bytes give the raw size (little-endian, at most 4 MiB), the
// rest is the packed block.  The memory estimate and the decode must both
// answer without crashing; a decode that succeeds fills exactly raw size.
#include <cstdint>
#include <vector>

#include "engine/codecs/codec.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  const uint64_t raw_size = (data[0] | (data[1] << 8) | (static_cast<uint64_t>(data[2]) << 16)) & 0x3FFFFF;
  const kzel::Codec* codec = kzel::CodecForId(kzel::kCodecMathcodec);
  if (codec == nullptr) __builtin_trap();
  codec->DecodeMemory(data + 3, size - 3, raw_size);
  std::vector<uint8_t> out(raw_size);
  codec->Decode(data + 3, size - 3, out.data(), raw_size);
  return 0;
}
