// The check of a compressed stream on a thread of its own where no copy of
// the bytes fed can be made: its feeder's allocations of a mebibyte or more
// fail, through the global operator new this program links.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "io/foreign_fixtures.hpp"
#include "io/streams/stream_check_thread.hpp"
#include "support/alone/counting_allocator.hpp"
#include "support/test_support.hpp"

namespace kzel {
namespace {

constexpr size_t kRefusedSize = size_t{1} << 20;

// With no copy for its thread, the check catches up and takes the bytes in
// place, as long as it cannot wait past an end there (the feeder, which
// would let it go on, would wait for it for ever): once a place bounds
// it, the bytes are lost to it, and it says it could not check the stream.
TEST(StreamCheckWithoutMemory, TheBytesAreTakenInPlaceUnlessThePlaceIsBounded) {
  const std::vector<uint8_t> data = test::RandomBytes(3 << 20, 4);
  const std::vector<uint8_t> stream = test::GzipMember(data);
  for (const bool bounded : {false, true}) {
    SCOPED_TRACE(bounded ? "bounded past a place" : "no place bounds it");
    StreamCheckThread check;
    check.Feed(stream.data(), kStreamMagicSize);
    // Past the stream's end: the check never stops there.
    if (bounded) check.HoldPastEnd(data.size(), false);
    {
      const test::RefusedAllocations refused(kRefusedSize);
      for (size_t at = kStreamMagicSize; at < stream.size(); at += kRefusedSize)
        check.Feed(stream.data() + at, std::min(kRefusedSize, stream.size() - at));
    }
    const StreamFinding found = check.Finding();
    if (bounded) {
      EXPECT_EQ(found.fault, StreamFault::kUnchecked);
      EXPECT_EQ(found.what, "not enough memory");
    } else {
      EXPECT_EQ(found.fault, StreamFault::kNone) << found.what;
      EXPECT_EQ(check.WholeUnitsOutput(), data.size());
    }
  }
}

}  // namespace
}  // namespace kzel
