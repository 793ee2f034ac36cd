// The match model as the Drivers drive it: one step at the start of every
// byte (the first one included, over the zero-filled history), mode 1 for
// the text family.
#include <gtest/gtest.h>

#include <vector>

#include "coders/zelbin/zelbin_match_model.hpp"
#include "coders/zelbin/zelbin_prob_tables.hpp"
#include "coders/zelcm/zelcm_model.hpp"

namespace {

TEST(ZelcmMatch, RunOfOneCodeStartsAMatchAtTheEleventhByte) {
  const unsigned memory = 0;
  std::vector<uint8_t> history(zelcm::HistoryBytes(memory), 0);
  const uint64_t mask = history.size() - 1;
  zelbin::MatchModel mm;
  zelbin::MatchModel::Params params;
  params.mode = 1;
  params.window = history.size();
  params.table_size = zelcm::MatchTableBytes(memory);
  params.stretch = zelbin::Stretch12Table;
  mm.Reset(params, nullptr);
  std::vector<int> lengths;
  for (uint64_t count = 0; count < 120; ++count) {
    mm.ByteStep(history.data(), mask, count, 0);
    lengths.push_back(mm.len);
    history[count & mask] = 'x';
  }
  for (int i = 0; i < 10; ++i) EXPECT_EQ(lengths[i], 0) << i;
  EXPECT_EQ(lengths[10], 9);
  EXPECT_EQ(lengths[11], 10);
  EXPECT_EQ(lengths[100], 80);
  EXPECT_EQ(lengths[119], 80);
}

}  // namespace
