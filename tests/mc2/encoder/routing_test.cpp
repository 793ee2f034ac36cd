// Routing streams to external blocks: the cost thresholds, the 5 % margin,
// the choice between the two slots, max mode and the quick probe's screen,
// with back ends whose packed sizes the test sets.
#include <gtest/gtest.h>

#include "mc2/encoder/mc2_external_routing.hpp"
#include "sample_sources.hpp"

namespace {

using mc2::CheckedVector;

// Packs any input into a set number of bytes per back end.
class SizedBackEnds : public mc2::ExternalBackEnds {
 public:
  bool Pack(mc2::ExternalBackEnd which, const uint8_t*, size_t, bool, std::vector<uint8_t>& out) const override {
    ++calls[static_cast<int>(which)];
    out.resize(out.size() + size[static_cast<int>(which)], 0);
    return true;
  }
  const mc2::ExternalCodecs& Unpackers() const override { return codecs; }

  size_t size[4] = {1, 1, 1, 1};  // bsc-e0, bsc-e2, zelcm-bal, zelcm-max
  mutable int calls[4] = {};
  mc2test::ZlibCodecs codecs;
};

constexpr uint64_t kByte = uint64_t{1} << 19;

mc2::ExtRoute route(const CheckedVector<long>& v, bool text_like, uint64_t cost, const mc2::MathcodecOptions& o,
                    const SizedBackEnds& back_ends, uint64_t block_size = 1 << 20) {
  const CheckedVector<mc2::ExtRoute> r = mc2::ChooseRoutes({v}, {text_like}, {cost}, block_size, o, back_ends, nullptr);
  return r[0];
}

TEST(Mc2ExternalRouting, CostThresholdAndMargin) {
  // 8192 byte values: every probe packs the whole stream, so an estimate
  // is the packed size in bytes exactly.
  const CheckedVector<long> bytes(8192, 65);
  SizedBackEnds back_ends;
  const mc2::MathcodecOptions bsc{1, 0, 0, 0};
  EXPECT_EQ(route(bytes, false, uint64_t{1} << 31, bsc, back_ends).block, 0);
  back_ends.calls[1] = 0;
  EXPECT_EQ(route(bytes, false, (uint64_t{1} << 31) - 1, bsc, back_ends).block, -1);
  EXPECT_EQ(back_ends.calls[1], 0) << "a stream below 4 KiB is never probed";

  // Packed to 5700 bytes: 5700 x 2^19 is exactly c - c/20 for c = 6000 x 2^19.
  back_ends.size[1] = 5700;
  const uint64_t c = 6000 * kByte;
  EXPECT_EQ(route(bytes, false, c, bsc, back_ends).block, -1);
  EXPECT_EQ(route(bytes, false, c + 1, bsc, back_ends).block, 0);
  const mc2::ExtRoute r = route(bytes, false, c + 1, bsc, back_ends);
  EXPECT_EQ(r.layout, 0);
  EXPECT_EQ(r.width, 1);

  // The quick probe screens: a stream it does not shrink is left alone.
  back_ends.size[0] = 9000;
  back_ends.calls[1] = 0;
  EXPECT_EQ(route(bytes, false, c + 1, bsc, back_ends).block, -1);
  EXPECT_EQ(back_ends.calls[1], 0);
}

TEST(Mc2ExternalRouting, SlotChoice) {
  // 32768 byte values cost 2^34; both full probes pack the whole stream.
  const CheckedVector<long> bytes(32768, 66);
  const uint64_t c = uint64_t{1} << 34;
  const mc2::MathcodecOptions both{1, 1, 0, 0};
  SizedBackEnds back_ends;
  back_ends.size[1] = back_ends.size[2] = 1000;
  EXPECT_EQ(route(bytes, false, c, both, back_ends).block, 0) << "equal estimates go to block 0";
  back_ends.size[2] = 999;
  EXPECT_EQ(route(bytes, false, c, both, back_ends).block, 1);
  EXPECT_EQ(route(bytes, false, c, {0, 1, 0, 0}, back_ends).block, 1);
  // Wide values go to block 1 in fixed-width form.
  CheckedVector<long> wide(32768, 70000);
  const mc2::ExtRoute w = route(wide, false, c, {0, 1, 0, 0}, back_ends);
  EXPECT_EQ(w.block, 1);
  EXPECT_EQ(w.layout, 2);
  EXPECT_EQ(w.width, 3);  // Zigzag(70000) = 140000 takes 3 bytes
}

TEST(Mc2ExternalRouting, MaxModeSendsTextToBlockOne) {
  SizedBackEnds back_ends;
  const mc2::MathcodecOptions max{0, 0, 1, 0};
  const CheckedVector<long> text(100, 'x');
  CheckedVector<long> wide = text;
  wide[5] = 300;
  const CheckedVector<mc2::ExtRoute> r =
      mc2::ChooseRoutes({text, wide, text, text, {}}, {1, 1, 0, 1, 1},
                        {1u << 25, 1u << 25, 1u << 25, (1u << 25) - 1, 1u << 30}, 1 << 20, max, back_ends, nullptr);
  EXPECT_EQ(r[0].block, 1);
  EXPECT_EQ(r[0].layout, 0);
  EXPECT_EQ(r[1].layout, 1);
  EXPECT_EQ(r[2].block, -1) << "not text-like";
  EXPECT_EQ(r[3].block, -1) << "below 64 bytes";
  EXPECT_EQ(r[4].block, -1) << "empty";
  for (int calls : back_ends.calls) EXPECT_EQ(calls, 0);
}

TEST(Mc2ExternalRouting, TraceProbesEveryStream) {
  SizedBackEnds back_ends;
  std::string trace;
  const CheckedVector<long> small(10, 300);
  mc2::ChooseRoutes({small}, {0}, {100}, 1 << 20, {1, 1, 0, 1}, back_ends, &trace);
  EXPECT_EQ(trace.rfind("stream 0 n 10 rans 0: f1.1:", 0), 0u) << trace;
  EXPECT_NE(trace.find(" | f1.1:"), std::string::npos) << trace;
  EXPECT_NE(trace.find(" f2.2:"), std::string::npos) << trace;
  EXPECT_NE(trace.find(" |zelcm f2.2:"), std::string::npos) << trace;
  EXPECT_EQ(trace.back(), '\n');
}

}  // namespace
