// The text class planner over a small access log in records: the classes,
// the separator, the follow group after it, and stage lists that decode
// back to their columns.
#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>

#include "support/mc2_test_encoder.hpp"
#include "mc2/planning/mc2_text_state.hpp"
#include "mc2/planning/stage_round_trip.hpp"
#include "text_state_fill.hpp"

namespace {

using mc2::CheckedVector;
using namespace mc2;

// Batches of log lines, each batch opened by a free line and closed by
// "--".
std::string make_log(int batches) {
  std::mt19937_64 rng(3);
  std::string text;
  long t = 36000;
  char line[200];
  for (int r = 0; r < batches; ++r) {
    const int items = 2 + static_cast<int>(rng() % 3);
    std::snprintf(line, sizeof line, "batch %d items %d\n", r, items);
    text += line;
    for (int i = 0; i < items; ++i) {
      t += static_cast<long>(rng() % 5);
      std::snprintf(line, sizeof line, "%02ld:%02ld:%02ld host-%d GET /api/%d 200 %lu\n", t / 3600 % 24, t / 60 % 60,
                    t % 60, static_cast<int>(rng() % 4), static_cast<int>(rng() % 900),
                    static_cast<unsigned long>(rng() % 9000 + 100));
      text += line;
    }
    text += "--\n";
  }
  return text;
}

class TextClassesTest : public ::testing::Test {
 protected:
  void SetUp() override { mc2test::TestEncoder().Reset(); }
  void TearDown() override { mc2test::TestEncoder().Reset(); }
};

TEST_F(TextClassesTest, PlansALogInRecords) {
  const std::string text = make_log(400);
  TextDiscovery td;
  plantest::fill_text_state(td, text);
  ASSERT_EQ(PlanTextClasses(mc2test::TestEncoder(), td, false), 0);
  const mc2::TokenProgram& program = td.sand->program;
  ASSERT_GE(program.classes.size(), 3u);
  EXPECT_EQ(program.classes.back().name, "misc");
  EXPECT_EQ(program.classes[0].name, "L0");
  EXPECT_EQ(program.delimiter, 0u);
  // "--" ends the records; the free "batch" lines after it are its follow
  // group.
  ASSERT_GE(program.group_end_class, 0);
  const mc2::TokenClass& separator = program.classes[static_cast<size_t>(program.group_end_class)];
  ASSERT_EQ(separator.items.size(), 1u);
  EXPECT_EQ(separator.items[0].literal, "--");
  bool follow_group = false;
  for (const mc2::TokenClass& cls : program.classes) follow_group |= cls.ref == program.group_end_class;
  EXPECT_TRUE(follow_group);
  EXPECT_EQ(program.class_order.size(), program.classes.size());
  for (size_t c = 0; c + 1 < program.classes.size(); ++c) {
    for (int j = 0; j < program.classes[c].slot_count; ++j) {
      const mc2::Slot& slot = td.sand->ColumnAt(static_cast<int>(c), j);
      if (slot.kind == 2) continue;
      EXPECT_TRUE(plantest::stages_round_trip(td.sand->keys, slot.main_stages, td.sand->keys.values[c][static_cast<size_t>(j)]))
          << c << " " << j;
    }
  }
}

TEST_F(TextClassesTest, TooMuchFreeTextIsNoClassProgram) {
  // Every line differs in shape: nothing is a class, all is "misc".
  std::string text;
  for (int i = 0; i < 50; ++i) text += std::string(static_cast<size_t>(i % 7 + 1), 'a') + std::string(static_cast<size_t>(i), '.') + "\n";
  TextDiscovery td;
  plantest::fill_text_state(td, text);
  EXPECT_EQ(PlanTextClasses(mc2test::TestEncoder(), td, false), 1);
  EXPECT_EQ(td.sand->program.classes.size(), 1u);
}

}  // namespace
