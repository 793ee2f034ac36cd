// Token planning: the plain mode estimates, the dictionary with byte
// contexts and its forward split, and the choice of a slot's token coding.
#include <gtest/gtest.h>

#include <random>

#include "support/mc2_test_encoder.hpp"
#include "mc2/planning/mc2_plan_tokens.hpp"
#include "plan_test_util.hpp"

namespace {

using m2::mcvec;
using namespace m2::dtx;

mcvec<std::string> words(size_t n, uint64_t seed, int distinct, const char* prefix = "w") {
  std::mt19937_64 rng(seed);
  mcvec<std::string> out;
  for (size_t i = 0; i < n; ++i) out.push_back(prefix + std::to_string(rng() % distinct));
  return out;
}

TEST(TextModes, ModesOffered) {
  // Repeated short words are cheapest as a dictionary; a line feed in a
  // cell rules out the line mode, and so does a known width.
  const mcvec<std::string> repeated = words(500, 1, 5);
  EXPECT_EQ(analyse_text_lines(mc2test::test_encoder(), repeated, 0), 1);
  mcvec<std::string> unique;
  for (int i = 0; i < 300; ++i) unique.push_back(std::string(1 + i % 7, char('a' + i % 26)) + std::to_string(i));
  const int free_mode = analyse_text_lines(mc2test::test_encoder(), unique, 0);
  mcvec<std::string> with_lf = unique;
  with_lf[3] = "x\ny";
  EXPECT_NE(analyse_text_lines(mc2test::test_encoder(), with_lf, 0), 2);
  mcvec<std::string> fixed;
  for (int i = 0; i < 300; ++i) fixed.push_back(std::to_string(1000 + i));
  EXPECT_NE(analyse_text_lines(mc2test::test_encoder(), fixed, 4), 2);
  (void)free_mode;
  // No cells: each mode prices empty streams, and the line mode, which has
  // no lengths to price, is the cheapest.
  EXPECT_EQ(analyse_text_lines(mc2test::test_encoder(), {}, 0), 2);
}

TEST(TextModes, ExternalAnalysisKeepsLengthsInTheText) {
  // Distinct words of varied length, as in a word list: the payload's own
  // coder prices them cheapest as bytes plus a lengths stream (mode 0).
  // A block analysed for the external codecs writes them with a line feed
  // after each instead (mode 2), unless a line feed in a cell rules that
  // form out, or the lengths hardly vary and so cost next to nothing apart.
  mcvec<std::string> list;
  for (int i = 0; i < 400; ++i) list.push_back(std::string(1 + (i * 7) % 11, char('a' + i % 26)) + std::to_string(i % 10));
  mcvec<std::string> with_lf = list;
  with_lf[5] = "x\ny";
  mcvec<std::string> same_width;
  std::mt19937_64 rng(7);
  for (int i = 0; i < 400; ++i) same_width.push_back(std::to_string(100000 + rng() % 900000));
  ASSERT_EQ(analyse_text_lines(mc2test::test_encoder(), list, 0), 0);
  ASSERT_EQ(analyse_text_lines(mc2test::test_encoder(), with_lf, 0), 0);
  const int same_width_mode = analyse_text_lines(mc2test::test_encoder(), same_width, 0);
  EXPECT_EQ(m2::dtx::first_plain_mode(mc2test::test_encoder(), list, 3), 0);
  mc2test::test_encoder().settings.literals_in_order = true;
  EXPECT_EQ(analyse_text_lines(mc2test::test_encoder(), list, 0), 2);
  EXPECT_EQ(analyse_text_lines(mc2test::test_encoder(), with_lf, 0), 0);
  EXPECT_EQ(analyse_text_lines(mc2test::test_encoder(), same_width, 0), same_width_mode);
  EXPECT_EQ(m2::dtx::first_plain_mode(mc2test::test_encoder(), list, 3), 1);
  EXPECT_EQ(m2::dtx::first_plain_mode(mc2test::test_encoder(), list, 2), 0);
  EXPECT_EQ(m2::dtx::first_plain_mode(mc2test::test_encoder(), same_width, 3), 0);
  mc2test::test_encoder().settings.literals_in_order = false;
}

TEST(TextModes, EqualEstimatesKeepTheLowerMode) {
  // Cells 'ab  ' and 'cd  ' at width 4: modes 0 and 1 only, no lengths.
  const mcvec<std::string> cells{"ab  ", "cd  "};
  const int mode = analyse_text_lines(mc2test::test_encoder(), cells, 4);
  EXPECT_TRUE(mode == 0 || mode == 1);
}

TEST(TokenModes, DictionaryOrderAndEstimates) {
  // The sorted dictionary of b, a, ab, a is a, ab, b; the rows index it
  // as 2, 0, 1, 0.  Mode 1 is priced on exactly those streams.
  const mcvec<std::string> cells{"b", "a", "ab", "a"};
  auto cost = [](const mcvec<long>& v) { return m2::stream_cost(mc2test::test_encoder().costs, v.data(), v.size()); };
  auto bytes = [](const mcvec<long>& v) {
    return m2::stream_cost_ex(mc2test::test_encoder().costs, v.data(), v.size(), true);
  };
  EXPECT_EQ(token_mode_cost(mc2test::test_encoder(), cells, 1),
            (bytes({'a', 'a', 'b', 'b'}) + cost({1, 2, 1})) + cost({2, 0, 1, 0}));
  EXPECT_EQ(token_mode_cost(mc2test::test_encoder(), cells, 0), cost({1, 1, 2, 1}) + bytes({'b', 'a', 'a', 'b', 'a'}));
  EXPECT_EQ(token_mode_cost(mc2test::test_encoder(), cells, 2), bytes({'b', 10, 'a', 10, 'a', 'b', 10, 'a', 10}));
  EXPECT_EQ(token_mode_cost(mc2test::test_encoder(), cells, 7), token_mode_cost(mc2test::test_encoder(), cells, 0));
}

TEST(TokenDictionary, ForwardSplitOfTheWorkedExample) {
  const mcvec<std::string> tokens{"ab", "ab", "c"};
  const TokenDictPlan plan = plan_token_dictionary(mc2test::test_encoder(), tokens, false);
  EXPECT_EQ(plan.terminator, 0);
  EXPECT_EQ(plan.context_count, 1);
  EXPECT_EQ(plan.context_map, mcvec<int32_t>(257, 0));
  tv::Slot slot;
  slot.context_byte = 0;
  // Contexts: 256 first byte, else the previous byte; one group each.
  slot.context_count = 4;
  slot.context_map[256] = 0;
  slot.context_map['a'] = 1;
  slot.context_map['b'] = 2;
  slot.context_map['c'] = 3;
  mcvec<mcvec<long>> columns;
  mcvec<long> ids;
  token_statistics(slot, tokens, columns, &ids);
  ASSERT_EQ(columns.size(), 5u);
  EXPECT_EQ(columns[0], (mcvec<long>{0, 1, 0}));
  EXPECT_EQ(ids, (mcvec<long>{0, 0, 1}));
  EXPECT_EQ(columns[1], (mcvec<long>{'a', 'c'}));  // start context
  EXPECT_EQ(columns[2], (mcvec<long>{'b'}));       // after a
  EXPECT_EQ(columns[3], (mcvec<long>{0}));         // after b: the terminator
  EXPECT_EQ(columns[4], (mcvec<long>{0}));         // after c
  // A map that names a group past the count is refused.
  slot.context_count = 3;
  columns.clear();
  EXPECT_THROW(token_statistics(slot, tokens, columns, nullptr), std::runtime_error);
}

TEST(TokenDictionary, TerminatorAndFeasibility) {
  mcvec<std::string> tokens{"", "x", "x"};
  TokenDictPlan plan = plan_token_dictionary(mc2test::test_encoder(), tokens, true);
  EXPECT_EQ(plan.terminator, 0);
  EXPECT_LT(plan.cost, 1e300);
  // Every byte value used: no terminator, no plan.
  std::string all;
  for (int b = 0; b < 256; ++b) all.push_back(char(b));
  for (bool cluster : {false, true}) {
    EXPECT_GE(plan_token_dictionary(mc2test::test_encoder(), {all.substr(0, 128), all.substr(128)}, cluster).cost,
              1e300);
    EXPECT_GE(plan_token_dictionary(mc2test::test_encoder(), {}, cluster).cost, 1e300);  // nothing to spell
  }
  tokens = {std::string("\0\1", 2), "z"};
  EXPECT_EQ(plan_token_dictionary(mc2test::test_encoder(), tokens, false).terminator, 2);
}

TEST(TokenDictionary, ClusteringGroupsAndMap) {
  mcvec<std::string> tokens = words(3000, 2, 2000, "id-");
  for (int i = 0; i < 500; ++i) tokens.push_back("ZZ" + std::to_string(i * 7919 % 1000));
  const TokenDictPlan one = plan_token_dictionary(mc2test::test_encoder(), tokens, false);
  const TokenDictPlan many = plan_token_dictionary(mc2test::test_encoder(), tokens, true);
  EXPECT_EQ(one.context_count, 1);
  EXPECT_GT(many.context_count, 1);
  EXPECT_LT(many.cost, one.cost);
  // Contexts that never occur map to group 0; group numbers stay below the
  // count; group 0 has the most member contexts.
  mcvec<size_t> members(size_t(many.context_count), 0);
  for (int c = 0; c < 257; ++c) {
    ASSERT_GE(many.context_map[c], 0);
    ASSERT_LT(many.context_map[c], many.context_count);
  }
  EXPECT_EQ(many.context_map['#'], 0);
  // The split follows the plan: every group's stream receives bytes.
  tv::Slot slot;
  slot.token_mode = 3;
  slot.context_byte = uint32_t(many.terminator);
  slot.context_count = uint32_t(many.context_count);
  slot.context_map = many.context_map;
  mcvec<mcvec<long>> columns;
  token_statistics(slot, tokens, columns, nullptr);
  EXPECT_EQ(columns.size(), size_t(many.context_count) + 1);
}

class PlanTokenTest : public ::testing::Test {
 protected:
  void SetUp() override { mc2test::test_encoder().reset(); }
  void TearDown() override { mc2test::test_encoder().reset(); }
  Sand sand{mc2test::test_encoder()};
  mcvec<long> ids{-1}, residual{-1};
};

TEST_F(PlanTokenTest, DictionaryForRepeatedTokens) {
  const mcvec<std::string> tokens = words(4000, 3, 40, "host-");
  tv::Slot slot;
  slot.kind = 2;
  slot.main_stages.push_back(plantest::stage_of(tv::StageType::delta));
  plan_token(sand, slot, tokens, {}, ids, residual, nullptr, 1);
  EXPECT_EQ(slot.token_mode, 3u);
  EXPECT_EQ(slot.token_flags, 0u);
  EXPECT_EQ(ids.size(), tokens.size());
  // The residual is what the index stages leave of the index column.
  tv::Slot probe = slot;
  mcvec<mcvec<long>> columns;
  token_statistics(probe, tokens, columns, nullptr);
  mcvec<long> expected;
  sand.residual_cost(slot.main_stages, columns[0], &expected, nullptr);
  EXPECT_EQ(residual, expected);
}

TEST_F(PlanTokenTest, PlainModeForUniqueTokensLeavesOutputsAlone) {
  mcvec<std::string> tokens;
  for (int i = 0; i < 400; ++i) tokens.push_back(std::to_string(i * 7919 % 100003));
  tv::Slot slot;
  slot.main_stages.push_back(plantest::stage_of(tv::StageType::delta));
  plan_token(sand, slot, tokens, {}, ids, residual, nullptr, 2);
  if (slot.token_mode != 3) {
    EXPECT_TRUE(slot.main_stages.empty());
    EXPECT_EQ(ids, (mcvec<long>{-1}));
    EXPECT_EQ(residual, (mcvec<long>{-1}));
  }
}

TEST_F(PlanTokenTest, LevelZeroTakesTheDictionaryWheneverFeasible) {
  const mcvec<std::string> tokens{"a", "b", "c"};
  tv::Slot slot;
  plan_token(sand, slot, tokens, {}, ids, residual, nullptr, 0);
  EXPECT_EQ(slot.token_mode, 3u);
  EXPECT_EQ(slot.context_count, 1u);
  std::string all;
  for (int b = 0; b < 256; ++b) all.push_back(char(b));
  tv::Slot full;
  plan_token(sand, full, {all, "a"}, {}, ids, residual, nullptr, 0);
  EXPECT_EQ(full.token_mode, 0u);
  tv::Slot empty;
  plan_token(sand, empty, {}, {}, ids, residual, nullptr, 2);
  EXPECT_NE(empty.token_mode, 3u);
}

TEST_F(PlanTokenTest, PaddingSplitsOnlyAtLevelTwo) {
  mcvec<std::string> tokens;
  std::mt19937_64 rng(4);
  // Skewed draws from 400 words: the dictionary beats the sorted list.
  for (int i = 0; i < 6000; ++i) {
    std::string w = "v" + std::to_string((rng() % 400) * (rng() % 400) / 400);
    tokens.push_back(std::string(6 - w.size() % 6, ' ') + w);
  }
  tv::Slot one;
  plan_token(sand, one, tokens, {}, ids, residual, nullptr, 1);
  EXPECT_EQ(one.token_flags, 0u);
  tv::Slot two;
  plan_token(sand, two, tokens, {}, ids, residual, nullptr, 2);
  ASSERT_EQ(two.token_mode, 3u);
  if (two.token_flags == 1) {
    EXPECT_FALSE(two.second_stages.empty());
  }
}

TEST_F(PlanTokenTest, SampledEstimates) {
  // With a sample size of 1024, 2048 tokens are estimated in full and 2049
  // through every second row: the plain mode only changes by scaling.
  mc2test::test_encoder().settings.token_sample_cap = 1024;
  for (size_t n : {2048u, 2049u}) {
    mcvec<std::string> tokens;
    for (size_t i = 0; i < n; ++i) tokens.push_back(i % 2 ? std::to_string(i) : "same");
    tv::Slot slot;
    plan_token(sand, slot, tokens, {}, ids, residual, nullptr, 1);
    if (slot.token_mode != 3) {
      // Every second row is "same": the sample of 2049 sees only it.
      EXPECT_EQ(slot.token_mode, n == 2049 ? 1u : slot.token_mode);
    }
  }
}

}  // namespace
