// Complete MC2 blocks of every region kind with the bytes they decode to,
// made by the test writer from generated records: the reference blocks the
// tests keep, the fuzz target's seeds and the decode bench's inputs.  `n`
// scales each block (lines, rows, records or samples); the same n and seed
// always give the same block.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "mc2_stream_writer.hpp"

namespace mc2test {

struct FixtureBlock {
  std::string name;  ///< the region kind(s): "raw", "record", ..., "mixed", "external"
  Bytes block;
  Bytes expected;
  Bytes external[2];  ///< raw contents of the external blocks (stored in `block` too)
};

FixtureBlock RawFixture(size_t n, uint64_t seed);
FixtureBlock RecordFixture(size_t n, uint64_t seed);
FixtureBlock ImageFixture(size_t n, uint64_t seed);
FixtureBlock Image2Fixture(size_t n, uint64_t seed);
FixtureBlock TextFixture(size_t n, uint64_t seed);
FixtureBlock NlmapFixture(size_t n, uint64_t seed);
FixtureBlock TableFixture(size_t n, uint64_t seed);
FixtureBlock FieldsFixture(size_t n, uint64_t seed);
FixtureBlock TupleFixture(size_t n, uint64_t seed);
// Several regions of different kinds in one block, and streams kept in
// external blocks (stored).
FixtureBlock MixedFixture(size_t n, uint64_t seed);
FixtureBlock ExternalFixture(size_t n, uint64_t seed);

// Every fixture above at a small size.
std::vector<FixtureBlock> SmallFixtures();

// The region of a one-kind fixture before the test writer codes it: its
// kind id, program body and bytes, for coding them by other means.
struct FixtureRegion {
  uint8_t kind = 0;
  Bytes body;
  Bytes bytes;
};

// `kind`: "raw", "record", "image", "image2", "text", "nlmap", "table",
// "fields" or "tuple"; fails for any other name.
FixtureRegion MakeFixtureRegion(const std::string& kind, size_t n, uint64_t seed);

}  // namespace mc2test
