// Probability tables, the match model's set-up, byte step and candidate
// choice, and the cancellation check.
#include <gtest/gtest.h>

#include <string>

#include "coders/zelbin/zelbin_hooks.hpp"
#include "coders/zelbin/zelbin_match_model.hpp"
#include "coders/zelbin/zelbin_prob_tables.hpp"
#include "support/test_support.hpp"

namespace zelbin {
namespace {

TEST(ZelbinProbTables, KnownValues) {
  // 256 input units are one natural-log unit: squash12(256) is 4096 / (1 + 1/e), about 2994.
  // Inputs beyond the range are clamped, so 5000 gives 4095 and -5000 gives 1; the result reaches
  // neither 0 nor 4096.
  const std::pair<int, int> squash12_cases[] = {{1, 2052},   {100, 2443},  {256, 2994}, {1024, 4022},
                                          {2047, 4095}, {-1, 2044},  {-100, 1653}, {0, 2048},
                                          {5000, 4095}, {-5000, 1}};
  for (auto [x, v] : squash12_cases) EXPECT_EQ(squash12(x), v) << x;
  // Index 0 shares the value of index 1, as the logarithm has no finite value there, and 2047 and
  // 2049 both round to 0.
  const std::pair<int, int> stretch12[] = {{1, -2047}, {2, -1952},  {100, -944}, {1000, -289},
                                           {2047, 0},  {2049, 0},   {3000, 258}, {4095, 2047},
                                           {0, -2047}, {2048, 0}};
  for (auto [p, v] : stretch12) EXPECT_EQ(Stretch12Table[p], v) << p;
  const std::pair<int, int> squash16_cases[] = {{-2048, 32}, {-2047, 32},  {-1, 32704},
                                          {0, 32768},  {1, 32832},   {256, 47911},
                                          {2047, 65504}};
  for (auto [x, v] : squash16_cases) EXPECT_EQ(squash16(x), v) << x;
  // The two tables must lie in one block, with the stretch table exactly 131,072 bytes after the
  // start of the squash table.
  EXPECT_EQ(reinterpret_cast<const uint8_t*>(Stretch12Table),
            reinterpret_cast<const uint8_t*>(Squash12Table) + 65536 * 2);
}

// The stretch table has to be handed in because Predict's input is a value taken from it.
MatchModel::Params ParamsFor(uint8_t mode, uint64_t window, uint8_t bounded = 1) {
  MatchModel::Params p;
  p.mode = mode;
  p.window = window;
  p.bounded = bounded;
  p.table_size = 1 << 16;
  p.stretch = Stretch12Table;
  return p;
}

TEST(ZelbinMatchModel, ResetTablesAndSizing) {
  MatchModel m;
  m.Reset(ParamsFor(0, 1 << 20), nullptr);
  // Each pair holds 32-bit probabilities of a one bit, first for an expected 0, then for an
  // expected 1. The two mirror each other: 0x10000000 + 0xF0000000 is 2^32, and so is 0x01800000 +
  // 0xFE800000. The higher slot starts out more certain.
  EXPECT_EQ(m.pairs[0], 0x10000000u);
  EXPECT_EQ(m.pairs[1], 0xF0000000u);
  EXPECT_EQ(m.pairs[31 * 2], 0x01800000u);
  EXPECT_EQ(m.pairs[31 * 2 + 1], 0xFE800000u);
  // Fixed pairs are 12-bit probabilities moved up by 20 bits, and each pair adds up to 4096: 1500
  // + 2596 and 3900 + 196. The last one, entries 14 and 15, serves the final bit of a byte.
  EXPECT_EQ(m.fixed_pairs[0], 1500u << 20);
  EXPECT_EQ(m.fixed_pairs[13], 2596u << 20);
  EXPECT_EQ(m.fixed_pairs[14], 3900u << 20);
  EXPECT_EQ(m.fixed_pairs[15], 196u << 20);
  EXPECT_EQ(m.confidence_table[0], 0x80000000u);
  EXPECT_EQ(m.confidence_table[24], 0xEDC00000u);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(m.pairs) % 64, 0u);
  EXPECT_EQ(MatchModel::kFixedBytes, 126016u);
  EXPECT_EQ(m.window_mask, 0xFFFFFu);
  EXPECT_EQ(m.len_threshold, 8);
  EXPECT_EQ(m.hash_mask, 0xFFFFFFFFFFull);
  // With no byte seen yet there is no match, so the input is neutral.
  const MatchModel::Prediction p = m.Predict();
  EXPECT_EQ(p.input, 0);
  EXPECT_EQ(p.cls, 0);

  // The result is the whole part of log2 minus 3: 4096 gives 12 - 3 = 9 and 127 gives 6 - 3 = 3.
  // One byte below 2^34 therefore still gives 30.
  EXPECT_EQ(MatchModel::BucketBits(4096), 9u);
  EXPECT_EQ(MatchModel::BucketBits(127), 3u);
  EXPECT_EQ(MatchModel::BucketBits(uint64_t{1} << 34), 31u);
  EXPECT_EQ(MatchModel::BucketBits((uint64_t{1} << 34) - 1), 30u);
  EXPECT_EQ(MatchModel::BlockBytes(4096), 126016u + 4096u);
  // One byte more than 2^31 rounds the window up to 2^32, whose mask just fits 32 bits. A window
  // of 0 must give mask 0 and not wrap to all ones.
  m.Reset(ParamsFor(1, (uint64_t{1} << 31) + 1), nullptr);
  EXPECT_EQ(m.window_mask, 0xFFFFFFFFu);
  EXPECT_EQ(m.len_threshold, 30);
  EXPECT_EQ(m.prob_threshold, 64879u);
  m.Reset(ParamsFor(0, 0), nullptr);
  EXPECT_EQ(m.window_mask, 0u);
}

// Short lengths have an entry each (20 - 4 = slot 16, length 16 = bucket 16), while longer ones
// share: length 80 lands in slot 31 and bucket 24, the same indices the reset test reads.
TEST(ZelbinMatchModel, LengthSlotsAndBuckets) {
  EXPECT_EQ(MatchModel::LengthSlot(4), 0);
  EXPECT_EQ(MatchModel::LengthSlot(20), 16);
  EXPECT_EQ(MatchModel::LengthSlot(80), 31);
  EXPECT_EQ(MatchModel::LengthBucket(0), 0);
  EXPECT_EQ(MatchModel::LengthBucket(16), 16);
  EXPECT_EQ(MatchModel::LengthBucket(80), 24);
}

TEST(ZelbinMatchModel, ConfidenceCounterSteps) {
  uint32_t c = 0x80000000u;
  // The low 8 bits count the updates and the upper 24 hold the probability, so the two are checked
  // apart. The first success moves half of the way to one: 0x80000000 + 0x3FFFFFFF = 0xBFFFFFFF,
  // compared without its low byte.
  MatchModel::UpdateConfidence(&c, true);  // half-way to 0x7FFFFFFF + 0x80000000
  EXPECT_EQ(c & 0xFF, 1u);
  EXPECT_EQ(c & 0xFFFFFF00u, (0x80000000u + ((0x7FFFFFFFu - 0x40000000u) >> 0)) & 0xFFFFFF00u);
  // Forty failures go well past the point where the count stops at 16, and bring the probability
  // below 2/256.
  for (int i = 0; i < 40; ++i) MatchModel::UpdateConfidence(&c, false);
  EXPECT_EQ(c & 0xFF, 16u);
  EXPECT_LT(c >> 24, 2u);
}

// Feeds bytes one at a time the way a coder does and returns the model's
// expected byte after each step (-1 when there is no prediction).
struct Driver {
  MatchModel m;
  std::vector<uint8_t> data = std::vector<uint8_t>(1 << 12);
  uint64_t count = 0;
  // The window equals the size of data, so the model's own mask agrees with the 4095 that Feed
  // uses when it wraps the ring.
  explicit Driver(uint8_t mode, uint8_t bounded = 1) { m.Reset(ParamsFor(mode, 1 << 12, bounded), nullptr); }
  int Feed(uint8_t byte) {
    if (m.len > 0) {
      // Code the byte's bits as a coder would, so a wrong byte ends the match.
      for (int k = 7; k >= 0 && m.len > 0; --k) {
        (void)m.Predict();
        // Bits go highest first, each after its own Predict. At the first wrong bit the length
        // drops to 0 and the loop leaves the rest of the byte uncoded.
        m.BitStep((byte >> k) & 1);
      }
    }
    // The byte must be in the ring, and counted, before ByteStep, which looks for matches ending
    // at the newest byte.
    data[count & 4095] = byte;
    ++count;
    m.ByteStep(data.data(), 4095, count, 0);
    // The expected byte means something only while the length is above 0.
    return m.len > 0 ? m.expected : -1;
  }
  void FeedAll(const std::string& s) {
    for (char ch : s) Feed(uint8_t(ch));
  }
};

TEST(ZelbinMatchModel, RepeatedPhrasePredictsNextByte) {
  Driver d(0);
  d.FeedAll("the quick brown fox jumps; ");
  d.FeedAll("the quick");
  EXPECT_TRUE(d.m.active);
  EXPECT_EQ(d.m.expected, ' ');
  const int len_before = d.m.len;
  EXPECT_EQ(d.Feed(' '), 'b');
  EXPECT_EQ(d.m.len, len_before + 1);
  d.FeedAll("brown");
  EXPECT_GE(d.m.len, d.m.len_threshold);
  EXPECT_TRUE(d.m.shortcut);
  const MatchModel::Prediction p = d.m.Predict();
  EXPECT_EQ(p.cls, 2);
  // No bit of the next byte has been coded yet, so the expected bit is the top bit of the space:
  // 0x20 >> 7 = 0.
  EXPECT_EQ(p.expected_bit, ' ' >> 7);
}

TEST(ZelbinMatchModel, FailureContinuesInModeZeroAndEndsInModeOne) {
  for (uint8_t mode : {0, 1}) {
    Driver d(mode);
    d.FeedAll("abcdefghijklmnop_");
    d.FeedAll("abcdefghij");
    ASSERT_TRUE(d.m.active);
    // In mode 0 the match steps over the wrong byte: 'k' was at index 10, so 'l' at index 11 comes
    // next, with the length cut to 4. Mode 1 gives up the match but keeps it as the recent one,
    // with the miss in its history.
    d.Feed('#');  // the match expected 'k'
    if (mode == 0) {
      EXPECT_TRUE(d.m.active);
      EXPECT_EQ(d.m.len, 4);
      EXPECT_EQ(d.m.expected, 'l');
      EXPECT_EQ(d.m.miss_history, 1u);
    } else {
      EXPECT_FALSE(d.m.active);
      EXPECT_TRUE(d.m.recent);
      EXPECT_EQ(d.m.recent_history, 1u);
    }
    EXPECT_EQ(d.m.fail_history & 1, 1u);
  }
}

TEST(ZelbinMatchModel, ModeZeroEndsAfterFiveMissesInEight) {
  Driver d(0);
  const std::string phrase = "0123456789abcdefghijklmnopqrstuvwxyz";
  d.FeedAll(phrase + "|" + phrase.substr(0, 12));
  ASSERT_TRUE(d.m.active);
  int fed = 0;
  while (d.m.active && fed < 10) {
    // The match has 24 phrase bytes left to predict and none of them is '#', so each feed is a
    // miss. The fifth one ends the match; the limit of 10 only stops the loop if that never
    // happens.
    d.Feed('#');
    ++fed;
  }
  EXPECT_FALSE(d.m.active);
  EXPECT_EQ(fed, 5);
}

TEST(ZelbinMatchModel, ShortcutNotEqualUsesFixedPairsAgainstTheLastBit) {
  Driver d(0);
  d.FeedAll("xyzxyzxyzxyzxyzxyzxyzxyz");
  ASSERT_GT(d.m.len, 0);
  const uint8_t expected = uint8_t(d.m.expected);
  d.m.EnterNotEqual();
  // After "...xyz" the model expects 'x' (0x78), so 0x79 is coded: seven bits agree, and the last,
  // expected as 0, gets the 3900 entry, a strong vote for 1.
  const uint8_t actual = expected ^ 1;  // differs only in the last bit
  for (int k = 7; k >= 0; --k) {
    const MatchModel::Prediction p = d.m.Predict();
    if (k == 0) {
      // Predicted strongly against the expected bit.
      EXPECT_EQ(p.input, Stretch12Table[(p.expected_bit ? 196u : 3900u)]);
    }
    d.m.BitStep((actual >> k) & 1);
  }
  // The byte differed in its last bit, so the match has ended even though it was declared unequal
  // beforehand.
  EXPECT_EQ(d.m.len, 0);
}

TEST(ZelbinMatchModel, BoundedRefusesPositionZeroAndCapsShortCandidates) {
  std::vector<uint8_t> data(64, 'a');
  // All bytes are equal, so only the limits stop the count. Bounded, candidate 5 has just 5 bytes
  // before it; unbounded, the comparison wraps through the mask to the end of the ring and stops
  // at 32.
  EXPECT_EQ(match_length(data.data(), 0, 40, 63, true), 0);
  EXPECT_EQ(match_length(data.data(), 5, 40, 63, true), 5);
  EXPECT_EQ(match_length(data.data(), 5, 40, 63, false), 32);
  EXPECT_EQ(match_length(data.data(), 39, 40, 63, true), 32);
}

TEST(ZelbinMatchModel, LongMatchDropsRecentAndLengthsStayBounded) {
  Driver d(0);
  const std::vector<uint8_t> noise = kzel::test::RandomBytes(300, 9);
  for (uint8_t b : noise) d.Feed(b);
  // The second pass repeats all 300 bytes, so the length grows to its cap and has to stay there.
  for (uint8_t b : noise) d.Feed(b);
  EXPECT_EQ(d.m.len, MatchModel::kMaxLen);
  EXPECT_FALSE(d.m.recent);
  EXPECT_LE(d.m.recent_len, MatchModel::kMaxLen);
}

TEST(ZelbinMatchModel, UpdateChoosesLongerCandidateWhenIdle) {
  Driver d(0);
  d.FeedAll("....abcdefgh____abcdefgh");
  // Put two candidates in hand: position 12 follows "abcdefgh" with its
  // eight bytes, position 4 follows only "....".
  d.m.active = false;
  // Feeding has already found a match, so this state is cleared to make Update choose as if idle.
  // With recent cleared as well, the check below shows what this call alone did.
  d.m.len = 0;
  d.m.recent = false;
  const uint32_t check = 0;  // window 4096: entries of check 0 are valid
  // Lengths are counted backwards from the newest byte, index 23. From candidate 12, indices 11
  // down to 4 match "abcdefgh", then '.' meets '_', which gives 8. Candidate 4 compares '.' with
  // 'h' and gets 0.
  d.m.Update(d.data.data(), d.count, 4095, 12, 4, check, 0);
  EXPECT_TRUE(d.m.active);
  EXPECT_EQ(d.m.pos, 12u);
  EXPECT_EQ(d.m.len, 8);
  EXPECT_FALSE(d.m.recent);  // the other one matched 0 bytes: no spare
  d.m.active = false;
  d.m.len = 0;
  // The same candidates in the other order: the longer one must win wherever it stands.
  d.m.Update(d.data.data(), d.count, 4095, 4, 12, check, 0);
  EXPECT_EQ(d.m.pos, 12u);
}

TEST(ZelbinMatchModel, RecentLockedAtCheckPointInModeOne) {
  Driver d(1);
  d.m.idle_found = d.m.idle_limit;
  while (d.count < 16383) d.Feed(uint8_t(d.count * 7));
  // This is byte 16,384, where mode 1 finds idle_found at its limit, locks the recent match out
  // and starts counting again from 0. Mode 0 passes the same point without locking.
  d.Feed(1);
  EXPECT_TRUE(d.m.recent_locked);
  EXPECT_EQ(d.m.idle_found, 0u);
  Driver z(0);
  z.m.idle_found = z.m.idle_limit;
  while (z.count < 16384) z.Feed(uint8_t(z.count * 7));
  EXPECT_FALSE(z.m.recent_locked);
}

TEST(ZelbinHooks, CancelCheck) {
  EXPECT_NO_THROW(throw_if_cancelled(nullptr));
  ZelHooks hooks;
  // Hooks without a callback count as not cancelled, just like null hooks.
  EXPECT_NO_THROW(throw_if_cancelled(&hooks));
  hooks.cancelled = [](void* user) { return *static_cast<bool*>(user); };
  bool stop = false;
  hooks.user = &stop;
  EXPECT_NO_THROW(throw_if_cancelled(&hooks));
  // The callback reads the flag through the user pointer on every check, so a change made after
  // set-up is seen by the next one.
  stop = true;
  try {
    throw_if_cancelled(&hooks);
    // Reached only if nothing was thrown. An exception of another type is not caught here and
    // fails the test as well.
    FAIL();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "zelbin: cancelled");
  }
}

}  // namespace
}  // namespace zelbin
