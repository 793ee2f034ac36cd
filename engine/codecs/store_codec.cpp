// \file
// \brief The stored codec (id 0): the packed form is the raw bytes.
#include <cstring>

#include "engine/codecs/codec_makers.hpp"

namespace kzel {
namespace {

class StoreCodec final : public Codec {
 public:
  CodecId Id() const override { return kCodecStore; }
  const std::string& Name() const override { return name_; }

  bool Encode(const uint8_t* src, uint64_t n, const EncodeHints*,
              std::vector<uint8_t>* out) const override {
    // Appends, so bytes already in out stay in front; n = 0 adds nothing and still succeeds.
    out->insert(out->end(), src, src + n);
    return true;
  }
  bool Decode(const uint8_t* packed, uint64_t packed_size, uint8_t* dst, uint64_t raw_size,
              const Progress*) const override {
    // The copy below takes raw_size bytes from packed, so equal sizes keep it within both buffers.
    if (packed_size != raw_size) return false;
    // memcpy must not get a null pointer even for zero bytes, so an empty block skips the call.
    if (raw_size) std::memcpy(dst, packed, raw_size);
    return true;
  }
  uint64_t MaxBlock() const override { return kUnlimited; }
  uint64_t EncodeMemory(uint64_t) const override { return 0; }
  double Speed(bool) const override { return 1000.0; }

  bool EncodeStream(ByteSource& source, uint64_t n, const EncodeHints* hints,
                    ByteSink& sink) const override {
    // hints may be null; the copy then gets a null progress.
    return CopyStream(source, n, sink, hints ? hints->progress : nullptr);
  }
  bool DecodeStream(ByteSource& source, uint64_t packed_size, ByteSink& sink, uint64_t raw_size,
                    const Progress* progress) const override {
    // Checked before the copy starts, so a size mismatch fails with nothing written to the sink.
    if (packed_size != raw_size) return false;
    return CopyStream(source, raw_size, sink, progress);
  }

 private:
  std::string name_ = "store";
};

}  // namespace

std::unique_ptr<Codec> MakeStoreCodec(const std::string& name) {
  return name == "store" ? std::make_unique<StoreCodec>() : nullptr;
}

}  // namespace kzel
