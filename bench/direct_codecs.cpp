// \file
// \brief Direct library calls: see direct_codecs.hpp.
#include "direct_codecs.hpp"

#include <lzma.h>
#include <zstd.h>

#include "engine/codecs/codec_window.hpp"

namespace kzel::bench {

// Appends to out instead of replacing it: both branches remember the old size, grow out to the
// library's worst-case bound, encode behind the existing bytes and then trim to what was written.
bool DirectEncode(const std::string& name, const uint8_t* src, size_t n, std::vector<uint8_t>* out) {
  // Both prefixes are five characters long, so "zstd-19" gives level 19.
  const int level = std::atoi(name.c_str() + 5);
  if (name.rfind("zstd-", 0) == 0) {
    ZSTD_CCtx* cctx = ZSTD_createCCtx();
    ZSTD_CCtx_setParameter(cctx, ZSTD_c_compressionLevel, level);
    ZSTD_CCtx_setParameter(cctx, ZSTD_c_windowLog, FittedWindowLog(n));
    ZSTD_CCtx_setParameter(cctx, ZSTD_c_enableLongDistanceMatching, 1);
    ZSTD_CCtx_setParameter(cctx, ZSTD_c_contentSizeFlag, 1);
    const size_t old = out->size();
    out->resize(old + ZSTD_compressBound(n));
    const size_t r = ZSTD_compress2(cctx, out->data() + old, out->size() - old, src, n);
    ZSTD_freeCCtx(cctx);
    if (ZSTD_isError(r)) return false;
    out->resize(old + r);
    return true;
  }
  if (name.rfind("lzma-", 0) == 0) {
    lzma_options_lzma options;
    lzma_lzma_preset(&options, static_cast<uint32_t>(level));
    options.dict_size = static_cast<uint32_t>(FittedWindow(n));
    const lzma_filter filters[] = {{LZMA_FILTER_LZMA2, &options}, {LZMA_VLI_UNKNOWN, nullptr}};
    const size_t old = out->size();
    out->resize(old + 1 + lzma_stream_buffer_bound(n));
    // A raw LZMA2 stream has no header, so its one property byte, which encodes the dictionary
    // size, is stored in front. The data therefore starts at old + 1, and pos counts from the
    // start of out.
    lzma_properties_encode(&filters[0], out->data() + old);
    size_t pos = old + 1;
    if (lzma_raw_buffer_encode(filters, nullptr, src, n, out->data(), &pos, out->size()) != LZMA_OK)
      return false;
    out->resize(pos);
    return true;
  }
  return false;
}

bool DirectDecode(const std::string& name, const uint8_t* packed, size_t packed_size, uint8_t* dst,
                  size_t raw_size) {
  if (name.rfind("zstd-", 0) == 0) {
    const size_t r = ZSTD_decompress(dst, raw_size, packed, packed_size);
    // A valid frame that decodes to fewer than raw_size bytes also counts as a failure.
    return !ZSTD_isError(r) && r == raw_size;
  }
  if (name.rfind("lzma-", 0) == 0) {
    lzma_options_lzma options;
    // The preset only fills in the structure: an LZMA2 decoder takes just the dictionary size from
    // it, so the encoder's level need not be known.
    lzma_lzma_preset(&options, 6);
    options.dict_size = static_cast<uint32_t>(FittedWindow(raw_size));
    const lzma_filter filters[] = {{LZMA_FILTER_LZMA2, &options}, {LZMA_VLI_UNKNOWN, nullptr}};
    // Input starts at 1 to skip the property byte; the dictionary size is derived from raw_size
    // instead.
    size_t in = 1, out = 0;
    return lzma_raw_buffer_decode(filters, nullptr, packed, &in, packed_size, dst, &out, raw_size) ==
               LZMA_OK &&
           out == raw_size;
  }
  return false;
}

}  // namespace kzel::bench
