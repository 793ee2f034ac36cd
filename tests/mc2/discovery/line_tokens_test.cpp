// The line tokenizer, shape strings and markup skeletons: the worked lines
// as tables of runs, shapes and skeletons.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mc2/discovery/mc2_line_tokens.hpp"

namespace {

using mc2::LineRuns;

// Runs written as kind letters and their text: n number, w word, s spaces,
// o other byte; an empty number shows as "n:".
std::string describe(const std::string& line, const LineRuns& runs) {
  std::string out;
  for (const mc2::LineRun& r : runs) {
    if (!out.empty()) out += ' ';
    // The run kind indexes this string directly, so n, w, s and o stand for kinds 1 to 4, and a
    // run left at kind 0 shows as '?' and fails the comparison.
    out += "?nwso"[r.kind];
    out += ':';
    // A run covers start up to but not including end, so an empty cell has start equal to end and
    // adds nothing after its colon.
    out += line.substr(r.start, r.end - r.start);
  }
  return out;
}

TEST(LineTokens, WorkedLines) {
  struct Case {
    std::string line;
    int delimiter;
    std::string runs;
  };
  // Delimiter -1 means none. With one given, a date and time joined by a space can be a single
  // number, and an empty cell becomes an empty number: "a,,b" has one between its commas, while
  // "a, ,b" keeps the space as a run before it.
  const std::vector<Case> cases = {
      {"2024-01-31 10:20", -1, "n:2024-01-31 s:  n:10 o:: n:20"},
      {"2024-01-31 10:20", ',', "n:2024-01-31 10:20"},
      {"2024-01-31 10:20:45", ',', "n:2024-01-31 10:20:45"},
      {"2024-01-31 10:20:4", ',', "n:2024-01-31 s:  n:10 o:: n:20 o:: n:4"},
      {"12/31/2024", ',', "n:12/31/2024"},
      {"1/12/31/2024", ',', "n:1 o:/ n:12 o:/ n:31 o:/ n:2024"},
      {"12/31/2024", -1, "n:12 o:/ n:31 o:/ n:2024"},
      {"-", -1, "o:-"},
      {"-5", -1, "n:-5"},
      {"x;", ';', "w:x o:; n:"},
      {"a,,b", ',', "w:a o:, n: o:, w:b"},
      {",x,", ',', "n: o:, w:x o:, n:"},
      {"a, ,b", ',', "w:a o:, s:  n: o:, w:b"},
      {"a,\r", ',', "w:a o:, n: o:\r"},
      {"a,b", ';', "w:a o:, w:b"},
      {"id_2 = x9", -1, "w:id_2 s:  o:= s:  w:x9"},
      {"", ',', ""},
  };
  // One vector serves all the cases without being cleared here, so the tokenizer must drop the
  // runs of the line before; the empty line at the end of the table would otherwise show them.
  LineRuns runs;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    mc2::TokenizeLine(c.line.data(), c.line.size(), c.delimiter, runs);
    EXPECT_EQ(describe(c.line, runs), c.runs);
  }
}

TEST(LineTokens, ShapeString) {
  const std::string line = "id  = 42";
  LineRuns runs;
  mc2::TokenizeLine(line.data(), line.size(), -1, runs);
  // The old text must be replaced, not appended to.
  std::string shape = "stale";
  mc2::LineShapeString(line.data(), runs, shape);
  // Each run gives its kind as one byte, and an other byte is followed by itself: word 2, spaces
  // 3, then 4 and '=', spaces 3, number 1. The two spaces after "id" give a single 3.
  EXPECT_EQ(shape, std::string("\2\3\4=\3\1"));
}

TEST(LineTokens, MarkupSkeletons) {
  struct Case {
    std::string line;
    bool markup;
    std::string skeleton;
    std::vector<std::string> values;
  };
  const std::string v(1, mc2::kValueMarker);
  const std::vector<Case> cases = {
      {"<a href=x>text</a>", true, "<a href=x>" + v + "</a>", {"text"}},
      {"<a>", true, "<a>", {}},
      {"<a", false, "<a", {}},
      {"  <b> \t</b>", true, "  <b> \t</b>", {}},
      {"<!-- a > b -->x", true, "<!-- a > b -->" + v, {"x"}},
      {"<![CDATA[ <x> ]]>", true, "<![CDATA[ <x> ]]>", {}},
      {"<!-- open", false, "<!-- open", {}},
      {"{\"k\": \"v\", \"n\": 5}", true, "{\"k\": \"" + v + "\", \"n\": " + v + "}", {"v", "5"}},
      {"[true,\"a\\\"b\"]", true, "[" + v + ",\"" + v + "\"]", {"true", "a\\\"b"}},
      {"{\"open", true, "{\"open", {}},
      {"plain text", false, "plain text", {}},
      {"", false, "", {}},
  };
  std::string skeleton;
  mc2::ValueSpans spans;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    // The skeleton and spans carry over from case to case, so a line without values must still
    // empty the spans and rewrite the skeleton.
    EXPECT_EQ(mc2::ScanMarkupSpans(c.line.data(), c.line.size(), skeleton, &spans), c.markup);
    EXPECT_EQ(skeleton, c.skeleton);
    std::vector<std::string> values;
    // Spans are half-open offsets into the line, not into the skeleton, where each value has
    // shrunk to one marker.
    for (const auto& [from, to] : spans) values.push_back(c.line.substr(from, to - from));
    EXPECT_EQ(values, c.values);
  }
}

}  // namespace
