// \file
// \brief The check of an xz stream (stream_check.hpp) to its end, which
// libarchive leaves undone when the archive inside ends first: the check
// of the last block (CRC-32, CRC-64 or SHA-256), the index, the footer and
// the streams after it are then never read.
//
// liblzma's stream decoder, with concatenated streams, compares every
// check, the index with the blocks and the footer with the index, and
// takes zeros between and after the streams in multiples of four bytes
// (the format's padding).  It tells no checksum apart from other damage,
// so neither does the check: "its xz data is corrupt", as xz says.
#pragma once

#include <lzma.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "io/stream_check.hpp"

namespace kzel {

class XzCheck final : public StreamCheck {
 public:
  explicit XzCheck(const std::atomic<bool>* cancel = nullptr);
  ~XzCheck() override;

  void Feed(const uint8_t* bytes, size_t n) override;

 private:
  bool StillFollowing() const override { return result_ == LZMA_OK; }
  std::string Found() override;

  /// Runs the decoder over what it was given, the output going nowhere,
  /// until it needs more input (or, with finish, reaches the end)
  void Decode(lzma_action action);

  lzma_stream lzma_ = LZMA_STREAM_INIT;
  lzma_ret result_ = LZMA_OK;  ///< the decoder's last word: LZMA_OK while it goes on
  std::vector<uint8_t> out_;   ///< decompressed bytes, looked at by no one
};

}  // namespace kzel
