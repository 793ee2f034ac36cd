// \file
// \brief The check of an lz4 stream (stream_check.hpp) to its end, which
// libarchive leaves undone when the archive inside ends first: the content
// checksum at the end of the last frame, and the frames after it, are then
// never read.
//
// liblz4's frame decoder compares each block's checksum and the frame's
// content checksum, when the frame has them, and passes over skippable
// frames.  The stream is whole when every frame decodes, its checksums
// matching, and nothing follows the last one: lz4 writes no padding, and
// libarchive stops at the first bytes after a frame that begin none.  The
// legacy format, whose frames hold no checksum and no end, is not checked.
#pragma once

#include <lz4frame.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "io/streams/stream_check.hpp"

namespace kzel {

class Lz4Check final : public StreamCheck {
 public:
  explicit Lz4Check(const std::atomic<bool>* cancel = nullptr);
  ~Lz4Check() override;

 private:
  void Take(const uint8_t* bytes, size_t n) override;
  bool StillFollowing() const override { return failed_.fault == StreamFault::kNone; }
  StreamFinding Found() override;
  const char* Name() const override { return "lz4"; }
  std::string NextUnit() const override { return Frame(); }
  bool BeginsAsUnit(const uint8_t* head, size_t n) const override;

  void Fail(size_t error);
  /// "its lz4 data" for the first frame, "its lz4 frame N" after it
  std::string Frame() const;

  LZ4F_dctx* lz4_ = nullptr;
  uint64_t frames_ = 0;       ///< frames read whole so far, skippable ones too
  bool in_frame_ = false;     ///< the current frame has had bytes and not ended
  size_t magic_seen_ = 0;     ///< leading bytes of the next frame found to be a magic's
  StreamFinding failed_;      ///< what was found; kNone while nothing was
  std::vector<uint8_t> out_;  ///< decompressed bytes, kept no longer than Emit needs
};

}  // namespace kzel
