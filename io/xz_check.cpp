// \file
// \brief The check of an xz stream to its end: see xz_check.hpp.
#include "io/xz_check.hpp"

namespace kzel {

XzCheck::XzCheck(const std::atomic<bool>* cancel) : StreamCheck(cancel), out_(kStreamCheckPiece) {
  // No memory limit: libarchive decodes the same streams with the same
  // library, and a limit of ours would call a stream it read damaged.
  result_ = lzma_stream_decoder(&lzma_, UINT64_MAX, LZMA_CONCATENATED);
}

XzCheck::~XzCheck() { lzma_end(&lzma_); }

void XzCheck::Feed(const uint8_t* bytes, size_t n) {
  if (!Following()) return;
  lzma_.next_in = bytes;
  lzma_.avail_in = n;
  Decode(LZMA_RUN);
}

void XzCheck::Decode(lzma_action action) {
  for (;;) {
    if (Abandoned()) return;
    lzma_.next_out = out_.data();
    lzma_.avail_out = out_.size();
    const lzma_ret result = lzma_code(&lzma_, action);
    // Running out of input with room for output left: the decoder waits
    // for more (a second call without progress says so as LZMA_BUF_ERROR).
    const bool waits = lzma_.avail_in == 0 && lzma_.avail_out > 0;
    if (action == LZMA_RUN && (result == LZMA_OK || result == LZMA_BUF_ERROR) && waits) return;
    if (result == LZMA_OK) continue;
    result_ = result;
    return;
  }
}

std::string XzCheck::Found() {
  // With concatenated streams the decoder knows the end only when told.
  if (result_ == LZMA_OK) {
    lzma_.avail_in = 0;
    Decode(LZMA_FINISH);
  }
  switch (result_) {
    case LZMA_STREAM_END:
      return "";
    case LZMA_OK:  // abandoned while finishing
      return "";
    case LZMA_BUF_ERROR:
      return "its xz data is cut short";
    case LZMA_DATA_ERROR:
      return "its xz data is corrupt";
    case LZMA_MEM_ERROR:
      return "its xz data could not be checked: not enough memory";
    case LZMA_OPTIONS_ERROR:
      return "its xz data is damaged (unsupported options)";
    default:
      return "its xz data is damaged (liblzma error " + std::to_string(static_cast<int>(result_)) + ")";
  }
}

}  // namespace kzel
