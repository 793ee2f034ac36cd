// \file
// \brief The check of a zstd stream (stream_check.hpp) to its end, which
// libarchive leaves undone when the archive inside ends first: the content
// checksum at the end of the last frame, and the frames after it, are then
// never read.
//
// libzstd's streaming decoder compares each frame's content checksum,
// when the frame has one, as the frame ends, and passes over skippable
// frames.  The stream is whole when every frame decodes, its checksum
// matching, and nothing follows the last one: zstd itself allows no
// padding, and libarchive fails on zeros after a frame when it reads them.
#pragma once

#include <zstd.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "io/streams/stream_check.hpp"

namespace kzel {

class ZstdCheck final : public StreamCheck {
 public:
  explicit ZstdCheck(const std::atomic<bool>* cancel = nullptr);

 private:
  void Take(const uint8_t* bytes, size_t n) override;
  bool StillFollowing() const override { return failed_.fault == StreamFault::kNone; }
  StreamFinding Found() override;
  const char* Name() const override { return "zstd"; }
  std::string NextUnit() const override { return Frame(); }
  bool BeginsAsUnit(const uint8_t* head, size_t n) const override;

  void Fail(size_t error);
  /// "its zstd data" for the first frame, "its zstd frame N" after it
  std::string Frame() const;

  struct ContextFree {
    void operator()(ZSTD_DCtx* context) const { ZSTD_freeDCtx(context); }
  };
  std::unique_ptr<ZSTD_DCtx, ContextFree> zstd_;
  uint64_t frames_ = 0;      ///< frames read whole so far, skippable ones too
  bool in_frame_ = false;    ///< the current frame has had bytes and not ended
  StreamFinding failed_;      ///< what was found; kNone while nothing was
  std::vector<uint8_t> out_;  ///< decompressed bytes, kept no longer than Emit needs
};

}  // namespace kzel
