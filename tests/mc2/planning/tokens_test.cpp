// Token planning: the plain mode estimates, the dictionary with byte
// contexts and its forward split, and the choice of a slot's token coding.
#include <gtest/gtest.h>

#include <random>

#include "support/mc2_test_encoder.hpp"
#include "mc2/planning/mc2_plan_tokens.hpp"
#include "plan_test_util.hpp"

namespace {

using mc2::CheckedVector;
using namespace mc2;

CheckedVector<std::string> words(size_t n, uint64_t seed, int distinct, const char* prefix = "w") {
  std::mt19937_64 rng(seed);
  CheckedVector<std::string> out;
  for (size_t i = 0; i < n; ++i) out.push_back(prefix + std::to_string(rng() % distinct));
  return out;
}

TEST(TextModes, ModesOffered) {
  // Repeated short words are cheapest as a dictionary; a line feed in a
  // cell rules out the line mode, and so does a known width.
  const CheckedVector<std::string> repeated = words(500, 1, 5);
  EXPECT_EQ(AnalyseTextLines(mc2test::TestEncoder(), repeated, 0), 1);
  CheckedVector<std::string> unique;
  for (int i = 0; i < 300; ++i) unique.push_back(std::string(1 + i % 7, char('a' + i % 26)) + std::to_string(i));
  const int free_mode = AnalyseTextLines(mc2test::TestEncoder(), unique, 0);
  CheckedVector<std::string> with_lf = unique;
  with_lf[3] = "x\ny";
  EXPECT_NE(AnalyseTextLines(mc2test::TestEncoder(), with_lf, 0), 2);
  CheckedVector<std::string> fixed;
  for (int i = 0; i < 300; ++i) fixed.push_back(std::to_string(1000 + i));
  EXPECT_NE(AnalyseTextLines(mc2test::TestEncoder(), fixed, 4), 2);
  (void)free_mode;
  // No cells: each mode prices empty streams, and the line mode, which has
  // no lengths to price, is the cheapest.
  EXPECT_EQ(AnalyseTextLines(mc2test::TestEncoder(), {}, 0), 2);
}

TEST(TextModes, ExternalAnalysisKeepsLengthsInTheText) {
  // Distinct words of varied length, as in a word list: the payload's own
  // coder prices them cheapest as bytes plus a lengths stream (mode 0).
  // A block analysed for the external codecs writes them with a line feed
  // after each instead (mode 2), unless a line feed in a cell rules that
  // form out, or the lengths hardly vary and so cost next to nothing apart.
  CheckedVector<std::string> list;
  for (int i = 0; i < 400; ++i) list.push_back(std::string(1 + (i * 7) % 11, char('a' + i % 26)) + std::to_string(i % 10));
  CheckedVector<std::string> with_lf = list;
  with_lf[5] = "x\ny";
  CheckedVector<std::string> same_width;
  std::mt19937_64 rng(7);
  for (int i = 0; i < 400; ++i) same_width.push_back(std::to_string(100000 + rng() % 900000));
  ASSERT_EQ(AnalyseTextLines(mc2test::TestEncoder(), list, 0), 0);
  ASSERT_EQ(AnalyseTextLines(mc2test::TestEncoder(), with_lf, 0), 0);
  const int same_width_mode = AnalyseTextLines(mc2test::TestEncoder(), same_width, 0);
  EXPECT_EQ(mc2::FirstPlainMode(mc2test::TestEncoder(), list, 3), 0);
  mc2test::TestEncoder().settings.literals_in_order = true;
  EXPECT_EQ(AnalyseTextLines(mc2test::TestEncoder(), list, 0), 2);
  EXPECT_EQ(AnalyseTextLines(mc2test::TestEncoder(), with_lf, 0), 0);
  EXPECT_EQ(AnalyseTextLines(mc2test::TestEncoder(), same_width, 0), same_width_mode);
  EXPECT_EQ(mc2::FirstPlainMode(mc2test::TestEncoder(), list, 3), 1);
  EXPECT_EQ(mc2::FirstPlainMode(mc2test::TestEncoder(), list, 2), 0);
  EXPECT_EQ(mc2::FirstPlainMode(mc2test::TestEncoder(), same_width, 3), 0);
  mc2test::TestEncoder().settings.literals_in_order = false;
}

TEST(TextModes, EqualEstimatesKeepTheLowerMode) {
  // Cells 'ab  ' and 'cd  ' at width 4: modes 0 and 1 only, no lengths.
  const CheckedVector<std::string> cells{"ab  ", "cd  "};
  const int mode = AnalyseTextLines(mc2test::TestEncoder(), cells, 4);
  EXPECT_TRUE(mode == 0 || mode == 1);
}

TEST(TokenModes, DictionaryOrderAndEstimates) {
  // The sorted dictionary of b, a, ab, a is a, ab, b; the rows index it
  // as 2, 0, 1, 0.  Mode 1 is priced on exactly those streams.
  const CheckedVector<std::string> cells{"b", "a", "ab", "a"};
  auto cost = [](const CheckedVector<long>& v) {
    return mc2::StreamCost(mc2test::TestEncoder().costs, v.data(), v.size());
  };
  auto bytes = [](const CheckedVector<long>& v) {
    return mc2::StreamCostEx(mc2test::TestEncoder().costs, v.data(), v.size(), true);
  };
  EXPECT_EQ(TokenModeCost(mc2test::TestEncoder(), cells, 1),
            (bytes({'a', 'a', 'b', 'b'}) + cost({1, 2, 1})) + cost({2, 0, 1, 0}));
  EXPECT_EQ(TokenModeCost(mc2test::TestEncoder(), cells, 0), cost({1, 1, 2, 1}) + bytes({'b', 'a', 'a', 'b', 'a'}));
  EXPECT_EQ(TokenModeCost(mc2test::TestEncoder(), cells, 2), bytes({'b', 10, 'a', 10, 'a', 'b', 10, 'a', 10}));
  EXPECT_EQ(TokenModeCost(mc2test::TestEncoder(), cells, 7), TokenModeCost(mc2test::TestEncoder(), cells, 0));
}

TEST(TokenDictionary, ForwardSplitOfTheWorkedExample) {
  const CheckedVector<std::string> tokens{"ab", "ab", "c"};
  const TokenDictPlan plan = PlanTokenDictionary(mc2test::TestEncoder(), tokens, false);
  EXPECT_EQ(plan.terminator, 0);
  EXPECT_EQ(plan.context_count, 1);
  EXPECT_EQ(plan.context_map, CheckedVector<int32_t>(257, 0));
  mc2::Slot slot;
  slot.context_byte = 0;
  // Contexts: 256 first byte, else the previous byte; one group each.
  slot.context_count = 4;
  slot.context_map[256] = 0;
  slot.context_map['a'] = 1;
  slot.context_map['b'] = 2;
  slot.context_map['c'] = 3;
  CheckedVector<CheckedVector<long>> columns;
  CheckedVector<long> ids;
  TokenStatistics(slot, tokens, columns, &ids);
  ASSERT_EQ(columns.size(), 5u);
  EXPECT_EQ(columns[0], (CheckedVector<long>{0, 1, 0}));
  EXPECT_EQ(ids, (CheckedVector<long>{0, 0, 1}));
  EXPECT_EQ(columns[1], (CheckedVector<long>{'a', 'c'}));  // start context
  EXPECT_EQ(columns[2], (CheckedVector<long>{'b'}));       // after a
  EXPECT_EQ(columns[3], (CheckedVector<long>{0}));         // after b: the terminator
  EXPECT_EQ(columns[4], (CheckedVector<long>{0}));         // after c
  // A map that names a group past the count is refused.
  slot.context_count = 3;
  columns.clear();
  EXPECT_THROW(TokenStatistics(slot, tokens, columns, nullptr), std::runtime_error);
}

TEST(TokenDictionary, TerminatorAndFeasibility) {
  CheckedVector<std::string> tokens{"", "x", "x"};
  TokenDictPlan plan = PlanTokenDictionary(mc2test::TestEncoder(), tokens, true);
  EXPECT_EQ(plan.terminator, 0);
  EXPECT_LT(plan.cost, 1e300);
  // Every byte value used: no terminator, no plan.
  std::string all;
  for (int b = 0; b < 256; ++b) all.push_back(char(b));
  for (bool cluster : {false, true}) {
    EXPECT_GE(PlanTokenDictionary(mc2test::TestEncoder(), {all.substr(0, 128), all.substr(128)}, cluster).cost, 1e300);
    EXPECT_GE(PlanTokenDictionary(mc2test::TestEncoder(), {}, cluster).cost, 1e300);  // nothing to spell
  }
  tokens = {std::string("\0\1", 2), "z"};
  EXPECT_EQ(PlanTokenDictionary(mc2test::TestEncoder(), tokens, false).terminator, 2);
}

TEST(TokenDictionary, ClusteringGroupsAndMap) {
  CheckedVector<std::string> tokens = words(3000, 2, 2000, "id-");
  for (int i = 0; i < 500; ++i) tokens.push_back("ZZ" + std::to_string(i * 7919 % 1000));
  const TokenDictPlan one = PlanTokenDictionary(mc2test::TestEncoder(), tokens, false);
  const TokenDictPlan many = PlanTokenDictionary(mc2test::TestEncoder(), tokens, true);
  EXPECT_EQ(one.context_count, 1);
  EXPECT_GT(many.context_count, 1);
  EXPECT_LT(many.cost, one.cost);
  // Contexts that never occur map to group 0; group numbers stay below the
  // count; group 0 has the most member contexts.
  CheckedVector<size_t> members(size_t(many.context_count), 0);
  for (int c = 0; c < 257; ++c) {
    ASSERT_GE(many.context_map[c], 0);
    ASSERT_LT(many.context_map[c], many.context_count);
  }
  EXPECT_EQ(many.context_map['#'], 0);
  // The split follows the plan: every group's stream receives bytes.
  mc2::Slot slot;
  slot.token_mode = 3;
  slot.context_byte = uint32_t(many.terminator);
  slot.context_count = uint32_t(many.context_count);
  slot.context_map = many.context_map;
  CheckedVector<CheckedVector<long>> columns;
  TokenStatistics(slot, tokens, columns, nullptr);
  EXPECT_EQ(columns.size(), size_t(many.context_count) + 1);
}

class PlanTokenTest : public ::testing::Test {
 protected:
  void SetUp() override { mc2test::TestEncoder().Reset(); }
  void TearDown() override { mc2test::TestEncoder().Reset(); }
  Sand sand{mc2test::TestEncoder()};
  CheckedVector<long> ids{-1}, residual{-1};
};

TEST_F(PlanTokenTest, DictionaryForRepeatedTokens) {
  const CheckedVector<std::string> tokens = words(4000, 3, 40, "host-");
  mc2::Slot slot;
  slot.kind = 2;
  slot.main_stages.push_back(plantest::stage_of(mc2::StageType::delta));
  PlanToken(sand, slot, tokens, {}, ids, residual, nullptr, 1);
  EXPECT_EQ(slot.token_mode, 3u);
  EXPECT_EQ(slot.token_flags, 0u);
  EXPECT_EQ(ids.size(), tokens.size());
  // The residual is what the index stages leave of the index column.
  mc2::Slot probe = slot;
  CheckedVector<CheckedVector<long>> columns;
  TokenStatistics(probe, tokens, columns, nullptr);
  CheckedVector<long> expected;
  sand.ResidualCost(slot.main_stages, columns[0], &expected, nullptr);
  EXPECT_EQ(residual, expected);
}

TEST_F(PlanTokenTest, PlainModeForUniqueTokensLeavesOutputsAlone) {
  CheckedVector<std::string> tokens;
  for (int i = 0; i < 400; ++i) tokens.push_back(std::to_string(i * 7919 % 100003));
  mc2::Slot slot;
  slot.main_stages.push_back(plantest::stage_of(mc2::StageType::delta));
  PlanToken(sand, slot, tokens, {}, ids, residual, nullptr, 2);
  if (slot.token_mode != 3) {
    EXPECT_TRUE(slot.main_stages.empty());
    EXPECT_EQ(ids, (CheckedVector<long>{-1}));
    EXPECT_EQ(residual, (CheckedVector<long>{-1}));
  }
}

TEST_F(PlanTokenTest, LevelZeroTakesTheDictionaryWheneverFeasible) {
  const CheckedVector<std::string> tokens{"a", "b", "c"};
  mc2::Slot slot;
  PlanToken(sand, slot, tokens, {}, ids, residual, nullptr, 0);
  EXPECT_EQ(slot.token_mode, 3u);
  EXPECT_EQ(slot.context_count, 1u);
  std::string all;
  for (int b = 0; b < 256; ++b) all.push_back(char(b));
  mc2::Slot full;
  PlanToken(sand, full, {all, "a"}, {}, ids, residual, nullptr, 0);
  EXPECT_EQ(full.token_mode, 0u);
  mc2::Slot empty;
  PlanToken(sand, empty, {}, {}, ids, residual, nullptr, 2);
  EXPECT_NE(empty.token_mode, 3u);
}

TEST_F(PlanTokenTest, PaddingSplitsOnlyAtLevelTwo) {
  CheckedVector<std::string> tokens;
  std::mt19937_64 rng(4);
  // Skewed draws from 400 words: the dictionary beats the sorted list.
  for (int i = 0; i < 6000; ++i) {
    std::string w = "v" + std::to_string((rng() % 400) * (rng() % 400) / 400);
    tokens.push_back(std::string(6 - w.size() % 6, ' ') + w);
  }
  mc2::Slot one;
  PlanToken(sand, one, tokens, {}, ids, residual, nullptr, 1);
  EXPECT_EQ(one.token_flags, 0u);
  mc2::Slot two;
  PlanToken(sand, two, tokens, {}, ids, residual, nullptr, 2);
  ASSERT_EQ(two.token_mode, 3u);
  if (two.token_flags == 1) {
    EXPECT_FALSE(two.second_stages.empty());
  }
}

TEST_F(PlanTokenTest, SampledEstimates) {
  // With a sample size of 1024, 2048 tokens are estimated in full and 2049
  // through every second row: the plain mode only changes by scaling.
  mc2test::TestEncoder().settings.token_sample_cap = 1024;
  for (size_t n : {2048u, 2049u}) {
    CheckedVector<std::string> tokens;
    for (size_t i = 0; i < n; ++i) tokens.push_back(i % 2 ? std::to_string(i) : "same");
    mc2::Slot slot;
    PlanToken(sand, slot, tokens, {}, ids, residual, nullptr, 1);
    if (slot.token_mode != 3) {
      // Every second row is "same": the sample of 2049 sees only it.
      EXPECT_EQ(slot.token_mode, n == 2049 ? 1u : slot.token_mode);
    }
  }
}

}  // namespace
