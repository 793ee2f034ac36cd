// The block encoder end to end: segment cuts, real 16-bit images and
// WAV-like samples found by segment analysis, fixed-width records and
// random bytes under given programs, external blocks, failures, and blocks
// coded on several threads at once.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <thread>

#include "mc2/encoder/mc2_block_cuts.hpp"
#include "mc2/blocks/mc2_block_encoder.hpp"
#include "mc2/encoder/mc2_external_routing.hpp"
#include "mc2/encoder/mc2_image_probe.hpp"
#include "mc2/mc2_decode_entry.hpp"
#include "support/mc2_test_encoder.hpp"
#include "../encoder/sample_sources.hpp"
#include "support/test_data.hpp"

namespace {

using mc2::CheckedVector;
using Bytes = CheckedVector<uint8_t>;

const std::string kTerrain = std::string(KZEL_TEST_DATA) + "/mc2/data/terrain16.png";

// Decodes an MC2 block with the given external codecs.
bool decodes(const std::vector<uint8_t>& block, const Bytes& expected, const mc2::ExternalCodecs& codecs) {
  Bytes out(expected.size(), 0xEE);
  return mc2::DecodeBlock(block.data(), block.size(), out.data(), out.size(), codecs) && out == expected;
}

const mc2test::ZlibCodecs kZlib;

TEST(Mc2BlockCuts, CutListAndMerging) {
  const std::vector<uint64_t> cuts = {0, 5000, 5000, 99999999};
  EXPECT_EQ(mc2::CutList(&cuts, 10000), CheckedVector<uint64_t>({0, 5000}));
  EXPECT_EQ(mc2::CutList(nullptr, 10), CheckedVector<uint64_t>({0}));
  const std::vector<uint64_t> falling = {300, 200, 400};
  EXPECT_EQ(mc2::CutList(&falling, 1000), CheckedVector<uint64_t>({0, 300, 400}));

  const std::string header = "id,name,value\n";
  const std::string long_header = std::string(5000, 'h') + "\n";
  struct Case {
    const char* name;
    std::vector<std::string> members;
    CheckedVector<uint64_t> kept;  // indices of the members whose start is kept
  };
  const Case cases[] = {
      {"a repeated header after a line end", {header + "1,a,2\n", header + "2,b,3\n"}, {0}},
      {"no line end before the second", {header + "1,a,2", header + "2,b,3\n"}, {0, 1}},
      {"three members, both later dropped", {header + "1\n", header + "2\n", header + "3\n"}, {0}},
      {"a different header", {header + "1\n", "id,other\n2\n"}, {0, 1}},
      {"a header past 4096 bytes", {long_header + "1\n", long_header + "2\n"}, {0, 1}},
      {"a member shorter than its header", {header, header.substr(0, 5), header}, {0, 1, 2}},
  };
  for (const Case& c : cases) {
    std::string all;
    std::vector<uint64_t> starts, ends;
    for (const std::string& m : c.members) {
      starts.push_back(all.size());
      all += m;
      ends.push_back(all.size());
    }
    const Bytes data(all.begin(), all.end());
    CheckedVector<uint64_t> expected;
    for (uint64_t k : c.kept) expected.push_back(starts[k]);
    EXPECT_EQ(mc2::MergeCuts(data.data(), data.size(), mc2::CutList(&ends, data.size())), expected) << c.name;
  }
}

TEST(Mc2BlockEncoder, RawBlocksAreRefused) {
  std::mt19937_64 rng(1);
  Bytes random(30000);
  for (uint8_t& b : random) b = static_cast<uint8_t>(rng());
  std::vector<uint8_t> out = {7, 7};
  mc2::MathcodecReport report;
  EXPECT_FALSE(mc2::EncodeBlock(random.data(), random.size(), {}, out, &report, nullptr, nullptr));
  EXPECT_EQ(out, std::vector<uint8_t>({7, 7}));
  EXPECT_EQ(report.regions, "raw");
  EXPECT_TRUE(report.all_raw);
  EXPECT_TRUE(report.error.empty());
}

TEST(Mc2BlockEncoder, SixteenBitImagesFromAPng) {
  uint32_t width = 0;
  const Bytes terrain = mc2test::png16_samples(kTerrain, &width);
  ASSERT_GE(terrain.size(), 393216u);
  std::vector<uint8_t> out = {9};
  mc2::MathcodecReport report;
  ASSERT_TRUE(mc2::EncodeBlock(terrain.data(), terrain.size(), {}, out, &report, nullptr, nullptr)) << report.error;
  EXPECT_TRUE(report.regions == "image" || report.regions == "image2") << report.regions;
  EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + 7), std::vector<uint8_t>({9, 1, 0, 'M', 'C', '2', 0}));
  out.erase(out.begin());
  EXPECT_TRUE(decodes(out, terrain, kZlib));
  EXPECT_LT(out.size(), terrain.size() * 3 / 4);
  EXPECT_EQ(out.size(), report.plain_size);
}

TEST(Mc2BlockEncoder, WavLikeSamples) {
  const Bytes wav = mc2test::wav_like(110000, 5);
  // Signed samples read as unsigned jump at every zero crossing, so the
  // image search may well pass them by; whatever it finds must decode.
  std::vector<uint8_t> found;
  mc2::MathcodecReport report;
  if (mc2::EncodeBlock(wav.data(), wav.size(), {}, found, &report, nullptr, nullptr)) {
    EXPECT_TRUE(decodes(found, wav, kZlib)) << report.regions;
  } else {
    EXPECT_EQ(report.regions, "raw");
  }
  // As an image of stereo frames: each sample predicted from the one a
  // frame before, after the header.
  mc2::RegionList program = mc2::RawProgram(44);
  mc2::RegionList frames;
  mc2::MakeImageProg(frames, 0, 2, 1, wav.size() - 44);
  program.push_back(frames[0]);
  std::vector<uint8_t> out;
  ASSERT_TRUE(mc2::EncodeBlockProgram(wav.data(), wav.size(), program, {}, out, &report, nullptr)) << report.error;
  EXPECT_EQ(report.regions, "raw+image");
  EXPECT_TRUE(decodes(out, wav, kZlib));
  EXPECT_LT(out.size(), wav.size() * 3 / 4);
}

TEST(Mc2BlockEncoder, RawSegmentsJoinAcrossCuts) {
  std::mt19937_64 rng(2);
  Bytes data(2 * 20000);
  for (uint8_t& b : data) b = static_cast<uint8_t>(rng());
  const Bytes terrain = mc2test::png16_samples(kTerrain);
  data.insert(data.end(), terrain.begin(), terrain.end());
  const std::vector<uint64_t> cuts = {20000, 40000};
  std::vector<uint8_t> out;
  mc2::MathcodecReport report;
  ASSERT_TRUE(mc2::EncodeBlock(data.data(), data.size(), {}, out, &report, &cuts, nullptr)) << report.error;
  EXPECT_TRUE(report.regions == "raw+image" || report.regions == "raw+image2") << report.regions;
  EXPECT_TRUE(decodes(out, data, kZlib));
}

TEST(Mc2BlockEncoder, FixedWidthRecordsUnderTheirLayout) {
  const Bytes records = mc2test::weather_records(20000, 3);
  Bytes data = {'H', 'D', 'R', '1'};  // a prefix before the first record
  data.insert(data.end(), records.begin(), records.end());
  mc2::RecordLayout layout = mc2test::weather_layout();
  layout.prefix = 4;
  mc2::RegionList program;
  mc2::MakeRecordProg(program, layout, data.size());
  std::vector<uint8_t> out;
  mc2::MathcodecReport report;
  ASSERT_TRUE(mc2::EncodeBlockProgram(data.data(), data.size(), program, {}, out, &report, nullptr)) << report.error;
  EXPECT_EQ(report.regions, "raw+record");
  EXPECT_TRUE(decodes(out, data, kZlib));
  EXPECT_LT(out.size(), data.size() / 4);
}

TEST(Mc2BlockEncoder, RandomBytesUnderEveryKind) {
  std::mt19937_64 rng(4);
  Bytes data(50000);
  for (uint8_t& b : data) b = static_cast<uint8_t>(rng());
  mc2::RegionList program;
  mc2::MakeRecordProg(program, mc2test::weather_layout(), 20000);
  mc2::RegionList image;
  mc2::MakeImageProg(image, 1, 77, 4, 20001);
  program.push_back(image[0]);
  auto i2 = std::make_shared<mc2::Image2Program>();
  i2->width = 33, i2->edges = {0, 7, 100}, i2->flags = 2;
  mc2::Region r;
  r.kind = 3, r.length = 9999, r.program = i2;
  program.push_back(r);
  std::vector<uint8_t> out;
  mc2::MathcodecReport report;
  ASSERT_TRUE(mc2::EncodeBlockProgram(data.data(), data.size(), program, {}, out, &report, nullptr)) << report.error;
  EXPECT_EQ(report.regions, "record+image+image2");
  EXPECT_TRUE(decodes(out, data, kZlib));
}

TEST(Mc2BlockEncoder, ProgramsThatMissTheBytesFail) {
  const Bytes data(1000, 5);
  for (auto [length, message] : {std::pair<uint64_t, const char*>{1001, "program longer than the segment"},
                                 {999, "program does not cover the segment"}}) {
    mc2::RegionList program;
    mc2::MakeImageProg(program, 0, 10, 0, length);
    std::vector<uint8_t> out = {1, 2, 3};
    mc2::MathcodecReport report;
    EXPECT_FALSE(mc2::EncodeBlockProgram(data.data(), data.size(), program, {}, out, &report, nullptr));
    EXPECT_EQ(out, std::vector<uint8_t>({1, 2, 3}));
    EXPECT_EQ(report.error, message);
  }
}

TEST(Mc2BlockEncoder, NothingOfOneBlockReachesTheNext) {
  const Bytes terrain = mc2test::png16_samples(kTerrain);
  std::vector<uint8_t> fresh;
  ASSERT_TRUE(mc2::EncodeBlock(terrain.data(), terrain.size(), {}, fresh, nullptr, nullptr, nullptr));

  // A refused block and a failed one in between change neither the
  // analysis nor the bytes of the next.
  const Bytes flat(20000, 3);
  std::vector<uint8_t> out;
  EXPECT_FALSE(mc2::EncodeBlock(flat.data(), flat.size(), {}, out, nullptr, nullptr, nullptr));
  mc2::RegionList too_long;
  mc2::MakeImageProg(too_long, 0, 10, 0, flat.size() + 1);
  EXPECT_FALSE(mc2::EncodeBlockProgram(flat.data(), flat.size(), too_long, {}, out, nullptr, nullptr));
  EXPECT_TRUE(out.empty());
  std::vector<uint8_t> again;
  ASSERT_TRUE(mc2::EncodeBlock(terrain.data(), terrain.size(), {}, again, nullptr, nullptr, nullptr));
  EXPECT_EQ(again, fresh);
}

// A text-like region that repeats itself (a long-range match order-0 coding
// cannot see) beside an image region.
Bytes repetitive_block(mc2::RegionList& program) {
  std::mt19937_64 rng(6);
  std::string chunk;
  for (int i = 0; i < 1500; ++i) chunk += static_cast<char>('a' + rng() % 26);
  Bytes data;
  for (int i = 0; i < 40; ++i) data.insert(data.end(), chunk.begin(), chunk.end());
  const size_t text = data.size();
  const Bytes terrain = mc2test::png16_samples(kTerrain);
  data.insert(data.end(), terrain.begin(), terrain.begin() + 100000);
  program = mc2::RawProgram(text);
  mc2::RegionList image;
  mc2::MakeImageProg(image, 1, 512, 3, 100000);
  program.push_back(image[0]);
  return data;
}

TEST(Mc2BlockEncoder, LargeStreamsMoveToExternalBlocks) {
  mc2::RegionList program;
  const Bytes data = repetitive_block(program);
  struct Case {
    mc2::MathcodecOptions options;
    int slot;
  };
  for (const Case& c : {Case{{1, 0, 0, 0}, 0}, Case{{1, 0, 1, 0}, 1}, Case{{0, 1, 0, 0}, 1}}) {
    mc2test::ZlibBackEnds back_ends;
    std::vector<uint8_t> out;
    mc2::MathcodecReport report;
    ASSERT_TRUE(mc2::EncodeBlockProgram(data.data(), data.size(), program, c.options, out, &report, &back_ends))
        << report.error;
    ASSERT_GE(out.size(), 4u);
    EXPECT_EQ(out[1], 1) << "one external block";
    EXPECT_EQ(out[2], c.slot);
    EXPECT_EQ(out[3], c.slot == 0 ? 1 : 7);
    EXPECT_EQ(c.slot == 0 ? report.slot0_streams : report.slot1_streams, 1u);
    EXPECT_LT(out.size(), report.plain_size);
    EXPECT_TRUE(decodes(out, data, back_ends.codecs));
  }
  // Without back ends, or with "mathcodec" options, the block is plain.
  std::vector<uint8_t> plain;
  ASSERT_TRUE(mc2::EncodeBlockProgram(data.data(), data.size(), program, {}, plain, nullptr, nullptr));
  EXPECT_EQ(plain[1], 0);
}

// Back ends whose output does not unpack to what they were given.
class LyingBackEnds : public mc2test::ZlibBackEnds {
 public:
  bool Pack(mc2::ExternalBackEnd which, const uint8_t* src, size_t n, bool text_like,
            std::vector<uint8_t>& out) const override {
    std::vector<uint8_t> altered(src, src + n);
    if (n > 40000) altered[n / 2] ^= 1;  // only whole blocks, not the probes' samples
    return ZlibBackEnds::Pack(which, altered.data(), n, text_like, out);
  }
};

// Back ends that never make anything smaller.
class UselessBackEnds : public mc2test::ZlibBackEnds {
 public:
  bool Pack(mc2::ExternalBackEnd which, const uint8_t* src, size_t n, bool text_like,
            std::vector<uint8_t>& out) const override {
    if (n > 40000) return false;
    return ZlibBackEnds::Pack(which, src, n, text_like, out);
  }
};

TEST(Mc2BlockEncoder, ExternalBlocksThatDoNotPackAreStored) {
  mc2::RegionList program;
  const Bytes data = repetitive_block(program);
  const LyingBackEnds lying;
  const UselessBackEnds useless;
  for (const mc2::ExternalBackEnds* back_ends :
       {static_cast<const mc2::ExternalBackEnds*>(&lying), static_cast<const mc2::ExternalBackEnds*>(&useless)}) {
    std::vector<uint8_t> out;
    mc2::MathcodecReport report;
    ASSERT_TRUE(mc2::EncodeBlockProgram(data.data(), data.size(), program, {1, 0, 0, 0}, out, &report, back_ends));
    // Stored, the external block is larger than the payload's own coding,
    // so the plain block is written; the external candidate, if it had been
    // kept, would have carried codec id 0 with equal sizes.
    EXPECT_EQ(out[1], 0);
    EXPECT_EQ(report.slot0_streams, 0u);
    EXPECT_TRUE(decodes(out, data, kZlib));
  }
  Bytes raw[2];
  raw[0].assign(60000, 'x');
  const Bytes entries = mc2::ExternalBlockEntries(raw, {1, 0, 0, 0}, lying);
  EXPECT_EQ(entries[0], 0);
  EXPECT_EQ(entries[1], 0) << "what does not unpack exactly is stored";
  raw[0].clear();
  raw[1].assign(60000, 'y');
  const Bytes slot1 = mc2::ExternalBlockEntries(raw, {0, 1, 0, 0}, useless);
  EXPECT_EQ(slot1[0], 1);
  EXPECT_EQ(slot1[1], 0);
  EXPECT_EQ(Bytes(slot1.begin() + 2, slot1.begin() + 8), Bytes({0xE0, 0xD4, 0x03, 0xE0, 0xD4, 0x03}));
}

// Back ends that keep the largest block each was handed.
class KeepingBackEnds : public mc2test::ZlibBackEnds {
 public:
  bool Pack(mc2::ExternalBackEnd which, const uint8_t* src, size_t n, bool text_like,
            std::vector<uint8_t>& out) const override {
    Bytes& kept = largest[static_cast<int>(which)];
    if (n > kept.size()) kept.assign(src, src + n);
    return ZlibBackEnds::Pack(which, src, n, text_like, out);
  }
  mutable Bytes largest[4];
};

// Back ends that cannot pack the rows of the address register as they
// stand, so the max variant keeps its table's structure.
class StructureFavouringBackEnds : public KeepingBackEnds {
 public:
  bool Pack(mc2::ExternalBackEnd which, const uint8_t* src, size_t n, bool text_like,
            std::vector<uint8_t>& out) const override {
    if (n >= 3 && std::memcmp(src, "MA-", 3) == 0) return false;
    return KeepingBackEnds::Pack(which, src, n, text_like, out);
  }
};

// A register of hardware address blocks: registry, a hex assignment of 7 or
// 9 digits, a firm's name of made-up words (firms repeat) and its address.
Bytes address_register(size_t rows) {
  std::mt19937 rng(5);
  const char* syllables[] = {"ka", "lo", "ren", "tis", "mar", "ve", "dor", "ul", "sen", "pra",
                             "qui", "bel", "ton", "ash", "ri", "mu", "gal", "in", "os", "tre"};
  auto word = [&] {
    std::string w;
    for (size_t s = 2 + rng() % 3; s > 0; --s) w += syllables[rng() % 20];
    w[0] = static_cast<char>(w[0] - 'a' + 'A');
    return w;
  };
  auto words = [&](size_t most) {
    std::string text = word();
    for (size_t n = rng() % most; n > 0; --n) text += " " + word();
    return text;
  };
  const char* hex = "0123456789ABCDEF";
  std::vector<std::string> firms;
  std::string csv = "Registry,Assignment,Organization Name,Organization Address\n";
  for (size_t r = 0; r < rows; ++r) {
    const bool short_block = rng() % 2 == 0;
    std::string code;
    for (int d = short_block ? 7 : 9; d > 0; --d) code += hex[rng() % 16];
    if (firms.empty() || rng() % 4 != 0) {
      firms.push_back(words(3) + "," + std::to_string(1 + rng() % 300) + " " + words(2) + " Street " + words(1));
    }
    csv += std::string(short_block ? "MA-M," : "MA-S,") + code + "," + firms[rng() % firms.size()] + "\n";
  }
  return Bytes(csv.begin(), csv.end());
}

bool holds(const Bytes& bytes, const std::string& text) {
  return std::search(bytes.begin(), bytes.end(), text.begin(), text.end()) != bytes.end();
}

// The max variant's context-mixing block reads the text of token columns as
// lines: cells of a column without line feeds one a line, and the new
// entries of a dictionary ended by a line feed.  The other variants keep
// the smallest unused byte as the entries' end.
TEST(Mc2BlockEncoder, TheMaxVariantHandsItsTextOverAsLines) {
  const Bytes table = address_register(3000);
  const std::string text(table.begin(), table.end());
  const std::string first_code = text.substr(text.find("\nMA-") + 6, 9);
  const std::string first_firm = text.substr(text.find(',', text.find("\nMA-") + 6) + 1);
  const std::string first_name = first_firm.substr(0, first_firm.find(','));
  struct Case {
    mc2::MathcodecOptions options;
    mc2::ExternalBackEnd back_end;
    bool lines;
  };
  for (const Case& c : {Case{{1, 0, 1, 0}, mc2::ExternalBackEnd::zelcm_max, true},
                        Case{{1, 0, 0, 0}, mc2::ExternalBackEnd::bsc_e2, false}}) {
    StructureFavouringBackEnds back_ends;
    std::vector<uint8_t> out;
    mc2::MathcodecReport report;
    ASSERT_TRUE(mc2::EncodeBlock(table.data(), table.size(), c.options, out, &report, nullptr, &back_ends))
        << report.error;
    EXPECT_EQ(report.regions, "raw+table");
    EXPECT_TRUE(decodes(out, table, back_ends.codecs));
    const Bytes& block = back_ends.largest[static_cast<int>(c.back_end)];
    const std::string code = first_code.substr(0, first_code.find(','));
    EXPECT_EQ(holds(block, code + "\n"), c.lines) << code;
    EXPECT_EQ(holds(block, first_name + "\n"), c.lines) << first_name;
    EXPECT_EQ(holds(block, first_name + std::string(1, '\0')), !c.lines) << first_name;
  }
}

// Back ends that pack only text as it stands in the address register (its
// head line or its rows), so that every region of it packs smaller raw; and
// none of `refused` bytes.
class RowsOnlyBackEnds : public KeepingBackEnds {
 public:
  bool Pack(mc2::ExternalBackEnd which, const uint8_t* src, size_t n, bool text_like,
            std::vector<uint8_t>& out) const override {
    const bool rows = (n >= 3 && std::memcmp(src, "MA-", 3) == 0) || (n >= 9 && std::memcmp(src, "Registry,", 9) == 0);
    return rows && n != refused && KeepingBackEnds::Pack(which, src, n, text_like, out);
  }
  size_t refused = 0;
};

// The max variant codes a region raw when the context-mixing coder packs
// its bytes smaller than its streams, and keeps that candidate only when it
// is the smaller in the end (here not when the whole block raw is not
// packed); the other variants, and back ends that pack the raw rows no
// better, keep the table.  Every block decodes.
TEST(Mc2BlockEncoder, TheMaxVariantCodesRawWhatPacksSmallerRaw) {
  const Bytes table = address_register(3000);
  struct Case {
    mc2::MathcodecOptions options;
    bool rows_only;
    bool whole_block_refused;
    bool raw;
  };
  for (const Case& c : {Case{{1, 0, 1, 0}, true, false, true}, Case{{1, 0, 1, 0}, true, true, false},
                        Case{{1, 0, 1, 0}, false, false, false}, Case{{1, 0, 0, 0}, true, false, false}}) {
    KeepingBackEnds plain;
    RowsOnlyBackEnds rows_only;
    if (c.whole_block_refused) rows_only.refused = table.size();
    KeepingBackEnds& back_ends = c.rows_only ? rows_only : plain;
    std::vector<uint8_t> out;
    mc2::MathcodecReport report;
    ASSERT_TRUE(mc2::EncodeBlock(table.data(), table.size(), c.options, out, &report, nullptr, &back_ends))
        << report.error;
    EXPECT_TRUE(decodes(out, table, back_ends.codecs));
    // Raw, the head line and the rows join in one region whose one stream
    // is the whole context-mixing block.
    EXPECT_EQ(report.slot1_bytes == table.size(), c.raw) << report.slot1_bytes;
    EXPECT_EQ(back_ends.largest[static_cast<int>(mc2::ExternalBackEnd::zelcm_max)] == table, c.raw);
    // Refused whole, the raw candidate gives way to the table's.
    if (c.whole_block_refused) {
      EXPECT_GT(report.slot1_bytes, 0u);
    }
  }
}

TEST(Mc2BlockEncoder, BlocksOnSeveralThreadsMatchOneThread) {
  std::vector<Bytes> inputs;
  std::vector<mc2::RegionList> programs;
  // Block 6 is analysed (no program given): the image search and probe
  // run beside the other blocks' coding.
  for (int k = 0; k < 7; ++k) {
    mc2::RegionList program;
    if (k == 6) {
      inputs.push_back(mc2test::png16_samples(kTerrain));
    } else if (k % 3 == 0) {
      inputs.push_back(repetitive_block(program));
    } else if (k % 3 == 1) {
      inputs.push_back(mc2test::weather_records(5000 + 100 * static_cast<size_t>(k), static_cast<uint64_t>(k)));
      mc2::MakeRecordProg(program, mc2test::weather_layout(), inputs.back().size());
    } else {
      inputs.push_back(mc2test::wav_like(30000, static_cast<uint64_t>(k)));
      mc2::MakeImageProg(program, 0, 2, 1, inputs.back().size());
    }
    programs.push_back(program);
  }
  const mc2test::ZlibBackEnds back_ends;
  const mc2::MathcodecOptions options{1, 1, 0, 0};
  auto encode = [&](size_t k, std::vector<uint8_t>& out) {
    const Bytes& in = inputs[k];
    return programs[k].empty()
               ? mc2::EncodeBlock(in.data(), in.size(), options, out, nullptr, nullptr, &back_ends)
               : mc2::EncodeBlockProgram(in.data(), in.size(), programs[k], options, out, nullptr, &back_ends);
  };
  std::vector<std::vector<uint8_t>> alone(inputs.size()), together(inputs.size());
  for (size_t k = 0; k < inputs.size(); ++k) ASSERT_TRUE(encode(k, alone[k])) << "block " << k;
  std::vector<std::thread> threads;
  for (size_t k = 0; k < inputs.size(); ++k) {
    threads.emplace_back([&, k] {
      for (int round = 0; round < 2; ++round) {
        together[k].clear();
        encode(k, together[k]);
      }
    });
  }
  for (std::thread& t : threads) t.join();
  for (size_t k = 0; k < inputs.size(); ++k) {
    EXPECT_EQ(together[k], alone[k]) << "block " << k;
    EXPECT_TRUE(decodes(together[k], inputs[k], back_ends.codecs)) << "block " << k;
  }
}

}  // namespace
