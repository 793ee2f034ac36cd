// Fuzz target of the zelcm codec's decoder: the first two bytes give the
// expected size (little-endian), the rest is the packed block.  Any input
// must end in a clean true or false, never a crash, hang or huge allocation.
// Like the engine, the target refuses blocks whose stated memory need is
// above its budget (here 256 MiB) before decoding them.
#include <cstdint>
#include <vector>

#include "engine/codecs/codec.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const uint64_t raw_size = data[0] | (data[1] << 8);
  const uint8_t* packed = data + 2;
  const size_t packed_size = size - 2;
  const kzel::Codec* codec = kzel::CodecForId(kzel::kCodecZelcm);
  if (codec->DecodeMemory(packed, packed_size, raw_size) > (256ull << 20)) return 0;
  std::vector<uint8_t> out(raw_size);
  codec->Decode(packed, packed_size, out.data(), raw_size);
  return 0;
}
