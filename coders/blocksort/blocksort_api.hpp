// \file
// \brief The block-sorting coder's interface: one block of up to 1 GiB in,
// one self-checking block out, and back.
//
// A block is a 28-byte header (seven little-endian int32: block size, data
// size, mode word, primary index, Adler-32 of the data, of the payload and of
// the first 24 header bytes) and a payload: the QLFC-coded bytes, the sampled
// suffix ranks of the Burrows-Wheeler transform and their count byte.  A
// block that coding does not make smaller is stored.  Every operation
// returns zero or a size for success and a negative BlockSortError for
// failure; nothing throws.  The trailing `features` argument is handed down
// and never acted on.  Decoding treats every byte of a block as hostile:
// sizes, indexes and counts are checked before use.
#pragma once

#include <cstddef>
#include <cstdint>

namespace blocksort {

enum BlockSortError : int {
  kBlockSortOk = 0,
  kBlockSortBadParameter = -1,
  kBlockSortNoMemory = -2,
  kBlockSortNotCompressible = -3,
  kBlockSortNotSupported = -4,
  kBlockSortUnexpectedEob = -5,
  kBlockSortDataCorrupt = -6,
};

constexpr int kBlockSortHeaderSize = 28;

// The header as read from or written to a block.
struct BlockSortHeader {
  int32_t block_size;        ///< 28 + payload length
  int32_t data_size;         ///< bytes before coding
  int32_t mode;              ///< BlockSortMode word; 0 for a stored block
  int32_t primary_index;     ///< block sorter's result; 0 for a stored block
  uint32_t data_checksum;    ///< Adler-32 of the data
  uint32_t payload_checksum; ///< Adler-32 of the payload
  uint32_t header_checksum;  ///< Adler-32 of header bytes 0..23
};

// Fields of the mode word.
struct BlockSortMode {
  static constexpr int kSorterMask = 0x1F;
  static constexpr int kCoderShift = 5;
  static constexpr int kLzpMinLenShift = 8;
  static constexpr int kLzpHashShift = 16;
  static int Sorter(int mode) { return mode & kSorterMask; }
  static int Coder(int mode) { return (mode >> kCoderShift) & 7; }
  static int LzpMinLen(int mode) { return (mode >> kLzpMinLenShift) & 0xFF; }
  static int LzpHashSize(int mode) { return (mode >> kLzpHashShift) & 0xFF; }
};

constexpr int kBlockSorterBwt = 1;

// Allocator hooks: every allocation of the coder goes through these.
using BlockSortAllocFn = void* (*)(size_t);
using BlockSortZeroAllocFn = void* (*)(size_t);
using BlockSortFreeFn = void (*)(void*);

int BlockSortSetAllocator(int features, BlockSortAllocFn allocate, BlockSortZeroAllocFn zero_allocate,
                          BlockSortFreeFn free);
void* BlockSortAlloc(size_t size);
void* BlockSortZeroAlloc(size_t size);
void BlockSortFree(void* p);
void* BlockSortAllocZeroed(size_t size);

// The processor's vector level (0 none .. 10 AVX-512 with DQ/BW/VL), probed once.
int BlockSortSimdLevel();

// Adler-32 (RFC 1950) of n bytes; 1 for none.
uint32_t BlockSortChecksum(const uint8_t* data, int n, int features);

// Writes a stored block of in (may overlap out) and returns n + 28.
int BlockSortStore(const uint8_t* in, uint8_t* out, int n, int features);

// Checks the header of a block of which n bytes are at hand.
int BlockSortBlockInfo(const uint8_t* block, int n, int* block_size, int* data_size, int features);

// Prepares the stages (the QLFC model templates); run once before coding.
int BlockSortInit(int features);
int BlockSortInitWithAllocator(int features, BlockSortAllocFn allocate,
                               BlockSortZeroAllocFn zero_allocate, BlockSortFreeFn free);

// Codes n bytes of in into one block at out (room n + 28) and returns its size.
int BlockSortCompress(const uint8_t* in, uint8_t* out, int n, int lzp_hash_size, int lzp_min_len,
                      int block_sorter, int coder, int features);
int BlockSortCompressInPlace(uint8_t* data, int n, int lzp_hash_size, int lzp_min_len, int block_sorter,
                             int coder, int features);

// Decodes the block at in (in_size bytes at hand) into out (out_size bytes of room).
int BlockSortDecompress(const uint8_t* in, int in_size, uint8_t* out, int out_size, int features);
int BlockSortDecompressInPlace(uint8_t* block, int in_size, int out_size, int features);

// Detectors and rearrangements a caller may run before compressing.
int BlockSortDetectSegments(const uint8_t* data, int n, int* segments, int k, int features);
int BlockSortDetectRecordSize(const uint8_t* data, int n, int features);
int BlockSortDetectContextsOrder(const uint8_t* data, int n, int features);
int BlockSortReverse(uint8_t* data, int n);
int BlockSortReorderForward(uint8_t* data, int n, int record_size);
int BlockSortReorderReverse(uint8_t* data, int n, int record_size);

}  // namespace blocksort
