// The compound state of the level-16 shapes and the compound values.
#include <gtest/gtest.h>

#include <string>

#include "coders/zelcm/zelcm_compound_state.hpp"

namespace {

using zelcm::CompoundState;

CompoundState Text(const std::string& s) {
  CompoundState c;
  c.Reset();
  for (char ch : s) c.UpdateText(static_cast<uint8_t>(ch));
  return c;
}

TEST(ZelcmCompoundState, ResetAndFirstByte) {
  CompoundState c;
  c.Reset();
  EXPECT_EQ(c.match_byte, 256u);
  EXPECT_EQ(c.ring.size(), 4194304u);
  c.UpdateBinary(7);
  // Byte 7 had no follower yet: follow1 is the byte alone; the pair (0, 7)
  // field sits at bit 16.
  EXPECT_EQ(c.follow1, 7u);
  EXPECT_EQ(c.follow2, 7u | ((0x10000ull | 7) << 16));
  EXPECT_EQ(c.position, 1u);
}

TEST(ZelcmCompoundState, FollowersOfTheLastOccurrence) {
  CompoundState c = Text("abXab");
  // After the second 'b': the first 'b' (position 1) was followed by 'X'
  // and then 'a'.
  EXPECT_EQ(c.follow1 & 0xFF, uint64_t{'b'});
  EXPECT_EQ((c.follow1 >> 32) & 0xFFF, 0x100u | 'X');
  EXPECT_EQ((c.follow1 >> 44) & 0x1FF, 0x100u | 'a');
  EXPECT_EQ(c.recent_low & 0xFFFFFFFFFFull, 0x6162586162ull);
}

TEST(ZelcmCompoundState, TextFields) {
  CompoundState c = Text("ab cd\n  ef");
  EXPECT_EQ(c.line_first, ' ');
  EXPECT_EQ(c.column, 4u);
  EXPECT_EQ(c.letter_run, 2u);
  EXPECT_EQ(c.last_punct, 0x0Au);
  EXPECT_EQ(c.since_punct, 4u);
  EXPECT_EQ(Text("a       ").space_run, 7u);
  EXPECT_EQ(Text("ab\n").line_first, 0);
  // The byte above: after "abcd\nx" the next byte's column holds 'b'.
  EXPECT_EQ(Text("abcd\nx").above, uint32_t{'b'});
  EXPECT_EQ(Text("abcd\n").above, uint32_t{'a'});
}

TEST(ZelcmCompoundState, BracketStackKeeps32Levels) {
  CompoundState c = Text(std::string(33, '('));
  EXPECT_EQ(c.depth, 32);
  c = Text("(ab]");
  EXPECT_EQ(c.depth, 1);  // an unmatched close changes nothing...
  EXPECT_EQ(c.bracket_count[0], 3u);  // ...but counts as a byte of the level
  EXPECT_EQ(c.bracket_first[0], 'a');
  c = Text("([x])");
  EXPECT_EQ(c.depth, 0);
}

TEST(ZelcmCompoundState, BinaryKeepsTextFieldsAtZero) {
  CompoundState c;
  c.Reset();
  for (char ch : std::string("hello (world)\n")) c.UpdateBinary(static_cast<uint8_t>(ch));
  EXPECT_EQ(c.word_hash, 0u);
  EXPECT_EQ(c.depth, 0);
  EXPECT_EQ(c.shape, 0u);
  EXPECT_NE(c.x86.last_op, 0);
  EXPECT_EQ(Text("\x48\xB8").x86.state, 0);  // the text step leaves the tracker alone
}

uint64_t MixReference(uint64_t z) {
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

TEST(ZelcmCompoundState, CompoundValuesHashTheirAtoms) {
  const CompoundState c = Text("int main(void) { return 0; }\n");
  // Binary row 0 is follow1 alone; text row 12 is c2 then min(letter_run, 15).
  const uint64_t golden = 0x9E3779B97F4A7C15ull;
  uint64_t h = MixReference((96 * 0x51ED270B27C3F3D7ull) ^ (c.follow1 + golden));
  EXPECT_EQ(zelcm::CompoundValue(false, 0, c), h);
  h = 108 * 0x51ED270B27C3F3D7ull;
  h = MixReference(h ^ (((c.recent_low >> 8) & 0xFF) + golden));
  h = MixReference(h ^ (std::min<uint64_t>(c.letter_run, 15) + 2 * golden));
  EXPECT_EQ(zelcm::CompoundValue(true, 12, c), h);
  EXPECT_EQ(zelcm::AtomValue(28, CompoundState()), 256u);
  EXPECT_EQ(zelcm::AtomValue(40, c), 0u);
}

// The model computes all sixteen values at once; they must equal the
// row-by-row values for both families.
TEST(ZelcmCompoundState, AllValuesAtOnceMatchEachRow) {
  const CompoundState c = Text("if (a[i] == 'x') { b = f(c, \"d\"); }\n  // note: 42\n");
  for (bool text : {false, true}) {
    uint64_t values[16];
    zelcm::CompoundValues(text, c, values);
    for (int i = 0; i < 16; ++i) EXPECT_EQ(values[i], zelcm::CompoundValue(text, i, c)) << i;
  }
}

}  // namespace
