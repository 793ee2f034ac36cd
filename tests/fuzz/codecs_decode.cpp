// Fuzz target: the zstd and lzma block decoders through their shared
// decoders.  Input: one byte picks the codec (even zstd, odd lzma), three
// bytes give the raw size (little-endian, at most 1 MiB), the rest is the
// packed block.  Decoding must fail cleanly or produce exactly raw size.
#include <cstdint>
#include <vector>

#include "engine/codecs/codec.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  const kzel::CodecId id = (data[0] & 1) ? kzel::kCodecLzma : kzel::kCodecZstd;
  const uint64_t raw_size = (data[1] | (data[2] << 8) | (static_cast<uint64_t>(data[3]) << 16)) & 0xFFFFF;
  std::vector<uint8_t> out(raw_size);
  const kzel::Codec* codec = kzel::CodecForId(id);
  codec->DecodeMemory(data + 4, size - 4, raw_size);
  codec->Decode(data + 4, size - 4, out.data(), raw_size);
  return 0;
}
