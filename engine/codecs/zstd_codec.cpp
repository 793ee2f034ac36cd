// \file
// \brief The zstd codec (id 8): each block is one zstd frame that records
// its content size and carries no checksum (the block record has a CRC-32C),
// coded with long-distance matching and a window fitted to the block.
//
// Names: "zstd-" and a level 1 to 19 in one or two digits ("zstd-07" is
// level 7 and keeps its name).  The decoder accepts windows up to 2^27, the
// largest an encoder here writes.
#include <zstd.h>

#include "engine/codecs/codec_makers.hpp"
#include "engine/codecs/codec_window.hpp"

namespace kzel {
namespace {

class ZstdCodec final : public Codec {
 public:
  ZstdCodec(std::string name, int level) : name_(std::move(name)), level_(level) {}

  CodecId Id() const override { return kCodecZstd; }
  const std::string& Name() const override { return name_; }
  uint64_t EncodeMemory(uint64_t n) const override { return (96ull << 20) + 2 * FittedWindow(n); }
  uint64_t DecodeMemory(const uint8_t*, uint64_t, uint64_t) const override { return 16ull << 20; }
  double Speed(bool) const override { return 60.0; }
  double EncodeSpeed(bool) const override { return level_ <= 3 ? 150.0 : level_ <= 9 ? 25.0 : 4.0; }

  bool Encode(const uint8_t* src, uint64_t n, const EncodeHints*,
              std::vector<uint8_t>* out) const override {
    if (n == 0) return false;
    ZSTD_CCtx* const cctx = ZSTD_createCCtx();
    if (!cctx) return false;
    const bool ok = EncodeWith(cctx, src, n, out);
    ZSTD_freeCCtx(cctx);
    return ok;
  }

  bool Decode(const uint8_t* packed, uint64_t packed_size, uint8_t* dst, uint64_t raw_size,
              const Progress*) const override {
    const unsigned long long content = ZSTD_getFrameContentSize(packed, packed_size);
    if (content == ZSTD_CONTENTSIZE_UNKNOWN || content == ZSTD_CONTENTSIZE_ERROR ||
        content != raw_size)
      return false;
    ZSTD_DCtx* const dctx = ZSTD_createDCtx();
    if (!dctx) return false;
    bool ok = !ZSTD_isError(ZSTD_DCtx_setParameter(dctx, ZSTD_d_windowLogMax, kMaxWindowLog));
    if (ok) {
      const size_t got = ZSTD_decompressDCtx(dctx, dst, raw_size, packed, packed_size);
      ok = !ZSTD_isError(got) && got == raw_size;
    }
    ZSTD_freeDCtx(dctx);
    return ok;
  }

 private:
  bool EncodeWith(ZSTD_CCtx* cctx, const uint8_t* src, uint64_t n, std::vector<uint8_t>* out) const {
    const auto set = [cctx](ZSTD_cParameter p, int v) {
      return !ZSTD_isError(ZSTD_CCtx_setParameter(cctx, p, v));
    };
    if (!set(ZSTD_c_compressionLevel, level_) || !set(ZSTD_c_windowLog, FittedWindowLog(n)) ||
        !set(ZSTD_c_enableLongDistanceMatching, 1) || !set(ZSTD_c_checksumFlag, 0) ||
        !set(ZSTD_c_contentSizeFlag, 1))
      return false;
    const size_t old_size = out->size();
    out->resize(old_size + ZSTD_compressBound(n));
    const size_t written = ZSTD_compress2(cctx, out->data() + old_size, out->size() - old_size, src, n);
    if (ZSTD_isError(written)) {
      out->resize(old_size);
      return false;
    }
    out->resize(old_size + written);
    return true;
  }

  std::string name_;  ///< full name as made
  int level_;         ///< 1 to 19
};

}  // namespace

std::unique_ptr<Codec> MakeZstdCodec(const std::string& name) {
  // "zstd-" and one or two decimal digits, value 1 to 19.
  if (name.size() != 6 && name.size() != 7) return nullptr;
  int level = 0;
  for (size_t i = 5; i < name.size(); ++i) {
    if (name[i] < '0' || name[i] > '9') return nullptr;
    level = level * 10 + (name[i] - '0');
  }
  if (level < 1 || level > 19) return nullptr;
  return std::make_unique<ZstdCodec>(name, level);
}

}  // namespace kzel
