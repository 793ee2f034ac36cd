// \file
// \brief Where a zstd stream's frames end, from their headers alone, as
// its bytes go by: no byte is decompressed.
//
// libarchive's zstd reading takes whatever follows a frame for the next
// one, and fails on the zeros a tape, a block device or a boot loader's
// image pads with, at the first read that reaches them (often inside the
// archive's last member): an archive followed by zeros could not be read.
// The reading hands libarchive the stream up to where such zeros begin,
// and the stream's check judges what follows (stream_check.hpp): zeros
// alone are padding, data after them is told.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kzel {

class ZstdFrameEnds {
 public:
  // Takes the stream's next n bytes and gives how many of them come before
  // a zero byte met where a frame should begin (n when there is none).
  // From that byte on, and once the bytes are no frames it can follow
  // (another format, a frame's reserved bits set), it takes nothing more.
  size_t Take(const uint8_t* bytes, size_t n);

  // True once a zero byte was met where a frame should begin, after at
  // least one frame.
  bool AtZeros() const { return state_ == State::kZeros; }

 private:
  enum class State { kMagic, kSkippableSize, kDescriptor, kBlockHeader, kSkip, kZeros, kLost };

  // What comes after the bytes being skipped.
  enum class Next { kDescriptorDone, kBlock, kFrameEnd };

  // Reads a little-endian field of held_ bytes.
  uint64_t Held(size_t n) const;
  // Begins skipping `count` bytes, then goes on as next says.
  void Skip(uint64_t count, Next next);
  void AfterSkip();

  State state_ = State::kMagic;
  Next next_ = Next::kFrameEnd;
  uint8_t held_[4] = {};
  size_t held_count_ = 0;
  uint64_t to_skip_ = 0;
  bool checksum_ = false;    ///< the current frame ends with a 4-byte checksum
  bool last_block_ = false;  ///< the block being skipped is its frame's last
  uint64_t frames_ = 0;      ///< frames (skippable ones too) that ended
};

}  // namespace kzel
