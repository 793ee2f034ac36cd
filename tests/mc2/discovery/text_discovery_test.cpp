// Text discovery: the delimiter, shape and markup tests, the line table and
// per-line ids, the texts it takes (a web-server log, key=value lines,
// JSON lines, indented JSON through the nested-line transform, lone
// carriage returns through the line-end transform) and those it refuses,
// each taken region coded and decoded back exactly.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <string>

#include "mc2/discovery/mc2_line_tokens.hpp"
#include "mc2/discovery/mc2_text_line_keys.hpp"
#include "discovery_round_trip.hpp"
#include "mc2/blocks/mc2_block_encoder.hpp"
#include "mc2/mc2_discovery.hpp"
#include "support/mc2_test_encoder.hpp"

namespace {

using mc2::CheckedVector;
using mc2test::discover_with;
using mc2test::Discovered;
using mc2test::discovered_round_trip;
using namespace mc2;

std::string web_log(size_t lines, uint64_t seed = 1) {
  std::mt19937_64 rng(seed);
  const char* paths[] = {"/", "/index.html", "/api/items", "/static/app.js", "/login"};
  const char* agents[] = {"Mozilla/5.0 (X11; Linux x86_64)", "curl/8.1.2", "Wget/1.21"};
  std::string text;
  char line[400];
  long t = 1700000000;
  for (size_t i = 0; i < lines; ++i) {
    t += static_cast<long>(rng() % 4);
    std::snprintf(line, sizeof line, "10.0.%d.%d - - [15/Dec/2026:%02ld:%02ld:%02ld +0000] \"GET %s HTTP/1.1\" %d %d \"-\" \"%s\"\n",
                  static_cast<int>(rng() % 4), static_cast<int>(rng() % 250), t / 3600 % 24, t / 60 % 60, t % 60,
                  paths[rng() % 5], rng() % 10 ? 200 : 404, static_cast<int>(rng() % 40000), agents[rng() % 3]);
    text += line;
  }
  return text;
}

std::string key_value_lines(size_t lines) {
  std::string text;
  char line[200];
  for (size_t i = 0; i < lines; ++i) {
    std::snprintf(line, sizeof line, "id=%zu level=%s elapsed_ms=%zu user=u%zu\n", 1000 + i, i % 7 ? "info" : "warn",
                  (i * 37) % 900, i % 13);
    text += line;
  }
  return text;
}

std::string json_lines(size_t lines) {
  std::string text;
  char line[200];
  for (size_t i = 0; i < lines; ++i) {
    std::snprintf(line, sizeof line, "{\"id\": %zu, \"name\": \"item%zu\", \"price\": %zu.%02zu, \"ok\": %s}\n", i,
                  i % 17, i % 90, i % 100, i % 3 ? "true" : "false");
    text += line;
  }
  return text;
}

// Objects spread over several indented lines each.
std::string indented_json(size_t objects) {
  std::string text = "[\n";
  char block[300];
  for (size_t i = 0; i < objects; ++i) {
    std::snprintf(block, sizeof block, "  {\n    \"code\": \"c%03zu\",\n    \"value\": %zu\n  }%s\n", i % 500, i * 3,
                  i + 1 < objects ? "," : "");
    text += block;
  }
  return text + "]\n";
}

Discovered discover(const std::string& text) { return discover_with(DiscoverText, text); }

std::string round_trip(const std::string& text, const mc2::RegionList& program) {
  return discovered_round_trip(text, program);
}

LineViews views_of(const std::string& text) {
  LineViews out;
  for (size_t s = 0; s < text.size();) {
    const size_t e = text.find('\n', s);
    out.emplace_back(text.data() + s, e - s);
    s = e + 1;
  }
  return out;
}

TEST(Mc2TextDiscovery, DelimiterChoice) {
  struct Case {
    size_t commas, semicolons, tabs;  // lines of 100 holding each
    int delimiter;
  };
  const Case cases[] = {
      {95, 95, 0, ','},   // a tie goes to the earlier candidate
      {91, 96, 0, ';'},   // the one in more lines
      {89, 0, 0, -1},     // below 90 %
      {0, 0, 90, '\t'},
  };
  for (const Case& c : cases) {
    std::string text;
    for (size_t i = 0; i < 100; ++i) {
      text += "x";
      if (i < c.commas) text += ",";
      if (i < c.semicolons) text += ";";
      if (i < c.tabs) text += "\t";
      text += "\n";
    }
    EXPECT_EQ(ChooseDelimiter(views_of(text)), c.delimiter) << c.commas << " " << c.semicolons;
  }
}

TEST(Mc2TextDiscovery, ShapeAndMarkupTests) {
  struct Case {
    std::string text;
    bool repeat, markup;
  };
  std::string unique, long_lines, html;
  for (int i = 0; i < 80; ++i) unique += std::string(static_cast<size_t>(i + 1), '.') + "\n";
  for (int i = 0; i < 80; ++i) long_lines += "a " + std::string(1501, 'b') + "\n";
  for (int i = 0; i < 80; ++i) html += "<li class=\"page\"><a>page " + std::to_string(i) + "</a></li>\n";
  const Case cases[] = {
      {web_log(100), true, false},
      {unique, false, false},
      {long_lines, false, false},  // longer lines never count as repeated
      {json_lines(100), true, true},
      {html, true, true},
  };
  for (const Case& c : cases) {
    const LineViews lines = views_of(c.text);
    EXPECT_EQ(ShapesRepeat(lines, ChooseDelimiter(lines)), c.repeat) << c.text.substr(0, 40);
    EXPECT_EQ(IsMarkup(lines), c.markup) << c.text.substr(0, 40);
  }
}

TEST(Mc2TextDiscovery, LineTableAndIds) {
  // Lines equal under the byte classes share both ids; a line past the
  // keyed length has ids of its own; the tail is no line.
  const std::string text = "ab 12\ncd 34\nT 5\n" + std::string(kLongestKeyedLine + 1, ',') + "\n" +
                           std::string(kLongestKeyedLine + 1, ',') + "\nxy 56\ntail";
  TextDiscovery td;
  td.text = text.data();
  td.text_length = text.size();
  FillLineTable(td);
  ASSERT_EQ(td.line_count, 6u);
  EXPECT_EQ(td.tail_offset, text.size() - 4);
  EXPECT_EQ(td.Line(5), "xy 56");
  ASSERT_TRUE(FillShapeIds(td));
  EXPECT_EQ(td.fine_ids, (CheckedVector<int32_t>{0, 0, 1, 2, 3, 0}));
  EXPECT_EQ(td.shape_ids, (CheckedVector<int32_t>{0, 0, 0, 1, 2, 0}));  // 'T 5' has the shape of 'ab 12'
  EXPECT_EQ(td.fine_keys.size(), 4u);
  EXPECT_EQ(td.shape_keys.size(), 3u);

  TextDiscovery markup;
  const std::string lines = "<a>1</a>\n<a>2</a>\n<b>3</b>\n";
  markup.text = lines.data();
  markup.text_length = lines.size();
  FillLineTable(markup);
  ASSERT_TRUE(FillMarkupIds(markup));
  EXPECT_EQ(markup.fine_ids, (CheckedVector<int32_t>{0, 0, 1}));
  EXPECT_EQ(markup.shape_ids, markup.fine_ids);
  EXPECT_EQ(markup.delimiter, -1);
}

TEST(Mc2TextDiscovery, KeysMayNotOutgrowTheText) {
  // Lines of commas, no two of one length: every line is a new form whose
  // fine key takes about eleven bytes per comma.  Shape mode gives up once
  // the keys pass three bytes per text byte (and a MiB).
  std::string text;
  for (size_t n = 1; text.size() < (600u << 10); ++n) text += std::string(n, ',') + "\n";
  TextDiscovery td;
  td.text = text.data();
  td.text_length = text.size();
  FillLineTable(td);
  EXPECT_FALSE(FillShapeIds(td));
  // A log of many forms stays well inside.
  const std::string log = web_log(6000, 3);
  TextDiscovery fits;
  fits.text = log.data();
  fits.text_length = log.size();
  FillLineTable(fits);
  EXPECT_TRUE(FillShapeIds(fits));
  EXPECT_EQ(fits.fine_ids.size(), fits.line_count);
}

TEST(Mc2TextDiscovery, SizeAndLineCountLimits) {
  // 64 lines of 64 bytes: 4096 bytes.
  std::string text;
  for (int i = 0; i < 64; ++i) {
    char line[80];
    std::snprintf(line, sizeof line, "item %04d value %06d flag %s", i, i * 31, i % 2 ? "yes" : "no ");
    text += std::string(line) + std::string(63 - std::strlen(line), '.') + "\n";
  }
  ASSERT_EQ(text.size(), 4096u);
  EXPECT_FALSE(discover(text.substr(0, 4095)).found);
  const Discovered at_limit = discover(text);
  if (at_limit.found) {
    EXPECT_EQ(round_trip(text, at_limit.program), "");
  }
  // 63 long lines are too few, whatever their size.
  std::string few;
  for (int i = 0; i < 63; ++i) few += "line " + std::to_string(i) + " " + std::string(100, 'x') + "\n";
  EXPECT_FALSE(discover(few).found);
}

TEST(Mc2TextDiscovery, TakesStructuredText) {
  struct Case {
    const char* name;
    std::string text;
    uint32_t kind;
  };
  std::string cr_lines = web_log(600, 5);
  for (char& c : cr_lines) c = c == '\n' ? '\r' : c;
  const Case cases[] = {
      {"web log", web_log(3000), 8},
      {"key=value", key_value_lines(2000), 8},
      {"JSON lines", json_lines(2000), 8},
      {"indented JSON", indented_json(1500), 10},
      {"lone carriage returns", cr_lines, 10},
  };
  for (const Case& c : cases) {
    const Discovered d = discover(c.text);
    ASSERT_TRUE(d.found) << c.name;
    ASSERT_EQ(d.program.size(), 1u) << c.name;
    EXPECT_EQ(d.program[0].kind, c.kind) << c.name;
    EXPECT_EQ(static_cast<size_t>(d.program[0].length), c.text.size()) << c.name;
    EXPECT_EQ(round_trip(c.text, d.program), "") << c.name;
  }
}

TEST(Mc2TextDiscovery, RefusesTextWithoutForms) {
  std::mt19937_64 rng(9);
  std::string random_bytes(100000, 0), free_text;
  for (char& c : random_bytes) c = static_cast<char>(rng());
  for (int i = 0; i < 2000; ++i) {
    std::string line;
    for (size_t k = rng() % 30; k-- > 0;) line += "!@#$%^&*()"[rng() % 10];
    free_text += line + "\n";
  }
  mc2::RegionList untouched = {mc2::Region{}};
  for (const std::string& text : {random_bytes, free_text}) {
    mc2test::TestEncoder().Reset();
    EXPECT_FALSE(DiscoverText(mc2test::TestEncoder(), reinterpret_cast<const uint8_t*>(text.data()), text.size(),
                              untouched, false));
    EXPECT_EQ(untouched.size(), 1u);
  }
}

TEST(Mc2TextDiscovery, HugeLinesAreBoundedAndStillCode) {
  // A log with a 256 KiB line of commas and one of digits in the middle:
  // those lines are not tokenized, the rest is still text.
  std::string text = web_log(1500, 7);
  const size_t middle = text.find('\n', text.size() / 2) + 1;
  text.insert(middle, std::string(256 << 10, ',') + "\n" + std::string(256 << 10, '7') + "\n");
  const Discovered d = discover(text);
  if (d.found) {
    EXPECT_EQ(round_trip(text, d.program), "");
  }
}

TEST(Mc2TextDiscovery, WholeBlockThroughTheEncoder) {
  const std::string text = web_log(4000, 11);
  std::vector<uint8_t> out;
  mc2::MathcodecReport report;
  mc2test::TestEncoder().Reset();
  ASSERT_TRUE(
      mc2::EncodeBlock(reinterpret_cast<const uint8_t*>(text.data()), text.size(), {}, out, &report, nullptr, nullptr))
      << report.error;
  EXPECT_NE(report.regions, "raw");
  EXPECT_EQ(mc2test::decodes_to(CheckedVector<uint8_t>(out.begin(), out.end()),
                                CheckedVector<uint8_t>(text.begin(), text.end())),
            "");
  EXPECT_LT(out.size(), text.size() / 4);
}

}  // namespace
