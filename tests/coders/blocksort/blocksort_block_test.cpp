// Block format, compress and decompress: headers, stored blocks, every
// stage combination and the refusal of damaged or crafted blocks.
#include <gtest/gtest.h>
#include <zlib.h>

#include <vector>

#include "coders/blocksort/blocksort_stages.hpp"
#include "support/test_support.hpp"

namespace blocksort {
namespace {

using kzel::test::RandomBytes;
using kzel::test::TextBytes;

// Initializes the library before each test; if that fails, the fatal assertion keeps the test body
// from running.
class Block : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(BlockSortInit(1), 0); }
};

std::vector<uint8_t> Compress(const std::vector<uint8_t>& in, int hash, int min_len, int sorter, int coder) {
  // The 28 extra bytes are the header, so even a block that has to be stored fits.
  std::vector<uint8_t> out(in.size() + 28);
  const int size = BlockSortCompress(in.data(), out.data(), static_cast<int>(in.size()), hash, min_len, sorter,
                                     coder, 1);
  EXPECT_GT(size, 0);
  // The expectation above does not end the function, so an error code must not reach resize, where
  // a negative number would become a huge size.
  out.resize(size > 0 ? size : 0);
  return out;
}

// Rewrites the payload and header checksums after a change to a block.
void Reseal(std::vector<uint8_t>* block) {
  uint8_t* b = block->data();
  // The payload checksum comes first because it lies at offset 20, inside the 24 bytes that the
  // header checksum covers.
  kzel::StoreLe32(b + 20, BlockSortChecksum(b + 28, static_cast<int>(block->size()) - 28, 1));
  kzel::StoreLe32(b + 24, BlockSortChecksum(b, 24, 1));
}

TEST_F(Block, ChecksumIsAdler32) {
  EXPECT_EQ(BlockSortChecksum(nullptr, 0, 1), 1u);
  // Bytes of 0xFF make the sums grow fastest. zlib adds at most 5552 bytes before it reduces them,
  // so lengths on both sides of that show a reduction made too late. Offset 1 adds an unaligned
  // start.
  std::vector<uint8_t> ones(70000, 0xFF);
  for (int n : {1, 31, 5503, 5504, 5552, 5553, 70000}) {
    for (int offset : {0, 1}) {
      EXPECT_EQ(BlockSortChecksum(ones.data() + offset, n - offset, 1),
                adler32(1, ones.data() + offset, n - offset));
    }
  }
}

TEST_F(Block, EmptyBlockIsStored) {
  uint8_t out[28];
  const uint8_t none = 0;
  ASSERT_EQ(BlockSortCompress(&none, out, 0, 15, 72, 1, 2, 1), 28);
  EXPECT_EQ(kzel::LoadLe32(out + 0), 28u);
  // Mode 0 at offset 8 marks a stored block. The values of 1 at offsets 16 and 20 are the Adler-32
  // of no bytes.
  EXPECT_EQ(kzel::LoadLe32(out + 8), 0u);
  EXPECT_EQ(kzel::LoadLe32(out + 16), 1u);
  EXPECT_EQ(kzel::LoadLe32(out + 20), 1u);
  uint8_t dst = 0;
  EXPECT_EQ(BlockSortDecompress(out, 28, &dst, 0, 1), 0);
}

// Found by fuzzing: a block of data size 0 copied its (empty) payload into
// a null output, which memcpy does not allow even for 0 bytes.
TEST_F(Block, EmptyOutputIsNeverTouched) {
  uint8_t block[28 + 17] = {};
  ASSERT_EQ(BlockSortStore(block + 28, block, 0, 1), 28);
  EXPECT_EQ(BlockSortDecompress(block, 28, nullptr, 0, 1), 0);
  // A coded block of two empty QLFC pieces, also into a null output.
  uint8_t* const payload = block + 28;
  // The first payload byte is the number of pieces. The block is built by hand, so its size, mode,
  // index and both checksums have to be set to get past the header checks.
  payload[0] = 2;
  payload[16] = 0;  // sample count
  kzel::StoreLe32(block + 0, 28 + 17);
  kzel::StoreLe32(block + 8, 0x21);  // BWT, coder 1
  kzel::StoreLe32(block + 12, 0);
  kzel::StoreLe32(block + 20, BlockSortChecksum(payload, 17, 1));
  kzel::StoreLe32(block + 24, BlockSortChecksum(block, 24, 1));
  // Any error code will do; what matters is that the decoder gives up without writing through the
  // null output.
  EXPECT_LT(BlockSortDecompress(block, 28 + 17, nullptr, 0, 1), 0);
}

TEST_F(Block, HeaderChecks) {
  std::vector<uint8_t> good = Compress(TextBytes(5000, 1), 15, 72, 1, 2);
  int size = 0, data = 0;
  ASSERT_EQ(BlockSortBlockInfo(good.data(), static_cast<int>(good.size()), &size, &data, 1), 0);
  EXPECT_EQ(size, static_cast<int>(good.size()));
  EXPECT_EQ(data, 5000);
  // One byte less than a header is reported as a short input, not as damage, and the null result
  // pointers are allowed.
  EXPECT_EQ(BlockSortBlockInfo(good.data(), 27, nullptr, nullptr, 1), kBlockSortUnexpectedEob);
  // The mode word at offset 8 holds the sorter in its low 5 bits, the coder above them, the
  // minimum length in bits 8-15 and the hash size in bits 16-23. 0x0F0341 is therefore hash size
  // 15, minimum length 3, coder 2 and sorter 1.
  const struct {
    int offset;
    uint32_t value;
  } bad[] = {
      {8, 0x01000041},            // bits 24-31 set
      {8, 0x42},                  // block sorter 2
      {8, 0x49},                  // block sorter 9
      {8, 0x81},                  // coder kind 4
      {8, 0x480041},              // hash size without minimum length
      {8, 0x090341},              // hash size 9
      {8, 0x1D4841},              // hash size 29
      {8, 0x0F0341},              // minimum length 3
      {0, 27},                    // block size below 28
      {0, 5000 + 29},             // block size past data size + 28
      {12, 5001},                 // primary index past the data
      {12, static_cast<uint32_t>(-1)},
  };
  for (const auto& b : bad) {
    std::vector<uint8_t> block = good;
    kzel::StoreLe32(block.data() + b.offset, b.value);
    // With a fresh header checksum the refusal has to come from the check of the field itself.
    kzel::StoreLe32(block.data() + 24, BlockSortChecksum(block.data(), 24, 1));
    // The value -7 shows afterwards that a refused header leaves the results unwritten.
    size = data = -7;
    EXPECT_EQ(BlockSortBlockInfo(block.data(), static_cast<int>(block.size()), &size, &data, 1),
              kBlockSortDataCorrupt)
        << b.offset << " " << b.value;
    EXPECT_EQ(size, -7);
  }
  std::vector<uint8_t> flipped = good;
  // This change is not resealed, so the header checksum alone has to catch it.
  flipped[5] ^= 1;
  EXPECT_EQ(BlockSortBlockInfo(flipped.data(), 28, nullptr, nullptr, 1), kBlockSortDataCorrupt);
}

// Inputs of the round-trip table: the edge sizes and the kinds of data.
std::vector<std::vector<uint8_t>> Inputs() {
  std::vector<uint8_t> all(256 * 3);
  for (size_t i = 0; i < all.size(); ++i) all[i] = static_cast<uint8_t>(i);
  std::vector<uint8_t> runs;
  // Runs of 1 to 37 equal bytes, cycling through five values.
  for (int i = 0; i < 3000; ++i) runs.insert(runs.end(), 1 + i % 37, static_cast<uint8_t>(i % 5));
  std::vector<uint8_t> binary = RandomBytes(80000, 3);
  // Imitates records of four bytes: one takes any value, the other three only 0 to 3.
  for (size_t i = 0; i < binary.size(); ++i) binary[i] &= (i % 4 == 0) ? 0xFF : 0x03;
  return {{1},
          std::vector<uint8_t>(28, 'a'),
          std::vector<uint8_t>(29, 'a'),
          std::vector<uint8_t>(100000, 0xF2),
          all,
          runs,
          RandomBytes(70000, 2),
          TextBytes(65535, 3),
          TextBytes(65536, 4),
          TextBytes(262144, 5),
          binary};
}

TEST_F(Block, EveryStageCombinationRoundTrips) {
  const struct {
    int hash, min_len;
  } lzp[] = {{15, 72}, {0, 0}, {10, 4}};
  for (const auto& in : Inputs()) {
    const int n = static_cast<int>(in.size());
    for (int coder = 1; coder <= 3; ++coder) {
      for (int sorter : {1, 3, 4, 5, 6}) {
        for (const auto& l : lzp) {
          const std::vector<uint8_t> block = Compress(in, l.hash, l.min_len, sorter, coder);
          // Whatever the stages do, a block is at most the data plus its header, since storing is
          // the fallback.
          ASSERT_LE(block.size(), in.size() + 28);
          std::vector<uint8_t> back(n);
          ASSERT_EQ(BlockSortDecompress(block.data(), static_cast<int>(block.size()), back.data(), n, 1), 0)
              << "n " << n << " coder " << coder << " sorter " << sorter << " lzp " << l.min_len;
          ASSERT_EQ(back, in);
          // The last byte of a coded block is its sample count, which is 0 for data under 65536
          // bytes. The inputs of 65535 and 65536 bytes lie on either side of that limit; stored
          // blocks are left out because they end in data.
          if (n < 65536 && kzel::LoadLe32(block.data() + 8) != 0) {
            EXPECT_EQ(block.back(), 0);
          }
        }
      }
    }
  }
}

TEST_F(Block, RandomDataIsStoredAndLzpFailureClearsItsBytes) {
  const std::vector<uint8_t> in = RandomBytes(100000, 7);
  const std::vector<uint8_t> block = Compress(in, 15, 72, 1, 2);
  EXPECT_EQ(block.size(), in.size() + 28);
  EXPECT_EQ(kzel::LoadLe32(block.data() + 8), 0u);
  const std::vector<uint8_t> text = Compress(TextBytes(3000, 7), 15, 72, 1, 1);
  // The shift drops the sorter and coder bits and leaves the two LZP fields. Both are 0 when LZP
  // was given up, although 15 and 72 were asked for.
  EXPECT_EQ(kzel::LoadLe32(text.data() + 8) >> 8, 0u);  // too little to repeat: LZP off
}

TEST_F(Block, ArgumentErrors) {
  const std::vector<uint8_t> in = TextBytes(100, 1);
  std::vector<uint8_t> out(128);
  // Hash size and minimum length must both be 0 or both be in range, so one of them alone gives
  // -1. Sorters 7 and 8 have an error code of their own, -4.
  const struct {
    int hash, min_len, sorter, coder, expected;
  } cases[] = {{15, 72, 2, 1, -1}, {15, 72, 1, 0, -1}, {15, 3, 1, 1, -1}, {29, 72, 1, 1, -1},
               {0, 72, 1, 1, -1},  {15, 0, 1, 1, -1},  {15, 72, 7, 1, -4}, {15, 72, 8, 2, -4}};
  for (const auto& c : cases) {
    EXPECT_EQ(BlockSortCompress(in.data(), out.data(), 100, c.hash, c.min_len, c.sorter, c.coder, 1), c.expected);
  }
  EXPECT_EQ(BlockSortCompress(in.data(), out.data(), -1, 15, 72, 1, 1, 1), kBlockSortBadParameter);
}

TEST_F(Block, DamagedBlocksAreRefused) {
  const std::vector<uint8_t> in = TextBytes(20000, 2);
  const std::vector<uint8_t> block = Compress(in, 15, 72, 1, 2);
  std::vector<uint8_t> back(in.size());
  const int size = static_cast<int>(block.size());
  // An output one byte too small and an input one byte too short are both reported as running out
  // of room or data, before any damage is looked for.
  EXPECT_EQ(BlockSortDecompress(block.data(), size, back.data(), 19999, 1), kBlockSortUnexpectedEob);
  EXPECT_EQ(BlockSortDecompress(block.data(), size - 1, back.data(), 20000, 1), kBlockSortUnexpectedEob);
  std::vector<uint8_t> changed = block;
  // Byte 40 lies in the payload behind the 28-byte header, so the payload checksum finds this
  // change.
  changed[40] ^= 0x10;
  EXPECT_EQ(BlockSortDecompress(changed.data(), size, back.data(), 20000, 1), kBlockSortDataCorrupt);
  // With resealed checksums every byte change must still fail cleanly or
  // decode to the right size (then the data checksum decides).
  for (int i = 28; i < size; i += 7) {
    changed = block;
    changed[i] ^= 0x5A;
    Reseal(&changed);
    EXPECT_NE(BlockSortDecompress(changed.data(), size, back.data(), 20000, 1), 0) << i;
  }
  // A sample count byte claiming more samples than the payload holds.
  changed = block;
  changed.back() = 200;
  Reseal(&changed);
  EXPECT_EQ(BlockSortDecompress(changed.data(), size, back.data(), 20000, 1), kBlockSortDataCorrupt);
  // A stored block whose block size is short of its data size.
  std::vector<uint8_t> stored(28 + 50);
  BlockSortStore(in.data(), stored.data(), 50, 1);
  // The header now claims 40 payload bytes for 50 bytes of data. The vector is cut to 68 before
  // resealing because Reseal takes the payload length from its size.
  kzel::StoreLe32(stored.data() + 0, 28 + 40);
  stored.resize(68);
  Reseal(&stored);
  EXPECT_EQ(BlockSortDecompress(stored.data(), 68, back.data(), 50, 1), kBlockSortDataCorrupt);
}

TEST_F(Block, InPlaceFormsGiveTheSameBlocks) {
  const std::vector<uint8_t> in = TextBytes(70000, 3);
  const std::vector<uint8_t> block = Compress(in, 15, 72, 1, 1);
  // The in-place form writes the block over its input, so the buffer needs the 28 header bytes on
  // top of the data.
  std::vector<uint8_t> buffer(in.size() + 28);
  std::copy(in.begin(), in.end(), buffer.begin());
  const int size = BlockSortCompressInPlace(buffer.data(), 70000, 15, 72, 1, 1, 1);
  ASSERT_EQ(size, static_cast<int>(block.size()));
  buffer.resize(size);
  EXPECT_EQ(buffer, block);
  // Growing the buffer again keeps the block at its start and gives the decoder room for the full
  // data.
  buffer.resize(in.size() + 28);
  ASSERT_EQ(BlockSortDecompressInPlace(buffer.data(), size, 70000, 1), 0);
  EXPECT_EQ(std::vector<uint8_t>(buffer.begin(), buffer.begin() + 70000), in);
}

TEST_F(Block, AllocatorHooks) {
  // Static, because a lambda that becomes a plain function pointer cannot capture locals.
  static int allocations = 0;
  static int frees = 0;
  const BlockSortAllocFn alloc = [](size_t n) {
    ++allocations;
    return std::malloc(n);
  };
  const BlockSortFreeFn release = [](void* p) {
    ++frees;
    std::free(p);
  };
  ASSERT_EQ(BlockSortSetAllocator(1, nullptr, nullptr, nullptr), 0);
  // The hook for zeroed memory may be left null when the plain one is given.
  ASSERT_EQ(BlockSortSetAllocator(1, alloc, nullptr, release), 0);
  const std::vector<uint8_t> in = TextBytes(300000, 4);
  const std::vector<uint8_t> block = Compress(in, 15, 72, 1, 2);
  std::vector<uint8_t> back(in.size());
  ASSERT_EQ(BlockSortDecompress(block.data(), static_cast<int>(block.size()), back.data(), 300000, 1), 0);
  EXPECT_GT(allocations, 0);
  // Equal counts mean that every block of memory taken through the hook was also given back
  // through it.
  EXPECT_EQ(allocations, frees);
  // A failing hook gives -2 and leaks nothing.
  const BlockSortAllocFn failing = [](size_t) -> void* { return nullptr; };
  ASSERT_EQ(BlockSortSetAllocator(1, failing, nullptr, nullptr), 0);
  std::vector<uint8_t> out(in.size() + 28);
  // Hash size and minimum length of 0 switch LZP off for this call.
  EXPECT_EQ(BlockSortCompress(in.data(), out.data(), 300000, 0, 0, 1, 2, 1), kBlockSortNoMemory);
  EXPECT_EQ(BlockSortDecompress(block.data(), static_cast<int>(block.size()), back.data(), 300000, 1),
            kBlockSortNoMemory);
  // The hooks stay set after the test ends, so working ones must replace the failing one before
  // other tests run.
  BlockSortSetAllocator(
      1, [](size_t n) { return std::malloc(n); }, [](size_t n) { return std::calloc(1, n); },
      [](void* p) { std::free(p); });
}

TEST_F(Block, AlignedAllocationsKeepTheirDistance) {
  for (size_t alignment : {size_t{64}, size_t{4096}}) {
    void* p = BlockSortAlignedAlloc(1000, alignment, true);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % alignment, 0u);
    // The last argument asks for zeroed memory; the last of the 1000 bytes is checked.
    EXPECT_EQ(static_cast<uint8_t*>(p)[999], 0);
    BlockSortAlignedFree(p);
  }
}

}  // namespace
}  // namespace blocksort
