// \file
// \brief The lossless JPEG recompression kit, built on the JPEG XL
// library's JPEG transcoding: the JPEG's DCT coefficients are recompressed
// and its reconstruction data is kept in the container, from which the
// decoder rebuilds the original JPEG byte for byte, never more than the
// caller's largest output.  Runs single-threaded
// (the pipeline codes many files at once).  The decoder refuses an image
// whose declared pixel count exceeds the caller's budget before the library
// allocates for it, so crafted input cannot exhaust memory.
#include "filters/jpeg_lossless.hpp"

#include <jxl/decode.h>
#include <jxl/encode.h>

#include <algorithm>
#include <memory>
#include <vector>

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

// The largest JPEG the decoder makes room for: the caller's limit, but no
// more than the image and its stored extra data can account for (a few
// bytes per pixel, the markers at a generous ratio), so that a crafted
// expected size cannot make it allocate without bound.  The encoder checks
// every image through the same rule, so no image it keeps is refused here.
uint64_t JpegBufferSize(uint64_t max_output, uint64_t pixels, uint64_t packed_length) {
  const uint64_t accountable = 16 * pixels + 16 * packed_length + (uint64_t{1} << 20);
  return std::max<uint64_t>(std::min(max_output, accountable), 1);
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

int DecodeLossless(size_t length, const uint8_t* packed, uint64_t max_output, uint64_t pixel_budget, void* user,
                   OutputSink sink) {
  std::unique_ptr<JxlDecoder, DecoderFree> dec(JxlDecoderCreate(nullptr));
  if (!dec) return 0;
  const int events = JXL_DEC_BASIC_INFO | JXL_DEC_JPEG_RECONSTRUCTION | JXL_DEC_FULL_IMAGE;
  if (JxlDecoderSubscribeEvents(dec.get(), events) != JXL_DEC_SUCCESS ||
      JxlDecoderSetInput(dec.get(), packed, length) != JXL_DEC_SUCCESS) {
    return 0;
  }
  JxlDecoderCloseInput(dec.get());
  // The whole JPEG is rebuilt into one buffer: the library's resumable JPEG
  // output does not work reliably (it can loop), and a JPEG that does not
  // fit is refused anyway.
  std::vector<uint8_t> jpeg;
  uint64_t pixels = 0;
  bool reconstructing = false;
  while (true) {
    const JxlDecoderStatus status = JxlDecoderProcessInput(dec.get());
    switch (status) {
      case JXL_DEC_BASIC_INFO: {
        JxlBasicInfo info;
        if (JxlDecoderGetBasicInfo(dec.get(), &info) != JXL_DEC_SUCCESS) return 0;
        pixels = uint64_t{info.xsize} * info.ysize;
        if (pixels > pixel_budget) return 0;
        break;
      }
      case JXL_DEC_JPEG_RECONSTRUCTION:
        reconstructing = true;
        jpeg.resize(JpegBufferSize(max_output, pixels, length));
        if (JxlDecoderSetJPEGBuffer(dec.get(), jpeg.data(), jpeg.size()) != JXL_DEC_SUCCESS) return 0;
        break;
      case JXL_DEC_FULL_IMAGE: {
        if (!reconstructing) return 0;  // pixels only: no JPEG to give back
        const size_t left = JxlDecoderReleaseJPEGBuffer(dec.get());
        if (!Flush(jpeg.data(), jpeg.size() - left, user, sink)) return 0;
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
