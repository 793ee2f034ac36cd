// Names from outside made fit for a one-line UTF-8 message.
#include <gtest/gtest.h>

#include <string>

#include "base/message_text.hpp"

namespace kzel {
namespace {

TEST(MessageText, BytesThatAreNotUtf8OrControlsAreEscaped) {
  struct Case {
    std::string text;
    std::string shown;
  };
  const Case cases[] = {
      {"plain.txt", "plain.txt"},
      {"\xc3\xb6/\xe6\x97\xa5.txt \xf0\x9f\x98\x80", "\xc3\xb6/\xe6\x97\xa5.txt \xf0\x9f\x98\x80"},
      {"ba\xff\xfe.txt", "ba\\xFF\\xFE.txt"},
      {"cut \xe6\x97", "cut \\xE6\\x97"},             // a sequence the text ends inside
      {"\xc0\xaf overlong", "\\xC0\\xAF overlong"},   // "/" written in two bytes
      {"\xed\xa0\x80 surrogate", "\\xED\\xA0\\x80 surrogate"},
      {"\xf4\x90\x80\x80 past the last", "\\xF4\\x90\\x80\\x80 past the last"},
      {"\xe6x\x97", "\\xE6x\\x97"},                   // a lead byte without its continuation
      {std::string("two\nlines\t\x7f\0", 12), "two\\x0Alines\\x09\\x7F\\x00"},
      // Valid UTF-8 that breaks the line or reorders what is shown.
      {"a\xc2\x85" "b", "a\\xC2\\x85b"},              // next line, U+0085
      {"a\xc2\x80\xc2\x9b" "31m", "a\\xC2\\x80\\xC2\\x9B31m"},  // U+0080, and CSI
      {"a\xe2\x80\xa8\xe2\x80\xa9" "b", "a\\xE2\\x80\\xA8\\xE2\\x80\\xA9b"},  // U+2028, U+2029
      {"\xe2\x80\xaa\xe2\x80\xae" "txt.exe", "\\xE2\\x80\\xAA\\xE2\\x80\\xAEtxt.exe"},  // U+202A, U+202E
      {"\xe2\x81\xa6\xe2\x81\xa9", "\\xE2\\x81\\xA6\\xE2\\x81\\xA9"},  // U+2066, U+2069
      // Their neighbours stay.
      {"\xc2\xa0\xe2\x80\xa7\xe2\x80\xaf\xe2\x81\xa5\xe2\x81\xaa",
       "\xc2\xa0\xe2\x80\xa7\xe2\x80\xaf\xe2\x81\xa5\xe2\x81\xaa"},
      {"back\\slash", "back\\\\slash"},
      {"already \\xFF escaped", "already \\\\xFF escaped"},
  };
  for (const Case& c : cases) EXPECT_EQ(EscapedForMessage(c.text), c.shown) << c.shown;
}

// A name that spells out an escape shows otherwise than the bytes the
// escape stands for, so two members never read alike in a message.
TEST(MessageText, TextsThatDifferShowDifferently) {
  const std::string pairs[][2] = {
      {"a\xff", "a\\xFF"},
      {"a\n", "a\\x0A"},
      {"a\xe2\x80\xae", "a\\xE2\\x80\\xAE"},
      {"a\\", "a\\\\"},
  };
  for (const auto& pair : pairs)
    EXPECT_NE(EscapedForMessage(pair[0]), EscapedForMessage(pair[1])) << EscapedForMessage(pair[1]);
}

}  // namespace
}  // namespace kzel
