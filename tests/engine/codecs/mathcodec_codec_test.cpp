// The mathcodec codec: its names and their option bytes, the figures it
// reports, blocks of every name decoding through the shared decoder, the
// KZEL_MATH_NO_STREAMS and KZEL_MATH_DEBUG switches.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <regex>
#include <string>

#include "base/machine_probe.hpp"
#include "engine/codecs/codec.hpp"
#include "support/test_support.hpp"

namespace {

using Bytes = std::vector<uint8_t>;
using kzel::test::SmoothSamples;
constexpr uint64_t kMiB = 1ull << 20;

// The output is prefilled with 0xEE so that bytes the decoder leaves unwritten do not pass as
// decoded zeros. A missing decoder or a refused block yields false before the comparison is
// reached.
bool DecodesBack(const Bytes& packed, const Bytes& raw) {
  const kzel::Codec* decoder = kzel::CodecForId(kzel::kCodecMathcodec);
  Bytes out(raw.size(), 0xEE);
  return decoder != nullptr && decoder->Decode(packed.data(), packed.size(), out.data(), out.size()) && out == raw;
}

TEST(MathcodecCodec, NamesAndFigures) {
  // Taken at the same 10 MiB as the cases below, because mathcodec-x must report this much on top
  // of the common figure.
  const uint64_t zelcm_max = kzel::MakeCodec("zelcm-max")->EncodeMemory(10 * kMiB);
  struct Case {
    const char* name;
    bool highest;  // the context-mixing external slot at its highest level
  };
  for (const Case& c : {Case{"mathcodec", false}, Case{"mathcodec-b", false}, Case{"mathcodec-i", false},
                        Case{"mathcodec-x", true}}) {
    const std::unique_ptr<kzel::Codec> codec = kzel::MakeCodec(c.name);
    ASSERT_NE(codec, nullptr) << c.name;
    EXPECT_EQ(codec->Id(), 11);
    EXPECT_EQ(codec->Name(), c.name);
    EXPECT_EQ(codec->MaxBlock(), 64 * kMiB);
    EXPECT_EQ(codec->Speed(true), 40.0);
    EXPECT_EQ(codec->EncodeThreads(10 * kMiB), 1);
    // Just the -x variant decodes on several threads, one per physical core; its encoder still
    // reports a single thread.
    EXPECT_EQ(codec->DecodeThreads(10 * kMiB), c.highest ? kzel::PhysicalCoreCount() : 1) << c.name;
    // For 10 MiB the common part is 240 + 64 = 304 MiB.
    EXPECT_EQ(codec->EncodeMemory(10 * kMiB), 24 * 10 * kMiB + 64 * kMiB + (c.highest ? zelcm_max : 0)) << c.name;
  }
  // The suffix is a hyphen and one known lower-case letter. An unknown letter, a bare hyphen, a
  // second letter, a missing hyphen and a capital are each refused.
  for (const char* refused : {"mathcodec-y", "mathcodec-", "mathcodec-bx", "mathcodecb", "mathcodec-B"}) {
    EXPECT_EQ(kzel::MakeCodec(refused), nullptr) << refused;
  }
}

TEST(MathcodecCodec, EveryNameCodesBlocksTheSharedDecoderReads) {
  const Bytes samples = SmoothSamples(800);
  kzel::EncodeHints hints;
  hints.cuts = {4096};
  for (const char* name : {"mathcodec", "mathcodec-b", "mathcodec-i", "mathcodec-x"}) {
    const std::unique_ptr<kzel::Codec> codec = kzel::MakeCodec(name);
    // A byte that must survive in front, as Encode appends. It is erased before decoding because
    // the decoder expects the block to start at the first byte.
    Bytes packed = {0xAB};
    ASSERT_TRUE(codec->Encode(samples.data(), samples.size(), &hints, &packed)) << name;
    ASSERT_EQ(packed[0], 0xAB) << name << " appends";
    packed.erase(packed.begin());
    // Guards against a block that round-trips but hardly packs: the 409600 sample bytes must come
    // out below 307200.
    EXPECT_LT(packed.size(), samples.size() * 3 / 4) << name;
    EXPECT_TRUE(DecodesBack(packed, samples)) << name;
    // The plausibility check gets no more than the first 32 bytes of the block, together with the
    // full raw size; the minimum keeps a shorter block from being overread.
    EXPECT_TRUE(kzel::CodecForId(kzel::kCodecMathcodec)
                    ->CouldHaveCoded(packed.data(), std::min<size_t>(packed.size(), 32), samples.size()))
        << name;
  }
}

TEST(MathcodecCodec, RefusalsLeaveTheOutputAlone) {
  const std::unique_ptr<kzel::Codec> codec = kzel::MakeCodec("mathcodec-b");
  std::mt19937 rng(3);
  // Random bytes leave nothing to gain, and the encoder answers with false instead of an enlarged
  // block. The fixed seed keeps the data the same from run to run.
  Bytes noise(40000);
  for (uint8_t& b : noise) b = static_cast<uint8_t>(rng());
  Bytes out = {1, 2};
  EXPECT_FALSE(codec->Encode(noise.data(), 0, nullptr, &out));
  EXPECT_FALSE(codec->Encode(noise.data(), noise.size(), nullptr, &out));
  // Checked after both refusals, so neither may leave a partial block behind the two bytes.
  EXPECT_EQ(out, Bytes({1, 2}));
  // A damaged block and a wrong size are refused by the decoder.
  const Bytes samples = SmoothSamples(800);
  Bytes packed;
  ASSERT_TRUE(codec->Encode(samples.data(), samples.size(), nullptr, &packed));
  // One byte longer than the samples, so that the request for a wrong size still fits its buffer.
  Bytes dst(samples.size() + 1);
  EXPECT_FALSE(codec->Decode(packed.data(), packed.size(), dst.data(), samples.size() + 1));
  EXPECT_FALSE(codec->Decode(packed.data(), packed.size() - 1, dst.data(), samples.size()));
}

TEST(MathcodecCodec, DecodeMemoryIsTheBaseWithoutContextMixing) {
  const Bytes samples = SmoothSamples(800);
  const std::unique_ptr<kzel::Codec> codec = kzel::MakeCodec("mathcodec");
  Bytes packed;
  ASSERT_TRUE(codec->Encode(samples.data(), samples.size(), nullptr, &packed));
  const kzel::Codec* decoder = kzel::CodecForId(kzel::kCodecMathcodec);
  // Twelve bytes per raw byte plus 32 MiB: 12 * 409600 + 33554432 = 38469632.
  EXPECT_EQ(decoder->DecodeMemory(packed.data(), packed.size(), samples.size()), 12 * samples.size() + 32 * kMiB);
  // With no block bytes to inspect the answer is the base figure alone, 60 + 32 = 92 MiB here.
  EXPECT_EQ(decoder->DecodeMemory(packed.data(), 0, 5 * kMiB), 12 * 5 * kMiB + 32 * kMiB);
  // A block whose first external block is context-mixing adds that model.
  const Bytes with_cm = {1, 1, 0, 7, 0xE8, 0x07, 20, 3, 0};
  // The same two bytes that end with_cm, so both decoders are asked about the same model. The
  // expected sum is 44 MiB of base, the 1000 bytes of the external block and what the zelcm
  // decoder reports for it.
  const uint8_t header[2] = {3, 0};
  const uint64_t model = kzel::CodecForId(kzel::kCodecZelcm)->DecodeMemory(header, 2, 1000);
  EXPECT_EQ(decoder->DecodeMemory(with_cm.data(), with_cm.size(), kMiB), 12 * kMiB + 32 * kMiB + 1000 + model);
}

TEST(MathcodecCodec, NoStreamsMakesEveryNamePlain) {
  const Bytes samples = SmoothSamples(800);
  Bytes plain, highest;
  // The reference block, made by the plain name without any knobs.
  ASSERT_TRUE(kzel::MakeCodec("mathcodec")->Encode(samples.data(), samples.size(), nullptr, &plain));
  kzel::CodecKnobs knobs;
  knobs.math_no_streams = true;
  const std::unique_ptr<kzel::Codec> codec = kzel::MakeCodec("mathcodec-x", knobs);
  ASSERT_NE(codec, nullptr);
  // The knob changes the behaviour and not the name: the codec still calls itself mathcodec-x,
  // while threads and memory fall to the plain figures, 24 + 64 = 88 MiB for 1 MiB.
  EXPECT_EQ(codec->Name(), "mathcodec-x");
  EXPECT_EQ(codec->DecodeThreads(kMiB), 1);
  EXPECT_EQ(codec->EncodeMemory(kMiB), 24 * kMiB + 64 * kMiB);
  ASSERT_TRUE(codec->Encode(samples.data(), samples.size(), nullptr, &highest));
  // Byte equality is stronger than a successful decode: it shows that the -x variant took the
  // plain path throughout.
  EXPECT_EQ(highest, plain);
}

TEST(MathcodecCodec, DebugLinesAroundEveryEncode) {
  const Bytes samples = SmoothSamples(800);
  std::mt19937 rng(5);
  Bytes noise(30000);
  for (uint8_t& b : noise) b = static_cast<uint8_t>(rng());
  kzel::CodecKnobs knobs;
  knobs.math_debug = true;
  const std::unique_ptr<kzel::Codec> codec = kzel::MakeCodec("mathcodec-b", knobs);
  kzel::EncodeHints hints;
  hints.cuts = {100, 200};
  Bytes packed;
  // Capturing starts before both encodes and ends after them, so the text holds the lines of the
  // accepted block followed by those of the refused one.
  testing::internal::CaptureStderr();
  ASSERT_TRUE(codec->Encode(samples.data(), samples.size(), &hints, &packed));
  EXPECT_FALSE(codec->Encode(noise.data(), noise.size(), nullptr, &packed));
  const std::string lines = testing::internal::GetCapturedStderr();
  // The block size is read after the second encode. As packed started empty and a refusal must add
  // nothing, it still equals the size of the first block. Parentheses are escaped because the text
  // is used as a regular expression; timings and stream counts are left open as digits.
  const std::string coded = "mathcodec start: mathcodec-b 409600, 2 cuts\n"
                            "mathcodec block: mathcodec-b 409600 -> " + std::to_string(packed.size()) +
                            ", [a-z0-9+]+, streams [0-9]+, bsc [0-9]+ \\([0-9]+ B\\), zelcm 0 \\(0 B\\), "
                            "[0-9]+ ms, 2 cuts\n";
  // Without hints the count is 0 cuts, and the packed size of a refused block is printed as 0. The
  // error text at the end is optional.
  const std::string refused = "mathcodec start: mathcodec-b 30000, 0 cuts\n"
                              "mathcodec block: mathcodec-b 30000 -> 0, refused, streams [0-9]+, "
                              "bsc 0 \\(0 B\\), zelcm 0 \\(0 B\\), [0-9]+ ms, 0 cuts(, error: .+)?\n";
  // The whole capture has to match, so an extra line on stderr fails the test as well as a missing
  // one.
  EXPECT_TRUE(std::regex_match(lines, std::regex(coded + refused))) << lines;
}


// A register of firms as a CSV: a running number, a name and an address.
// Names and addresses are free text of made-up words; firms repeat, and
// the addresses of new firms share streets and towns, as real ones do.
std::string FirmRegister(size_t rows) {
  // A fixed seed repeats the same register on each run, so the size comparison below does not vary
  // by chance.
  std::mt19937 rng(11);
  const char* syllables[] = {"ka", "lo", "ren", "tis", "mar", "ve", "dor", "ul", "sen", "pra",
                             "qui", "bel", "ton", "ash", "ri", "mu", "gal", "in", "os", "tre",
                             "str", "ch", "eng", "ox", "wy", "lix", "zu", "pha", "nd", "ek"};
  // Gives an index from 0 to n - 1; n must not be zero, as it is the divisor.
  auto pick = [&](size_t n) { return static_cast<size_t>(rng() % n); };
  // Joins the given number of syllables and capitalises the first letter, so "ka" and "lo" become
  // "Kalo". The length must be at least 1 for there to be a letter to change, and the arithmetic
  // relies on the syllables starting in lower case.
  auto made_up = [&](size_t length) {
    std::string word;
    for (size_t s = 0; s < length; ++s) word += syllables[pick(30)];
    word[0] = static_cast<char>(word[0] - 'a' + 'A');
    return word;
  };
  // Yields between 1 and most words: one is taken outright and pick(most) adds up to most - 1
  // more. With 3 the phrase has one to three words.
  auto phrase = [&](const std::vector<std::string>& from, size_t most) {
    std::string text = from[pick(from.size())];
    for (size_t n = pick(most); n > 0; --n) text += " " + from[pick(from.size())];
    return text;
  };
  std::vector<std::string> words, streets, towns;
  for (size_t w = 0; w < 600; ++w) words.push_back(made_up(2 + w % 3));
  const char* ways[] = {" Street", " Road", " Avenue", " Drive", " Lane", " Boulevard"};
  for (size_t s = 0; s < 300; ++s) streets.push_back(phrase(words, 3) + ways[pick(6)]);
  const char* regions[] = {" LA ", " NR ", " QT ", " VX "};
  for (size_t t = 0; t < 120; ++t) {
    std::string town = made_up(2);
    if (pick(2) == 1) town += " " + made_up(3);
    // Adding 10000 to a number below 90000 keeps the code at five digits, from 10000 to 99999.
    towns.push_back(town + regions[pick(4)] + std::to_string(10000 + pick(90000)));
  }
  const char* forms[] = {" Inc.", " Ltd", " Co. Ltd.", " GmbH", " Corporation", " Technologies", ""};
  std::vector<std::string> firms;
  std::string csv = "Number,Name,Address\n";
  for (size_t r = 0; r < rows; ++r) {
    // The first row must create a firm, since choosing from an empty list would divide by zero.
    // After that about three rows in four add one.
    if (firms.empty() || pick(4) != 0) {
      // The string holds both the name and the address, with the comma between the columns already
      // in it. A repeated firm therefore repeats its address too. The bounds 300 and 120 must
      // match the numbers of streets and towns made above.
      std::string firm = phrase(words, 3) + forms[pick(7)] + "," + std::to_string(1 + pick(999)) + " " +
                         streets[pick(300)];
      if (pick(3) == 0) firm += " Suite " + std::to_string(1 + pick(499));
      firms.push_back(firm + " " + towns[pick(120)]);
    }
    // The row draws from the whole list and not from the firm just added, so early firms recur and
    // some firms may not appear at all.
    csv += std::to_string(r + 1) + "," + firms[pick(firms.size())] + "\n";
  }
  return csv;
}

// The variant with a block-sorting back end hands it the text of new cells
// in order, so a table of free-text columns packs no larger than the
// block-sorting codec alone packs it (the payload's own coder, which groups
// the bytes by the byte before them, packs it larger).
TEST(MathcodecCodec, TextColumnsPackNoLargerThanTheBlockSorter) {
  const std::string csv = FirmRegister(5000);
  const Bytes table(csv.begin(), csv.end());
  // The same hints go to the three encoders, so their sizes differ by codec alone.
  kzel::EncodeHints hints;
  hints.text_like = 1;
  Bytes sorted, plain;
  ASSERT_TRUE(kzel::MakeCodec("bsc-e2")->Encode(table.data(), table.size(), &hints, &sorted));
  // This size is not asserted; it is printed on failure to show what the payload's own coder
  // achieves.
  ASSERT_TRUE(kzel::MakeCodec("mathcodec")->Encode(table.data(), table.size(), &hints, &plain));
  Bytes packed;
  ASSERT_TRUE(kzel::MakeCodec("mathcodec-b")->Encode(table.data(), table.size(), &hints, &packed));
  EXPECT_LE(packed.size(), sorted.size()) << "the payload alone: " << plain.size();
  // A smaller block counts for nothing unless the shared decoder restores the table from it.
  EXPECT_TRUE(DecodesBack(packed, table));
}

}  // namespace
