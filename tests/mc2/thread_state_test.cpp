// The encoder's state: what Reset() restores and empties.
#include <gtest/gtest.h>

#include "mc2/encoder/mc2_encoder_context.hpp"

namespace {

// Leaves settings, hints and tables as a previous step or a failed
// discovery might have left them.
void dirty(mc2::EncoderContext& e, mc2::ColumnScratch& scratch) {
  // Each setting gets a value different from the one the reset test expects, so a field that
  // Reset() forgets shows up there. A new setting needs a line here as well as an expectation
  // below.
  e.settings.grid_sample_cap = 4096;
  e.settings.image_sample_budget = 1;
  e.settings.image_param_bits = 1.5;
  e.settings.token_sample_cap = 1024;
  e.settings.plan_cost_scale = 3.0;
  e.settings.quick_stage_search = true;
  e.settings.literals_in_order = true;
  e.settings.text_as_lines = true;
  e.table_hints = {{{7}}, true};
  e.text_hints = {{{1, 2, 3}}, true};
  // The call itself creates the text column data, so text_columns holds a value before the reset.
  e.TextColumnData().line_units = {4};
  // The context merely points at this scratch, which belongs to the calling test and has to
  // outlive the use of the pointer.
  e.text_scratch = &scratch;
  e.table_plans["a"] = {3, 0.25};
  e.key_groups[mc2::Key{0, 1, 2, 0, 0}].usable = true;
  e.costs.count_table.Prepare(5);
  e.costs.count_table.insert(9);
  e.bucket_histogram.valid = true;
}

TEST(EncoderContext, ResetRestoresEverySettingAndEmptiesEveryTable) {
  mc2::EncoderContext e;
  mc2::ColumnScratch scratch;
  dirty(e, scratch);
  e.Reset();
  EXPECT_EQ(e.settings.grid_sample_cap, 200000);
  EXPECT_EQ(e.settings.image_sample_budget, 80000);
  EXPECT_EQ(e.settings.image_param_bits, 7.0);
  EXPECT_EQ(e.settings.token_sample_cap, 0);
  EXPECT_EQ(e.settings.plan_cost_scale, 0.0);
  EXPECT_FALSE(e.settings.quick_stage_search || e.settings.literals_in_order || e.settings.text_as_lines);
  EXPECT_FALSE(e.table_hints.ready || e.text_hints.ready);
  EXPECT_TRUE(e.table_hints.streams.empty() && e.text_hints.streams.empty());
  EXPECT_FALSE(e.text_columns.has_value());
  // Reset() must drop the pointer, or the context would go on using scratch data from an earlier
  // step.
  EXPECT_EQ(e.text_scratch, nullptr);
  EXPECT_TRUE(e.table_plans.empty() && e.key_groups.empty());
  EXPECT_FALSE(e.bucket_histogram.valid);
  // The count table is new: no cells, epoch 0.
  EXPECT_TRUE(e.costs.count_table.used.empty());
  EXPECT_EQ(e.costs.count_table.size, 0u);
  EXPECT_EQ(e.costs.count_table.epoch, 0);
}

TEST(EncoderContext, TextColumnDataIsMadeOnFirstUse) {
  mc2::EncoderContext e;
  EXPECT_FALSE(e.text_columns.has_value());
  mc2::ColumnScratch& made = e.TextColumnData();
  made.line_units = {1, 2};
  // Addresses are compared because a rebuilt object would leave the earlier reference dangling and
  // lose the line_units written through it.
  EXPECT_EQ(&e.TextColumnData(), &made);  // second use: the same data
  EXPECT_EQ(e.text_columns->line_units, (mc2::CheckedVector<long>{1, 2}));
}

}  // namespace
