// \file
// \brief The check of a bzip2 file (stream_check.hpp) to its end, which
// libarchive leaves undone when the archive inside ends first: the CRC of
// the last block and of the whole stream, and the streams after it (a
// parallel writer makes one stream of each block), are then never read.
//
// libbz2 compares each block's CRC-32 with its data and the stream's
// combined CRC at its end, and tells no checksum apart from other damage:
// "its bzip2 data is corrupt".  The check takes the streams one at a time,
// each "BZh" and a block size, as libarchive reads them end to end; bzip2
// writes no padding, so anything else after a stream is bytes that are not
// bzip2 data.  A stream's first block begins right after those four bytes
// with its own 48-bit magic, which tells a stream whose first bytes are
// damaged from text appended.
#pragma once

#include <bzlib.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "io/streams/stream_check.hpp"

namespace kzel {

class Bzip2Check final : public StreamCheck {
 public:
  explicit Bzip2Check(const std::atomic<bool>* cancel = nullptr);
  ~Bzip2Check() override;

 private:
  void Take(const uint8_t* bytes, size_t n) override;
  bool StillFollowing() const override { return result_ == BZ_OK; }
  StreamFinding Found() override;
  const char* Name() const override { return "bzip2"; }
  std::string NextUnit() const override;
  bool BeginsAsUnit(const uint8_t* head, size_t n) const override;

  /// Starts libbz2 on the next stream; false (result_ saying why) when it cannot be
  bool StartStream();
  void EndStream();

  bz_stream bzip2_ = {};
  bool started_ = false;       ///< bzip2_ is set up
  int result_ = BZ_OK;         ///< libbz2's last word: BZ_OK while the check goes on
  uint64_t streams_ = 0;       ///< streams read whole so far
  bool stream_begun_ = false;  ///< the current stream has had bytes
  uint64_t stream_start_ = 0;  ///< where the current stream began in the file
  std::vector<uint8_t> out_;   ///< decompressed bytes, kept no longer than Emit needs
};

}  // namespace kzel
