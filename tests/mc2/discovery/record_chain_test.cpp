// Record chains: the walk's edges (short input, exact end, zero length,
// key extras, alignment) as a table, and the layout search on chains built
// here, with its 90 % boundary and its refusal of noise that starts a chain
// everywhere.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "mc2/discovery/mc2_record_chain.hpp"

namespace {

using mc2::ChainLayout;
using mc2::ChainRecord;
using Bytes = std::vector<uint8_t>;

mc2::TupleProgram layout(uint32_t key_width, uint32_t length_width, uint32_t big_endian, uint64_t alignment) {
  mc2::TupleProgram p;
  p.header_len = key_width;
  p.len_width = length_width;
  p.len_big_endian = big_endian;
  p.align = alignment;
  return p;
}

std::vector<uint64_t> record_ends(const mc2::TupleProgram& p, const Bytes& bytes, uint64_t& end) {
  mc2::CheckedVector<ChainRecord> records;
  WalkRecordChain(p, bytes.data(), bytes.size(), records, end);
  std::vector<uint64_t> ends;
  for (const ChainRecord& r : records) ends.push_back(r.end);
  return ends;
}

TEST(RecordChain, WalkEdges) {
  mc2::TupleProgram keyed = layout(1, 1, 0, 1);
  keyed.ext_counts["A"] = 3;
  struct Case {
    const char* name;
    mc2::TupleProgram program;
    Bytes bytes;
    std::vector<uint64_t> ends;
  };
  const std::vector<Case> cases = {
      {"fewer bytes than key and length", layout(2, 2, 0, 1), {1, 2, 3}, {}},
      {"a record ends exactly at the end", layout(0, 1, 0, 1), {2, 9, 9, 1, 9}, {3, 5}},
      {"one byte short ends the chain before it", layout(0, 1, 0, 1), {2, 9, 9, 2, 9}, {3}},
      {"a zero length ends the chain", layout(0, 1, 0, 1), {1, 9, 0, 1, 9}, {2}},
      {"big-endian lengths", layout(0, 2, 1, 1), {0, 1, 9, 0, 2, 9, 9}, {3, 7}},
      {"little-endian lengths", layout(0, 2, 0, 1), {1, 0, 9, 2, 0, 9, 9}, {3, 7}},
      {"padding to 4 from the walked range's start", layout(0, 1, 0, 4), {1, 9, 0, 0, 2, 9, 9, 0}, {4, 8}},
      {"a padded end past the bytes", layout(0, 1, 0, 4), {1, 9, 0, 0, 2, 9, 9}, {4}},
      {"key extras only for their key",
       keyed,
       {'A', 5, 1, 2, 3, 4, 5, 6, 7, 8, 'B', 5, 1, 2, 3, 4, 5},
       {10, 17}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    uint64_t end = 99;
    EXPECT_EQ(record_ends(c.program, c.bytes, end), c.ends);
    EXPECT_EQ(end, c.ends.empty() ? 0 : c.ends.back());
  }
}

// Records of one length byte and that many zero bytes: `sizes` are whole
// record sizes (2..256); zeros follow up to `total` bytes.
Bytes simple_chain(const std::vector<size_t>& sizes, size_t total) {
  Bytes out;
  for (size_t s : sizes) {
    out.push_back(static_cast<uint8_t>(s - 1));
    out.resize(out.size() + s - 1, 0);
  }
  out.resize(total, 0);
  return out;
}

// The chain must cover 90 % of the bytes: 899,999 of a million is refused,
// 900,000 accepted.  Records of 255 bytes stay odd, so no alignment can pad
// the shorter chain up to the boundary.
TEST(RecordChain, SearchCoverageBoundary) {
  for (size_t covered : {899999u, 900000u}) {
    std::vector<size_t> sizes(3529, 255);
    sizes.push_back(covered - 3529 * 255);
    const Bytes bytes = simple_chain(sizes, 1000000);
    ChainLayout found;
    const bool accepted = FindRecordChainLayout(bytes.data(), bytes.size(), found);
    EXPECT_EQ(accepted, covered == 900000u);
    EXPECT_EQ(found.start, 0u);
    EXPECT_EQ(found.end, covered);
    EXPECT_EQ(found.key_width, 0);
    EXPECT_EQ(found.length_width, 1);
    EXPECT_EQ(found.alignment, 1u);
    EXPECT_EQ(found.count, 3530u);
  }
}

// Two-byte keys of three kinds, big-endian lengths, records padded to 4,
// after two bytes of preamble; payload lengths up to 5000 (the probe's 4096
// bound only holds while a start qualifies).  The search finds the layout,
// and the walk over the found chain lists every record.
TEST(RecordChain, SearchFindsKeyedAlignedChain) {
  Bytes bytes = {0xee, 0xee};
  uint32_t x = 12345;
  size_t records = 0;
  while (bytes.size() < 200000) {
    x = x * 1103515245u + 12345u;
    const uint16_t length = records == 60 ? 5000 : static_cast<uint16_t>(1 + (x >> 16) % 300);
    const uint8_t key = static_cast<uint8_t>("KLM"[(x >> 8) % 3]);
    bytes.insert(bytes.end(), {'R', key, static_cast<uint8_t>(length >> 8), static_cast<uint8_t>(length)});
    for (uint16_t i = 0; i < length; ++i) bytes.push_back(static_cast<uint8_t>((x >> 3) + i));
    while ((bytes.size() - 2) % 4 != 0) bytes.push_back(0);
    ++records;
  }
  ChainLayout found;
  ASSERT_TRUE(FindRecordChainLayout(bytes.data(), bytes.size(), found));
  EXPECT_EQ(found.start, 2u);
  EXPECT_EQ(found.end, bytes.size());
  EXPECT_EQ(found.key_width, 2);
  EXPECT_EQ(found.length_width, 2);
  EXPECT_EQ(found.big_endian, 1);
  EXPECT_EQ(found.alignment, 4u);
  EXPECT_EQ(found.count, records);

  const mc2::TupleProgram program = layout(2, 2, 1, 4);
  mc2::CheckedVector<ChainRecord> listed;
  uint64_t end = 0;
  WalkRecordChain(program, bytes.data() + 2, bytes.size() - 2, listed, end);
  EXPECT_EQ(listed.size(), records);
  EXPECT_EQ(end, bytes.size() - 2);
}

// Bytes that start a chain at every offset are noise: no layout, and the
// caller's layout stays as it was.
TEST(RecordChain, SearchRefusesChainsEverywhere) {
  const Bytes ones(100000, 1);
  ChainLayout found;
  found.count = 77;
  EXPECT_FALSE(FindRecordChainLayout(ones.data(), ones.size(), found));
  EXPECT_EQ(found.count, 77u);
  EXPECT_FALSE(FindRecordChainLayout(ones.data(), 3, found));
}

}  // namespace
