// \file
// \brief zstd frame, block and literals headers: see zstd_format.hpp.
#include "rebuild/zstd/zstd_format.hpp"

#include "rebuild/common/byte_fields.hpp"

namespace kzel {

bool ReadZstdFrameHeader(const uint8_t* bytes, size_t n, ZSTD_FrameHeader* header) {
  // The library returns 0 only for a complete header; a positive count of bytes wanted and an
  // error code are both refused here.
  if (ZSTD_getFrameHeader(header, bytes, n) != 0) return false;
  return header->frameType == ZSTD_frame && header->dictID == 0 && header->windowSize <= kZstdLargestWindow;
}

// The caller must provide three readable bytes; the fields are filled even when the result is
// false.
bool ReadZstdBlockHeader(const uint8_t* three, ZstdBlockHeader* block) {
  // Little-endian: bytes 45 00 00 (hex) give 69, which is last, type 2, size 8.
  const uint32_t value = uint32_t{three[0]} | uint32_t{three[1]} << 8 | uint32_t{three[2]} << 16;
  block->last = value & 1;
  block->type = static_cast<uint8_t>(value >> 1 & 3);
  block->size = value >> 3;
  return block->type != 3 && block->size <= kZstdLargestBlock;
}

// A true result does not mean the section's body fits in size; info is written only on success.
bool ZstdLiteralsHeader(const uint8_t* bytes, size_t size, LiteralsInfo* info) {
  if (size < 1) return false;
  const uint32_t type = bytes[0] & 3;
  const uint32_t format = bytes[0] >> 2 & 3;
  LiteralsInfo li;
  li.type = type;
  if (type == kRawLiterals || type == kRleLiterals) {
    // The one-byte form uses a single format bit, and the next bit already belongs to the size: A8
    // (hex) has format 2 and size 21.
    if ((format & 1) == 0) {
      li.headerSize = 1;
      li.regeneratedSize = bytes[0] >> 3;
    } else if (format == 1) {
      if (size < 2) return false;
      li.headerSize = 2;
      // Twelve bits reach at most 4095, so only the 20-bit form below needs the block limit.
      li.regeneratedSize = Le16(bytes) >> 4;
    } else {
      if (size < 3) return false;
      li.headerSize = 3;
      li.regeneratedSize = (uint32_t{bytes[0]} | uint32_t{bytes[1]} << 8 | uint32_t{bytes[2]} << 16) >> 4;
      if (li.regeneratedSize > kZstdLargestBlock) return false;
    }
    li.compressedSize = type == kRawLiterals ? li.regeneratedSize : 1;
  } else {
    li.singleStream = format == 0;
    // Formats 0 and 1 share a layout with two 10-bit sizes and differ only in the stream count.
    if (format <= 1) {
      if (size < 3) return false;
      const uint32_t v = uint32_t{bytes[0]} | uint32_t{bytes[1]} << 8 | uint32_t{bytes[2]} << 16;
      li.headerSize = 3;
      li.regeneratedSize = v >> 4 & 0x3FF;
      li.compressedSize = v >> 14;
    } else if (format == 2) {
      if (size < 4) return false;
      const uint32_t v = Le32(bytes);
      li.headerSize = 4;
      li.regeneratedSize = v >> 4 & 0x3FFF;
      li.compressedSize = v >> 18;
    } else {
      if (size < 5) return false;
      const uint32_t v = Le32(bytes);
      li.headerSize = 5;
      li.regeneratedSize = v >> 4 & 0x3FFFF;
      // The 18-bit size straddles the fifth byte: the top 10 bits of v are its low part, so 5
      // there and a fifth byte of 2 give 2053.
      li.compressedSize = (v >> 22) + uint64_t{bytes[4]} * 1024;
      if (li.regeneratedSize > kZstdLargestBlock || li.compressedSize > kZstdLargestBlock) return false;
    }
  }
  *info = li;
  return true;
}

}  // namespace kzel
