// A stored block over 32 MiB is decoded straight from the archive into the
// stream writer: no buffer of its raw size is ever allocated.  The global
// allocation functions of this test program record the largest request
// while a run is measured.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "decompress_fixtures.hpp"
#include "support/open_and_decompress.hpp"

// The replacements pair malloc with free, which the compiler cannot see.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace {
std::atomic<bool> g_measure{false};
std::atomic<size_t> g_largest{0};
}  // namespace

void* operator new(size_t n) {
  if (g_measure.load(std::memory_order_relaxed)) {
    size_t seen = g_largest.load();
    while (n > seen && !g_largest.compare_exchange_weak(seen, n)) {
    }
  }
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }

namespace kzel {
namespace {

TEST(DecompressStreamingTest, LargeStoredBlockNeedsNoRawBuffer) {
  constexpr uint64_t kSize = (32u << 20) + 4097;
  test::ArchiveBuilder builder;
  builder.tables.entries = {test::MakeEntry("big", kSize - 100), test::MakeEntry("tail", 100)};
  StreamRecord stream;
  stream.members = {0, 1};
  builder.tables.streams = {stream};
  builder.blocks = {test::MakeBlock(kCodecStore, 0, test::RandomBytes(kSize, 7))};
  for (int threads : {1, 4}) {
    for (bool corrupt : {false, true}) {
      test::ArchiveBuilder b = builder;
      if (corrupt) test::CorruptBlock(b, 0);
      MemoryArchive archive(b.Build().bytes);
      NullWriter null;
      std::atomic<uint64_t> done{0};
      std::string error;
      g_largest = 0;
      g_measure = true;
      const bool ok = test::OpenAndDecompress(archive, null,
                                              {.threads = threads, .done = &done, .error = &error});
      g_measure = false;
      EXPECT_EQ(ok, !corrupt) << error;
      if (corrupt) {
        EXPECT_EQ(error, "block 0 (store) checksum mismatch");
      } else {
        EXPECT_EQ(done.load(), kSize);
      }
      EXPECT_LT(g_largest.load(), size_t{4} << 20) << threads;
    }
  }
}

}  // namespace
}  // namespace kzel
