// \file
// \brief The block-sorting codec (id 1): each block is one block of the
// block-sorting coder (LZP 15/72, the Burrows-Wheeler transform and a QLFC
// coder), stored inside it when coding does not shrink it.
//
// Names: "bsc-e0" (fast QLFC coder), "bsc-e1" (static mixing) and "bsc-e2"
// (adaptive mixing).  Any name decodes every block: the block header names
// its own coder.  Blocks are at most 256 MiB; the decoder checks the header
// against the packed and raw sizes before it decodes.
#include <mutex>

#include "coders/blocksort/blocksort_api.hpp"
#include "engine/codecs/codec_makers.hpp"

namespace kzel {
namespace {

constexpr int kFeatures = 1;
constexpr int kLzpHashSize = 15;
constexpr int kLzpMinLen = 72;
constexpr uint64_t kMaxEncode = 0x7FFFFFE3;
constexpr uint64_t kMaxInt = 0x7FFFFFFF;

void InitOnce() {
  static std::once_flag once;
  std::call_once(once, [] { blocksort::BlockSortInit(kFeatures); });
}

class BscCodec final : public Codec {
 public:
  BscCodec(std::string name, uint32_t coder) : name_(std::move(name)), coder_(coder) {}

  CodecId Id() const override { return kCodecBsc; }
  const std::string& Name() const override { return name_; }
  uint64_t MaxBlock() const override { return 0x10000000; }
  uint64_t EncodeMemory(uint64_t n) const override { return 5 * n + (16ull << 20); }
  double Speed(bool) const override { return 25.0; }
  // Media, compressed and binary content sorts and codes at about half the
  // rate of text.
  double EncodeSpeed(bool text_like) const override { return text_like ? 5.5 : 2.75; }

  bool Encode(const uint8_t* src, uint64_t n, const EncodeHints*, std::vector<uint8_t>* out) const override {
    if (n < 1 || n > kMaxEncode) return false;
    InitOnce();
    const size_t old_size = out->size();
    out->resize(old_size + n + blocksort::kBlockSortHeaderSize);
    const int size = blocksort::BlockSortCompress(src, out->data() + old_size, static_cast<int>(n), kLzpHashSize,
                                                  kLzpMinLen, blocksort::kBlockSorterBwt,
                                                  static_cast<int>(coder_), kFeatures);
    out->resize(size < 0 ? old_size : old_size + static_cast<size_t>(size));
    return size >= 0;
  }

  bool Decode(const uint8_t* packed, uint64_t packed_size, uint8_t* dst, uint64_t raw_size,
              const Progress*) const override {
    if (packed_size < blocksort::kBlockSortHeaderSize || packed_size > kMaxInt || raw_size > kMaxInt) {
      return false;
    }
    InitOnce();
    int block_size = 0, data_size = 0;
    if (blocksort::BlockSortBlockInfo(packed, static_cast<int>(packed_size), &block_size, &data_size,
                                      kFeatures) != 0) {
      return false;
    }
    if (static_cast<uint64_t>(block_size) != packed_size || static_cast<uint64_t>(data_size) != raw_size) {
      return false;
    }
    return blocksort::BlockSortDecompress(packed, static_cast<int>(packed_size), dst, static_cast<int>(raw_size),
                                          kFeatures) == 0;
  }

 private:
  std::string name_;  ///< full name as made
  uint32_t coder_;    ///< QLFC coder kind: 3 for e0, 1 for e1, 2 for e2
};

}  // namespace

std::unique_ptr<Codec> MakeBscCodec(const std::string& name) {
  if (name == "bsc-e0") return std::make_unique<BscCodec>(name, 3);
  if (name == "bsc-e1") return std::make_unique<BscCodec>(name, 1);
  if (name == "bsc-e2") return std::make_unique<BscCodec>(name, 2);
  return nullptr;
}

}  // namespace kzel
