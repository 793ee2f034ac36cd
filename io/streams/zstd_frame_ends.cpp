// \file
// \brief Where a zstd stream's frames end: see zstd_frame_ends.hpp.
#include "io/streams/zstd_frame_ends.hpp"

#include <algorithm>

namespace kzel {
namespace {

// Walks a zstd stream as a state machine, a byte at a time through headers and in jumps over
// everything else. A frame goes from magic to descriptor to block headers, and each header yields
// the length of what to skip and what follows it. All progress lives in the members, so a header
// or a skipped run may be split across calls of Take. The zeros and lost states are final.
constexpr uint32_t kFrameMagic = 0xFD2FB528;
// Skippable frames: 0x184D2A50 to 0x184D2A5F.
constexpr uint32_t kSkippableMagic = 0x184D2A50;
constexpr uint32_t kSkippableMask = 0xFFFFFFF0;
constexpr uint8_t kReservedBlockType = 3;
constexpr uint8_t kRleBlockType = 1;

}  // namespace

// The last held byte is the most significant: 28 B5 2F FD reads as 0xFD2FB528.
uint64_t ZstdFrameEnds::Held(size_t n) const {
  uint64_t value = 0;
  for (size_t k = n; k-- > 0;) value = value << 8 | held_[k];
  return value;
}

// A count of zero moves on at once, so an empty last block without a checksum ends its frame
// without waiting for another byte.
void ZstdFrameEnds::Skip(uint64_t count, Next next) {
  state_ = State::kSkip;
  to_skip_ = count;
  next_ = next;
  if (count == 0) AfterSkip();
}

void ZstdFrameEnds::AfterSkip() {
  held_count_ = 0;
  switch (next_) {
    case Next::kDescriptorDone:
    case Next::kBlock:
      // The flag is cleared before the nested Skip, so the next frame starts without it.
      if (next_ == Next::kBlock && last_block_) {
        last_block_ = false;
        Skip(checksum_ ? 4 : 0, Next::kFrameEnd);
        return;
      }
      state_ = State::kBlockHeader;
      return;
    case Next::kFrameEnd:
      ++frames_;
      state_ = State::kMagic;
      return;
  }
}

size_t ZstdFrameEnds::Take(const uint8_t* bytes, size_t n) {
  size_t at = 0;
  while (at < n) {
    switch (state_) {
      case State::kZeros:
        return at;
      case State::kLost:
        return n;
      case State::kSkip: {
        const uint64_t step = std::min<uint64_t>(to_skip_, n - at);
        at += static_cast<size_t>(step);
        to_skip_ -= step;
        if (to_skip_ == 0) AfterSkip();
        break;
      }
      case State::kMagic:
        // No frame begins with a zero byte.
        if (held_count_ == 0 && bytes[at] == 0 && frames_ > 0) {
          state_ = State::kZeros;
          return at;
        }
        held_[held_count_++] = bytes[at++];
        if (held_count_ < 4) break;
        // Only the count is reset; the four bytes stay in held_ for the comparisons below.
        held_count_ = 0;
        if (Held(4) == kFrameMagic) {
          state_ = State::kDescriptor;
        } else if ((Held(4) & kSkippableMask) == kSkippableMagic) {
          state_ = State::kSkippableSize;
        } else {
          state_ = State::kLost;
        }
        break;
      case State::kSkippableSize:
        held_[held_count_++] = bytes[at++];
        if (held_count_ == 4) Skip(Held(4), Next::kFrameEnd);
        break;
      case State::kDescriptor: {
        const uint8_t descriptor = bytes[at++];
        // The reserved bit set: no frame libzstd reads.
        if (descriptor & 0x08) {
          state_ = State::kLost;
          break;
        }
        const bool single_segment = descriptor & 0x20;
        checksum_ = descriptor & 0x04;
        constexpr uint8_t kDictionaryIdSizes[4] = {0, 1, 2, 4};
        constexpr uint8_t kContentSizeSizes[4] = {0, 2, 4, 8};
        const uint8_t content_size_flag = descriptor >> 6;
        // Descriptor 0x24 (single segment, checksum, size flag 0) has no window byte and no
        // dictionary ID but one content size byte, so 1 byte is skipped.
        const uint64_t content_size = content_size_flag == 0 && single_segment ? 1 : kContentSizeSizes[content_size_flag];
        Skip((single_segment ? 0 : 1) + kDictionaryIdSizes[descriptor & 3] + content_size, Next::kDescriptorDone);
        break;
      }
      case State::kBlockHeader: {
        held_[held_count_++] = bytes[at++];
        if (held_count_ < 3) break;
        const uint32_t header = static_cast<uint32_t>(Held(3));
        const uint8_t type = (header >> 1) & 3;
        if (type == kReservedBlockType) {
          state_ = State::kLost;
          break;
        }
        last_block_ = header & 1;
        // An RLE block stores one byte whatever its size field says. Header bytes 29 00 00 give
        // 0x29: last block, type 0, 5 bytes to skip.
        Skip(type == kRleBlockType ? 1 : header >> 3, Next::kBlock);
        break;
      }
    }
  }
  return state_ == State::kZeros ? at : n;
}

}  // namespace kzel
