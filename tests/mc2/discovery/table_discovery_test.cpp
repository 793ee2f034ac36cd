// Table discovery end to end: the dialect and the refusals as tables of
// small made-up tables, and CSV, TSV, ';' and '|' tables (quoted cells,
// CR LF, no final line feed) found, left as hint streams equal to the table
// forward's own, and round-tripped through the MC2 block encoder and
// decoder.
#include <gtest/gtest.h>

#include <charconv>
#include <string>
#include <vector>

#include "mc2/discovery/mc2_table_dialect.hpp"
#include "mc2/blocks/mc2_block_encoder.hpp"
#include "mc2/kinds/mc2_program.hpp"
#include "mc2/mc2_decode_entry.hpp"
#include "mc2/mc2_discovery.hpp"
#include "mc2/mc2_external_codecs.hpp"
#include "mc2/mc2_table_program.hpp"
#include "support/mc2_test_encoder.hpp"

namespace {

using mc2::CheckedVector;

// The pointer borrows from the string, so the string must outlive its use and stay unchanged
// meanwhile.
const uint8_t* bytes_of(const std::string& s) { return reinterpret_cast<const uint8_t*>(s.data()); }

// Declines every call, with false from Decode and 0 from DecodeMemory, so a round trip cannot lean
// on the output of an external codec.
class NoCodecs final : public mc2::ExternalCodecs {
 public:
  bool Decode(uint8_t, const uint8_t*, size_t, uint8_t*, size_t) const override { return false; }
  uint64_t DecodeMemory(uint8_t, const uint8_t*, size_t, uint64_t) const override { return 0; }
};

// A table of `rows` rows after a header: an id, a name, an amount with two
// decimals, a quantity and a date; `quote_every` (0: never) quotes a name.
std::string make_table(size_t rows, char delimiter, const char* line_end, size_t quote_every) {
  // Starting from a std::string makes each + append; a bare literal plus a char would be pointer
  // arithmetic.
  std::string t = std::string("id") + delimiter + "name" + delimiter + "amount" + delimiter + "qty" + delimiter +
                  "day" + line_end;
  const char* names[] = {"alpha", "beta", "gamma", "delta", "epsilon", "zeta"};
  for (size_t i = 0; i < rows; ++i) {
    std::string name = std::string(names[(i * 7) % 6]) + "-" + std::to_string(i % 13);
    // The quoted name holds the delimiter itself, so a split that ignores quotes would count six
    // fields instead of five. Testing for 0 first also keeps the modulo from dividing by zero.
    if (quote_every != 0 && i % quote_every == 0) name = "\"" + name + " " + delimiter + " x\"";
    // Row 0 with ',' reads 1000,alpha-0,0.10,0,2024-01-10. The decimals run from 10 to 99, the
    // month from 1 to 9 and the day from 10 to 19, so amounts have exactly two decimals and dates
    // have a fixed length.
    t += std::to_string(1000 + i) + delimiter + name + delimiter + std::to_string((i * 37) % 5000) + "." +
         std::to_string(10 + i % 90) + delimiter + std::to_string(i % 17) + delimiter + "2024-0" +
         std::to_string(1 + i % 9) + "-1" + std::to_string(i % 10) + line_end;
  }
  return t;
}

// Encodes data as one block, decodes it again and compares the bytes. The encoder's region report
// goes to *regions even when encoding fails, so callers can also check which kind of region was
// used.
bool round_trips(const std::string& data, std::string* regions) {
  std::vector<uint8_t> block;
  mc2::MathcodecReport report;
  const bool encoded = mc2::EncodeBlock(bytes_of(data), data.size(), {}, block, &report, nullptr, nullptr);
  *regions = report.regions;
  if (!encoded) {
    ADD_FAILURE() << "encoding failed: " << report.error;
    return false;
  }
  // The 0xEE fill does not occur in the ASCII tables used here, so a byte the decoder leaves
  // unwritten shows up as a mismatch.
  CheckedVector<uint8_t> out(data.size(), 0xEE);
  const NoCodecs codecs;
  return mc2::DecodeBlock(block.data(), block.size(), out.data(), out.size(), codecs) &&
         std::string(out.begin(), out.end()) == data;
}

TEST(TableDialect, ChoiceAndRefusals) {
  const std::string body_2047 = std::string(2046, 'x') + "\n";
  struct Case {
    const char* name;
    std::string text;
    bool found;
    char delimiter;
    uint64_t columns;
  };
  std::string sixty_forty;
  // Of every five lines three have 2 fields and two have 3, which makes 120 against 80 lines: the
  // commonest count holds for only 60 % of them.
  for (int i = 0; i < 200; ++i) sixty_forty += i % 5 < 3 ? "a,b\n" : "a,b,c\n";
  // In the two tie cases all 400 lines agree under both ',' and ';'. For a,b;c;d the comma gives 2
  // columns and the semicolon 3, so ';' wins; for a,b;c both give 2 and ',' stays.
  const std::vector<Case> cases = {
      {"no line feed in the first MiB", std::string(3u << 20, 'a'), false, 0, 0},
      {"a body of 2047 bytes", "h\n" + body_2047, false, 0, 0},
      {"2 and 3 fields, 60 % and 40 %", "h\n" + sixty_forty, false, 0, 0},
      {"equal consistency: more columns win", "h\n" + [] {
         std::string s;
         for (int i = 0; i < 400; ++i) s += "a,b;c;d\n";
         return s;
       }(), true, ';', 3},
      {"equal columns: the earlier dialect keeps its place", "h\n" + [] {
         std::string s;
         for (int i = 0; i < 400; ++i) s += "a,b;c\n";
         return s;
       }(), true, ',', 2},
      {"a TSV", make_table(300, '\t', "\n", 0), true, '\t', 5},
  };
  for (const Case& c : cases) {
    mc2::TableShape shape;
    const bool found = mc2::ChooseTableShape(bytes_of(c.text), c.text.size(), shape);
    EXPECT_EQ(found, c.found) << c.name;
    // The shape is compared only when a table was both expected and found; a wrong verdict has
    // already been recorded by the check above.
    if (!found || !c.found) continue;
    EXPECT_EQ(shape.dialect.delimiter, c.delimiter) << c.name;
    EXPECT_EQ(shape.columns, c.columns) << c.name;
    EXPECT_EQ(shape.dialect.quote, '"') << c.name;
  }
  // 2048 bytes of body are enough.
  std::string ok = "h\n";
  while (ok.size() < 2 + 2048) ok += "a,b\n";
  // 512 rows of 4 bytes already give exactly 2 + 2048 bytes, so this and the next line change
  // nothing for the present row text. They keep the size and the final line feed exact if the row
  // text changes.
  ok.resize(2 + 2048);
  ok.back() = '\n';
  mc2::TableShape shape;
  EXPECT_TRUE(mc2::ChooseTableShape(bytes_of(ok), ok.size(), shape));
}

TEST(TableDiscovery, RawLineShareAndLineCount) {
  // Lines of 40 bytes: 63 lines are too few, 64 pass with 3 raw lines and
  // fail with 4 (5 % of 64 is 3.2).
  auto table = [](size_t lines, size_t raw) {
    std::string t = "key,value,note\n";
    for (size_t i = 0; i < lines; ++i) {
      char row[64];
      if (i >= 10 && i < 10 + raw) {
        std::snprintf(row, sizeof row, "# comment line number %06zu ..........\n", i);
      } else {
        // Zero padding gives every data row the same length, so only the number of lines and the
        // share of raw ones differ between cases.
        std::snprintf(row, sizeof row, "%06zu,%09zu,note number %013zu\n", i, i * 7919, i * 31);
      }
      t += row;
    }
    return t;
  };
  struct Case {
    size_t lines;
    size_t raw;
    bool found;
  };
  // The share of raw lines is 3 / 64, about 4.7 %, in the accepted case and 4 / 64, or 6.25 %, in
  // the refused one.
  for (const Case& c : {Case{63, 0, false}, Case{64, 3, true}, Case{64, 4, false}}) {
    const std::string t = table(c.lines, c.raw);
    mc2::RegionList prog;
    EXPECT_EQ(mc2::DiscoverTableImpl(mc2test::TestEncoder(), bytes_of(t), t.size(), prog, false), c.found)
        << c.lines << " " << c.raw;
    // The test encoder is shared and discovery leaves its table hints in it, so each case resets
    // it before the next one runs.
    mc2test::TestEncoder().Reset();
  }
}

TEST(TableDiscovery, LongDecimalColumnsOfSmallPlainTables) {
  auto table = [](size_t columns, bool quoted) {
    std::string t;
    for (size_t c = 0; c < columns; ++c) t += (c ? "," : "") + std::string("c") + std::to_string(c);
    t += "\n";
    for (size_t r = 0; r < 400; ++r) {
      for (size_t c = 0; c < columns; ++c) {
        std::string cell = std::to_string(r * 3 + c);
        // Over 400 rows the added multiple stays near 3.05 billion, so the number keeps its 15
        // digits and every cell of this column has 15 decimals.
        if (c == 2) cell = "0." + std::to_string(123456789012345ull + r * 7654321ull);
        // Every tenth row quotes column 1, which makes 40 quoted cells in 400 rows.
        if (quoted && c == 1 && r % 10 == 0) cell = "\"" + cell + "\"";
        t += (c ? "," : "") + cell;
      }
      t += "\n";
    }
    return t;
  };
  struct Case {
    const char* name;
    size_t columns;
    bool quoted;
    bool found;
  };
  // The first two cases differ only in quoting, and the first and third only in column count, so
  // each change alone must turn the refusal into a find.
  for (const Case& c : {Case{"ten plain columns", 10, false, false}, Case{"some quoted cells", 10, true, true},
                        Case{"33 columns", 33, false, true}}) {
    const std::string t = table(c.columns, c.quoted);
    mc2::RegionList prog;
    EXPECT_EQ(mc2::DiscoverTableImpl(mc2test::TestEncoder(), bytes_of(t), t.size(), prog, false), c.found) << c.name;
    mc2test::TestEncoder().Reset();
  }
}

TEST(TableDiscovery, FoundTablesRoundTrip) {
  std::string no_final_line_feed = make_table(2500, ',', "\n", 0);
  no_final_line_feed.pop_back();
  struct Case {
    const char* name;
    std::string data;
    uint32_t flags;
  };
  // The last member is the expected TableProgram flags value: 1 for CR LF line ends, 2 for a
  // missing final line feed, 0 otherwise.
  const std::vector<Case> cases = {
      {"CSV with quoted cells", make_table(3000, ',', "\n", 7), 0},
      {"TSV", make_table(3000, '\t', "\n", 0), 0},
      {"';' with CR LF", make_table(3000, ';', "\r\n", 11), 1},
      {"'|' whole segment", make_table(600, '|', "\n", 0), 0},
      {"no final line feed", no_final_line_feed, 2},
  };
  for (const Case& c : cases) {
    const uint8_t* data = bytes_of(c.data);
    mc2::RegionList prog;
    ASSERT_TRUE(mc2::DiscoverTableImpl(mc2test::TestEncoder(), data, c.data.size(), prog, false)) << c.name;
    // This has to stop the test on failure, because both regions are indexed below. The first
    // covers the bytes ahead of the table and ends right after a line feed; the second, of kind
    // 12, is the table and runs to the end of the data.
    ASSERT_EQ(prog.size(), 2u) << c.name;
    EXPECT_EQ(prog[0].kind, 0u);
    EXPECT_EQ(prog[1].kind, 12u);
    EXPECT_EQ(static_cast<size_t>(prog[0].length + prog[1].length), c.data.size()) << c.name;
    EXPECT_EQ(c.data[static_cast<size_t>(prog[0].length) - 1], '\n');
    const auto& table = static_cast<const mc2::TableProgram&>(*prog[1].program);
    EXPECT_EQ(table.flags, c.flags) << c.name;
    EXPECT_EQ(table.columns, 5u) << c.name;

    // The hint streams are the forward's own, program body first.
    ASSERT_TRUE(mc2test::TestEncoder().table_hints.ready);
    // Taken as a copy, since the encoder is used again for the forward pass and then reset.
    const CheckedVector<CheckedVector<long>> hinted = mc2test::TestEncoder().table_hints.streams;
    ASSERT_FALSE(hinted.empty());
    EXPECT_EQ(hinted[0], CheckedVector<long>(table.prog_bytes.begin(), table.prog_bytes.end())) << c.name;
    // Clearing the flag makes the forward pass compute its streams afresh; with the hints still
    // marked ready, the comparison could end up setting them against themselves.
    mc2test::TestEncoder().table_hints.ready = false;
    const CheckedVector<CheckedVector<long>> computed =
        mc2::ForwardRegions(mc2test::TestEncoder(), prog, data, c.data.size());
    // The forward pass returns the streams of both regions in order. The table is the last region,
    // so its streams are the last hinted.size() ones.
    const CheckedVector<CheckedVector<long>> region_streams(computed.end() - static_cast<std::ptrdiff_t>(hinted.size()),
                                                            computed.end());
    EXPECT_EQ(region_streams, hinted) << c.name;
    mc2test::TestEncoder().Reset();

    std::string regions;
    EXPECT_TRUE(round_trips(c.data, &regions)) << c.name;
    // Matching bytes alone would not show that a table was used, as data coded some other way can
    // round-trip too; the region report has to name it.
    EXPECT_NE(regions.find("table"), std::string::npos) << c.name << ": " << regions;
  }
}

TEST(TableDiscovery, PrintedFloatColumnRoundTrips) {
  std::string t = "id,tag,value\n";
  for (int i = 0; i < 3000; ++i) {
    const float f = static_cast<float>(i) * 0.37f + 1.0f;
    char value[40];
    // Printing the widened float shortest gives long decimals: for i = 1 the text is
    // 1.3700000047683716, not 1.37.
    const auto end = std::to_chars(value, value + sizeof value, static_cast<double>(f)).ptr;
    t += std::to_string(i) + "," + (i % 9 == 0 ? "\"q, " + std::to_string(i % 4) + "\"" : "t" + std::to_string(i % 4)) +
         "," + std::string(value, end) + "\n";
  }
  mc2::RegionList prog;
  ASSERT_TRUE(mc2::DiscoverTableImpl(mc2test::TestEncoder(), bytes_of(t), t.size(), prog, false));
  const auto& table = static_cast<const mc2::TableProgram&>(*prog[1].program);
  // Column c is described by class 3 + c, so class 5 is the value column, the third one.
  EXPECT_EQ(table.program.classes[5].items[0].slot.float_print, 1u);
  mc2test::TestEncoder().Reset();
  std::string regions;
  EXPECT_TRUE(round_trips(t, &regions));
  EXPECT_NE(regions.find("table"), std::string::npos) << regions;
}

TEST(TableDiscovery, VerboseChangesNothing) {
  const std::string t = make_table(2000, ',', "\n", 5);
  CheckedVector<CheckedVector<long>> streams[2];
  CheckedVector<uint8_t> bodies[2];
  for (int verbose = 0; verbose < 2; ++verbose) {
    mc2::RegionList prog;
    ASSERT_TRUE(mc2::DiscoverTableImpl(mc2test::TestEncoder(), bytes_of(t), t.size(), prog, verbose != 0));
    // The program body is copied out because prog ends with this pass of the loop; the hint
    // streams are likewise copied before the reset.
    bodies[verbose] = static_cast<const mc2::TableProgram&>(*prog[1].program).prog_bytes;
    streams[verbose] = mc2test::TestEncoder().table_hints.streams;
    mc2test::TestEncoder().Reset();
  }
  EXPECT_EQ(bodies[0], bodies[1]);
  EXPECT_EQ(streams[0], streams[1]);
}

TEST(TableDiscovery, HostileSegmentsAreRefusedQuickly) {
  std::vector<std::string> hostile = {std::string(1u << 20, ','), std::string(1u << 20, '"'),
                                      std::string(1u << 20, '\n')};
  std::string nested(1u << 20, '[');
  // Line feeds at every hundredth byte cut the brackets into lines of 99.
  for (size_t i = 0; i < nested.size(); i += 100) nested[i] = '\n';
  hostile.push_back(nested);
  // Lines of more cells than a table program may name.
  std::string too_wide(300000, ',');
  // The right side is built before it is appended, so this yields three equal lines of 300000
  // commas, or 300001 empty cells each.
  too_wide += "\n" + too_wide + "\n" + too_wide + "\n";
  hostile.push_back(too_wide);
  for (const std::string& h : hostile) {
    mc2::RegionList prog;
    EXPECT_FALSE(mc2::DiscoverTableImpl(mc2test::TestEncoder(), bytes_of(h), h.size(), prog, false));
    // A refusal must also leave the region list empty, with no half-built table in it.
    EXPECT_TRUE(prog.empty());
    mc2test::TestEncoder().Reset();
  }
}

TEST(TableDiscovery, WideEmptyTablesStayCheap) {
  // 2000 empty cells a line: found or not, the answer comes from the
  // sample, and a found table round-trips.
  std::string wide = "h\n";
  // 1999 commas separate 2000 empty cells.
  for (int line = 0; line < 300; ++line) wide += std::string(1999, ',') + "\n";
  mc2::RegionList prog;
  if (mc2::DiscoverTableImpl(mc2test::TestEncoder(), bytes_of(wide), wide.size(), prog, false)) {
    mc2test::TestEncoder().Reset();
    std::string regions;
    EXPECT_TRUE(round_trips(wide, &regions));
  }
  // Covers the refused case, which skips the reset inside the branch.
  mc2test::TestEncoder().Reset();
}

}  // namespace
