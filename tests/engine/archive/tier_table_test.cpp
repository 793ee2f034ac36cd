// Tests of the tier table and the tier byte's names.
#include "engine/archive/tier_table.hpp"

#include <gtest/gtest.h>

namespace kzel {
namespace {

using Names = std::vector<std::string>;

// The expected table is written out a second time here instead of being derived from Tiers(), so a
// change of any compared field fails until the row below is changed with it. Rows are matched by
// position, which makes the order of the tiers part of what is checked.
TEST(TierTable, RowsEqualThePolicyTableFieldByField) {
  const std::vector<Tier>& tiers = Tiers();
  // This has to stop the test, since the loop below indexes four tiers and would read past the end
  // of a shorter table.
  ASSERT_EQ(tiers.size(), 4u);
  // The largest 64-bit value; three of the four rows use it as their block limit, and just fast
  // has a smaller one, 64 MiB.
  const uint64_t all = ~0ull;
  struct Row {
    const char* name;
    uint64_t block_limit;
    uint32_t store_percent;
    Names classes;  // text, executable, media, compressed, binary, code
    uint8_t zelcm_blocks, png_streams;
    Names media0, media1, media2;
    uint64_t media_second_from;
    uint8_t memory_blocks, order_files;
    const char* escalate;
    uint8_t mc2_probe;
    const char* fast;
  };
  const Row rows[] = {
      {"fast", 64ull << 20, 95, {"bsc-e1", "lzma-1", "bsc-e1", "bsc-e1", "bsc-e1", "bsc-e1"},
       0, 0, {}, {}, {}, 0, 0, 0, "zstd-9", 1, "zstd-9"},
      {"balanced", all, 98,
       {"bsc-e2", "zelcm-bal", "bsc-e2", "bsc-e2", "zelcm-bal", "zelcm-bal"}, 1, 0,
       {"zelcm-bal", "bsc-e2"}, {"zelcm-bal", "bsc-e2"}, {}, 48ull << 20, 1, 1, "lzma-1", 1, ""},
      {"max", all, 98,
       {"zelcm-max", "zelcm-max", "zelcm-max", "zelcm-bal", "zelcm-max", "zelcm-max"}, 0, 1,
       {}, {}, {}, 0, 1, 1, "lzma-6", 1, ""},
      {"supermax", all, 98,
       {"zelcm-super", "zelcm-super", "zelcm-super", "zelcm-bal", "zelcm-super", "zelcm-super"},
       0, 1, {}, {}, {}, 0, 0, 1, "", 1, ""},
  };
  for (size_t i = 0; i < 4; ++i) {
    const Tier& t = tiers[i];
    const Row& r = rows[i];
    SCOPED_TRACE(r.name);
    EXPECT_EQ(t.name, r.name);
    EXPECT_EQ(t.block_limit, r.block_limit);
    EXPECT_EQ(t.store_percent, r.store_percent);
    // The table keeps a list of codecs for each class, while the row gives one name. Wrapping that
    // name in a one-element list makes a class with a second codec fail too. The streamed index
    // tells which class differed.
    for (size_t c = 0; c < 6; ++c) EXPECT_EQ(t.class_codecs[c], Names{r.classes[c]}) << c;
    EXPECT_EQ(t.zelcm_blocks, r.zelcm_blocks);
    EXPECT_EQ(t.png_streams, r.png_streams);
    EXPECT_EQ(t.media_codecs[0], r.media0);
    EXPECT_EQ(t.media_codecs[1], r.media1);
    EXPECT_EQ(t.media_codecs[2], r.media2);
    EXPECT_EQ(t.media_second_from, r.media_second_from);
    EXPECT_EQ(t.memory_blocks, r.memory_blocks);
    EXPECT_EQ(t.order_files, r.order_files);
    EXPECT_EQ(t.escalate_codec, r.escalate);
    EXPECT_EQ(t.mc2_probe, r.mc2_probe);
    EXPECT_EQ(t.fast_codec, r.fast);
  }
}

TEST(TierTable, FindTierMatchesNamesExactly) {
  EXPECT_EQ(FindTier("Fast"), nullptr);
  EXPECT_EQ(FindTier(" fast"), nullptr);
  EXPECT_EQ(FindTier(""), nullptr);
  // Addresses are compared, not contents: the result must point into the vector that Tiers()
  // returns, so that vector has to be the same object on each call.
  EXPECT_EQ(FindTier("supermax"), &Tiers()[3]);
  EXPECT_EQ(FindTier("fast"), &Tiers()[kTierFast]);
}

TEST(TierTable, TierByteNames) {
  EXPECT_EQ(TierName(0), "fast");
  EXPECT_EQ(TierName(1), "balanced");
  EXPECT_EQ(TierName(2), "max");
  EXPECT_EQ(TierName(3), "supermax");
  EXPECT_EQ(TierName(kTierExplicitCodec), "explicit codec");
  // Bytes without a tier of their own, from the first one after supermax (3) up to 254, get a
  // descriptive name instead of an error.
  EXPECT_EQ(TierName(4), "a newer tier");
  EXPECT_EQ(TierName(254), "a newer tier");
}

}  // namespace
}  // namespace kzel
