// \file
// \brief The lossless JPEG recompression kit, built on the JPEG XL
// library's JPEG transcoding: the JPEG's DCT coefficients are recompressed
// and its reconstruction data is kept in the container, from which the
// decoder rebuilds the original JPEG byte for byte.  Runs single-threaded
// (the pipeline codes many files at once).  The decoder refuses an image
// whose declared pixel count exceeds the caller's budget before the library
// allocates for it, so crafted input cannot exhaust memory.
#include "analysis/jpeg_lossless.hpp"

#include <jxl/decode.h>
#include <jxl/encode.h>

#include <memory>

namespace kzel::jpeg {
namespace {

constexpr size_t kChunk = 64 * 1024;

struct EncoderFree {
  void operator()(JxlEncoder* e) const { JxlEncoderDestroy(e); }
};
struct DecoderFree {
  void operator()(JxlDecoder* d) const { JxlDecoderDestroy(d); }
};

bool Flush(const uint8_t* chunk, size_t length, void* user, OutputSink sink) {
  return length == 0 || sink(user, chunk, length) == length;
}

}  // namespace

int EncodeLossless(size_t length, const uint8_t* jpeg, void* user, OutputSink sink) {
  std::unique_ptr<JxlEncoder, EncoderFree> enc(JxlEncoderCreate(nullptr));
  if (!enc) return 0;
  if (JxlEncoderUseContainer(enc.get(), JXL_TRUE) != JXL_ENC_SUCCESS ||
      JxlEncoderStoreJPEGMetadata(enc.get(), JXL_TRUE) != JXL_ENC_SUCCESS) {
    return 0;
  }
  JxlEncoderFrameSettings* settings = JxlEncoderFrameSettingsCreate(enc.get(), nullptr);
  if (settings == nullptr || JxlEncoderAddJPEGFrame(settings, jpeg, length) != JXL_ENC_SUCCESS) return 0;
  JxlEncoderCloseInput(enc.get());
  uint8_t chunk[kChunk];
  while (true) {
    uint8_t* next = chunk;
    size_t avail = kChunk;
    const JxlEncoderStatus status = JxlEncoderProcessOutput(enc.get(), &next, &avail);
    if (!Flush(chunk, kChunk - avail, user, sink)) return 0;
    if (status == JXL_ENC_SUCCESS) return 1;
    if (status != JXL_ENC_NEED_MORE_OUTPUT) return 0;
  }
}

int DecodeLossless(size_t length, const uint8_t* packed, uint64_t pixel_budget, void* user, OutputSink sink) {
  std::unique_ptr<JxlDecoder, DecoderFree> dec(JxlDecoderCreate(nullptr));
  if (!dec) return 0;
  const int events = JXL_DEC_BASIC_INFO | JXL_DEC_JPEG_RECONSTRUCTION | JXL_DEC_FULL_IMAGE;
  if (JxlDecoderSubscribeEvents(dec.get(), events) != JXL_DEC_SUCCESS ||
      JxlDecoderSetInput(dec.get(), packed, length) != JXL_DEC_SUCCESS) {
    return 0;
  }
  JxlDecoderCloseInput(dec.get());
  uint8_t chunk[kChunk];
  bool reconstructing = false;
  while (true) {
    const JxlDecoderStatus status = JxlDecoderProcessInput(dec.get());
    switch (status) {
      case JXL_DEC_BASIC_INFO: {
        JxlBasicInfo info;
        if (JxlDecoderGetBasicInfo(dec.get(), &info) != JXL_DEC_SUCCESS) return 0;
        if (uint64_t{info.xsize} * info.ysize > pixel_budget) return 0;
        break;
      }
      case JXL_DEC_JPEG_RECONSTRUCTION:
        reconstructing = true;
        if (JxlDecoderSetJPEGBuffer(dec.get(), chunk, kChunk) != JXL_DEC_SUCCESS) return 0;
        break;
      case JXL_DEC_JPEG_NEED_MORE_OUTPUT:
      case JXL_DEC_FULL_IMAGE: {
        if (!reconstructing) return 0;  // pixels only: no JPEG to give back
        const size_t left = JxlDecoderReleaseJPEGBuffer(dec.get());
        if (!Flush(chunk, kChunk - left, user, sink)) return 0;
        if (status == JXL_DEC_JPEG_NEED_MORE_OUTPUT &&
            JxlDecoderSetJPEGBuffer(dec.get(), chunk, kChunk) != JXL_DEC_SUCCESS) {
          return 0;
        }
        break;
      }
      case JXL_DEC_SUCCESS:
        return reconstructing ? 1 : 0;
      default:  // errors, truncated input, a request for a pixel buffer
        return 0;
    }
  }
}

}  // namespace kzel::jpeg
