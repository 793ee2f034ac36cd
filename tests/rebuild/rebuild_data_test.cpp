// Rebuild data: the encodings and their reader, the deflate-with-header
// recipe (kind 4) and its writer, gathered pieces (kind 3), and the checks
// RebuildStreams makes before any work.
#include <gtest/gtest.h>

#include "deflate_fixtures.hpp"
#include "rebuild/common/rebuild_data.hpp"
#include "rebuild/deflate/recipe_skeleton.hpp"
#include "rebuild/stream_recreation.hpp"

namespace kzel {
namespace {

using test::Deflated;
using test::TextBytes;
using Vec = std::vector<uint8_t>;

// A varint holds 7 bits per byte, lowest group first, with the top bit set on all bytes but the
// last. 300 is 2 * 128 + 44, so it becomes 44 | 0x80 = 0xAC and then 0x02.
TEST(RebuildData, AppendVarintVectors) {
  const struct {
    uint64_t value;
    Vec bytes;
  } kCases[] = {{0, {0x00}}, {127, {0x7F}}, {128, {0x80, 0x01}}, {300, {0xAC, 0x02}}};
  for (const auto& c : kCases) {
    Vec out;
    AppendVarint(&out, c.value);
    EXPECT_EQ(out, c.bytes) << c.value;
  }
  Vec run;
  AppendRun(&run, reinterpret_cast<const uint8_t*>("abc"), 3);
  AppendRun(&run, nullptr, 0);
  // A run is its length as a varint and then its bytes. An empty run is the single byte 0, and its
  // pointer may be null.
  EXPECT_EQ(run, (Vec{3, 'a', 'b', 'c', 0}));
}

TEST(RebuildData, ReaderVarints) {
  // Nine continuation bytes carry 63 zero bits, which leaves room for one bit in the tenth byte.
  // There 0x01 gives bit 63, 0x02 would be bit 64, and 0x81 asks for an eleventh byte.
  const Vec nine(9, 0x80);
  const struct {
    Vec bytes;
    bool ok;
    uint64_t value;
  } kCases[] = {
      {[&] { Vec v = nine; v.push_back(0x01); return v; }(), true, 1ull << 63},
      {[&] { Vec v = nine; v.push_back(0x02); return v; }(), false, 0},
      {[&] { Vec v = nine; v.push_back(0x81); v.push_back(0); return v; }(), false, 0},
      {{0x81, 0x00}, true, 1},  // a redundant trailing group
      {{0x80}, false, 0},       // cut short
      {{}, false, 0},
  };
  for (const auto& c : kCases) {
    Reader r(c.bytes.data(), c.bytes.size());
    // The value is checked for refused input too: a failed read returns 0, not the bits gathered
    // so far.
    EXPECT_EQ(r.Varint(), c.value);
    EXPECT_EQ(r.ok(), c.ok);
  }
}

// Bytes(max) reads a length and then that many bytes, and fails if the length exceeds max or the
// bytes left. After the first failure later reads give empty or zero results, so a caller can read
// several fields and check ok() once.
TEST(RebuildData, ReaderLatchesAndBoundsRuns) {
  const Vec bytes = {3, 'a', 'b', 'c', 5, 'x', 7};
  Reader r(bytes.data(), bytes.size());
  EXPECT_EQ(r.Bytes(3), (Vec{'a', 'b', 'c'}));
  EXPECT_TRUE(r.ok());
  EXPECT_TRUE(r.Bytes(10).empty());  // 5 bytes asked, 2 left
  EXPECT_FALSE(r.ok());
  EXPECT_EQ(r.Byte(), 0);  // latched
  EXPECT_EQ(r.Varint(), 0u);
  Reader over_max(bytes.data(), bytes.size());
  // The run's length is 3, above the maximum of 2, although all of its bytes are there.
  EXPECT_TRUE(over_max.Bytes(2).empty());
  EXPECT_FALSE(over_max.ok());
  // Take reads raw bytes without a length. Using up the input exactly is no failure; asking for
  // one more byte is.
  Reader take(bytes.data(), 2);
  EXPECT_NE(take.Take(2), nullptr);
  EXPECT_TRUE(take.Finished());
  EXPECT_EQ(take.Take(1), nullptr);
  EXPECT_FALSE(take.ok());
}

TEST(RebuildData, DeflateParamsStoredForm) {
  DeflateParams p;
  p.level = 6;
  p.mem_level = 9;
  p.window_bits = 15;
  p.zlib_wrapper = 1;
  Vec out;
  PutDeflateParams(&out, p);
  // The first byte is mem_level in the high half and level in the low half, 9 and 6. The second is
  // the window, 15, with the wrapper flag in bit 7: 0x80 | 0x0F = 0x8F.
  EXPECT_EQ(out, (Vec{0x96, 0x8F}));
  DeflateParams back;
  ASSERT_TRUE(ParseDeflateParams(out[0], out[1], &back));
  EXPECT_EQ(back.level, 6);
  EXPECT_EQ(back.mem_level, 9);
  EXPECT_EQ(back.window_bits, 15);
  EXPECT_EQ(back.zlib_wrapper, 1);
  const struct {
    // In order: level 0, level 10, memory level 0, memory level 10, window 7 and window 16. Each
    // lies just outside what the parser accepts.
    uint8_t levels, window;
  } kBad[] = {{0x80, 15}, {0x8A, 15}, {0x06, 15}, {0xA6, 15}, {0x86, 7}, {0x86, 16}};
  for (const auto& b : kBad) EXPECT_FALSE(ParseDeflateParams(b.levels, b.window, &back)) << int(b.levels);
}

TEST(MakeRecipeSkeleton, WorkedExamplesAndRefusals) {
  DeflateParams p;  // 6, 8, 15, raw
  // The bytes are the kind 4, a fixed 1, the header's length 0, the mode 0 for plain zlib
  // parameters, and the two parameter bytes for 6, 8 and 15.
  EXPECT_EQ(MakeRecipeSkeleton(&p, {}, nullptr, 0), (Vec{0x04, 0x01, 0x00, 0x00, 0x86, 0x0F}));
  const Vec header(65, 'h');
  // 64 bytes is the longest header allowed. The sum counts the two leading bytes, the header's
  // length, the header, the mode and the two parameter bytes.
  EXPECT_EQ(MakeRecipeSkeleton(&p, {}, header.data(), 64).size(), 2u + 1 + 64 + 1 + 2);
  EXPECT_TRUE(MakeRecipeSkeleton(&p, {}, header.data(), 65).empty());
  DeflateParams wrapped = p;
  wrapped.zlib_wrapper = 1;
  // ParseDeflateParams accepts the wrapper flag, but this recipe takes raw deflate only. The
  // refusal shows as an empty result, as it does for a header of 65 bytes.
  EXPECT_TRUE(MakeRecipeSkeleton(&wrapped, {}, nullptr, 0).empty());
  EXPECT_TRUE(MakeRecipeSkeleton(nullptr, {}, nullptr, 0).empty());
  // With reconstruction data the parameters may be null: the mode becomes 1 and the data follows
  // as a run, here length 2 and then 7, 8.
  EXPECT_EQ(MakeRecipeSkeleton(nullptr, {7, 8}, header.data(), 1),
            (Vec{0x04, 0x01, 0x01, 'h', 0x01, 0x02, 7, 8}));
}

// Returns whatever RebuildStreams left in the output, also after a failure, so callers must look
// at ok before they rely on the bytes.
Vec Rebuilt(const Vec& data, const Vec& recipe, uint64_t expected, bool* ok,
            const std::atomic<bool>* cancel = nullptr) {
  Vec out;
  *ok = RebuildStreams(data, recipe.data(), recipe.size(), expected, &out, cancel);
  return out;
}

TEST(RebuildStreams, DeflateWithHeader) {
  const Vec text = TextBytes(100000, 4);
  // Level 6, memory level 9 and window 15 are the settings that 0x96, 0x0F spell in the recipe
  // below. The stream comes back exactly only if the two agree.
  const Vec stream = Deflated(text, {6, 9, 15});
  bool ok = false;
  EXPECT_EQ(Rebuilt(text, {0x04, 0x01, 0x00, 0x00, 0x96, 0x0F}, stream.size(), &ok), stream);
  EXPECT_TRUE(ok);

  // A git object's header goes back in front of its content.
  const Vec header = test::Bytes(std::string("blob 100000") + '\0');
  Vec whole = header;
  whole.insert(whole.end(), text.begin(), text.end());
  const Vec with_header = Deflated(whole, {6, 8, 15});
  DeflateParams p;
  // The data passed in is the text without the header; the 12 header bytes travel in the recipe
  // and are deflated in front of it.
  EXPECT_EQ(Rebuilt(text, MakeRecipeSkeleton(&p, {}, header.data(), header.size()), with_header.size(), &ok),
            with_header);
  EXPECT_TRUE(ok);
}

TEST(RebuildStreams, DeflateWithHeaderRefusals) {
  const Vec text = TextBytes(100000, 4);
  const size_t length = Deflated(text, {6, 9, 15}).size();
  const Vec good = {0x04, 0x01, 0x00, 0x00, 0x96, 0x0F};
  // One byte above the limit, with the length byte, the header and the tail all consistent, so the
  // recipe is not cut short.
  Vec long_header = {0x04, 0x01, 65};
  long_header.resize(long_header.size() + 65, 'h');
  long_header.insert(long_header.end(), {0x00, 0x96, 0x0F});
  Vec extra = good;
  extra.push_back(0);
  const struct {
    const char* what;
    Vec recipe;
    uint64_t expected;
  } kCases[] = {
      {"one byte more than expected", good, length - 1},
      {"fewer bytes than expected", good, length + 1},
      {"header of 65 bytes", long_header, length},
      {"a byte after the parameters", extra, length},
      {"zlib wrapper flag", {0x04, 0x01, 0x00, 0x00, 0x96, 0x8F}, length},
      {"level 0", {0x04, 0x01, 0x00, 0x00, 0x90, 0x0F}, length},
      {"unknown mode", {0x04, 0x01, 0x00, 0x02, 0x96, 0x0F}, length},
      {"no mode", {0x04, 0x01, 0x00}, length},
      {"empty reconstruction data", {0x04, 0x01, 0x00, 0x01, 0x00}, length},
      {"reconstruction data cut short", {0x04, 0x01, 0x00, 0x01, 0x05, 1, 2}, length},
  };
  for (const auto& c : kCases) {
    // Starts as true so that the check below fails unless the call really reports a refusal.
    bool ok = true;
    Rebuilt(text, c.recipe, c.expected, &ok);
    EXPECT_FALSE(ok) << c.what;
  }
}

// Kind 3 around a kind 4 recipe of a 15-byte stream.
Vec Gathered(const Vec& inner, const std::vector<std::pair<uint64_t, uint64_t>>& pieces) {
  // The inner recipe goes in as a run, followed by the number of pieces and an offset and a length
  // for each, all as varints.
  Vec recipe = {0x03, 0x01};
  AppendRun(&recipe, inner.data(), inner.size());
  AppendVarint(&recipe, pieces.size());
  for (const auto& [offset, length] : pieces) {
    AppendVarint(&recipe, offset);
    AppendVarint(&recipe, length);
  }
  return recipe;
}

TEST(RebuildStreams, GatheredPieces) {
  // Level 1 stored-free deflate of a short text is 15 bytes or so; the
  // inner recipe makes it, the pieces reorder it.
  const Vec text = test::Bytes("gathered pieces");
  DeflateParams p;
  const Vec inner = MakeRecipeSkeleton(&p, {}, nullptr, 0);
  const Vec stream = Deflated(text);
  const uint64_t n = stream.size();
  // The cases cut at byte 10, so n - 10 must be above zero: otherwise the second piece would be
  // empty, or the unsigned difference would wrap.
  ASSERT_GT(n, 10u);
  // The pieces may come in any order but must cover the n bytes exactly once, with no overlap,
  // gap, empty piece or reach past the end.
  const struct {
    std::vector<std::pair<uint64_t, uint64_t>> pieces;
    bool ok;
  } kCases[] = {
      {{{0, 10}, {10, n - 10}}, true},
      {{{10, n - 10}, {0, 10}}, true},      // either order
      {{{0, 10}, {9, n - 9}}, false},       // overlap
      {{{0, 9}, {10, n - 10}}, false},      // gap
      {{{0, 10}}, false},                   // less than expected
      {{{0, 10}, {10, 0}, {10, n - 10}}, false},  // empty piece
      {{{0, n + 1}}, false},                // past the end
  };
  for (const auto& c : kCases) {
    bool ok = false;
    const Vec out = Rebuilt(text, Gathered(inner, c.pieces), n, &ok);
    EXPECT_EQ(ok, c.ok) << c.pieces.size();
    // With the pieces swapped the output is a reordered stream, so for that case success alone is
    // checked.
    if (c.ok && c.pieces[0].first == 0) {
      EXPECT_EQ(out, stream);
    }
  }
  bool ok = true;
  // Both layers are well formed and cover all n bytes, so the nesting itself is what gets refused.
  Rebuilt(text, Gathered(Gathered(inner, {{0, n}}), {{0, n}}), n, &ok);
  EXPECT_FALSE(ok) << "kind 3 inside kind 3";
  Vec trailing = Gathered(inner, {{0, n}});
  trailing.push_back(0);
  Rebuilt(text, trailing, n, &ok);
  EXPECT_FALSE(ok) << "a byte after the last piece";
}

TEST(RebuildStreams, EntryChecksRefuseBeforeAnyWork) {
  const Vec text = TextBytes(1000, 4);
  const size_t length = Deflated(text, {6, 9, 15}).size();
  const Vec good = {0x04, 0x01, 0x00, 0x00, 0x96, 0x0F};
  std::atomic<bool> cancel{true};
  bool ok = true;
  Rebuilt(text, good, length, &ok, &cancel);
  EXPECT_FALSE(ok) << "cancelled";
  // A kind byte alone, a second byte other than 1, and the kinds 5 and 0.
  const Vec kBad[] = {{0x04}, {0x04, 0x02, 0x00, 0x00, 0x96, 0x0F}, {0x05, 0x01}, {0x00, 0x01}};
  for (const Vec& recipe : kBad) {
    Rebuilt(text, recipe, length, &ok);
    EXPECT_FALSE(ok) << int(recipe[0]);
  }
  // One byte above 1 GiB; the same recipe with the true length succeeds below.
  Rebuilt(text, good, (1u << 30) + 1, &ok);
  EXPECT_FALSE(ok) << "expected above 1 GiB";
  // The same text and recipe without the cancel flag succeed, which shows that the refusals above
  // came from the changed inputs.
  Rebuilt(text, good, length, &ok);
  EXPECT_TRUE(ok);
}

}  // namespace
}  // namespace kzel
