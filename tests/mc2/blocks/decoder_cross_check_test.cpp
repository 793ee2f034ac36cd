// The encoder against the decoder: the generated regions of the decoder's
// fixtures (every region kind, each alone and several in one block) coded
// by the encoder instead of the test writer, then decoded through the
// decoder's entries with its fast paths on and off.  With
// KZEL_MC2_WRITE_ENCODER_FIXTURES set, the test also writes one such block
// per kind into the decoder's reference blocks (tests/mc2/data/encoder-*)
// and the block fuzz target's seeds; committed files are never rewritten.
//
// Text and nlmap regions take their line classes from discovery's hints,
// which the block entry gets only from segment analysis: their blocks are
// the kinds' forwards under hand-made hints, packed by the encoder's payload
// writer.  Every other kind goes through EncodeBlockProgram whole.  The
// nlmap region is pretty-printed JSON of its own: the fixtures' nlmap text
// is not one the encoder's line transform takes.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

#include "../encoder/encoder_test_util.hpp"
#include "mc2/decoder/mc2_kinds.hpp"
#include "mc2/decoder/mc2_prog_reader.hpp"
#include "mc2/decoder/mc2_rans.hpp"
#include "mc2/blocks/mc2_block_encoder.hpp"
#include "mc2/kinds/mc2_nlmap_transforms.hpp"
#include "support/mc2_test_encoder.hpp"
#include "support/mc2_block_fixtures.hpp"
#include "support/mc2_class_builders.hpp"
#include "support/mc2_fixture_blocks.hpp"
#include "support/test_data.hpp"

namespace {

using mc2::CheckedVector;
using mc2test::Bytes;
using mc2test::FixtureRegion;

const std::filesystem::path kData = std::filesystem::path(KZEL_TEST_DATA) / "mc2" / "data";
const std::filesystem::path kSeeds = std::filesystem::path(KZEL_TEST_DATA) / "fuzz" / "seeds" / "mc2_block_decode";

// The region as the encoder gets it: the parsed program, and the body as
// discovery wrote it for the kinds that have no writer of their own.
mc2::Region region_of(const FixtureRegion& f) {
  mc2::ProgReader reader(f.body.data(), f.body.data() + f.body.size());
  mc2::Region r;
  r.kind = f.kind;
  r.length = static_cast<int64_t>(f.bytes.size());
  r.program = mc2::KindById(f.kind).Parse(reader, f.bytes.size());
  if (f.kind > 3) r.body.assign(f.body.begin(), f.body.end());
  return r;
}

// A region with the hints discovery would leave for its forward (text and
// nlmap only).
struct Source {
  FixtureRegion region;
  mc2::ColumnScratch hints;
};

// The fixtures' text: lines of one structured class, a comment line (the
// raw class) after every ten, and the line counts its stored skeletons
// carry.
Source text_source(size_t n, uint64_t seed) {
  Source s{mc2test::MakeFixtureRegion("text", n, seed), {}};
  size_t start = 0;
  for (size_t p = 0; p < s.region.bytes.size(); ++p) {
    if (s.region.bytes[p] != '\n') continue;
    s.hints.line_units.push_back(s.region.bytes[start] == '#' ? 1 : 0);
    start = p + 1;
  }
  s.hints.run_dicts = {{10, static_cast<long>(n % 10)}, {1}};
  s.hints.latent_runs.resize(2);
  return s;
}

// Pretty-printed JSON objects, which the nested-line transform joins into
// one line each: a class for the joined objects, the raw class for the
// brackets.
Source nlmap_source(size_t n, uint64_t seed) {
  std::string json = "[\n";
  for (size_t i = 0; i < n; ++i) {
    json += "  {\n    \"id\": " + std::to_string(i * 3 + seed % 3) + ",\n    \"name\": \"item" +
            std::to_string((i * seed) % 7) + "\"\n  }" + (i + 1 < n ? ",\n" : "\n");
  }
  json += "]\n";
  mc2::NlMapProgram f;
  CheckedVector<uint8_t> text;
  if (!mc2::NestedLineTransform(reinterpret_cast<const uint8_t*>(json.data()), json.size(), text, f.substitute)) {
    throw std::runtime_error("the objects do not join");
  }
  const std::string join(1, static_cast<char>(f.substitute));
  f.transformed_length = text.size();
  f.program = mc2test::ProgramOf(
      {mc2test::Structured({mc2test::Lit("  {" + join + "    \"id\": "), mc2test::SlotItem(mc2test::NumberSlot()),
                            mc2test::Lit("," + join + "    \"name\": \"item"), mc2test::SlotItem(mc2test::NumberSlot()),
                            mc2test::Lit("\"" + join + "  }"), mc2test::SlotItem(mc2test::TokenSlot())}),
       mc2test::RawClass()});
  for (mc2::TokenClass& c : f.program.classes) c.has_runs = true;
  f.program.length = text.size();
  Source s{{10, mc2test::ProgWriter().Nlmap(f).Written(), Bytes(json.begin(), json.end())}, {}};
  for (size_t p = 0, start = 0; p < text.size(); ++p) {
    if (text[p] != '\n') continue;
    s.hints.line_units.push_back(text[start] == ' ' ? 0 : 1);
    start = p + 1;
  }
  s.hints.run_dicts.resize(2);
  s.hints.latent_runs.resize(2);
  return s;
}

Source source(const std::string& kind, size_t n, uint64_t seed) {
  if (kind == "text") return text_source(n, seed);
  if (kind == "nlmap") return nlmap_source(n, seed);
  return {mc2test::MakeFixtureRegion(kind, n, seed), {}};
}

// The encoder's block of the regions, or an empty one with `error` set.
// `hints`: the text or nlmap region's, which is then the only one.
Bytes encoded(const std::vector<FixtureRegion>& regions, std::string& error, mc2::ColumnScratch* hints = nullptr) {
  mc2::RegionList program;
  CheckedVector<uint8_t> bytes;
  for (const FixtureRegion& f : regions) {
    program.push_back(region_of(f));
    bytes.insert(bytes.end(), f.bytes.begin(), f.bytes.end());
  }
  if (hints != nullptr) {
    mc2test::TestEncoder().text_scratch = hints;
    CheckedVector<uint8_t> block;
    error = mc2test::ErrorOf([&] { block = mc2test::plain_block(program, bytes); });
    mc2test::TestEncoder().Reset();
    return Bytes(block.begin(), block.end());
  }
  std::vector<uint8_t> block;
  mc2::MathcodecReport report;
  if (!mc2::EncodeBlockProgram(bytes.data(), bytes.size(), program, {}, block, &report, nullptr)) {
    error = report.error.empty() ? "refused" : report.error;
  }
  return block;
}

Bytes joined_bytes(const std::vector<FixtureRegion>& regions) {
  Bytes out;
  for (const FixtureRegion& f : regions) out.insert(out.end(), f.bytes.begin(), f.bytes.end());
  return out;
}

// "" when both entries give `expected` back, with the decoder's fast paths
// on and off, else what went wrong.
std::string decode_problem(const Bytes& block, const Bytes& expected) {
  std::string problem;
  for (const bool fast : {true, false}) {
    mc2::SetDecodeFastPaths(fast);
    Bytes out(expected.size(), 0xEE);
    const bool ok = mc2::DecodeBlock(block.data(), block.size(), out.data(), out.size(), mc2test::TestCodecs());
    if (!ok || out != expected) problem = fast ? "mc2_decode" : "mc2_decode without fast paths";
    const mc2test::DecodeOutcome checked = mc2test::CheckDecode(block, expected.size());
    if (!checked.ok || checked.out != expected) problem = "check decode: " + checked.message;
  }
  mc2::SetDecodeFastPaths(true);
  return problem;
}

void write_file(const std::filesystem::path& path, const Bytes& bytes) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// A reference block of the decoder and its fuzz seed (the decoded size in
// three bytes, then the block).
void write_reference(const std::string& name, const Bytes& block, const Bytes& bytes) {
  write_file(kData / ("encoder-" + name + ".mc2"), block);
  write_file(kData / ("encoder-" + name + ".out"), bytes);
  Bytes seed = {static_cast<uint8_t>(bytes.size()), static_cast<uint8_t>(bytes.size() >> 8),
                static_cast<uint8_t>(bytes.size() >> 16)};
  seed.insert(seed.end(), block.begin(), block.end());
  write_file(kSeeds / ("encoder-" + name), seed);
}

// Sizes in lines, rows, records or samples.
struct KindSize {
  const char* kind;
  size_t smallest;     ///< nlmap: the line transform needs 4 KiB of text
  size_t reference_n;  ///< the committed block's
};

const KindSize kKinds[] = {{"record", 1, 200}, {"image", 1, 3000}, {"image2", 1, 4000}, {"text", 1, 60},
                           {"nlmap", 120, 150}, {"table", 1, 120},  {"fields", 1, 40},   {"tuple", 1, 60}};

TEST(Mc2EncoderCrossCheck, EveryKindDecodesExactly) {
  const bool write = std::getenv("KZEL_MC2_WRITE_ENCODER_FIXTURES") != nullptr;
  for (const KindSize& k : kKinds) {
    for (const size_t n : {k.smallest, k.smallest + 8, k.reference_n}) {
      for (const uint64_t seed : {1u, 2u}) {
        Source s = source(k.kind, n, seed);
        const std::vector<FixtureRegion> regions = {s.region};
        std::string error;
        const bool hinted = s.region.kind == 8 || s.region.kind == 10;
        const Bytes block = encoded(regions, error, hinted ? &s.hints : nullptr);
        ASSERT_TRUE(error.empty()) << k.kind << " n=" << n << " seed=" << seed << ": " << error;
        EXPECT_EQ(decode_problem(block, regions[0].bytes), "") << k.kind << " n=" << n << " seed=" << seed;
        if (write && n == k.reference_n && seed == 1) write_reference(k.kind, block, regions[0].bytes);
      }
    }
  }
}

// Raw regions only reach a block beside other kinds (a block of raw bytes
// alone is left to the general codecs).
TEST(Mc2EncoderCrossCheck, MixedBlocksDecodeExactly) {
  const bool write = std::getenv("KZEL_MC2_WRITE_ENCODER_FIXTURES") != nullptr;
  for (const uint64_t seed : {3u, 4u, 5u}) {
    const size_t n = 20 * seed;
    const std::vector<FixtureRegion> regions = {
        mc2test::MakeFixtureRegion("raw", 5 * n, seed),     mc2test::MakeFixtureRegion("record", n, seed),
        mc2test::MakeFixtureRegion("raw", n, seed + 1),     mc2test::MakeFixtureRegion("table", n, seed),
        mc2test::MakeFixtureRegion("image2", 30 * n, seed), mc2test::MakeFixtureRegion("tuple", n, seed),
        mc2test::MakeFixtureRegion("fields", n, seed),      mc2test::MakeFixtureRegion("image", 10 * n, seed)};
    std::string error;
    const Bytes block = encoded(regions, error);
    ASSERT_TRUE(error.empty()) << "seed " << seed << ": " << error;
    EXPECT_EQ(decode_problem(block, joined_bytes(regions)), "") << "seed " << seed;
    if (write && seed == 3) write_reference("mixed", block, joined_bytes(regions));
  }
}

}  // namespace
