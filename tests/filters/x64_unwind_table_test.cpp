// The exception table transform of the x64+unwind filter on small built
// images: the stream values, placeholders, the variant vote, filler
// skipping, and the inverse's refusals of damaged streams.
#include "filters/x64_unwind_table.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "base/varint.hpp"
#include "filters/x64_unwind_filter.hpp"
#include "x64_test_image.hpp"

namespace kzel {
namespace {

using test::Get32;
using test::X64ImageBuilder;

// sub rsp, 0x28; nop; add rsp, 0x28; ret, and its exact unwind block.
const std::vector<uint8_t> kSmallFunction = {0x48, 0x83, 0xEC, 0x28, 0x90, 0x48, 0x83, 0xC4, 0x28, 0xC3};
const std::vector<uint8_t> kSmallBlock = {0x01, 0x04, 0x01, 0x00, 0x04, 0x42, 0x00, 0x00};

uint32_t DirectoryOffset() { return X64ImageBuilder::FileOffset(X64ImageBuilder().PdataRva()); }
uint32_t Stamp(const std::vector<uint8_t>& image) { return Get32(image, test::kImageOptional + 52); }

// The three streams read back from a transformed image.
std::vector<std::vector<uint64_t>> Streams(const std::vector<uint8_t>& image, size_t count) {
  const uint8_t* p = image.data() + DirectoryOffset();
  const uint8_t* end = p + count * 12;
  std::vector<std::vector<uint64_t>> out(3);
  for (auto& stream : out) {
    for (size_t i = 0; i < count; ++i) {
      uint64_t v = 0;
      EXPECT_TRUE(GetVarint(&p, end, &v));
      stream.push_back(v);
    }
  }
  return out;
}

// Forward with the check, and the inverse back to the original.
std::vector<uint8_t> FilterAndCheck(const std::vector<uint8_t>& original) {
  std::vector<uint8_t> image = original;
  EXPECT_TRUE(ApplyX64UnwindSafely(image.data(), image.size()));
  std::vector<uint8_t> back = image;
  UnfilterX64Unwind(back.data(), back.size());
  EXPECT_EQ(back, original);
  return image;
}

TEST(X64UnwindTable, OneRecord) {
  X64ImageBuilder b;
  const uint32_t code = b.AddCode(kSmallFunction);
  const uint32_t block = b.AddData(kSmallBlock);
  b.AddFunction(code, code + 10, block);
  const std::vector<uint8_t> original = b.Build();
  const std::vector<uint8_t> image = FilterAndCheck(original);
  // zigzag(0x1000), zigzag(10), zigzag(0x11000) x 4, then zeros.
  const std::vector<uint8_t> directory(image.begin() + DirectoryOffset(), image.begin() + DirectoryOffset() + 12);
  EXPECT_EQ(directory, (std::vector<uint8_t>{0x80, 0x40, 0x14, 0x80, 0x80, 0x22, 0, 0, 0, 0, 0, 0}));
  // The block is rebuilt from the prologue: a placeholder of zeros.
  const uint32_t at = X64ImageBuilder::FileOffset(block);
  EXPECT_EQ(std::vector<uint8_t>(image.begin() + at, image.begin() + at + 8), std::vector<uint8_t>(8, 0));
  EXPECT_EQ(Stamp(image), 0x01005755u);
}

TEST(X64UnwindTable, FillerBetweenFunctionsIsPredicted) {
  const std::vector<std::vector<uint8_t>> fillers = {
      std::vector<uint8_t>(6, 0xCC),
      {0x90, 0x66, 0x0F, 0x1F, 0x44, 0x00, 0x00},
      {0x66, 0x90, 0x2E, 0x0F, 0x1F, 0x84, 0x00, 0x00, 0x00, 0x00, 0x00},
  };
  for (const std::vector<uint8_t>& filler : fillers) {
    X64ImageBuilder b;
    const uint32_t f1 = b.AddCode(kSmallFunction);
    b.AddCode(filler);
    const uint32_t f2 = b.AddCode(kSmallFunction);
    b.AddCode({0x41, 0x90});  // xchg r8d, eax: code, not filler
    const uint32_t f3 = b.AddCode(kSmallFunction);
    const uint32_t block = b.AddData(kSmallBlock);
    b.AddFunction(f1, f1 + 10, block);
    b.AddFunction(f2, f2 + 10, block);
    b.AddFunction(f3, f3 + 10, block);
    const std::vector<uint8_t> image = FilterAndCheck(b.Build());
    const auto s = Streams(image, 3);
    EXPECT_EQ(s[0], (std::vector<uint64_t>{0x2000, 0, 4}));
    EXPECT_EQ(s[1], (std::vector<uint64_t>{20, 20, 20}));
    EXPECT_EQ(s[2], (std::vector<uint64_t>{0x88000, 5, 5}));  // then back references
  }
}

TEST(X64UnwindTable, AddressKinds) {
  X64ImageBuilder b;
  const uint32_t f1 = b.AddCode(kSmallFunction);
  const uint32_t a = b.AddData(kSmallBlock);
  const uint32_t c = b.AddData(kSmallBlock);
  b.AddFunction(f1, f1 + 10, a);
  b.AddFunction(f1, f1 + 10, 0x21001);  // an odd address: a reference to another record
  b.AddFunction(f1, f1 + 10, c);        // the block right after the previous one: predicted
  b.AddFunction(f1, f1 + 10, a);        // the latest earlier record with a: three back
  b.AddFunction(f1, f1 + 10, 0x90000);  // maps nowhere: explicit
  const std::vector<uint8_t> image = FilterAndCheck(b.Build());
  EXPECT_EQ(Streams(image, 5)[2], (std::vector<uint64_t>{uint64_t{a} * 2 * 4, 0x21001ull * 4 + 2, 0, 3 * 4 + 1,
                                                           0x90000ull * 4 + 2}));
}

// Blocks that only one variant rebuilds exactly.
struct VoteFunction {
  std::vector<uint8_t> code;
  std::vector<uint8_t> block;
};
const VoteFunction kVariant1Only = {{0x55, 0x48, 0x83, 0xEC, 0x20, 0x48, 0x8B, 0xEA, 0xC3},
                                    {0x01, 0x08, 0x02, 0x00, 0x05, 0x32, 0x01, 0x50}};
const VoteFunction kVariant2Only = {kSmallFunction, {0x01, 0x04, 0x01, 0x00, 0x00, 0x42, 0x00, 0x00}};
const VoteFunction kNoVariant = {kSmallFunction, {0x01, 0x04, 0x01, 0x00, 0x04, 0x52, 0x00, 0x00}};
const VoteFunction kAllVariants01 = {kSmallFunction, kSmallBlock};

TEST(X64UnwindTable, VariantVote) {
  struct Case {
    const char* what;
    std::vector<VoteFunction> functions;
    uint32_t stamp;
  };
  const Case cases[] = {
      {"variant 1 more than 0, 2 not more than 1", {kVariant1Only}, 0x01015755},
      {"variants 1 and 2 equal, above 0: 1", {kVariant1Only, kVariant2Only}, 0x01015755},
      {"variant 2 ahead", {kVariant2Only, kVariant2Only, kVariant1Only}, 0x01025755},
      {"ties of 0 and 1 keep 0", {kAllVariants01}, 0x01005755},
      {"no votes: 0", {kNoVariant}, 0x01005755},
  };
  for (const Case& c : cases) {
    X64ImageBuilder b;
    for (const VoteFunction& f : c.functions) {
      const uint32_t code = b.AddCode(f.code);
      b.AddFunction(code, code + static_cast<uint32_t>(f.code.size()), b.AddData(f.block));
    }
    const std::vector<uint8_t> image = FilterAndCheck(b.Build());
    EXPECT_EQ(Stamp(image), c.stamp) << c.what;
  }
}

TEST(X64UnwindTable, ChainPlaceholder) {
  X64ImageBuilder b;
  const uint32_t f1 = b.AddCode(kSmallFunction);
  const uint32_t f2 = b.AddCode(kSmallFunction);
  const uint32_t a = b.AddData(kSmallBlock);
  std::vector<uint8_t> chained = {0x21, 0, 0, 0};
  for (uint32_t v : {f1, f1 + 10, a}) {
    for (int i = 0; i < 4; ++i) chained.push_back(static_cast<uint8_t>(v >> (8 * i)));
  }
  const uint32_t c = b.AddData(chained);
  b.AddFunction(f1, f1 + 10, a);
  b.AddFunction(f2, f2 + 10, c);
  const std::vector<uint8_t> image = FilterAndCheck(b.Build());
  const uint32_t at = X64ImageBuilder::FileOffset(c);
  std::vector<uint8_t> want(16, 0);
  want[0] = 0xFF;
  EXPECT_EQ(std::vector<uint8_t>(image.begin() + at, image.begin() + at + 16), want);
}

TEST(X64UnwindTable, BlocksThatDifferInAnyByteAreKept) {
  std::vector<uint8_t> padded = kSmallBlock;
  padded[6] = 0x01;  // a nonzero padding slot
  std::vector<uint8_t> frame_register = kSmallBlock;
  frame_register[3] = 0x05;  // a frame register the code does not set
  for (const std::vector<uint8_t>& block : {padded, frame_register}) {
    X64ImageBuilder b;
    const uint32_t f1 = b.AddCode(kSmallFunction);
    const uint32_t at = b.AddData(block);
    b.AddFunction(f1, f1 + 10, at);
    const std::vector<uint8_t> image = FilterAndCheck(b.Build());
    const uint32_t off = X64ImageBuilder::FileOffset(at);
    EXPECT_EQ(std::vector<uint8_t>(image.begin() + off, image.begin() + off + 8), block);
    EXPECT_EQ(Streams(image, 1)[2][0], uint64_t{at} * 8);  // still a predicted address
  }
}

TEST(X64UnwindTable, StreamsLargerThanTheDirectoryFail) {
  X64ImageBuilder b;
  b.AddCode(kSmallFunction);
  b.AddFunction(0x7FFFFFF0, 0x10, 0xFFFFFFFF);  // 5 + 5 + 5 bytes of streams in 12
  const std::vector<uint8_t> original = b.Build();
  std::vector<uint8_t> image = original;
  ThisThreadX64UnwindScratch().forward.Clear();
  EXPECT_FALSE(TransformX64Unwind(image.data(), image.size()));
  image = original;
  FilterX64Unwind(image.data(), image.size());
  EXPECT_EQ(image, original);
}

// A one-record image transformed, with its directory bytes replaced.
TEST(X64UnwindTable, InverseRefusesDamagedStreams) {
  X64ImageBuilder b;
  const uint32_t code = b.AddCode(kSmallFunction);
  b.AddFunction(code, code + 10, b.AddData(kSmallBlock));
  const std::vector<uint8_t> filtered = FilterAndCheck(b.Build());
  struct Case {
    const char* what;
    std::vector<uint8_t> directory;
  };
  const Case cases[] = {
      {"back reference of 0", {0x80, 0x40, 0x14, 0x01}},
      {"back reference beyond the first record", {0x80, 0x40, 0x14, 0x05}},
      {"address kind 3", {0x80, 0x40, 0x14, 0x03}},
      {"a value running past the directory", std::vector<uint8_t>(12, 0x80)},
      {"a tenth byte with its top bit", {0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x81, 0x14, 0x02}},
      {"an explicit address past 32 bits", {0x80, 0x40, 0x14, 0x82, 0x80, 0x80, 0x80, 0x80, 0x01}},
      {"a predicted address below 0", {0x80, 0x40, 0x14, 0x84, 0x00}},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> image = filtered;
    std::fill(image.begin() + DirectoryOffset(), image.begin() + DirectoryOffset() + 12, 0);
    std::copy(c.directory.begin(), c.directory.end(), image.begin() + DirectoryOffset());
    const std::vector<uint8_t> damaged = image;
    PeLayout layout;
    ASSERT_TRUE(ParsePeHeaders(&layout, image.data(), image.size()));
    EXPECT_FALSE(RestoreX64Unwind(image.data(), layout, 0, nullptr)) << c.what;
    EXPECT_EQ(image, damaged) << c.what;  // refused before anything was written
  }
}

TEST(X64UnwindTable, BlockOutsideEverySectionIsNotTransformed) {
  // Unwind information in the headers maps, but has no room to be rebuilt
  // in: the inverse cannot restore it, so the image stays as it was.
  X64ImageBuilder b;
  const uint32_t code = b.AddCode(kSmallFunction);
  b.AddFunction(code, code + 10, 0x100);
  std::vector<uint8_t> image = b.Build();
  std::copy(kSmallBlock.begin(), kSmallBlock.end(), image.begin() + 0x100);
  const std::vector<uint8_t> original = image;
  EXPECT_FALSE(ApplyX64UnwindSafely(image.data(), image.size()));
  EXPECT_EQ(image, original);
}

TEST(X64UnwindTable, SkipFiller) {
  X64ImageBuilder b;
  const uint32_t start = b.AddCode({0xCC, 0x90, 0x66, 0x90, 0x0F, 0x1F, 0x00, 0x41, 0x90});
  const std::vector<uint8_t> image = b.Build();
  PeLayout layout;
  ASSERT_TRUE(ParsePeHeaders(&layout, image.data(), image.size()));
  EXPECT_EQ(SkipFiller(image.data(), layout, start), start + 7);
  EXPECT_EQ(SkipFiller(image.data(), layout, start + 7), start + 7);
  EXPECT_EQ(SkipFiller(image.data(), layout, 0x500), 0x500u);      // in no section
  EXPECT_EQ(SkipFiller(image.data(), layout, start + 16), start + 16);  // past the raw data
}

}  // namespace
}  // namespace kzel
