// Delimited lines and table samples: the grammar's cases as a table, and
// samples that never cut a line, taken whole for small segments.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mc2/discovery/mc2_table_scan.hpp"

namespace {

using mc2::TableDialect;

const uint8_t* bytes_of(const std::string& s) { return reinterpret_cast<const uint8_t*>(s.data()); }

TEST(TableScan, LineGrammar) {
  const TableDialect comma{',', '"', false};
  const TableDialect tilde{',', '~', false};
  const TableDialect crlf{',', '"', true};
  const TableDialect unquoted{';', 0, false};
  struct Case {
    const char* name;
    std::string text;
    TableDialect dialect;
    uint64_t fields;
    size_t line_end;  // 0: untouched (malformed)
  };
  const std::vector<Case> cases = {
      {"plain", "a,b,c\nx", comma, 3, 6},
      {"doubled quotes inside a quoted field", "a,~b,~~c~~~,d\n", tilde, 3, 14},
      {"text after a closing quote", "a,~b~x,c\n", tilde, 0, 0},
      {"unclosed quote", "a,\"b\nc", comma, 0, 0},
      {"closing quote is the last byte", "a,\"b\"", comma, 2, 5},
      {"line feed inside quotes", "\"a\nb\",c\nd", comma, 2, 8},
      {"final delimiter at the end", "a,", comma, 2, 2},
      {"no line feed", "a,b", comma, 2, 3},
      {"carriage return kept in the last field", "a,b\r\n", comma, 2, 5},
      {"CR LF line", "a,b\r\nc", crlf, 2, 5},
      {"bare line feed under CR LF", "a,b\nc", crlf, 0, 0},
      {"empty last field under CR LF", "a,\n", crlf, 0, 0},
      {"quoted field then CR LF", "a,\"b\"\r\n", crlf, 2, 7},
      {"quote bytes plain without quoting", "a\";b\n", unquoted, 2, 5},
      {"quote inside an unquoted field", "a,b\"c,d\n", comma, 3, 8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    size_t line_end = 0;
    EXPECT_EQ(mc2::CountDelimitedFields(bytes_of(c.text), c.text.size(), 0, c.dialect, line_end), c.fields);
    EXPECT_EQ(line_end, c.line_end);
  }
}

TEST(TableScan, SmallSegmentIsTakenWhole) {
  std::string text;
  for (int i = 0; i < 100; ++i) text += std::to_string(i) + ",x\n";
  text.pop_back();  // no final line feed
  const auto sample = mc2::SampleTableLines(bytes_of(text), text.size(), TableDialect{}, 1024);
  EXPECT_TRUE(sample.whole);
  EXPECT_EQ(std::string(sample.text.begin(), sample.text.end()), text + "\n");
}

// A large segment: the sample holds far fewer lines than the segment, from
// spread places to its last ninth.  Anchors are found by line feeds, so a
// chunk may begin inside a quoted field; but a quoted field that spans an
// anchor is never cut at the end of the chunk before it.
TEST(TableScan, LargeSegmentSampleKeepsWholeLines) {
  std::string text;
  for (int i = 0; i < 20000; ++i) {
    text += std::to_string(i) + (i % 7 == 0 ? ",\"multi\nline\nquoted\"," : ",plain,") + std::to_string(i * 3) + "\n";
  }
  const TableDialect dialect;
  const auto sample = mc2::SampleTableLines(bytes_of(text), text.size(), dialect, 1024);
  EXPECT_FALSE(sample.whole);
  EXPECT_GT(sample.lines, 512u);
  EXPECT_LE(sample.lines, 512u + 8 * 64);
  const std::string got(sample.text.begin(), sample.text.end());
  for (size_t at = got.find("\"multi\n"); at != std::string::npos; at = got.find("\"multi\n", at + 1)) {
    EXPECT_EQ(got.compare(at, 20, "\"multi\nline\nquoted\","), 0) << "cut at " << at;
  }
  // The last of the nine chunks starts about 8/9 into the segment.
  EXPECT_NE(got.find("\n17862,plain,53586\n"), std::string::npos);
}

TEST(TableScan, EmptyAndBudgetEdges) {
  const std::string text = "a,b\n";
  auto sample = mc2::SampleTableLines(bytes_of(text), 0, TableDialect{}, 1024);
  EXPECT_TRUE(sample.text.empty());
  EXPECT_FALSE(sample.whole);
  // A budget of 1 skips the first chunk, the only one.
  sample = mc2::SampleTableLines(bytes_of(text), text.size(), TableDialect{}, 1);
  EXPECT_TRUE(sample.text.empty());
  EXPECT_EQ(sample.lines, 0u);
}

}  // namespace
