// \file
// \brief Compress and decompress one block: LZP, a block sorter (the
// Burrows-Wheeler transform or the sort transform) and a QLFC coder, framed
// by the 28-byte header; a block that coding does not shrink is stored.
//
// Decoding checks every size it is given before use: a stored block must be
// exactly its data size + 28, a coded block must hold its sample count byte
// and samples plus at least one coded byte, each stage writes only inside
// the data size, and the restored size and Adler-32 must match the header.
#include <algorithm>
#include <vector>

#include "coders/blocksort/blocksort_stages.hpp"

namespace blocksort {
namespace {

constexpr int kMaxBlock = 1 << 30;
constexpr int kCoderSlack = 4096;
constexpr int kSamplesFromSize = 65536;  ///< smaller blocks keep no samples

bool SorterIsValid(int sorter) { return sorter == 1 || (sorter >= 3 && sorter <= 8); }

void WriteHeader(uint8_t* out, int block_size, int n, int mode, int primary, uint32_t data_sum,
                 uint32_t payload_sum, int features) {
  kzel::StoreLe32(out + 0, static_cast<uint32_t>(block_size));
  kzel::StoreLe32(out + 4, static_cast<uint32_t>(n));
  kzel::StoreLe32(out + 8, static_cast<uint32_t>(mode));
  kzel::StoreLe32(out + 12, static_cast<uint32_t>(primary));
  kzel::StoreLe32(out + 16, data_sum);
  kzel::StoreLe32(out + 20, payload_sum);
  kzel::StoreLe32(out + 24, BlockSortChecksum(out, 24, features));
}

// Runs the block sorter in place on out[0..m); fills the samples for the BWT.
int SortBlock(uint8_t* out, int m, int sorter, uint8_t* k, int32_t* samples, int features) {
  *k = 0;
  if (sorter == kBlockSorterBwt) return BlockSortBwtEncode(out, m, k, samples, features);
  return SortTransformForward(out, m, sorter, features);
}

// QLFC-codes the sorted bytes and frames the block; -3 when it does not shrink.
int FrameBlock(const uint8_t* in, uint8_t* out, int n, int m, int mode, int primary, int k,
               const int32_t* samples, int features) {
  uint8_t* const coded = static_cast<uint8_t*>(BlockSortAlloc(static_cast<size_t>(m) + kCoderSlack));
  if (!coded) return kBlockSortNoMemory;
  const int c = BlockSortCoderEncode(out, coded, m, m + kCoderSlack, BlockSortMode::Coder(mode));
  if (c < 0 || static_cast<int64_t>(c) + 4 * k + 1 >= n) {
    BlockSortFree(coded);
    return kBlockSortNotCompressible;
  }
  uint8_t* const payload = out + kBlockSortHeaderSize;
  std::memcpy(payload, coded, static_cast<size_t>(c));
  BlockSortFree(coded);
  for (int t = 0; t < k; ++t) kzel::StoreLe32(payload + c + 4 * t, static_cast<uint32_t>(samples[t]));
  payload[c + 4 * k] = static_cast<uint8_t>(k);
  const int payload_size = c + 4 * k + 1;
  WriteHeader(out, payload_size + kBlockSortHeaderSize, n, mode, primary, BlockSortChecksum(in, n, features),
              BlockSortChecksum(payload, payload_size, features), features);
  return payload_size + kBlockSortHeaderSize;
}

// Undoes the stages of a coded block into out (room: the data size).
int DecodeStages(const uint8_t* payload, int payload_size, int mode, int primary, uint8_t* out, int n,
                 int features) {
  if (payload_size < 2) return kBlockSortDataCorrupt;
  const int k = payload[payload_size - 1];
  if (payload_size < 4 * k + 2) return kBlockSortDataCorrupt;
  const int coded_size = payload_size - 4 * k - 1;
  int32_t samples[256];
  for (int t = 0; t < k; ++t) samples[t] = static_cast<int32_t>(kzel::LoadLe32(payload + coded_size + 4 * t));
  int m = BlockSortCoderDecode(payload, coded_size, out, n, BlockSortMode::Coder(mode));
  if (m < 0) return m;
  const int sorter = BlockSortMode::Sorter(mode);
  int result;
  if (sorter == kBlockSorterBwt) {
    result = BlockSortBwtDecode(out, m, primary, static_cast<uint8_t>(k), samples, features);
  } else if (sorter >= 3 && sorter <= 8) {
    result = SortTransformInverse(out, m, sorter, primary, features);
  } else {
    return kBlockSortDataCorrupt;
  }
  if (result < 0) return result;
  if (mode >= 256) {
    if (m < 1) return kBlockSortDataCorrupt;
    uint8_t* const copy = static_cast<uint8_t*>(BlockSortAlloc(static_cast<size_t>(m)));
    if (!copy) return kBlockSortNoMemory;
    kzel::AdviseHugePages(copy, static_cast<size_t>(m));  // fewer page faults on the copy
    std::memcpy(copy, out, static_cast<size_t>(m));
    m = LzpDecompress(copy, out, m, n, BlockSortMode::LzpHashSize(mode), BlockSortMode::LzpMinLen(mode),
                      features);
    BlockSortFree(copy);
    if (m < 0) return m;
  }
  return m;
}

}  // namespace

int BlockSortInit(int features) {
  int result = BlockSortCoderInit(features);
  if (result == 0) result = BlockSortBwtInit(features);
  if (result == 0) result = SortTransformInit(features);
  return result;
}

int BlockSortInitWithAllocator(int features, BlockSortAllocFn allocate, BlockSortZeroAllocFn zero_allocate,
                               BlockSortFreeFn free) {
  BlockSortSetAllocator(features, allocate, zero_allocate, free);
  return BlockSortInit(features);
}

int BlockSortCompress(const uint8_t* in, uint8_t* out, int n, int lzp_hash_size, int lzp_min_len,
                      int block_sorter, int coder, int features) {
  if (in == out) {
    return BlockSortCompressInPlace(out, n, lzp_hash_size, lzp_min_len, block_sorter, coder, features);
  }
  if (!SorterIsValid(block_sorter) || coder < 1 || coder > 3) return kBlockSortBadParameter;
  if (lzp_hash_size != 0 || lzp_min_len != 0) {
    if (lzp_min_len < 4 || lzp_min_len > 255 || lzp_hash_size < 10 || lzp_hash_size > 28) {
      return kBlockSortBadParameter;
    }
  }
  if (static_cast<uint32_t>(n) > static_cast<uint32_t>(kMaxBlock)) return kBlockSortBadParameter;
  if (n <= kBlockSortHeaderSize) return BlockSortStore(in, out, n, features);
  int mode = block_sorter | coder << BlockSortMode::kCoderShift | lzp_min_len << BlockSortMode::kLzpMinLenShift |
             lzp_hash_size << BlockSortMode::kLzpHashShift;
  int m = -1;
  if (mode >= 256) m = LzpCompress(in, out, n, lzp_hash_size, lzp_min_len, features);
  if (m < 0) {
    std::memcpy(out, in, static_cast<size_t>(n));
    m = n;
    mode &= 0xFF;
  }
  uint8_t k = 0;
  int32_t samples[256];
  const int primary = SortBlock(out, m, block_sorter, &k, samples, features);
  if (n < kSamplesFromSize) k = 0;
  if (primary < 0) return primary;
  const int size = FrameBlock(in, out, n, m, mode, primary, k, samples, features);
  if (size == kBlockSortNotCompressible) return BlockSortStore(in, out, n, features);
  return size;
}

int BlockSortCompressInPlace(uint8_t* data, int n, int lzp_hash_size, int lzp_min_len, int block_sorter,
                             int coder, int features) {
  if (static_cast<uint32_t>(n) > 0x7FF00000u) return kBlockSortBadParameter;
  uint8_t* const copy = static_cast<uint8_t*>(BlockSortAlloc(std::max<size_t>(n, 1)));
  if (!copy) return kBlockSortNoMemory;
  std::memcpy(copy, data, static_cast<size_t>(n));
  const int result = BlockSortCompress(copy, data, n, lzp_hash_size, lzp_min_len, block_sorter, coder, features);
  BlockSortFree(copy);
  // Past its block sorter the in-place form has no input left to store.
  if (result > 0 && n > kBlockSortHeaderSize && kzel::LoadLe32(data + 8) == 0) return kBlockSortNotCompressible;
  return result;
}

int BlockSortDecompress(const uint8_t* in, int in_size, uint8_t* out, int out_size, int features) {
  if (in == out) return BlockSortDecompressInPlace(out, in_size, out_size, features);
  int block_size = 0, n = 0;
  const int info = BlockSortBlockInfo(in, in_size, &block_size, &n, features);
  if (info < 0) return info;
  if (in_size < block_size || out_size < n) return kBlockSortUnexpectedEob;
  const uint8_t* const payload = in + kBlockSortHeaderSize;
  const int payload_size = block_size - kBlockSortHeaderSize;
  if (BlockSortChecksum(payload, payload_size, features) != kzel::LoadLe32(in + 20)) return kBlockSortDataCorrupt;
  const int mode = static_cast<int>(kzel::LoadLe32(in + 8));
  if (mode == 0) {
    if (payload_size != n) return kBlockSortDataCorrupt;
    if (n > 0) std::memcpy(out, payload, static_cast<size_t>(n));  // out may be null for 0
    return 0;
  }
  const int primary = static_cast<int>(kzel::LoadLe32(in + 12));
  const int m = DecodeStages(payload, payload_size, mode, primary, out, n, features);
  if (m < 0) return m;
  if (m != n) return kBlockSortDataCorrupt;
  if (BlockSortChecksum(out, n, features) != kzel::LoadLe32(in + 16)) return kBlockSortDataCorrupt;
  return 0;
}

int BlockSortDecompressInPlace(uint8_t* block, int in_size, int out_size, int features) {
  int block_size = 0, n = 0;
  const int info = BlockSortBlockInfo(block, in_size, &block_size, &n, features);
  if (info < 0) return info;
  if (in_size < block_size || out_size < n) return kBlockSortUnexpectedEob;
  uint8_t* const copy = static_cast<uint8_t*>(BlockSortAlloc(static_cast<size_t>(block_size)));
  if (!copy) return kBlockSortNoMemory;
  std::memcpy(copy, block, static_cast<size_t>(block_size));
  const int result = BlockSortDecompress(copy, block_size, block, out_size, features);
  BlockSortFree(copy);
  return result;
}

}  // namespace blocksort
