// The text state: words and stems, brackets, lines, the byte above.
#include <gtest/gtest.h>

#include <string>

#include "coders/zelcm/zelcm_text_state.hpp"

namespace {

using zelcm::TextState;

TextState Feed(const std::string& s, bool stemming = true, bool lines = false) {
  TextState t;
  t.Reset(true, stemming, lines);
  for (char c : s) t.Update(static_cast<uint8_t>(c));
  return t;
}

uint64_t WordHash(const std::string& w) { return Feed(w).word_hash; }
uint64_t Stem(const std::string& w) { return Feed(w + " ").last_word; }

TEST(ZelcmTextState, WordsFoldCaseAndStemsStripSuffixes) {
  EXPECT_EQ(WordHash("Testing"), WordHash("testing"));
  EXPECT_EQ(Stem("Testing"), WordHash("test"));
  const struct {
    const char* word;
    const char* stem;
  } cases[] = {{"going", "going"}, {"runs", "run"},   {"bus", "bus"},   {"used", "used"},
               {"stated", "stat"}, {"makes", "mak"},  {"fully", "ful"}, {"walker", "walk"}};
  for (const auto& c : cases) EXPECT_EQ(Stem(c.word), WordHash(c.stem)) << c.word;
  EXPECT_EQ(Feed("word ").after_word, 1);
  EXPECT_EQ(Feed("word,").after_word, 0);
  EXPECT_EQ(Feed("word x ").word_before, Stem("word"));
  // Without stemming the pair fields stay 0.
  EXPECT_EQ(Feed("words here ", false).last_word, 0u);
}

TEST(ZelcmTextState, DigitsUnderscoresAndHighBytesEndWords) {
  for (const char* s : {"ab1", "ab_", "ab\x80"}) {
    EXPECT_EQ(Feed(s).word_hash, 0u) << s;
    EXPECT_EQ(Feed(s).last_word, WordHash("ab")) << s;
  }
  EXPECT_EQ(Feed("ab1cd").word_hash, WordHash("cd"));
}

TEST(ZelcmTextState, BracketStack) {
  TextState t = Feed(std::string(17, '('));
  EXPECT_EQ(t.depth, 16);
  t = Feed("([)");
  EXPECT_EQ(t.depth, 0);  // a close that does not match empties the stack
  t = Feed("(\n)");
  EXPECT_EQ(t.depth, 0);  // LF is pushed, so ')' right after it mismatches
  t = Feed("({}");
  EXPECT_EQ(t.depth, 1);
  EXPECT_EQ(t.brackets[0], '(');
  EXPECT_EQ(t.since_bracket, 0);
  t = Feed("(ab");
  EXPECT_EQ(t.since_bracket, 2);
}

TEST(ZelcmTextState, IndentationAndFirstCharacter) {
  TextState t = Feed(std::string(250, ' ') + "\t");
  EXPECT_EQ(t.indent, 2);  // 250 + 8 wraps modulo 256
  t = Feed(std::string(300, ' '));
  EXPECT_EQ(t.indent, 255);  // grows no further once it is 255
  t = Feed(std::string("\n\0x", 3));
  EXPECT_EQ(t.first_char, 'x');
  t = Feed(std::string("\n\0", 2));
  EXPECT_EQ(t.first_char, 0);
  t = Feed("  ab\ncd");
  EXPECT_EQ(t.first_char, 'c');
  EXPECT_EQ(t.indent, 0);
  EXPECT_EQ(t.line_start, 5u);
  EXPECT_EQ(t.prev_line_start, 0u);
}

TEST(ZelcmTextState, ColumnSeesTheByteAbove) {
  TextState t = Feed("abc", true, true);
  EXPECT_EQ(t.column >> 12, 0u);  // first line: nothing above
  t = Feed("abcdef\nxy", true, true);
  EXPECT_EQ(t.column >> 12, static_cast<uint64_t>('c'));  // the next byte's column 2 holds 'c'
  EXPECT_EQ((t.column >> 8) & 0xF, 3u);                  // column 2: bucket 3
  EXPECT_EQ(t.column & 0xFF, static_cast<uint64_t>('y'));
  t = Feed("ab\nxyz", true, true);
  EXPECT_EQ(t.column >> 12, 0u);  // beyond the end of the previous line
  EXPECT_EQ(Feed("abc", true, false).column, 0u);  // no line history, no column
}

TEST(ZelcmTextState, ShapeRunsCollapse) {
  EXPECT_EQ(Feed("abc  12").shape, 0x612030u);
  EXPECT_EQ(Feed("a,,b").shape, 0x612C2C61u);
}

TEST(ZelcmTextState, ClassCodes) {
  EXPECT_EQ(zelcm::TextClassA('a'), 0);
  EXPECT_EQ(zelcm::TextClassA('?'), 14);
  EXPECT_EQ(zelcm::TextClassA('@'), 13);
  EXPECT_EQ(zelcm::TextClassB('='), 9);
  EXPECT_EQ(zelcm::TextClassB('_'), 0);
  EXPECT_EQ(zelcm::TextClassB('?'), 15);
  EXPECT_EQ(zelcm::TextClassC(0x7F), 9);
  EXPECT_EQ(zelcm::TextClassC(0xFE), 14);
  EXPECT_EQ(zelcm::TextClassC('['), 5);
  EXPECT_EQ(Feed("a").class_c, 8u);
}

// Peek(c) must give exactly what Update(c) then holds, and Accept(c, Peek(c))
// must equal Update(c): the model takes the next byte's contexts from the
// peeked summary.  Every byte of a mixed text (empty lines, so the byte above
// can be the byte just coded; brackets; words) is checked.
TEST(ZelcmTextState, PeekAndAcceptEqualUpdate) {
  const std::string text = "int main() {\n\n\n  walking (runs) [x]\n\tok\n\n\nend\x80\n";
  for (bool lines : {false, true}) {
    TextState updated, accepted;
    updated.Reset(true, true, lines);
    accepted.Reset(true, true, lines);
    for (char ch : text) {
      const auto c = static_cast<uint8_t>(ch);
      const zelcm::TextSummary peeked = updated.Peek(c);
      updated.Update(c);
      accepted.Accept(c, accepted.Peek(c));
      EXPECT_TRUE(peeked == static_cast<const zelcm::TextSummary&>(updated))
          << "byte " << int{c} << ", line history " << lines;
      EXPECT_TRUE(peeked == static_cast<const zelcm::TextSummary&>(accepted))
          << "byte " << int{c} << ", line history " << lines;
    }
    EXPECT_EQ(updated.line_history, accepted.line_history);
  }
}

}  // namespace
