// Key splits and the coding order of classes and columns.
#include <gtest/gtest.h>

#include <random>

#include "support/mc2_test_encoder.hpp"
#include "mc2/planning/mc2_plan_keys.hpp"
#include "plan_test_util.hpp"

namespace {

using mc2::CheckedVector;
using namespace mc2;
using mc2::StageType;
using plantest::stage_of;

// The encoder is shared by the tests, so it is reset before and after each one. googletest builds
// the fixture, and with it sand, before SetUp runs, so sand takes the encoder first and the reset
// follows.
class KeySplitTest : public ::testing::Test {
 protected:
  void SetUp() override { mc2test::TestEncoder().Reset(); }
  void TearDown() override { mc2test::TestEncoder().Reset(); }
  Sand sand{mc2test::TestEncoder()};
};

// A column whose magnitude depends on a key column with `groups` values.
void make_grouped(size_t n, int groups, uint64_t seed, CheckedVector<long>& key, CheckedVector<long>& col) {
  std::mt19937_64 rng(seed);
  key.resize(n);
  col.resize(n);
  for (size_t i = 0; i < n; ++i) {
    key[i] = long(rng() % groups);
    // The key sets both the width and the offset. Key 0 has width 1 and gives 0; key 5 draws from
    // 1024 values and adds 2000, giving 2000 to 3023. Taking the key modulo 8 caps the shift at
    // 14, whatever the number of groups.
    col[i] = long(rng() % (1u << (2 * (key[i] % 8)))) + 1000 * (key[i] % 3);
  }
}

// Looks at the last stage alone. The emptiness test must come first, because some tests start from
// an empty list and back() needs an element.
bool ends_in_split(const CheckedVector<mc2::TStage>& stages) {
  return !stages.empty() && stages.back().type == uint32_t(StageType::split);
}

TEST_F(KeySplitTest, ShortResidualsAreNotSplit) {
  CheckedVector<long> key, col;
  for (size_t n : {15u, 16u}) {
    // Only the key is kept from this call. The loop below overwrites col with 0 or 1 for key 0 and
    // with 1000000 + i for key 1, so row 5 holds 1 or 1000005.
    make_grouped(n, 2, 1, key, col);
    // A key that separates two wildly different halves.
    for (size_t i = 0; i < n; ++i) col[i] = key[i] ? 1000000 + long(i) : long(i % 2);
    plantest::fill_sand(sand, {{key, col}});
    const SearchResult start{{stage_of(StageType::minus1)}, 0};
    const auto stages = SearchKeySplit(sand, start, col, {plantest::raw_key(0, 0)});
    // 15 values come back as they were; from 16 on, one or two keys go to
    // the split trial itself (at this length a split never pays for its
    // parameters, so both keep the list).
    EXPECT_EQ(stages, start.stages) << n;
    if (n == 16) {
      EXPECT_EQ(stages, TryKeySplit(sand, start, col, {plantest::raw_key(0, 0)}));
    }
  }
}

TEST_F(KeySplitTest, SplitStageLayout) {
  CheckedVector<long> key, col;
  make_grouped(2000, 40, 2, key, col);
  plantest::fill_sand(sand, {{key, col}});
  // One stage goes in, so a result of two with minus1 still in front shows that the split is
  // appended and the given stage is kept.
  const SearchResult none{{stage_of(StageType::minus1)}, 0};
  const auto stages = TryKeySplit(sand, none, col, {plantest::raw_key(0, 0)});
  ASSERT_EQ(stages.size(), 2u);
  EXPECT_EQ(stages[0].type, uint32_t(StageType::minus1));
  const mc2::TStage& split = stages[1];
  EXPECT_EQ(split.type, uint32_t(StageType::split));
  EXPECT_EQ(split.keys, (CheckedVector<mc2::Key>{plantest::raw_key(0, 0)}));
  // 40 distinct key values: the 32 most frequent, ascending.
  ASSERT_EQ(split.values.size(), 32u);
  EXPECT_TRUE(std::is_sorted(split.values.begin(), split.values.end()));
}

TEST_F(KeySplitTest, KeysOfOtherLengthsOrTooManyValuesAreSkipped) {
  CheckedVector<long> key, col;
  make_grouped(5000, 8, 3, key, col);
  CheckedVector<long> wide(5000);
  // The row part stays below 2^40 (4000 * 1000003 is about 4.0e9), so it cannot run into the key
  // bits and the column has at least 4001 distinct values.
  for (size_t i = 0; i < wide.size(); ++i) wide[i] = long(i % 4001) * 1000003 + (key[i] << 40);
  CheckedVector<long> dense_wide(5000);
  for (size_t i = 0; i < dense_wide.size(); ++i) dense_wide[i] = long(i % 4001) * 8 + key[i];
  CheckedVector<long> short_key(key.begin(), key.end() - 1);
  plantest::fill_sand(sand, {{wide, dense_wide, short_key, col}});
  const SearchResult none{{}, 0};
  for (int k : {0, 1, 2}) {
    EXPECT_FALSE(ends_in_split(TryKeySplit(sand, none, col, {plantest::raw_key(0, k)}))) << k;
  }
}

TEST_F(KeySplitTest, RankingDropsKeysWithoutGainAndKeepsTheBestTwo) {
  CheckedVector<long> key, col;
  make_grouped(3000, 8, 4, key, col);
  CheckedVector<long> constant(3000, 5), noise(3000);
  std::mt19937_64 rng(5);
  for (long& v : noise) v = long(rng() % 3);
  plantest::fill_sand(sand, {{constant, noise, key, col}});
  const SearchResult none{{}, 0};
  // The useful key stands last, so finding it first in the result cannot come from the input
  // order. Three keys are also more than the one or two that go straight to the trial, so the
  // ranking has to run.
  const CheckedVector<mc2::Key> keys{plantest::raw_key(0, 0), plantest::raw_key(0, 1), plantest::raw_key(0, 2)};
  const auto stages = SearchKeySplit(sand, none, col, keys);
  ASSERT_TRUE(ends_in_split(stages));
  EXPECT_EQ(stages.back().keys[0], plantest::raw_key(0, 2));
  // Only useless keys: no split at all.
  EXPECT_FALSE(ends_in_split(SearchKeySplit(sand, none, col, {keys[0], keys[1], keys[0]})));
}

TEST_F(KeySplitTest, ThirtyThreeValuesMakeThirtyThreeGroups) {
  // With 33 distinct values one stays out of the split list and its rows go
  // to the last sub-column.
  CheckedVector<long> key(3300), col(3300);
  for (size_t i = 0; i < key.size(); ++i) {
    key[i] = long(i % 33);
    col[i] = key[i] == 32 ? 1 : long(key[i]) * 100000 + long(i % 7);
  }
  // Make value 32 the rarest.
  for (size_t i = 0; i < key.size(); i += 66) key[i] = 0;
  plantest::fill_sand(sand, {{key, col}});
  const auto stages = TryKeySplit(sand, SearchResult{{}, 0}, col, {plantest::raw_key(0, 0)});
  ASSERT_TRUE(ends_in_split(stages));
  EXPECT_EQ(stages.back().values.size(), 32u);
  EXPECT_EQ(std::count(stages.back().values.begin(), stages.back().values.end(), 32), 0);
}

// Classes whose slots carry stages with the given keys.
mc2::TokenProgram program_with_keys(const CheckedVector<CheckedVector<CheckedVector<mc2::Key>>>& keys_per_slot) {
  // The nesting is class, slot, key list: {{{}, {}}, {{}}, {{}}} is three classes, the first with
  // two slots, and no keys anywhere.
  mc2::TokenProgram p;
  for (size_t c = 0; c < keys_per_slot.size(); ++c) {
    mc2::TokenClass cls = plantest::numeric_class(keys_per_slot[c].size(), int(c));
    for (size_t s = 0; s < keys_per_slot[c].size(); ++s) {
      mc2::TStage st = stage_of(StageType::keysub);
      st.keys = keys_per_slot[c][s];
      // column_items leads from the slot number to its item in the class. A slot with an empty key
      // list gets no stage, and hence no dependency.
      if (!st.keys.empty()) cls.items[size_t(cls.column_items[s])].slot.main_stages.push_back(st);
    }
    p.classes.push_back(cls);
  }
  p.class_count = int(p.classes.size());
  return p;
}

TEST(CodingOrder, NoReferencesIsTheIdentity) {
  const mc2::TokenProgram p = program_with_keys({{{}, {}}, {{}}, {{}}});
  CheckedVector<int> order;
  EXPECT_TRUE(OrderClasses(p, order));
  EXPECT_EQ(order, (CheckedVector<int>{0, 1, 2}));
  EXPECT_TRUE(OrderClassSlots(p, 0, order));
  EXPECT_EQ(order, (CheckedVector<int>{0, 1}));
}

TEST(CodingOrder, PassesAppendEveryReadyClassButSlotsRestart) {
  // Class (or slot) 0 needs 1: classes come out 1, 2, 0; slots 1, 0, 2.
  const mc2::TokenProgram classes = program_with_keys({{{mc2::Key{0, 1, 0, 0, 0}}}, {{}}, {{}}});
  CheckedVector<int> order;
  EXPECT_TRUE(OrderClasses(classes, order));
  // The first pass skips 0, which waits for 1, and takes both 1 and 2; the second pass takes 0.
  EXPECT_EQ(order, (CheckedVector<int>{1, 2, 0}));
  const mc2::TokenProgram slots = program_with_keys({{{mc2::Key{1, 0, 1, 0, 0}}, {}, {}}});
  EXPECT_TRUE(OrderClassSlots(slots, 0, order));
  // After taking 1 the scan starts again at 0, now ready, so 0 comes before 2.
  EXPECT_EQ(order, (CheckedVector<int>{1, 0, 2}));
}

TEST(CodingOrder, SelfReferencesAndCycles) {
  CheckedVector<int> order;
  const mc2::TokenProgram self = program_with_keys({{{mc2::Key{0, 0, 0, 0, 0}}}});
  EXPECT_TRUE(OrderClasses(self, order));
  EXPECT_TRUE(OrderClassSlots(self, 0, order));
  const mc2::TokenProgram mutual = program_with_keys({{{mc2::Key{0, 1, 0, 0, 0}}}, {{mc2::Key{0, 0, 0, 0, 0}}}, {{}}});
  EXPECT_FALSE(OrderClasses(mutual, order));
  // On a cycle the result is false, yet order keeps what could be placed: 0 and 1 wait for each
  // other, 2 is free.
  EXPECT_EQ(order, (CheckedVector<int>{2}));
  // Slot 0 needs 1 through a type 6 key and 1 needs 0 through a type 2 key, so both types count as
  // column dependencies.
  const mc2::TokenProgram slot_cycle = program_with_keys({{{mc2::Key{6, 0, 1, 0, 0}}, {mc2::Key{2, 0, 0, 0, 0}}}});
  EXPECT_FALSE(OrderClassSlots(slot_cycle, 0, order));
}

TEST(CodingOrder, KeyTypes) {
  CheckedVector<int> order;
  // Type 7 names two classes; it makes no column dependency.
  const mc2::TokenProgram cross = program_with_keys({{{mc2::Key{7, 2, 1, 0, 1}}, {}}, {{}}, {{}}});
  EXPECT_TRUE(OrderClasses(cross, order));
  EXPECT_EQ(order, (CheckedVector<int>{1, 2, 0}));
  // The third field is 1, as in the type 1 key that gave 1, 0 above, but with type 7 the slots
  // keep their order.
  const mc2::TokenProgram cross_slots = program_with_keys({{{mc2::Key{7, 0, 1, 0, 1}}, {}}});
  EXPECT_TRUE(OrderClassSlots(cross_slots, 0, order));
  EXPECT_EQ(order, (CheckedVector<int>{0, 1}));
  // Types 4, 5 and 8 name a class only.
  for (uint32_t type : {4u, 5u, 8u}) {
    const mc2::TokenProgram p = program_with_keys({{{mc2::Key{type, 1, 1, 0, 0}}, {}}, {{}, {}}});
    EXPECT_TRUE(OrderClasses(p, order));
    EXPECT_EQ(order, (CheckedVector<int>{1, 0})) << type;
    const mc2::TokenProgram q = program_with_keys({{{mc2::Key{type, 0, 1, 0, 0}}, {}}});
    EXPECT_TRUE(OrderClassSlots(q, 0, order));
    EXPECT_EQ(order, (CheckedVector<int>{0, 1})) << type;
  }
}

TEST(CodingOrder, LinksAndUnplannedClasses) {
  CheckedVector<int> order;
  mc2::TokenProgram p = program_with_keys({{{mc2::Key{0, 1, 0, 0, 0}}}, {{}}});
  p.classes[0].structured = false;  // its keys do not count
  EXPECT_TRUE(OrderClasses(p, order));
  EXPECT_EQ(order, (CheckedVector<int>{0, 1}));
  p.count_links.push_back(mc2::CountLink{0, 1, 0});  // but its links do
  EXPECT_TRUE(OrderClasses(p, order));
  EXPECT_EQ(order, (CheckedVector<int>{1, 0}));
  mc2::TokenProgram empty;
  // The link names classes 0 and 1 of a program that has none, which must throw rather than index
  // past the end.
  empty.count_links.push_back(mc2::CountLink{0, 1, 0});
  EXPECT_THROW(OrderClasses(empty, order), std::runtime_error);
}

}  // namespace
