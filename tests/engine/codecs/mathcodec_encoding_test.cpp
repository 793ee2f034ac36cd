// The MC2 encoder over the engine's own back-end codecs: external blocks
// packed by the block-sorting and context-mixing codecs decode through the
// registry, a committed block with such external blocks keeps decoding, and
// every block written, now or committed, passes the check that tells a
// damaged block by its first bytes.  With KZEL_MC2_WRITE_ENCODED=1 the
// committed block is written anew.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>

#include "engine/codecs/codec.hpp"
#include "engine/codecs/mathcodec_decoding.hpp"
#include "engine/codecs/mathcodec_encoding.hpp"
#include "mc2/blocks/mc2_block_encoder.hpp"
#include "mc2/encoder/mc2_image_probe.hpp"
#include "support/test_data.hpp"

namespace {

using Bytes = std::vector<uint8_t>;

const std::string kBlock = std::string(KZEL_TEST_DATA) + "/mc2/data/encoded/encoded-external";

// Text that repeats itself at long range beside a smooth ramp of 16-bit
// samples, under a raw and an image region.
Bytes text_and_samples(mc2::RegionList& program) {
  std::mt19937_64 rng(41);
  std::string line;
  Bytes data;
  for (int i = 0; i < 3000; ++i) {
    if (i % 40 == 0) {
      line.clear();
      for (int k = 0; k < 60; ++k) line += static_cast<char>('a' + rng() % 26);
    }
    const std::string row = std::to_string(i) + " " + line + "\n";
    data.insert(data.end(), row.begin(), row.end());
  }
  const size_t text = data.size();
  for (int i = 0; i < 20000; ++i) {
    const uint16_t v = static_cast<uint16_t>(30000 + 5 * i + static_cast<int>(rng() % 9));
    data.push_back(static_cast<uint8_t>(v));
    data.push_back(static_cast<uint8_t>(v >> 8));
  }
  program = mc2::RawProgram(text);
  mc2::RegionList samples;
  mc2::MakeImageProg(samples, 0, 100, 0, data.size() - text);
  program.push_back(samples[0]);
  return data;
}

Bytes read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// What the decompressor asks of a block before it plans its memory: its
// first 32 bytes.
bool could_have_coded(const Bytes& block, uint64_t raw) {
  return kzel::CodecForId(kzel::kCodecMathcodec)
      ->CouldHaveCoded(block.data(), std::min<size_t>(block.size(), 32), raw);
}

bool decodes(const Bytes& block, const Bytes& expected) {
  Bytes out(expected.size(), 0xEE);
  return kzel::MathcodecDecode(block.data(), block.size(), out.data(), out.size()) && out == expected;
}

TEST(MathcodecEncoding, ExternalBlocksOfTheEnginesCodecs) {
  mc2::RegionList program;
  const Bytes data = text_and_samples(program);
  struct Case {
    const char* name;
    mc2::MathcodecOptions options;
    uint8_t codec;
  };
  const Case cases[] = {
      {"mathcodec-b", {1, 0, 0, 0}, 1},
      {"mathcodec-i", {1, 1, 0, 0}, 0},
      {"mathcodec-x", {1, 0, 1, 0}, 7},
  };
  for (const Case& c : cases) {
    Bytes out;
    mc2::MathcodecReport report;
    ASSERT_TRUE(mc2::EncodeBlockProgram(data.data(), data.size(), program, c.options, out, &report,
                                        &kzel::Mc2ExternalBackEnds()))
        << c.name << ": " << report.error;
    ASSERT_GE(out.size(), 4u);
    EXPECT_GE(out[1], 1) << c.name << " writes an external block";
    if (c.codec != 0) {
      EXPECT_EQ(out[3], c.codec) << c.name;
    }
    EXPECT_LT(out.size(), report.plain_size) << c.name;
    EXPECT_TRUE(decodes(out, data)) << c.name;
  }
}

TEST(MathcodecEncoding, CommittedExternalBlockDecodes) {
  const std::string in_path = kBlock + ".out", block_path = kBlock + ".mc2";
  if (std::getenv("KZEL_MC2_WRITE_ENCODED") != nullptr) {
    mc2::RegionList program;
    const Bytes data = text_and_samples(program);
    Bytes out;
    ASSERT_TRUE(mc2::EncodeBlockProgram(data.data(), data.size(), program, {1, 0, 1, 0}, out, nullptr,
                                        &kzel::Mc2ExternalBackEnds()));
    std::ofstream(in_path, std::ios::binary).write(reinterpret_cast<const char*>(data.data()), data.size());
    std::ofstream(block_path, std::ios::binary).write(reinterpret_cast<const char*>(out.data()), out.size());
  }
  std::ifstream in(in_path, std::ios::binary), block(block_path, std::ios::binary);
  const Bytes expected((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const Bytes bytes((std::istreambuf_iterator<char>(block)), std::istreambuf_iterator<char>());
  ASSERT_FALSE(bytes.empty());
  EXPECT_EQ(bytes[1], 1);
  EXPECT_EQ(bytes[2], 1) << "the text in block 1";
  EXPECT_EQ(bytes[3], 7) << "packed by the context-mixing codec";
  EXPECT_TRUE(decodes(bytes, expected));
}

// The check of a block's first bytes holds the facts of what the encoder
// writes; the engine's back ends must keep to them, and every block made
// by a name, or committed as a reference, must pass.
TEST(MathcodecEncoding, EveryBlockWrittenPassesTheHeadCheck) {
  const Bytes text = [] {
    Bytes t;
    for (int i = 0; i < 20000; ++i) t.push_back(static_cast<uint8_t>("every line of it, "[i % 18]));
    return t;
  }();
  struct BackEnd {
    mc2::ExternalBackEnd which;
    uint8_t level;
  };
  for (const BackEnd& b : {BackEnd{mc2::ExternalBackEnd::zelcm_bal, mc2::kBalancedModelLevel},
                           BackEnd{mc2::ExternalBackEnd::zelcm_max, mc2::kHighestModelLevel}}) {
    for (const bool text_like : {false, true}) {
      std::vector<uint8_t> packed;
      ASSERT_TRUE(kzel::Mc2ExternalBackEnds().Pack(b.which, text.data(), text.size(), text_like, packed));
      ASSERT_GE(packed.size(), 2u);
      EXPECT_EQ(packed[0], mc2::kBackEndModelMemory) << int(b.level);
      EXPECT_EQ(packed[1], b.level);
    }
  }

  // The option bytes of the four names, mathcodec to mathcodec-x (the
  // names themselves are checked with their blocks in
  // mathcodec_codec_test).
  mc2::RegionList program;
  const Bytes data = text_and_samples(program);
  for (const mc2::MathcodecOptions& options : {mc2::MathcodecOptions{0, 0, 0, 0}, mc2::MathcodecOptions{1, 0, 0, 0},
                                               mc2::MathcodecOptions{1, 1, 0, 0}, mc2::MathcodecOptions{1, 0, 1, 0}}) {
    Bytes out;
    ASSERT_TRUE(mc2::EncodeBlockProgram(data.data(), data.size(), program, options, out, nullptr,
                                        &kzel::Mc2ExternalBackEnds()));
    EXPECT_TRUE(could_have_coded(out, data.size())) << int(options.try_bsc) << int(options.try_cm)
                                                    << int(options.max_mode);
  }

  int committed = 0;
  const std::filesystem::path references = std::filesystem::path(KZEL_TEST_DATA) / "mc2";
  for (const auto& item : std::filesystem::recursive_directory_iterator(references)) {
    if (item.path().extension() != ".mc2") continue;
    std::filesystem::path decoded = item.path();
    decoded.replace_extension(".out");
    ASSERT_TRUE(std::filesystem::exists(decoded)) << decoded;
    EXPECT_TRUE(could_have_coded(read_file(item.path()), std::filesystem::file_size(decoded))) << item.path();
    ++committed;
  }
  EXPECT_GE(committed, 20);
}

}  // namespace
