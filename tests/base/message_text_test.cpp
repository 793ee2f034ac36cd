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
      {"already \\xFF escaped", "already \\xFF escaped"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(EscapedForMessage(c.text), c.shown) << c.shown;
    EXPECT_EQ(EscapedForMessage(c.shown), c.shown) << "a second pass changes nothing";
  }
}

}  // namespace
}  // namespace kzel
