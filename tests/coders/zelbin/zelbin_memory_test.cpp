// The container's memory estimate against what a cm model really takes:
// the estimate is worked out from the model's sizing rules, so it must
// follow them for every level, context list and block size.
#include "coders/zelbin/zelbin_memory.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "coders/zelbin/zelbin_cm_model.hpp"
#include "coders/zelbin/zelbin_inner_codecs.hpp"

namespace zelbin {
namespace {

// Bytes a model set up for `size` bytes holds: its tables, its match model
// and its mixer weights.
uint64_t ModelBytes(uint64_t size, int level, int context) {
  ZelBinCodecParams params;
  params.level = level;
  params.context = context;
  CmSettings settings;
  std::vector<uint8_t> kinds;
  cm_encoder_settings(params, &settings, &kinds);
  EXPECT_EQ(kinds.size(), 6u);
  std::vector<uint8_t> block(size, 0);
  CmModel<6> model;
  model.Init(block.data(), false, size, settings, kinds.data(), CmTuning{});
  uint64_t bytes = model.match_mem.bytes + model.weights.size() * sizeof(int16_t);
  for (const LargeBlock& table : model.table_mem) bytes += table.bytes;
  return bytes;
}

TEST(ZelbinMemory, TheModelEstimateCoversTheLargerContextListWithinItsSlack) {
  for (const int level : {0, 1, 2}) {
    for (const uint64_t size : {uint64_t{3000}, uint64_t{1} << 20, uint64_t{5} << 20}) {
      SCOPED_TRACE(testing::Message() << "level " << level << ", " << size << " bytes");
      const uint64_t largest = std::max(ModelBytes(size, level, 0), ModelBytes(size, level, 1));
      const uint64_t estimate = zelbin_cm_model_bytes(size, level);
      EXPECT_GE(estimate, largest);
      EXPECT_LE(estimate, largest + (2ull << 20));
    }
  }
}

// A context list fixed by the caller: the estimate covers that list's model.
TEST(ZelbinMemory, AFixedContextListIsCoveredWithinTheSlack) {
  for (const int level : {0, 2}) {
    for (const uint64_t size : {uint64_t{3000}, uint64_t{5} << 20}) {
      for (const int context : {0, 1}) {
        SCOPED_TRACE(testing::Message() << "level " << level << ", " << size << " bytes, context " << context);
        const uint64_t model = ModelBytes(size, level, context);
        const uint64_t estimate =
            zelbin_cm_model_bytes(size, level, context == 0 ? ZelContexts::kX86 : ZelContexts::kWord);
        EXPECT_GE(estimate, model);
        EXPECT_LE(estimate, model + (2ull << 20));
      }
    }
  }
}

// The container codes up to `threads` blocks at once, each with a model of
// its own; the level's block size rule decides how many blocks there are.
TEST(ZelbinMemory, CodingHoldsOneModelPerBlockCodedAtOnce) {
  const uint64_t n = 16ull << 20;
  EXPECT_EQ(zelbin_coding_memory(n, 2, 4), 4 * zelbin_cm_model_bytes(n / 4 + 16, 2) + n + kZelCallSlack);
  EXPECT_EQ(zelbin_coding_memory(n, 2, 1), zelbin_cm_model_bytes(n + 16, 2) + n + kZelCallSlack);
  // Level 0 cuts 16 MiB into up to 16 blocks of 1 MiB, 4 of them at once.
  EXPECT_EQ(zelbin_coding_memory(n, 0, 4), 4 * zelbin_cm_model_bytes(n / 4 + 16, 0) + n + kZelCallSlack);
  EXPECT_EQ(zelbin_coding_memory(1000, 2, 4), zelbin_cm_model_bytes(1016, 2) + 1000 + kZelCallSlack);
}

}  // namespace
}  // namespace zelbin
