// Invariants of the model's constant tables.
#include <gtest/gtest.h>

#include <set>

#include "coders/zelbin/zelbin_prob_tables.hpp"
#include "coders/zelcm/zelcm_shape.hpp"
#include "coders/zelcm/zelcm_tables.hpp"

namespace {

TEST(ZelcmTables, HistoryStatesAndFlagOffsets) {
  // Entry 255 is left out: no state from 0 to 254 leads to it, so a walk that starts among them
  // stays among them.
  for (int s = 0; s < 255; ++s) {
    EXPECT_LT(zelcm::kHistoryStates[s].next0, 255) << s;
    EXPECT_LT(zelcm::kHistoryStates[s].next1, 255) << s;
    EXPECT_LE(std::abs(zelcm::kHistoryStates[s].stretch), 2047) << s;
  }
  EXPECT_EQ(zelcm::kHistoryStates[254].stretch, -844);
  for (int c = 0; c < 256; ++c) {
    // All 256 entries are checked here, 255 included. A quantized state of at most 15 fits in four
    // bits.
    EXPECT_GE(zelcm::kFlagOffsets[c], 16);
    EXPECT_LE(zelcm::kFlagOffsets[c], 63);
    EXPECT_LE(zelcm::kStateQuant[c], 15);
  }
  EXPECT_EQ(zelcm::kFlagOffsets[255], 42);
  EXPECT_EQ(zelcm::kStateQuant[255], 8);
}

TEST(ZelcmTables, NodesSymbolsClassesRates) {
  const auto& t = zelcm::GetTables();
  // A set drops duplicates, so its size of 255 below proves that no two nodes share an offset, and
  // rbegin gives the largest entry.
  std::set<int> offsets, indexes;
  for (int v = 1; v < 256; ++v) {
    offsets.insert(t.node_offset[v]);
    indexes.insert(t.node_index[v]);
  }
  EXPECT_EQ(offsets.size(), 255u);
  EXPECT_EQ(*offsets.rbegin(), 303);
  EXPECT_EQ(*indexes.rbegin(), 254);
  EXPECT_EQ(t.node_offset[16], 64);
  // Node 31 is a leading 1 followed by the nibble 15. Its index is 240: 15 first-nibble nodes,
  // then 15 earlier groups of 15. Its own group of 15 ends at 254, the maximum checked above.
  EXPECT_EQ(t.node_index[31], 15 + 15 * 15);
  std::set<int> bytes(t.byte_of_code, t.byte_of_code + 256);
  // 256 distinct values make byte_of_code a permutation; the loop after it proves that
  // code_of_byte is its inverse.
  EXPECT_EQ(bytes.size(), 256u);
  for (int b = 0; b < 256; ++b) EXPECT_EQ(t.byte_of_code[t.code_of_byte[b]], b);
  EXPECT_EQ(t.byte_of_code[16], 0x20);
  EXPECT_EQ(t.byte_of_code[97], 'a');
  EXPECT_EQ(t.byte_of_code[127], 0x0F);
  EXPECT_EQ(t.text_class['}'], 5);
  EXPECT_EQ(t.text_class['~'], 6);
  EXPECT_EQ(t.text_class[0x7F], 7);
  EXPECT_EQ(t.binary_class[0xE9], 13);
  EXPECT_EQ(t.text_rate[0], 864);
  EXPECT_EQ(t.text_rate[255], 40);
  EXPECT_EQ(t.binary_rate[0], 1093);
  EXPECT_EQ(t.binary_rate[255], 72);
  // Each entry packs a 24-bit value above a low byte of 64. The two end values mirror each other:
  // 9274 + 16767942 = 1 << 24.
  EXPECT_EQ(t.apm_init[0], (9274u << 8) | 64);
  EXPECT_EQ(t.apm_init[15], (16767942u << 8) | 64);
}

TEST(ZelcmTables, SharedSquashAndStretchSpotValues) {
  EXPECT_EQ(zelbin::Squash12Table[0], 2048);
  EXPECT_EQ(zelbin::Squash12Table[1], 2052);
  // Negative inputs are looked up by their 16-bit two's complement, so -100 reads entry 65436.
  // Without the cast the index would fall before the table.
  EXPECT_EQ(zelbin::Squash12Table[static_cast<uint16_t>(-100)], 1653);
  EXPECT_EQ(zelbin::Squash12Table[2047], 4095);
  // Inputs below -2047 have entries too, and the result here bottoms out at 1, not 0.
  EXPECT_EQ(zelbin::Squash12Table[static_cast<uint16_t>(-3000)], 1);
  EXPECT_EQ(zelbin::Stretch12Table[0], -2047);
  EXPECT_EQ(zelbin::Stretch12Table[2], -1952);
  EXPECT_EQ(zelbin::Stretch12Table[2048], 0);
  EXPECT_EQ(zelbin::Stretch12Table[3000], 258);
}

TEST(ZelcmTables, ShapeLanes) {
  using namespace zelcm;
  EXPECT_EQ(TextShape14::width, 8);
  EXPECT_EQ(TextShape14::initial_weight, 2389);
  EXPECT_EQ(BinaryShape14::width, 16);
  EXPECT_EQ(BinaryShape14::initial_weight, 1592);
  // Lanes count from 0 and must stay below the width: 9 of 16 here, 29 of 32 for TextShape16.
  EXPECT_EQ(BinaryShape14::bias_lane, 9);
  EXPECT_EQ(TextShape15::initial_weight, 1194);
  EXPECT_EQ(BinaryShape15::initial_weight, 1194);
  EXPECT_EQ(TextShape16::width, 32);
  EXPECT_EQ(TextShape16::initial_weight, 494);
  EXPECT_EQ(TextShape16::bias_lane, 29);
  EXPECT_EQ(BinaryShape16::initial_weight, 512);
  EXPECT_EQ(BinaryShape16::match_lane, 27);
}

}  // namespace
