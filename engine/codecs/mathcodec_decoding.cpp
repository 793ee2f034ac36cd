// \file
// \brief The MC2 decoder over the codec registry (see mathcodec_decoding.hpp).
#include "engine/codecs/mathcodec_decoding.hpp"

#include "engine/codecs/codec.hpp"
#include "mc2/mc2.hpp"

namespace kzel {

namespace {

class RegistryCodecs final : public mc2::ExternalCodecs {
 public:
  bool Decode(uint8_t id, const uint8_t* packed, size_t n, uint8_t* dst, size_t raw) const override {
    const Codec* codec = CodecForId(id);
    return codec != nullptr && codec->Decode(packed, n, dst, raw, nullptr);
  }
  uint64_t DecodeMemory(uint8_t id, const uint8_t* header, size_t n, uint64_t size) const override {
    const Codec* codec = CodecForId(id);
    // A codec this build lacks: the codec layer's default answer.
    if (codec == nullptr) return size > (UINT64_MAX - (64ull << 20)) / 4 ? UINT64_MAX : 4 * size + (64ull << 20);
    return codec->DecodeMemory(header, n, size);
  }
};

}  // namespace

const mc2::ExternalCodecs& Mc2ExternalCodecs() {
  static const RegistryCodecs codecs;
  return codecs;
}

bool MathcodecDecode(const uint8_t* packed, uint64_t packed_size, uint8_t* dst, uint64_t raw) {
  return mc2::DecodeBlock(packed, packed_size, dst, raw, Mc2ExternalCodecs());
}

uint64_t MathcodecDecodeMemory(const uint8_t* head, uint64_t head_size, uint64_t raw) {
  const uint64_t base = mc2::DecodeBlockMemoryBase(raw);
  const uint64_t extra = mc2::DecodeBlockMemoryEstimate(head, head_size, raw, Mc2ExternalCodecs()).amount;
  return base > UINT64_MAX - extra ? UINT64_MAX : base + extra;
}

bool MathcodecHeadCouldBeCoded(const uint8_t* head, uint64_t head_size) {
  if (!mc2::HeadCouldBeWritten(head, head_size)) return false;
  // Fewer than two header bytes: the estimate reads none of them either.
  const mc2::ExternalHead first = mc2::FirstExternalHead(head, head_size);
  if (first.size < 2) return true;
  const Codec* codec = CodecForId(first.codec);
  return codec != nullptr && codec->CouldHaveCoded(first.bytes, first.size, 0);
}

}  // namespace kzel
