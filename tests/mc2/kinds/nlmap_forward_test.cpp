// Nlmap regions: the line sampling, the nested-line and line-end
// transforms at their thresholds, the forward's messages, and round trips
// of pretty-printed JSON, indented XML and CR-ended text.
#include <gtest/gtest.h>

#include <string>

#include "mc2/kinds/mc2_kind_writers.hpp"
#include "mc2/kinds/mc2_nlmap_transforms.hpp"
#include "support/mc2_class_builders.hpp"
#include "text_hints.hpp"

namespace {

using namespace mc2test;
using mc2::CheckedVector;

const uint8_t* u8(const std::string& s) { return reinterpret_cast<const uint8_t*>(s.data()); }

std::string json_objects(size_t n, const std::string& gap = "") {
  std::string s = "[\n";
  for (size_t i = 0; i < n; ++i) {
    s += "  {\n    \"id\": " + std::to_string(i) + ",\n" + gap + "    \"name\": \"item" + std::to_string(i % 7) +
         "\"\n  }" + (i + 1 < n ? ",\n" : "\n");
  }
  return s + "]\n";
}

std::string xml_items(size_t n, const char* item = "item") {
  std::string s = "<items>\n";
  for (size_t i = 0; i < n; ++i) {
    s += std::string("  <") + item + ">\n    <id>" + std::to_string(i) + "</id>\n    <v>" + std::to_string(i * 7) +
         "</v>\n  </" + item + ">\n";
  }
  return s + "</items>\n";
}

struct Transformed {
  bool ok = false;
  uint32_t substitute = 0;
  std::string text;
};

Transformed nested(const std::string& s) {
  Transformed t;
  CheckedVector<uint8_t> out;
  t.ok = mc2::NestedLineTransform(u8(s), s.size(), out, t.substitute);
  t.text.assign(out.begin(), out.end());
  return t;
}

Transformed line_ends(const std::string& s) {
  Transformed t;
  CheckedVector<uint8_t> out;
  uint32_t transform = 0;
  t.ok = mc2::LineEndingCensus(u8(s), s.size(), out, t.substitute, transform);
  if (t.ok) {
    EXPECT_EQ(transform, 1u);
  }
  t.text.assign(out.begin(), out.end());
  return t;
}

TEST(Mc2NlmapTransforms, LineSampling) {
  struct Case {
    size_t feeds;
    bool sampled;
    size_t lines;  // lines in the sample
  };
  // 5000 short lines: 15 stretches of 40 lines that never meet.
  const Case cases[] = {{64, false, 0}, {65, true, 65}, {600, true, 600}, {5000, true, 15 * 40}};
  for (const Case& c : cases) {
    std::string s;
    for (size_t i = 0; i < c.feeds; ++i) s += "line " + std::to_string(i) + "\n";
    s += "tail";
    CheckedVector<std::pair<size_t, size_t>> sample;
    uint64_t count = 0;
    EXPECT_EQ(mc2::NestedLinesPretest(u8(s), s.size(), sample, count), c.sampled) << c.feeds;
    EXPECT_EQ(count, std::min<uint64_t>(c.feeds, 601)) << c.feeds;
    EXPECT_EQ(sample.size(), c.lines) << c.feeds;
    for (const auto& [length, start] : sample) EXPECT_EQ(s.compare(start, 5, "line "), 0);
  }
  // Lines of 1000 bytes: a stretch stops before its bytes reach 6667, after
  // six lines.
  std::string wide;
  for (int i = 0; i < 700; ++i) wide += std::string(1000, 'x') + "\n";
  CheckedVector<std::pair<size_t, size_t>> sample;
  uint64_t count = 0;
  ASSERT_TRUE(mc2::NestedLinesPretest(u8(wide), wide.size(), sample, count));
  EXPECT_EQ(sample.size(), 15u * 6);
}

// Objects of five lines each at indent 0, each long enough that 16 of them
// make a text past 4096 bytes.
std::string big_objects(size_t n) {
  std::string s;
  for (size_t i = 0; i < n; ++i) {
    s += "{\n  \"id\": " + std::to_string(i) + ",\n  \"note\": \"" + std::string(300, 'n') + "\",\n  \"v\": 1\n}\n";
  }
  return s;
}

TEST(Mc2NlmapTransforms, NestedBlocks) {
  const Transformed json = nested(json_objects(200));
  ASSERT_TRUE(json.ok);
  EXPECT_EQ(json.substitute, 2u);
  EXPECT_NE(json.text.find("  {\x02    \"id\": 0,\x02    \"name\": \"item0\"\x02  },\n"), std::string::npos);
  EXPECT_TRUE(nested(xml_items(100)).ok);
  std::string filler;
  for (int i = 0; i < 400; ++i) filler += "\"quoted line\"\n";
  struct Case {
    const char* what;
    std::string text;
    bool ok;
  };
  const Case cases[] = {
      {"too short", json_objects(20), false},
      {"15 blocks are not enough", big_objects(15), false},
      {"16 are", big_objects(16), true},
      {"16 covering too little of the text", json_objects(16) + filler, false},
      {"a blank line inside every block", json_objects(200, "\n"), false},
      {"self-closing elements open nothing", xml_items(200, "item/"), false},
      {"byte 2 present: substitute 1", json_objects(200) + "\x02\n", true},
  };
  for (const Case& c : cases) EXPECT_EQ(nested(c.text).ok, c.ok) << c.what;
  EXPECT_EQ(nested(json_objects(200) + "\x02\n").substitute, 1u);
  // An opener line with text before its brace opens nothing.
  std::string keyed = "{\n";
  for (int i = 0; i < 200; ++i) keyed += "  \"k" + std::to_string(i) + "\": {\n    \"a\": 1\n  },\n";
  EXPECT_FALSE(nested(keyed + "}\n").ok);
}

TEST(Mc2NlmapTransforms, ShapedLinesThreshold) {
  // 18 objects give 90 lines starting with a bracket or a quote; with 60
  // plain lines that is 60 % of the sample, with 61 less.
  for (int plain : {60, 61}) {
    std::string s = big_objects(18);
    for (int i = 0; i < plain; ++i) s += "plain text line\n";
    EXPECT_EQ(nested(s).ok, plain == 60) << plain;
  }
}

TEST(Mc2NlmapTransforms, LineEnds) {
  auto text = [](size_t lone, size_t feeds) {
    std::string s;
    for (size_t i = 0; i < lone; ++i) s += "r\r";
    for (size_t i = 0; i < feeds; ++i) s += "n\n";
    return s;
  };
  EXPECT_TRUE(line_ends(text(64, 1280)).ok);
  EXPECT_FALSE(line_ends(text(64, 1281)).ok);
  EXPECT_FALSE(line_ends(text(63, 0)).ok);
  EXPECT_FALSE(line_ends("").ok);
  const Transformed worked = line_ends(text(64, 0) + "a\rb\r\nc\n");
  ASSERT_TRUE(worked.ok);
  EXPECT_EQ(worked.text.substr(worked.text.size() - 10), std::string("a\r\nb\r\x02\nc\x02\n"));
  // A lone carriage return at the very end counts and gets its line feed.
  EXPECT_EQ(line_ends(text(64, 0)).text.substr(0, 4), "r\r\nr");
}

mc2::NlMapProgram nlmap_program(const Transformed& t, uint32_t transform, const mc2::TokenProgram& classes) {
  mc2::NlMapProgram p;
  p.substitute = t.substitute;
  p.transform = transform;
  p.transformed_length = t.text.size();
  p.program = classes;
  p.program.length = t.text.size();
  return p;
}

std::string nlmap_round_trip(const std::string& region, const mc2::NlMapProgram& p, mc2::ColumnScratch hints) {
  const Bytes data(region.begin(), region.end());
  HintScope scope(hints);
  std::string error = stream_round_trip(10, p, data);
  if (!error.empty()) return "streams: " + error;
  error = block_round_trip(10, ProgWriter().Nlmap(p).Written(), p, data);
  return error.empty() ? "" : "block: " + error;
}

TEST(Mc2NlmapForward, RoundTripsAndMessages) {
  // JSON objects joined into one line each: a class for them, raw lines
  // for the rest.
  const std::string json = json_objects(300);
  const Transformed t = nested(json);
  ASSERT_TRUE(t.ok);
  mc2::TokenProgram classes =
      ProgramOf({Structured({Lit("  {\x02    \"id\": "), SlotItem(NumberSlot()), Lit(",\x02    \"name\": \"item"),
                             SlotItem(NumberSlot()), Lit("\"\x02  }"), SlotItem(TokenSlot())}),
                 RawClass()});
  for (mc2::TokenClass& c : classes.classes) c.has_runs = true;
  const auto by_shape = [](const std::string& line) -> long { return line.rfind("  {", 0) == 0 ? 0 : 1; };
  const mc2::NlMapProgram p = nlmap_program(t, 0, classes);
  EXPECT_EQ(nlmap_round_trip(json, p, line_hints(t.text, by_shape, 2)), "");

  // CR-ended lines with some CR LF ones, all raw.
  std::string mac;
  for (int i = 0; i < 3000; ++i) mac += "record " + std::to_string(i) + (i % 97 == 0 ? "\r\n" : "\r");
  const Transformed m = line_ends(mac);
  ASSERT_TRUE(m.ok);
  mc2::TokenProgram raw = ProgramOf({RawClass()});
  raw.classes[0].has_runs = true;
  const mc2::NlMapProgram q = nlmap_program(m, 1, raw);
  EXPECT_EQ(nlmap_round_trip(mac, q, line_hints(m.text, [](const std::string&) { return 0L; }, 1)), "");

  // The program's transform must be what the region gives now.
  mc2::NlMapProgram other = q;
  other.substitute = 3;
  mc2::ColumnScratch hints = line_hints(
      m.text, [](const std::string&) { return 0L; }, 1);
  {
    HintScope scope(hints);
    EXPECT_EQ(ErrorOf([&] { forward_streams(10, other, Bytes(mac.begin(), mac.end())); }),
              "nlmap: the transform does not reproduce");
    const std::string shorter = mac.substr(0, 4000);  // still qualifies, but too short for the kind
    EXPECT_EQ(ErrorOf([&] { forward_streams(10, q, Bytes(shorter.begin(), shorter.end())); }),
              "nlmap: the transform does not reproduce");
  }
  EXPECT_EQ(ErrorOf([&] { forward_streams(10, q, Bytes(mac.begin(), mac.end())); }),
            "nlmap forward needs the discovery's hints");
  mc2::CheckedVector<uint8_t> out;
  EXPECT_EQ(ErrorOf([&] { mc2::KindWriterById(10).Write(q, out); }),
            "nlmap programs are written by discovery (the body bytes are kept in the region)");
}

}  // namespace
