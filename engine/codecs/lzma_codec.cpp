// \file
// \brief The lzma codec (id 9): each block is one LZMA2 properties byte and
// a raw LZMA2 stream (no container, header or index), coded with the
// preset's options and a dictionary fitted to the block.
//
// Names: "lzma-" and one digit, the preset 0 to 9.  The decoder refuses a
// properties byte above 40 and dictionaries over 1.5 GiB; it sizes its
// dictionary by the block's raw size, since no LZMA2 distance can reach
// past the output, so a small crafted block cannot make it allocate a
// declared 1.5 GiB.
#include <lzma.h>

#include <algorithm>

#include "engine/codecs/codec_makers.hpp"
#include "engine/codecs/codec_window.hpp"

namespace kzel {
namespace {

constexpr uint8_t kLargestPropertiesByte = 40;        // 4 GiB - 1
constexpr uint64_t kLargestDecodeDictionary = 0x60000000;  // 1.5 GiB
constexpr uint64_t kMinDictionary = 4096;

// The LZMA2 dictionary size of a properties byte below 40.
constexpr uint64_t DictionaryOfByte(uint8_t b) {
  return static_cast<uint64_t>(2 | (b & 1)) << (b / 2 + 11);
}

// 64 MiB + 16 x window: used when liblzma cannot estimate.
uint64_t FallbackEncodeMemory(uint64_t n) { return (64ull << 20) + 16 * FittedWindow(n); }

class LzmaCodec final : public Codec {
 public:
  LzmaCodec(std::string name, int preset) : name_(std::move(name)), preset_(preset) {}

  CodecId Id() const override { return kCodecLzma; }
  const std::string& Name() const override { return name_; }
  double Speed(bool) const override { return preset_ <= 3 ? 20.0 : 7.0; }
  double EncodeSpeed(bool) const override { return preset_ <= 3 ? 3.0 : 1.2; }

  uint64_t EncodeMemory(uint64_t n) const override {
    lzma_options_lzma options;
    if (lzma_lzma_preset(&options, static_cast<uint32_t>(preset_))) return FallbackEncodeMemory(n);
    options.dict_size = static_cast<uint32_t>(FittedWindow(n));
    const lzma_filter filters[] = {{LZMA_FILTER_LZMA2, &options}, {LZMA_VLI_UNKNOWN, nullptr}};
    const uint64_t need = lzma_raw_encoder_memusage(filters);
    return need == UINT64_MAX ? FallbackEncodeMemory(n) : need + (8ull << 20);
  }

  uint64_t DecodeMemory(const uint8_t* packed, uint64_t packed_size, uint64_t) const override {
    if (packed_size == 0 || packed[0] > kLargestPropertiesByte) return 1ull << 20;
    if (packed[0] == kLargestPropertiesByte) return 0xFFFFFFFFull + (8ull << 20);
    // Computed in 32 bits, as the dictionary of byte 39 (3 GiB) still fits.
    return static_cast<uint32_t>(DictionaryOfByte(packed[0]) + (8u << 20));
  }

  bool Encode(const uint8_t* src, uint64_t n, const EncodeHints*,
              std::vector<uint8_t>* out) const override {
    if (n == 0) return false;
    lzma_options_lzma options;
    if (lzma_lzma_preset(&options, static_cast<uint32_t>(preset_))) return false;
    options.dict_size = static_cast<uint32_t>(FittedWindow(n));
    const lzma_filter filters[] = {{LZMA_FILTER_LZMA2, &options}, {LZMA_VLI_UNKNOWN, nullptr}};
    uint8_t properties = 0;
    if (lzma_properties_encode(&filters[0], &properties) != LZMA_OK) return false;

    const size_t old_size = out->size();
    out->resize(old_size + 1 + lzma_stream_buffer_bound(n));
    (*out)[old_size] = properties;
    size_t position = old_size + 1;
    if (lzma_raw_buffer_encode(filters, nullptr, src, n, out->data(), &position, out->size()) !=
        LZMA_OK) {
      out->resize(old_size);
      return false;
    }
    out->resize(position);
    return true;
  }

  bool Decode(const uint8_t* packed, uint64_t packed_size, uint8_t* dst, uint64_t raw_size,
              const Progress*) const override {
    if (packed_size <= 1 || packed[0] >= kLargestPropertiesByte) return false;
    const uint64_t declared = DictionaryOfByte(packed[0]);
    if (declared > kLargestDecodeDictionary) return false;
    lzma_options_lzma options;
    if (lzma_lzma_preset(&options, 6)) return false;
    const uint64_t needed = std::max(kMinDictionary, std::bit_ceil(std::max<uint64_t>(raw_size, 1)));
    options.dict_size = static_cast<uint32_t>(std::min(declared, needed));
    const lzma_filter filters[] = {{LZMA_FILTER_LZMA2, &options}, {LZMA_VLI_UNKNOWN, nullptr}};
    size_t in_position = 1;
    size_t out_position = 0;
    const lzma_ret ret = lzma_raw_buffer_decode(filters, nullptr, packed, &in_position, packed_size,
                                                dst, &out_position, raw_size);
    return ret == LZMA_OK && in_position == packed_size && out_position == raw_size;
  }

 private:
  std::string name_;  ///< full name as made
  int preset_;        ///< 0 to 9
};

}  // namespace

std::unique_ptr<Codec> MakeLzmaCodec(const std::string& name) {
  if (name.size() != 6 || name[5] < '0' || name[5] > '9') return nullptr;
  return std::make_unique<LzmaCodec>(name, name[5] - '0');
}

}  // namespace kzel
