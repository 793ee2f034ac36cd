// Tuple discovery and the tuple attempt on record chains made here: the
// fields found in payloads, key groups too small to count, the share of
// records that must parse, typical key bytes, the regions around a chain,
// and chains through the MC2 block encoder and back.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "block_round_trip.hpp"
#include "mc2/decoder/mc2_kinds.hpp"
#include "mc2/decoder/mc2_prog_reader.hpp"
#include "mc2/discovery/mc2_tuple_discovery.hpp"
#include "mc2/mc2_discovery.hpp"
#include "mc2/mc2_tuple_program.hpp"
#include "support/mc2_test_encoder.hpp"

namespace {

using mc2::CheckedVector;
using Bytes = std::vector<uint8_t>;

const char* const kNames[] = {"alpha", "bravo", "charlie", "delta", "echo", "foxtrot", "golf", "hotel"};

// A single length byte goes in front of the characters, so s must stay under 256 bytes or the cast
// would cut the length short.
void append_string(Bytes& b, const std::string& s) {
  b.push_back(static_cast<uint8_t>(s.size()));
  b.insert(b.end(), s.begin(), s.end());
}

// Bytes go out lowest first and anything above width is dropped: 0x1234 with width 2 becomes 34
// 12. The width must not exceed 8, as a shift by 64 bits is undefined.
void append_le(Bytes& b, uint64_t v, int width) {
  for (int k = 0; k < width; ++k) b.push_back(static_cast<uint8_t>(v >> (8 * k)));
}

// A payload: a 16-bit counter, "id=N", a name, a 32-bit value.
Bytes payload(size_t i, std::mt19937& rng, bool with_tail = true) {
  // For the record counts used here the id has seven characters and the names four to seven, so a
  // payload takes 2 + 8 + (5 to 8) + 4 = 19 to 22 bytes. The tail therefore has no fixed offset
  // from the start, and only walking the length-prefixed strings leads to it.
  Bytes p;
  append_le(p, 3 * i, 2);
  append_string(p, "id=" + std::to_string(1000 + i));
  append_string(p, kNames[rng() % 8]);
  // Values run from 500000 to 516983, so the two high bytes of the tail never change while the low
  // ones do.
  if (with_tail) append_le(p, 500000 + 17 * (rng() % 1000), 4);
  return p;
}

// Records of a one-byte key and a two-byte length field (little-endian).
// Wide length fields keep the chain from being found at stray offsets too.
Bytes chain(size_t records, const std::function<uint8_t(size_t)>& key, uint32_t seed = 1) {
  // The generator is local, so a seed and a key function fix the chain byte for byte.
  std::mt19937 rng(seed);
  Bytes b;
  for (size_t i = 0; i < records; ++i) {
    const Bytes p = payload(i, rng);
    b.push_back(key(i));
    // The length counts the payload alone, without the key or the length field itself. The next
    // record thus starts 3 + p.size() bytes after this one.
    append_le(b, p.size(), 2);
    b.insert(b.end(), p.begin(), p.end());
  }
  return b;
}

// Reads the serialized body back through the parser of kind 9, so the tests check what a decoder
// would see and not the planner's own state. The cast is unchecked and holds only while that kind
// parses to a TupleProgram.
std::shared_ptr<mc2::TupleProgram> program_of(const mc2::TupleResult& r) {
  mc2::ProgReader reader(r.body.data(), r.body.data() + r.body.size());
  return std::static_pointer_cast<mc2::TupleProgram>(mc2::KindById(9).Parse(reader, r.end - r.start));
}

// One digit per segment, in order, which stays unambiguous only while the kinds are below 10.
std::string segment_kinds(const mc2::TupleProgram& p) {
  std::string s;
  for (const mc2::TupleSegment& seg : p.segments) s += std::to_string(seg.kind);
  return s;
}

TEST(TupleDiscovery, FindsTheFieldsOfAPayload) {
  const Bytes data = chain(3000, [](size_t i) { return static_cast<uint8_t>(1 + i % 3); });
  mc2::TupleResult result;
  ASSERT_TRUE(mc2::DiscoverTuple(mc2test::TestEncoder(), data.data(), data.size(), result));
  EXPECT_EQ(result.start, 0u);
  EXPECT_EQ(result.end, data.size());
  const auto p = program_of(result);
  EXPECT_EQ(p->header_len, 1u);
  EXPECT_EQ(p->len_width, 2u);
  EXPECT_TRUE(p->ext_counts.empty());
  // gap of 2 (binary), "id=N", a name, a tail of 4 (binary).
  EXPECT_EQ(segment_kinds(*p), "0220");
  EXPECT_EQ(p->segments[0].width, 2u);
  EXPECT_EQ(p->segments[3].width, 4u);
}

TEST(TupleDiscovery, Refusals) {
  struct Case {
    const char* name;
    Bytes data;
  };
  std::mt19937 rng(1);
  Bytes noise(200000);
  for (uint8_t& b : noise) b = static_cast<uint8_t>(rng());
  // 40 keys of 19 records each.
  const Bytes small_groups = chain(760, [](size_t i) { return static_cast<uint8_t>(10 + i % 40); });
  // The last case is a hundred bytes of value 1. Read as a chain, its first record would claim
  // 0x0101 = 257 payload bytes, more than the input holds.
  const std::vector<Case> cases = {{"random bytes", noise},
                                   {"key groups of 19 records", small_groups},
                                   {"too short", Bytes(100, 1)}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    mc2::TupleResult result;
    EXPECT_FALSE(mc2::DiscoverTuple(mc2test::TestEncoder(), c.data.data(), c.data.size(), result));
  }
}

// 4000 records with a name and a 4-byte tail, then `bad` of `extra`
// records whose tail is 3 bytes (outside the field search's sample).
Bytes with_short_tails(size_t extra, size_t bad) {
  std::mt19937 rng(3);
  Bytes b;
  for (size_t i = 0; i < 4000 + extra; ++i) {
    Bytes p;
    append_string(p, std::string(kNames[rng() % 8]) + "-" + std::to_string(i % 97));
    // Tail values stay below 6000 and fit in three bytes, so a short tail loses only a zero byte.
    // What makes such a record fail is its payload ending one byte early.
    append_le(p, 1000 + i, i >= 4000 && i - 4000 < bad ? 3 : 4);
    b.push_back('K');
    append_le(b, p.size(), 2);
    b.insert(b.end(), p.begin(), p.end());
  }
  return b;
}

TEST(TupleDiscovery, NinetyFivePercentMustParse) {
  // Both inputs have 5000 records. With 300 short ones 94 % parse, with 250 exactly 95 %, so the
  // limit itself still counts as found.
  for (const auto& [bad, found] : std::vector<std::pair<size_t, bool>>{{300, false}, {250, true}}) {
    SCOPED_TRACE(bad);
    const Bytes data = with_short_tails(1000, bad);
    mc2::TupleResult result;
    EXPECT_EQ(mc2::DiscoverTuple(mc2test::TestEncoder(), data.data(), data.size(), result), found);
  }
}

TEST(TupleDiscovery, TypicalKeyBytes) {
  // Keys 7, 9, 9, 7, ...: equal counts, 7 seen first.
  const Bytes data = chain(400, [](size_t i) { return static_cast<uint8_t>(i % 4 == 0 || i % 4 == 3 ? 7 : 9); });
  mc2::TupleResult result;
  ASSERT_TRUE(mc2::DiscoverTuple(mc2test::TestEncoder(), data.data(), data.size(), result));
  const auto p = program_of(result);
  // Asserted first, because the lookup below is about the key byte and needs a header of one byte.
  ASSERT_EQ(p->header_len, 1u);
  const auto at = p->header_fix.find({0, 0});
  ASSERT_NE(at, p->header_fix.end());
  EXPECT_EQ(at->second, 7);
}

// Gives "kind:length " for each region, with a space after the last one too, so expected strings
// must end in a space.
std::string region_kinds(const mc2::RegionList& p) {
  std::string s;
  for (const mc2::Region& r : p) s += std::to_string(r.kind) + ":" + std::to_string(r.length) + " ";
  return s;
}

TEST(TupleAttempt, RegionsAroundTheChain) {
  const Bytes records = chain(3000, [](size_t i) { return static_cast<uint8_t>(1 + i % 3); });
  const size_t n = records.size();
  struct Case {
    const char* name;
    size_t prefix, tail;
  };
  for (const Case& c : {Case{"chain only", 0, 0}, Case{"a header before", 37, 0}}) {
    SCOPED_TRACE(c.name);
    Bytes data(c.prefix, 0);
    data.insert(data.end(), records.begin(), records.end());
    mc2::RegionList program;
    // The starting ratio lies above the bound checked below, so the test passes only if TryTuple
    // writes a new one.
    double ratio = 2.0;
    ASSERT_TRUE(mc2::TryTuple(mc2test::TestEncoder(), data.data(), data.size(), program, ratio, 0));
    EXPECT_LT(ratio, 0.9);
    // Without a prefix no empty region may appear in front: the two cases expect "9:n " and "0:37
    // 9:n ", where n is the chain's size.
    const std::string expected =
        (c.prefix ? "0:" + std::to_string(c.prefix) + " " : std::string()) + "9:" + std::to_string(n) + " ";
    EXPECT_EQ(region_kinds(program), expected);
  }
}

TEST(TupleAttempt, NothingFoundLeavesTheProgram) {
  std::mt19937 rng(4);
  Bytes noise(100000);
  for (uint8_t& b : noise) b = static_cast<uint8_t>(rng());
  // The one region of length 5 and the ratio 3.0 are markers: a refusal must return with both
  // unchanged.
  mc2::RegionList program(1);
  program[0].length = 5;
  double ratio = 3.0;
  EXPECT_FALSE(mc2::TryTuple(mc2test::TestEncoder(), noise.data(), noise.size(), program, ratio, 0));
  ASSERT_EQ(program.size(), 1u);
  EXPECT_EQ(program[0].length, 5);
  EXPECT_EQ(ratio, 3.0);
}

TEST(TupleAttempt, ChainsRoundTripThroughTheBlockEncoder) {
  std::mt19937 rng(6);
  Bytes junk(333);
  for (uint8_t& b : junk) b = static_cast<uint8_t>(rng());
  const Bytes plain = chain(4000, [](size_t i) { return static_cast<uint8_t>(1 + i % 2); });
  Bytes framed = junk;
  framed.insert(framed.end(), plain.begin(), plain.end());
  framed.insert(framed.end(), junk.begin(), junk.end());
  // A chain longer than the MiB discovery looks at.
  Bytes longer;
  // A piece averages about 93000 bytes, so the loop joins some fourteen of them. The seed is the
  // size reached so far, which gives each piece its own names and tails, while counters and ids
  // restart at every joint.
  while (longer.size() < (1u << 20) + 200000) {
    const Bytes more = chain(4000, [](size_t i) { return static_cast<uint8_t>(1 + i % 2); }, static_cast<uint32_t>(longer.size()));
    longer.insert(longer.end(), more.begin(), more.end());
  }
  struct Case {
    const char* name;
    // A reference avoids copying the long chain, and the vectors it binds to must outlive the
    // loop.
    const Bytes& data;
  };
  for (const Case& c : {Case{"a chain", plain}, Case{"a chain between junk", framed}, Case{"a long chain", longer}}) {
    SCOPED_TRACE(c.name);
    mc2::MathcodecReport report;
    EXPECT_EQ(mc2test::block_round_trip(c.data, report), "");
    // The round trip alone would also succeed for a block stored raw, so the report must name a
    // tuple region as well.
    EXPECT_NE(report.regions.find("tuple"), std::string::npos) << report.regions;
  }
}

}  // namespace
