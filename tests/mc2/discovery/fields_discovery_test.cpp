// Fields discovery: the run of records (separator, trailing separator, gap
// mode, too few records), the structure (the one-shape rule, quoted and
// bare values of one key, repeated keys, constants, column classes), the
// derived-column stages (radix, product ratio, slope fractions), and whole
// segments of JSON-like, element and attribute records made into regions
// that code and decode back exactly.
#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>

#include "mc2/discovery/mc2_fields_discovery.hpp"
#include "discovery_round_trip.hpp"
#include "mc2/mc2_discovery.hpp"
#include "support/mc2_test_encoder.hpp"

namespace {

using mc2::CheckedVector;
using mc2test::discover_with;
using mc2test::Discovered;
using mc2test::discovered_round_trip;
using namespace mc2;

const uint8_t* bytes_of(const std::string& s) { return reinterpret_cast<const uint8_t*>(s.data()); }

// JSON-like objects of two shapes (with or without "note"), `other` of every
// 100 with the note.
std::string json_records(size_t n, size_t other, const std::string& sep, bool trailing) {
  std::string s;
  char record[200];
  for (size_t i = 0; i < n; ++i) {
    const size_t qty = 1 + i % 9, price = 250 + (i * 37) % 400;
    std::snprintf(record, sizeof record, "{\"id\": %zu, \"qty\": %zu, \"price\": %zu.%02zu, \"total\": %zu.%02zu, \"kind\": \"k%zu\"%s}",
                  1000 + i, qty, price / 100, price % 100, qty * price / 100, qty * price % 100, i % 4,
                  i % 100 < other ? ", \"note\": \"x\"" : "");
    s += record;
    if (i + 1 < n || trailing) s += sep;
  }
  return s;
}

std::string element_records(size_t n) {
  std::string s;
  char record[200];
  for (size_t i = 0; i < n; ++i) {
    std::snprintf(record, sizeof record, "<row><id>%zu</id><name>n%zu</name>%s<v>%zu</v></row>\n", i, i % 13,
                  i % 3 ? "<tag>a</tag>" : "", i * i % 1000);
    s += record;
  }
  return s;
}

std::string attribute_records(size_t n) {
  std::string s;
  char record[200];
  for (size_t i = 0; i < n; ++i) {
    std::snprintf(record, sizeof record, "<item id=\"%zu\" code=\"c%zu\"%s/>\n", 500 + i, i % 7,
                  i % 2 ? " flag=\"y\"" : " size=\"3\"");
    s += record;
  }
  return s;
}

bool run_of(const std::string& s, FieldsRun& run) { return FindFieldsRun(bytes_of(s), s.size(), run); }

TEST(Mc2FieldsDiscovery, Runs) {
  struct Case {
    const char* name;
    std::string text;
    bool found;
    uint32_t mode;
    const char* separator;
    size_t records;
  };
  std::string mixed_ends = json_records(100, 50, "\n", false);
  for (size_t p = mixed_ends.size() / 2; p < mixed_ends.size(); ++p) {
    if (mixed_ends[p] == '\n') mixed_ends.replace(p++, 1, "\r\n");
  }
  const Case cases[] = {
      {"line feeds", json_records(100, 50, "\n", false), true, 0, "\n", 100},
      {"trailing line feed", json_records(100, 50, "\n", true), true, 1, "\n", 100},
      {"back to back", json_records(100, 50, "", false), true, 0, "", 100},
      {"comma and space", json_records(100, 50, ", ", false), true, 0, ", ", 100},
      {"63 records", json_records(63, 50, "\n", false), false, 0, "", 0},
      {"64 records", json_records(64, 50, "\n", false), true, 0, "\n", 64},
      {"nine-byte separators", json_records(100, 50, "\n\n\n\n\n\n\n\n\n", false), false, 0, "", 0},
      {"line ends change half way", mixed_ends, true, 2, "", 100},
  };
  for (const Case& c : cases) {
    FieldsRun run;
    ASSERT_EQ(run_of(c.text, run), c.found) << c.name;
    if (!c.found) continue;
    EXPECT_EQ(run.mode, c.mode) << c.name;
    EXPECT_EQ(run.separator, c.separator) << c.name;
    EXPECT_EQ(run.records.size(), c.records) << c.name;
    EXPECT_EQ(run.start, 0u) << c.name;
    EXPECT_EQ(run.end, c.text.size()) << c.name;
  }
}

struct Structure {
  bool ok = false;
  mc2::FieldsProgram f;
  CheckedVector<long> ids;
  ClassTexts texts;
};

Structure structure_of(const std::string& s) {
  Structure st;
  FieldsRun run;
  if (!run_of(s, run)) return st;
  st.ok = BuildFieldsStructure(run, st.f, st.ids, st.texts);
  return st;
}

TEST(Mc2FieldsDiscovery, ShapesAndColumns) {
  // 96 of 100 records of one shape: left to the other discoveries.
  EXPECT_FALSE(structure_of(json_records(100, 5, "\n", false)).ok);
  EXPECT_TRUE(structure_of(json_records(100, 6, "\n", false)).ok);

  // The structure's texts point into the records: keep them alive.
  const std::string records = json_records(100, 50, "\n", false);
  const Structure st = structure_of(records);
  ASSERT_TRUE(st.ok);
  EXPECT_EQ(st.f.templates.size(), 2u);
  EXPECT_EQ(st.f.wrappers.size(), 1u);
  EXPECT_EQ(st.f.wrappers[0].kind, 1u);
  // "note" is the same in every record that has it: a constant field.
  ASSERT_EQ(st.f.fields.size(), 6u);
  EXPECT_TRUE(st.f.fields[5].constant);
  EXPECT_EQ(st.f.fields[5].text, "x");
  // The five other keys are in both templates: one class of five columns.
  ASSERT_EQ(st.texts.size(), 2u);
  EXPECT_EQ(st.texts[1].size(), 5u);
  EXPECT_EQ(st.texts[1][0][3], "1003");

  // Quoted and bare values of one key share a column; a repeated key is a
  // second field and a second column; a key in only some templates gets a
  // class of its own.
  std::string s;
  for (int i = 0; i < 80; ++i) {
    s += "{\"a\": " + (i % 2 ? std::to_string(i) : "\"s" + std::to_string(i) + "\"") + ", \"b\": " + std::to_string(i) +
         ", \"b\": " + std::to_string(i * 2) + (i % 4 == 0 ? ", \"c\": " + std::to_string(i) : "") + "}\n";
  }
  const Structure mixed = structure_of(s);
  ASSERT_TRUE(mixed.ok);
  EXPECT_EQ(mixed.f.templates.size(), 3u);
  ASSERT_EQ(mixed.texts.size(), 3u);
  EXPECT_EQ(mixed.texts[1].size(), 3u);  // a, b, b again
  EXPECT_EQ(mixed.texts[1][0].size(), 80u);
  EXPECT_EQ(mixed.texts[2].size(), 1u);  // c
  EXPECT_EQ(mixed.texts[2][0].size(), 20u);
}

TEST(Mc2FieldsDiscovery, SlopeFractions) {
  struct Case {
    double w;
    int64_t p, q;
  };
  const Case cases[] = {{0.5, 1, 2}, {1.0, 1, 1}, {1.0 / 65, 0, 1}, {2.75, 11, 4}, {-1.5, -3, 2}};
  for (const Case& c : cases) {
    const auto [p, q] = SlopeFraction(c.w);
    EXPECT_EQ(p, c.p) << c.w;
    EXPECT_EQ(q, c.q) << c.w;
  }
}

TEST(Mc2FieldsDiscovery, RadixAndRatioStages) {
  mc2test::TestEncoder().Reset();
  Sand sand{mc2test::TestEncoder()};
  mc2::Slot cents;
  cents.kind = 5;
  cents.decimals = 2;
  mc2::Slot five = cents;
  five.decimals = 5;
  mc2::Slot integer;
  // Column 0: cents 00, 25, 50 (k = 51 > 50: none); column 1: cents 00..10
  // with 00..09 under 99 % (k = 11); column 2: five decimals (none).
  CheckedVector<CheckedVector<long>> values(3);
  for (long i = 0; i < 1000; ++i) {
    values[0].push_back(i * 100 + (i % 3) * 25);
    values[1].push_back(i * 100 + (i < 20 ? 10 : i % 10));
    values[2].push_back(i * 100000 + (i % 2));
  }
  DerivedStages d;
  FindRadixStages(sand, values, {&cents, &cents, &five}, d);
  ASSERT_EQ(d.radix.size(), 1u);
  EXPECT_EQ(d.radix.at(1).a, 100);
  EXPECT_EQ(d.radix.at(1).b, 11);

  // N x Z = 3 x Y on every row: N gets K = 3 on (Y, Z), and Z on (Y, N).
  CheckedVector<CheckedVector<long>> ratio(3);
  for (long i = 1; i <= 40; ++i) {
    const long z = 1 + i % 5, n = 3 * i * (7 + i % 3);
    ratio[0].push_back(n * z / 3);  // Y
    ratio[1].push_back(z);          // Z
    ratio[2].push_back(n);          // N
  }
  DerivedStages r;
  r.radix_values.assign(3, {});
  FindRatioStages(1, ratio, {&integer, &integer, &integer}, r);
  ASSERT_TRUE(r.ratio.count(2));
  EXPECT_EQ(r.ratio.at(2).a, 3);
  EXPECT_EQ(r.depends.at(2), std::make_pair(0, 1));
  ASSERT_TRUE(r.ratio.count(1));
  EXPECT_EQ(r.depends.at(1), std::make_pair(0, 2));
  // 31 rows: no ratio detection.
  for (auto& column : ratio) column.resize(31);
  DerivedStages few;
  few.radix_values.assign(3, {});
  FindRatioStages(1, ratio, {&integer, &integer, &integer}, few);
  EXPECT_TRUE(few.ratio.empty());
}

Discovered discover(const std::string& text) { return discover_with(DiscoverFieldsImpl, text); }

std::string round_trip(const std::string& text, const mc2::RegionList& program) {
  return discovered_round_trip(text, program);
}

TEST(Mc2FieldsDiscovery, SegmentsBecomeRegions) {
  struct Case {
    const char* name;
    std::string text;
    const char* kinds;  // region kinds, one digit or letter each ('f' fields, 'r' raw)
  };
  // Comment lines between some records.
  std::string gapped;
  const std::string records = json_records(400, 50, "\n", true);
  for (size_t s = 0, i = 0; s < records.size(); ++i) {
    const size_t e = records.find('\n', s) + 1;
    gapped += records.substr(s, e - s) + (i % 5 == 4 ? "# comment " + std::to_string(i) + "\n" : "");
    s = e;
  }
  const Case cases[] = {
      {"JSON-like", json_records(2000, 30, "\n", true), "f"},
      {"elements", element_records(1500), "f"},
      {"attributes", attribute_records(2000), "f"},
      {"prefix and tail", "# export\n" + json_records(2000, 30, "\n", false) + "\n-- end of data --\n", "rfr"},
      {"gaps", gapped, "f"},
  };
  for (const Case& c : cases) {
    const Discovered d = discover(c.text);
    ASSERT_TRUE(d.found) << c.name;
    std::string kinds;
    int64_t covered = 0;
    for (const mc2::Region& r : d.program) {
      kinds += r.kind == 11 ? 'f' : (r.kind == 0 ? 'r' : '?');
      covered += r.length;
    }
    EXPECT_EQ(kinds, c.kinds) << c.name;
    EXPECT_EQ(static_cast<size_t>(covered), c.text.size()) << c.name;
    EXPECT_EQ(round_trip(c.text, d.program), "") << c.name;
  }
}

// The column planned second uses the first as a key: b = 2a exactly gives
// one of them a key or linear stage on the other; a unit price that the
// total and the quantity predict, and a quantity that the total and the
// unit price predict, depend on each other, so neither keeps a ratio stage.
TEST(Mc2FieldsDiscovery, ColumnsPlannedWithKeys) {
  std::string text;
  std::mt19937_64 rng(8);
  for (int i = 0; i < 600; ++i) {
    const long a = static_cast<long>(rng() % 100000), q = 1 + static_cast<long>(rng() % 20),
               u = 100 + static_cast<long>(rng() % 900);
    text += "{\"a\": " + std::to_string(a) + ", \"b\": " + std::to_string(2 * a) + ", \"qty\": " + std::to_string(q) +
            ", \"unit\": " + std::to_string(u) + ", \"total\": " + std::to_string(q * u) + (i % 2 ? ", \"x\": 1" : "") +
            "}\n";
  }
  const Discovered d = discover(text);
  ASSERT_TRUE(d.found);
  ASSERT_EQ(d.program.size(), 1u);
  const auto& f = static_cast<const mc2::FieldsProgram&>(*d.program[0].program);
  ASSERT_GE(f.program.classes.size(), 2u);
  const mc2::TokenClass& cls = f.program.classes[1];
  ASSERT_EQ(cls.slot_count, 5);
  bool keyed = false, ratio = false;
  for (int j = 0; j < 2; ++j) {
    for (const mc2::TStage& stage : mc2::ClassSlotAt(cls, static_cast<size_t>(j)).main_stages) {
      const bool on_other = !stage.keys.empty() && stage.keys[0].type == 0 && stage.keys[0].i1 == 1 - j;
      keyed |= on_other && (stage.type == 4 || stage.type == 25);
    }
  }
  for (int j = 2; j < 5; ++j) {
    for (const mc2::TStage& stage : mc2::ClassSlotAt(cls, static_cast<size_t>(j)).main_stages)
      ratio |= stage.type == 26;
  }
  EXPECT_TRUE(keyed);
  EXPECT_FALSE(ratio);
  EXPECT_EQ(f.program.class_order[0], 0);
  EXPECT_EQ(round_trip(text, d.program), "");
}

TEST(Mc2FieldsDiscovery, RefusesOtherSegments) {
  std::mt19937_64 rng(4);
  std::string random_bytes(200000, 0);
  for (char& c : random_bytes) c = static_cast<char>(rng());
  std::string braces(100000, '{'), one_shape = json_records(3000, 0, "\n", false), long_bare;
  // A first pair is searched at every brace of the first 64 KiB, each try
  // running into the same bare value.
  while (long_bare.size() < (1u << 20)) long_bare += "{\"a\":x";
  long_bare += ",!";
  for (const std::string& text : {random_bytes, braces, one_shape, long_bare}) {
    mc2::RegionList untouched;
    mc2test::TestEncoder().Reset();
    EXPECT_FALSE(DiscoverFieldsImpl(mc2test::TestEncoder(), bytes_of(text), text.size(), untouched, false));
    EXPECT_TRUE(untouched.empty());
  }
}

}  // namespace
