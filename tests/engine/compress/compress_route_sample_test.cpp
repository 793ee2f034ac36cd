// What routing reads and how it judges it: member ends, the head sample
// (whole or four spread pieces, read failures named), and the structure
// test behind MC2 candidates.
#include <gtest/gtest.h>

#include "compress_route_fixtures.hpp"

namespace kzel::test {
namespace {

constexpr uint64_t kMiB = 1ull << 20;

// ---- member ends --------------------------------------------------------------

TEST(MemberEnds, RunningSumsAboveZeroAndBelowTheLimitWithoutTheLast) {
  std::vector<Entry> entries(5);
  // The running sums are 0, 10, 10, 30 and 35. The 0 is dropped, 35 belongs to the last member and
  // is left out, and the second 10 stays because the empty member 2 ends there too.
  const uint64_t sizes[] = {0, 10, 0, 20, 5};
  for (int i = 0; i < 5; ++i) entries[i].size = sizes[i];
  StreamRecord s;
  s.members = {0, 1, 2, 3, 4};
  EXPECT_EQ(MemberEnds(entries, s, 31), (std::vector<uint64_t>{10, 10, 30}));
  // The limit itself is excluded: 30 is kept under 31 and dropped under 30.
  EXPECT_EQ(MemberEnds(entries, s, 30), (std::vector<uint64_t>{10, 10}));
  // A lone member is also the last one, so there is no end to report.
  s.members = {3};
  EXPECT_TRUE(MemberEnds(entries, s, 100).empty());
}

// ---- head sample -------------------------------------------------------------

struct Sampled {
  std::vector<uint8_t> sample;
  std::string error;
  bool ok = false;
};

// Member numbers index the router's entries, so the files must be added first. The stream size is
// summed here because ReadHead gets it through the record and it has to agree with the members.
Sampled SampleOf(Router& r, const std::vector<uint32_t>& members) {
  StreamRecord s;
  s.members = members;
  for (const uint32_t m : members) s.size += r.entries[m].size;
  Joined joined(r.reader, r.entries, s.members, true);
  Sampled out;
  out.ok = ReadHead(joined, r.entries, s, &out.sample, &out.error);
  return out;
}

// The byte at stream offset p of generated members.
uint8_t StreamByte(const Router& r, const std::vector<uint32_t>& members, uint64_t p) {
  for (const uint32_t m : members) {
    // While p lies past a member, that member's size is taken off, which turns p into an offset
    // within the next one. With sizes 3 MiB and 1, offset 3 MiB becomes byte 0 of the second
    // member. Empty members are passed over, as no p is below 0.
    if (p < r.entries[m].size) return PatternByte(m, p);
    p -= r.entries[m].size;
  }
  // ADD_FAILURE records the failure without leaving the function, so a value still has to be
  // returned.
  ADD_FAILURE() << "offset past the stream";
  return 0;
}

TEST(ReadHead, SmallStreamIsReadWholeInMemberOrder) {
  Router r;
  r.Add(Bytes("first "));
  r.Add({});
  r.Add(Bytes("third"));
  // The members are listed against entry order, so the result shows that the stream's own order
  // counts and that the empty member adds nothing.
  const Sampled s = SampleOf(r, {2, 1, 0});
  ASSERT_TRUE(s.ok);
  EXPECT_EQ(s.sample, Bytes("thirdfirst "));
}

TEST(ReadHead, LargeStreamGivesFourMiBPiecesSpreadToItsEnd) {
  for (const uint64_t tail : {uint64_t{0}, uint64_t{7}, kMiB}) {
    Router r;
    r.AddSized(3 * kMiB);
    // The one-byte member sits at offset 3 MiB, inside the second piece, so that piece has to be
    // put together from all three members.
    r.AddSized(1);
    r.AddSized(5 * kMiB + tail);
    const std::vector<uint32_t> members = {0, 1, 2};
    const uint64_t size = 8 * kMiB + 1 + tail;
    const Sampled s = SampleOf(r, members);
    ASSERT_TRUE(s.ok);
    ASSERT_EQ(s.sample.size(), 4 * kMiB);
    // Four pieces have three gaps between their starts. With tail 0 the step is 7340033 / 3 =
    // 2446677, and rounding down leaves the last piece 2 bytes short of the end. That is the most
    // the check below allows.
    const uint64_t step = (size - kMiB) / 3;
    for (uint64_t k = 0; k < 4; ++k) {
      for (const uint64_t i : {uint64_t{0}, uint64_t{1}, kMiB / 2, kMiB - 1}) {
        ASSERT_EQ(s.sample[k * kMiB + i], StreamByte(r, members, k * step + i)) << k << " " << i;
      }
    }
    EXPECT_LE(size - (3 * step + kMiB), 2u);  // the last piece reaches the end
  }
}

TEST(ReadHead, JustOverFourMiBStillTakesPieces) {
  Router r;
  r.AddSized(4 * kMiB + 1);
  const Sampled s = SampleOf(r, {0});
  ASSERT_TRUE(s.ok);
  EXPECT_EQ(s.sample.size(), 4 * kMiB);
  // The step is (3 MiB + 1) / 3, rounded down to 1 MiB, so the pieces touch and sample offsets
  // equal stream offsets. The final byte of the stream is the one left out.
  EXPECT_EQ(s.sample[3 * kMiB], PatternByte(0, 3 * kMiB));
}

TEST(ReadHead, FailedReadNamesTheMemberAndLeavesNoSample) {
  Router r;
  r.AddSized(3 * kMiB, "a.dat");
  r.AddSized(3 * kMiB, "dir/b.dat");
  // The stream is 6 MiB, so it is sampled in pieces. The first two lie wholly in the readable
  // a.dat, yet the sample must come back empty.
  r.reader.unreadable = {1};
  const Sampled s = SampleOf(r, {0, 1});
  EXPECT_FALSE(s.ok);
  EXPECT_EQ(s.error, "cannot read dir/b.dat");
  EXPECT_TRUE(s.sample.empty());
}

TEST(ReadHead, ReadsOnlyOnce) {
  Router r;
  r.Add(TextBytes(1000, 1));
  StreamRecord s;
  s.members = {0};
  s.size = 1000;
  Joined joined(r.reader, r.entries, s.members, true);
  std::vector<uint8_t> sample;
  std::string error;
  ASSERT_TRUE(ReadHead(joined, r.entries, s, &sample, &error));
  // The count is taken between two calls with the same arguments, so a second call must be
  // answered without touching the reader.
  const uint64_t reads = r.reader.ReadCount();
  ASSERT_TRUE(ReadHead(joined, r.entries, s, &sample, &error));
  EXPECT_EQ(r.reader.ReadCount(), reads);
}

// ---- structure test ------------------------------------------------------------

bool Structured(const std::string& text, std::vector<uint64_t> ends = {}, bool code = false) {
  // The ends are offsets into text. With none given, the whole text is judged as one piece.
  return LooksStructured(reinterpret_cast<const uint8_t*>(text.data()), text.size(), ends, code);
}

// n lines made by line(i), each ending in '\n'.
template <typename F>
std::string Lines(int n, F line) {
  std::string s;
  for (int i = 0; i < n; ++i) s += line(i) + "\n";
  return s;
}

// Lengths cycle from 1 to 5 and the letter changes with i, such as "a" for 0, "eeeee" for 4 and
// "f" for 5. This keeps line lengths and opening tokens from agreeing, so a test passes on the
// trait it is about.
std::string Varied(int i) { return std::string(i % 5 + 1, 'a' + i % 26); }

TEST(StructureTest, NeedsMoreThanSevenCompleteLines) {
  const auto csv = [](int i) { return Varied(i) + ";" + Varied(i + 1) + ";z"; };
  EXPECT_TRUE(Structured(Lines(8, csv)));
  EXPECT_FALSE(Structured(Lines(7, csv)));
  EXPECT_FALSE(Structured(Lines(7, csv) + "x;y;z"));  // no '\n': not a line
}

// The quoted run grows from 0 to 7 commas, so counting inside quotes would give a different total
// on each line.
TEST(StructureTest, DelimitersInsideQuotesDoNotCount) {
  // Two commas outside quotes on every line, a varying number inside.
  EXPECT_TRUE(Structured(Lines(8, [](int i) { return Varied(i) + ",\"" + std::string(i, ',') + "\",x"; })));
  // An odd quote leaves the rest of its line quoted: one comma counts.
  EXPECT_TRUE(Structured(Lines(8, [](int i) { return Varied(i) + ",\"" + std::string(i, ','); })));
  // Counted without quotes they would disagree.
  EXPECT_FALSE(Structured(Lines(8, [](int i) { return Varied(i) + "," + std::string(i, ','); })));
}

TEST(StructureTest, FixedLengthsCountTheTwoLargestGroups) {
  const auto width = [](std::vector<int> lengths) {
    std::string s;
    // The letter changes per line and there are no delimiters, which leaves the length as the one
    // thing lines can share.
    for (size_t i = 0; i < lengths.size(); ++i) s += std::string(lengths[i], 'a' + i) + "\n";
    return s;
  };
  EXPECT_TRUE(Structured(width({10, 10, 10, 10, 12, 12, 12, 12})));
  // The largest group alone holds 3 of 8 lines, so this passes only because the two largest are
  // added together.
  EXPECT_TRUE(Structured(width({10, 10, 10, 12, 12, 12, 14, 14})));   // 6 of 8
  EXPECT_FALSE(Structured(width({10, 10, 12, 12, 14, 14, 16, 16})));  // 4 of 8
  EXPECT_FALSE(Structured(width({7, 7, 7, 7, 7, 7, 7, 7})));           // too short to count
}

TEST(StructureTest, OpeningTokensUpToTheirFirstStop) {
  const auto tags = [](int i) { return "  <row id=\"" + std::to_string(i * 91) + "\">" + Varied(i); };
  // Leading blanks are skipped and the lines share the token <row, although the ids and the text
  // after them differ.
  EXPECT_TRUE(Structured(Lines(8, tags), {}, true));
  const auto json = [](int i) { return "\t{\"key\": " + std::string(i + 1, '7') + "}"; };
  EXPECT_TRUE(Structured(Lines(8, json), {}, true));
  // Tokens are cut at 32 bytes: these agree on their first 32.
  const auto long_tokens = [](int i) { return "<" + std::string(40, 'q') + std::to_string(i); };
  // The cut leaves '<' and 31 letters, so the number at byte 42 is never compared. With 20 letters
  // below, the number starts at byte 22 and keeps the tokens apart.
  EXPECT_TRUE(Structured(Lines(8, long_tokens), {}, true));
  const auto short_tokens = [](int i) { return "<" + std::string(20, 'q') + std::to_string(i); };
  EXPECT_FALSE(Structured(Lines(8, short_tokens), {}, true));
}

TEST(StructureTest, CodeIsJudgedOnOpeningTokensOnly) {
  const auto csv = [](int i) { return Varied(i) + "," + Varied(i + 2) + ",z"; };
  EXPECT_TRUE(Structured(Lines(8, csv), {}, false));
  // The same lines have two commas each, but as code those are ignored and the varied openings do
  // not agree.
  EXPECT_FALSE(Structured(Lines(8, csv), {}, true));
}

TEST(StructureTest, PiecesAreCutAtMemberEnds) {
  const std::string a = Lines(4, [](int i) { return Varied(i) + ",x"; });
  const std::string b = Lines(4, [](int i) { return Varied(i) + ",x,y,z"; });
  EXPECT_FALSE(Structured(a + b));  // 4 of 8 agree on one count
  // Cut at the border, each half agrees on its own comma count. Both halves have four lines, so
  // the minimum of eight cannot apply to a single piece.
  EXPECT_TRUE(Structured(a + b, {a.size()}));
  // An end at 0 or a repeated end makes an empty piece, which must not change the verdict.
  // MemberEnds does return repeats when a member is empty.
  EXPECT_TRUE(Structured(a + b, {0, a.size(), a.size()}));
}

TEST(StructureTest, UnstructuredPiecesMustStayUnderTwoFifths) {
  const std::string table = Lines(8, [](int i) { return Varied(i) + "|1|2"; });
  std::string prose;
  for (int i = 0; i < 8; ++i) prose += Varied(i * 3) + " words " + std::string(i * 2, 'w') + "\n";
  // prose is its own member: structured share = table bytes / all bytes.
  const bool expect = table.size() * 5 >= (table.size() + prose.size()) * 3;
  // The table has 61 bytes and the prose 142, so 305 is compared with 609 and expect is false.
  // Three fifths of the bytes would have to be structured.
  EXPECT_EQ(Structured(table + prose, {table.size()}), expect);
  EXPECT_FALSE(Structured(prose));
}

}  // namespace
}  // namespace kzel::test
