// Segment analysis, the image probe and the program helpers: the size and
// text-likeness thresholds, images found and passed by, the probe's edge
// cases, and the region program's writer and runner.
#include <gtest/gtest.h>

#include <random>

#include "mc2/blocks/mc2_candidate_choice.hpp"
#include "mc2/encoder/mc2_image_probe.hpp"
#include "mc2/encoder/mc2_image_search.hpp"
#include "mc2/kinds/mc2_program.hpp"
#include "mc2/blocks/mc2_segment_analysis.hpp"
#include "support/mc2_test_encoder.hpp"
#include "../encoder/sample_sources.hpp"
#include "support/mc2_block_fixtures.hpp"
#include "support/test_data.hpp"

namespace {

using mc2::CheckedVector;
using Bytes = CheckedVector<uint8_t>;
using mc2test::ErrorOf;

const std::string kTerrain = std::string(KZEL_TEST_DATA) + "/mc2/data/terrain16.png";

std::string kinds_of(const mc2::RegionList& p) {
  std::string s;
  for (const mc2::Region& r : p) s += std::to_string(r.kind) + ",";
  return s;
}

TEST(Mc2SegmentAnalysis, ImagesNeedTheirSize) {
  const Bytes terrain = mc2test::png16_samples(kTerrain);
  const Bytes at_least(terrain.begin(), terrain.begin() + 393216);
  const mc2::RegionList found = mc2::AnalyseSegment(mc2test::TestEncoder(), at_least.data(), at_least.size());
  ASSERT_EQ(found.size(), 1u);
  EXPECT_TRUE(found[0].kind == 2 || found[0].kind == 3) << kinds_of(found);
  EXPECT_EQ(static_cast<size_t>(found[0].length), at_least.size());
  // One byte short the rows are no image; record discovery may still take
  // the samples as 2-byte records.
  const mc2::RegionList too_short = mc2::AnalyseSegment(mc2test::TestEncoder(), at_least.data(), at_least.size() - 1);
  for (const mc2::Region& r : too_short) EXPECT_TRUE(r.kind == 0 || r.kind == 1) << kinds_of(too_short);
  EXPECT_EQ(kinds_of(mc2::AnalyseSegment(mc2test::TestEncoder(), at_least.data(), 16383)), "0,");

  // The rows are found at the image's width, 512 samples.
  const CheckedVector<mc2::ImageRows> rows = mc2::FindImageRows(terrain.data(), terrain.size());
  ASSERT_FALSE(rows.empty());
  EXPECT_EQ(rows[0].byte_order, 1);
  EXPECT_EQ(rows[0].row % 512, 0u);
}

TEST(Mc2SegmentAnalysis, FlatAndTextLikeSegmentsStayRaw) {
  const Bytes flat(400000, 0x37);
  EXPECT_TRUE(mc2::FindImageRows(flat.data(), flat.size()).empty());
  EXPECT_EQ(kinds_of(mc2::AnalyseSegment(mc2test::TestEncoder(), flat.data(), flat.size())), "0,");

  // 97 % of the first 64 KiB printable still goes on to the image search;
  // one byte more ends the analysis as text.
  const Bytes terrain = mc2test::png16_samples(kTerrain);
  for (auto [printable, expect_image] : {std::pair<size_t, bool>{63569, true}, {63570, false}}) {
    Bytes data = terrain;
    for (size_t i = 0; i < 65536; ++i) data[i] = i < printable ? 'a' + i % 26 : 1;
    const mc2::RegionList p = mc2::AnalyseSegment(mc2test::TestEncoder(), data.data(), data.size());
    EXPECT_EQ(p.size() == 1 && p[0].kind != 0, expect_image) << printable << ": " << kinds_of(p);
  }
}

// Fixed-width lines of Greek words after two emoji: record discovery cuts
// them into binary columns.  A block analysed for the external codecs
// counts the UTF-8 sequences as text and keeps the bytes raw for them; a
// broken sequence counts as binary again.
TEST(Mc2SegmentAnalysis, Utf8TextStaysRawForTheExternalCodecs) {
  std::mt19937_64 rng(3);
  std::string text;
  while (text.size() < 38400) {
    std::string line = "\xF0\x9F\x98" + std::string(1, char(0x80 + rng() % 64)) + "\xF0\x9F\x98" +
                       std::string(1, char(0x80 + rng() % 64));
    for (int w = 0; w < 3; ++w) {
      line += ' ';
      for (uint64_t k = 2 + rng() % 5; k > 0; --k) line += "\xCE" + std::string(1, char(0xB1 + rng() % 15));
    }
    text += line + std::string(63 - line.size(), ' ') + '\n';
  }
  const Bytes utf8(text.begin(), text.end());
  EXPECT_NE(kinds_of(mc2::AnalyseSegment(mc2test::TestEncoder(), utf8.data(), utf8.size())), "0,");
  mc2test::TestEncoder().settings.literals_in_order = true;
  EXPECT_EQ(kinds_of(mc2::AnalyseSegment(mc2test::TestEncoder(), utf8.data(), utf8.size())), "0,");
  Bytes broken = utf8;
  for (size_t i = 0; i < broken.size(); i += 64) broken[i + 1] = 'x';  // lead bytes without their sequences
  EXPECT_NE(kinds_of(mc2::AnalyseSegment(mc2test::TestEncoder(), broken.data(), broken.size())), "0,");
  mc2test::TestEncoder().Reset();
}

// Candidates priced against a raw cost of 1000 bits, over 30000 records of
// 24 bytes: more than 16 windows of 1365 records, so a record layout that
// saves less than half is tried on the windows.
TEST(Mc2SegmentAnalysis, CandidateChoiceAndRecordWindows) {
  constexpr size_t kRecords = 30000;
  const Bytes records = mc2test::weather_records(kRecords, 8);
  std::mt19937_64 rng(9);
  Bytes noise(records.size());
  for (uint8_t& b : noise) b = static_cast<uint8_t>(rng());

  auto image = [&](double cost) {
    mc2::SegmentCandidate c;
    c.cost = cost;
    c.name = "image";
    mc2::MakeImageProg(c.program, 0, 512, 1, records.size());
    return c;
  };
  auto record = [&](double cost) {
    mc2::SegmentCandidate c;
    c.cost = cost;
    c.name = "record";
    c.record_width = 24;
    c.layout = mc2test::weather_layout();
    mc2::MakeRecordProg(c.program, c.layout, records.size());
    return c;
  };
  EXPECT_TRUE(mc2::RecordHolds(mc2test::TestEncoder(), record(600), records.data(), records.size()));
  EXPECT_FALSE(mc2::RecordHolds(mc2test::TestEncoder(), record(600), noise.data(), noise.size()));
  const Bytes few(noise.begin(), noise.begin() + 16 * 1365 * 24);
  EXPECT_TRUE(mc2::RecordHolds(mc2test::TestEncoder(), record(600), few.data(), few.size()))
      << "16 windows or fewer are not tried";

  struct Case {
    const char* name;
    CheckedVector<mc2::SegmentCandidate> candidates;
    bool on_records;  // else on noise
    const char* kinds;
  };
  const Case cases[] = {
      {"none saves half a percent", {image(995), record(999)}, true, "0,"},
      {"the cheapest below the threshold", {image(994), record(700)}, true, "1,"},
      {"equal costs keep the earlier", {image(800), record(800)}, true, "2,"},
      {"half the raw cost needs no windows", {record(500)}, false, "1,"},
      {"a layout that fails its windows gives way", {record(600), image(700)}, false, "2,"},
      {"and with nothing behind it the segment stays raw", {record(600)}, false, "0,"},
  };
  for (const Case& c : cases) {
    const Bytes& bytes = c.on_records ? records : noise;
    EXPECT_EQ(kinds_of(mc2::ChooseCandidate(mc2test::TestEncoder(), c.candidates, 1000.0, bytes.data(), bytes.size())),
              c.kinds)
        << c.name;
  }
}

TEST(Mc2ImageProbe, EdgeCases) {
  const Bytes terrain = mc2test::png16_samples(kTerrain);
  mc2::ImageProbe untouched;
  mc2::ProbeImage16(mc2test::TestEncoder().settings, terrain.data(), terrain.size(), 1, 7, untouched);
  EXPECT_EQ(untouched.cost, 1e300);
  EXPECT_TRUE(untouched.edges.empty());

  // All zeros: the one threshold is 0 and one bucket is best.
  const Bytes zeros(400000, 0);
  mc2::ImageProbe flat;
  mc2::ProbeImage16(mc2test::TestEncoder().settings, zeros.data(), zeros.size(), 0, 500, flat);
  EXPECT_LT(flat.cost, 1e300);
  EXPECT_TRUE(flat.edges.empty());
  EXPECT_EQ(flat.flags, 0);

  // Activities that all reach the cap give no threshold at all.
  Bytes stripes(400000);
  for (size_t i = 0; i < stripes.size(); ++i) stripes[i] = (i / 2) % 2 ? 0xFF : 0;
  mc2::ImageProbe capped;
  mc2::ProbeImage16(mc2test::TestEncoder().settings, stripes.data(), stripes.size(), 0, 500, capped);
  EXPECT_EQ(capped.cost, 1e300);

  // The terrain's residuals do better with activity buckets.
  mc2::ImageProbe real;
  mc2::ProbeImage16(mc2test::TestEncoder().settings, terrain.data(), terrain.size(), 1, 512, real);
  EXPECT_FALSE(real.edges.empty());
  EXPECT_LT(real.cost, real.single_cost);
  EXPECT_TRUE(std::is_sorted(real.edges.begin(), real.edges.end()));

  // The top 300 rows flat, exactly predictable: bucket 0 is activity 0
  // alone and runs.
  Bytes half = terrain;
  for (size_t i = 0; i < 300 * 1024; ++i) half[i] = 0x10;
  mc2::ImageProbe runs;
  mc2::ProbeImage16(mc2test::TestEncoder().settings, half.data(), half.size(), 1, 512, runs);
  ASSERT_FALSE(runs.edges.empty());
  EXPECT_EQ(runs.edges[0], 0u);
  EXPECT_EQ(runs.flags, 2);
}

TEST(Mc2RegionPrograms, BuildersWritersAndRunner) {
  mc2::RecordLayout layout;
  layout.width = 10;
  mc2::RegionList single;
  mc2::MakeRecordProg(single, layout, 1000);
  EXPECT_EQ(kinds_of(single), "1,");
  layout.prefix = 10;
  mc2::RegionList prefixed;
  mc2::MakeRecordProg(prefixed, layout, 1010);
  ASSERT_EQ(kinds_of(prefixed), "0,1,");
  EXPECT_EQ(prefixed[0].length, 10);
  EXPECT_EQ(prefixed[1].length, 1000);

  EXPECT_EQ(mc2::ProgramCost(mc2test::TestEncoder(), {}, nullptr, 0), 8.0 * 5);  // "MCP2" and the count 0
  mc2::Region text;
  text.kind = 8;
  text.length = 3;
  text.body = {7, 8, 9};
  mc2::RegionList kept = mc2::RawProgram(2);
  kept.push_back(text);
  EXPECT_EQ(mc2::WriteProgram(kept), Bytes({'M', 'C', 'P', '2', 2, 2, 0, 0, 3, 8, 7, 8, 9}));

  mc2::RegionList two = mc2::RawProgram(10);
  two.push_back(mc2::RawProgram(5)[0]);
  const Bytes bytes(16, 1);
  EXPECT_EQ(ErrorOf([&] { mc2::ForwardRegions(mc2test::TestEncoder(), two, bytes.data(), 14); }),
            "program longer than the input");
  EXPECT_EQ(ErrorOf([&] { mc2::ForwardRegions(mc2test::TestEncoder(), two, bytes.data(), 16); }),
            "program does not cover the input");
  EXPECT_EQ(mc2::ForwardRegions(mc2test::TestEncoder(), two, bytes.data(), 15).size(), 2u);
}

}  // namespace
