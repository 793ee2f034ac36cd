// Reference MC2 blocks of every region kind: the committed blocks in
// tests/mc2/data decode to their committed bytes forever, and the blocks
// the fixture builders make decode to what they printed, through both
// entries.  With KZEL_MC2_WRITE_FIXTURES set, the test writes the reference
// files and the fuzz target's seeds from the builders (run once, by hand,
// when a fixture is added; committed files are never rewritten).
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "mc2/decoder/mc2_block_decoder.hpp"
#include "mc2/mc2_decode_entry.hpp"
#include "support/mc2_block_fixtures.hpp"
#include "support/mc2_fixture_blocks.hpp"
#include "support/test_data.hpp"

namespace {

using namespace mc2test;

const std::filesystem::path kData = std::filesystem::path(KZEL_TEST_DATA) / "mc2" / "data";
const std::filesystem::path kSeeds = std::filesystem::path(KZEL_TEST_DATA) / "fuzz" / "seeds" / "mc2_block_decode";

Bytes read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes{std::istreambuf_iterator<char>(in), {}};
}

void write_file(const std::filesystem::path& path, const Bytes& bytes) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

TEST(Mc2ReferenceBlocks, BuildersDecodeThroughBothEntries) {
  const bool write = std::getenv("KZEL_MC2_WRITE_FIXTURES") != nullptr;
  for (const FixtureBlock& f : SmallFixtures()) {
    const DecodeOutcome r = CheckDecode(f.block, f.expected.size(), f.external);
    EXPECT_TRUE(r.ok) << f.name << ": " << r.message;
    EXPECT_EQ(r.out, f.expected) << f.name;
    Bytes out(f.expected.size());
    EXPECT_TRUE(mc2::DecodeBlock(f.block.data(), f.block.size(), out.data(), out.size(), TestCodecs())) << f.name;
    EXPECT_EQ(out, f.expected) << f.name;
    // The block walk itself, called without the entry around it, agrees.
    const TestCodecs codecs;
    Bytes again(f.expected.size());
    EXPECT_TRUE(mc2::DecodePayload(f.block.data(), f.block.size(), again.data(), again.size(), nullptr, &codecs));
    EXPECT_EQ(again, f.expected) << f.name;
    if (write) {
      write_file(kData / ("good-" + f.name + ".mc2"), f.block);
      write_file(kData / ("good-" + f.name + ".out"), f.expected);
      // Seeds: the decoded size in three bytes, then the block.
      Bytes seed = {static_cast<uint8_t>(f.expected.size()), static_cast<uint8_t>(f.expected.size() >> 8),
                    static_cast<uint8_t>(f.expected.size() >> 16)};
      seed.insert(seed.end(), f.block.begin(), f.block.end());
      write_file(kSeeds / f.name, seed);
    }
  }
}

TEST(Mc2ReferenceBlocks, CommittedBlocksDecodeToTheirBytes) {
  size_t found = 0;
  for (const auto& entry : std::filesystem::directory_iterator(kData)) {
    if (entry.path().extension() != ".mc2") continue;
    ++found;
    const Bytes block = read_file(entry.path());
    std::filesystem::path out_path = entry.path();
    const Bytes expected = read_file(out_path.replace_extension(".out"));
    Bytes out(expected.size());
    EXPECT_TRUE(mc2::DecodeBlock(block.data(), block.size(), out.data(), out.size(), TestCodecs()))
        << entry.path().filename();
    EXPECT_EQ(out, expected) << entry.path().filename();
  }
  EXPECT_GE(found, 20u);
}

}  // namespace
