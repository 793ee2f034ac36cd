// Structured data through the whole compressor: MC2 blocks extract byte
// for byte and the archive does not depend on the thread count; every tier
// probes the structured stream; with KZEL_NO_MATHCODEC every tier writes
// the archive it wrote before streams could go to MC2 (digests taken then).
#include <gtest/gtest.h>

#include <cstdlib>

#include "base/crc32c.hpp"
#include "compress_fixtures.hpp"
#include "compress_run_fixtures.hpp"
#include "engine/codecs/codec.hpp"
#include "support/test_data.hpp"

namespace kzel::test {
namespace {

// Binary records and text, each a stream of its own.
Tree StructuredTree() {
  Tree t;
  t.AddFile("data/readings.bin", FixedRecords(20000, 3));
  t.AddFile("docs/notes.txt", TextBytes(30000, 4));
  return t;
}

bool HasMathcodecBlock(const std::vector<uint8_t>& bytes) {
  MemoryArchive archive(bytes);
  ArchiveTables tables;
  std::string error;
  if (!ReadArchive(archive, &tables, &error)) return false;
  for (const BlockRecord& b : tables.blocks) {
    if (b.codec == kzel::kCodecMathcodec) return true;
  }
  return false;
}

// 16-bit samples MC2 codes as an image, beside text it refuses (stored or
// coded by the fallback of its own block).
Tree SamplesTree() {
  Tree tree;
  tree.AddFile("media/terrain.raw", SmoothSamples(800, 3));
  tree.AddFile("docs/notes.txt", TextBytes(30000, 4));
  return tree;
}

TEST(MathcodecCompression, NamedCodecWritesMc2BlocksThatExtract) {
  Tree tree = SamplesTree();
  std::string error;
  const std::vector<uint8_t> one = CompressTree(tree, "mathcodec-x", 1, &error);
  ASSERT_FALSE(one.empty()) << error;
  EXPECT_EQ(CompressTree(tree, "mathcodec-x", 8, &error), one) << "the archive depends on the thread count";
  EXPECT_TRUE(HasMathcodecBlock(one));
  EXPECT_TRUE(ExtractMatches(tree, one, 4, &error)) << error;
}

// An archive of MC2 blocks written once by this compressor (again only with
// KZEL_WRITE_MC2_ARCHIVE=1) keeps extracting to the same tree.
TEST(MathcodecCompression, CommittedArchiveExtracts) {
  const std::filesystem::path path = std::string(KZEL_TEST_DATA) + "/engine/compress/data/mathcodec-x.kzel";
  Tree tree = SamplesTree();
  std::string error;
  if (std::getenv("KZEL_WRITE_MC2_ARCHIVE") != nullptr) {
    WriteBytesToFile(path, CompressTree(tree, "mathcodec-x", 1, &error));
  }
  const std::vector<uint8_t> bytes = ReadWholeFile(path);
  ASSERT_FALSE(bytes.empty()) << path;
  EXPECT_TRUE(HasMathcodecBlock(bytes));
  EXPECT_TRUE(ExtractMatches(tree, bytes, 2, &error)) << error;
}

// Every tier probes the records (the report line says what was measured)
// and the archive round-trips, the same on one thread and eight.
TEST(MathcodecCompression, EveryTierProbesAndRoundTrips) {
  for (const char* tier : {"fast", "balanced", "max", "supermax"}) {
    SCOPED_TRACE(tier);
    Tree tree = StructuredTree();
    std::string error;
    std::vector<uint8_t> one;
    std::string report;
    {
      DeveloperKnobs debug;
      debug.codecs.math_debug = true;
      testing::internal::CaptureStderr();
      one = CompressAt(tree, tier, 1, &error, nullptr, debug);
      report = testing::internal::GetCapturedStderr();
    }
    ASSERT_FALSE(one.empty()) << error;
    EXPECT_NE(report.find("mathcodec: probing stream 1 (class 4, 1 files, first data/readings.bin)\n"),
              std::string::npos) << report;
    EXPECT_NE(report.find("mathcodec: stream 1 (class 4, 1 files, 480000 B): stage 1: mathcodec "),
              std::string::npos) << report;
    EXPECT_EQ(CompressAt(tree, tier, 8, &error), one) << "the archive depends on the thread count";
    EXPECT_TRUE(ExtractMatches(tree, one, 4, &error)) << error;
  }
}

TEST(MathcodecCompression, ProbingOffWritesTheEarlierArchives) {
  struct Digest {
    const char* tier;
    uint64_t size;
    uint32_t crc;
  };
  // The sizes and CRC-32Cs of the archives the compressor wrote (two
  // threads) before any stream could be routed to MC2.
  const Digest digests[] = {
      {"fast", 81907, 0xd635b61f},
      {"balanced", 38562, 0x081501f1},
      {"max", 37153, 0xa3c29633},
      {"supermax", 37657, 0xc02769f0},
  };
  DeveloperKnobs off;
  off.no_mathcodec = true;
  for (const Digest& d : digests) {
    Tree tree = StructuredTree();
    std::string error;
    const std::vector<uint8_t> bytes = CompressAt(tree, d.tier, 2, &error, nullptr, off);
    ASSERT_FALSE(bytes.empty()) << error;
    EXPECT_EQ(bytes.size(), d.size) << d.tier;
    EXPECT_EQ(Crc32c(bytes.data(), bytes.size()), d.crc) << d.tier;
    EXPECT_FALSE(HasMathcodecBlock(bytes)) << d.tier;
  }
}

}  // namespace
}  // namespace kzel::test
