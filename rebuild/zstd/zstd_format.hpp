// \file
// \brief The pieces of the zstd frame format that both the frame finder and
// the frame replay read: the frame header (through the library's parser),
// block headers and the literals section header.  Frames with a
// dictionary, skippable frames and windows above 1 GiB are not taken.
#pragma once

#define ZSTD_STATIC_LINKING_ONLY  // the frame header parser
#include <zstd.h>

#include <cstddef>
#include <cstdint>

namespace kzel {

constexpr uint32_t kZstdMagic = 0xFD2FB528;
constexpr size_t kZstdLongestFrameHeader = 18;
constexpr size_t kZstdLargestBlock = 131072;
constexpr size_t kZstdBlockHeaderBytes = 3;
constexpr size_t kZstdChecksumBytes = 4;
constexpr uint64_t kZstdLargestWindow = 1ull << 30;

// Parses the frame header at bytes[0, n): true when the header is complete
// within n bytes and the frame is an ordinary one without a dictionary and
// with a window of at most 1 GiB.
bool ReadZstdFrameHeader(const uint8_t* bytes, size_t n, ZSTD_FrameHeader* header);

enum ZstdBlockType : uint8_t { kZstdRawBlock = 0, kZstdRleBlock = 1, kZstdCompressedBlock = 2 };

// One block header: bit 0 last block, bits 1-2 type, bits 3-23 size.
struct ZstdBlockHeader {
  bool last = false;
  uint8_t type = 0;
  uint32_t size = 0;
};
// False for the reserved type 3 and for sizes above 128 KiB.
bool ReadZstdBlockHeader(const uint8_t* three, ZstdBlockHeader* block);

enum LiteralsType : uint32_t {
  kRawLiterals = 0,
  kRleLiterals = 1,
  kCompressedLiterals = 2,
  kTreelessLiterals = 3
};

// A parsed literals section header.
struct LiteralsInfo {
  uint64_t headerSize = 0;       ///< 1 to 5 bytes
  uint64_t regeneratedSize = 0;  ///< literal bytes the section decodes to
  uint64_t compressedSize = 0;   ///< bytes after the header (raw: the regenerated size, RLE: 1)
  uint32_t type = 0;             ///< a LiteralsType
  bool singleStream = false;     ///< compressed or treeless literals in one Huffman stream
};

// Parses the literals section header at bytes[0, size); false when fewer
// bytes are given than it needs or a size is above 128 KiB where the
// format's longest forms allow that.
bool ZstdLiteralsHeader(const uint8_t* bytes, size_t size, LiteralsInfo* info);

}  // namespace kzel
