// The checks after routing on hand-made run states: routing errors and
// cancel, the MC2 report and swap, the .NET round trip, the
// x64-with-unwind test (with a stand-in candidate test) and the worksheet
// and JPEG transforms (with stand-in encoders and small limits).
#include "engine/compress/compress_stream_checks.hpp"

#include <gtest/gtest.h>

#include "compress_run_fixtures.hpp"
#include "support/test_support.hpp"

namespace kzel {
namespace {

using test::RunFixture;
using test::RandomBytes;
using test::TextBytes;

constexpr uint64_t kMiB = 1ull << 20;

// ---- Routing errors, cancel, MC2 ----------------------------------------------

// Files a (100 bytes) and b (200 bytes), each a stream of its own.
CompressRun& TwoStreams(RunFixture& f) {
  f.AddFile("a", TextBytes(100));
  f.AddFile("b", TextBytes(200, 2));
  CompressRun& run = f.Start();
  f.AddStream({0});
  f.AddStream({1});
  return run;
}

TEST(StreamChecks, FirstRoutingErrorInStreamOrderThenCancelBeforeIt) {
  RunFixture f;
  CompressRun& run = TwoStreams(f);
  run.routes[1].error = "cannot read b";
  run.routes[0].error = "cannot read a";
  EXPECT_FALSE(CheckStreams(run));
  EXPECT_EQ(f.error, "cannot read a");
  f.cancel = true;
  EXPECT_FALSE(CheckStreams(run));
  EXPECT_EQ(f.error, "cancelled");
}

TEST(StreamChecks, MathcodecSwapKeepsTheFallbackAndReports) {
  RunFixture f;
  CompressRun& run = TwoStreams(f);
  run.streams[1].content_class = 4;
  const Codec* before = run.codecs[0];
  run.routes[0].mc2_routed = 1;
  run.routes[0].mc2_codec = "zstd-9";
  run.routes[0].mc2_note = "chosen";
  run.routes[1].mc2_note = "fallback wins by 3 %";  // reported although not routed
  f.settings.knobs.codecs.math_debug = true;
  testing::internal::CaptureStderr();
  ASSERT_TRUE(CheckStreams(run)) << f.error;
  const std::string lines = testing::internal::GetCapturedStderr();
  EXPECT_EQ(lines,
            "mathcodec: stream 0 (class 4, 1 files, 100 B): chosen\n"
            "mathcodec: stream 1 (class 4, 1 files, 200 B): fallback wins by 3 %\n");
  EXPECT_EQ(run.codecs[0]->Name(), "zstd-9");
  EXPECT_EQ(run.routes[0].fallback, before);
  EXPECT_EQ(run.owned_codecs[0].size(), 2u);
  EXPECT_EQ(run.routes[1].fallback, nullptr);
  EXPECT_EQ(run.codecs[1]->Id(), kCodecStore);
}

// ---- .NET round trip ------------------------------------------------------------

TEST(StreamChecks, AssembliesThatComeBackTakeFilter3) {
  RunFixture f;
  f.AddFile("a.dll", RandomBytes(5000));
  f.AddFile("b.dll", RandomBytes(7000, 2));
  CompressRun& run = f.Start(2);
  f.AddStream({0, 1});
  run.routes[0].assemblies = 1;
  ASSERT_TRUE(CheckStreams(run)) << f.error;
  EXPECT_EQ(run.streams[0].filter, 3);
}

TEST(StreamChecks, UnreadableAssemblyFailsTheRun) {
  RunFixture f;
  f.AddFile("a.dll", RandomBytes(5000));
  f.AddFile("b.dll", RandomBytes(7000, 2));
  f.reader.unreadable.insert(1);
  CompressRun& run = f.Start();
  f.AddStream({0, 1});
  run.routes[0].assemblies = 1;
  EXPECT_FALSE(CheckStreams(run));
  EXPECT_EQ(f.error, "cannot read b.dll");
  uint32_t failed = kNoIndex;
  EXPECT_EQ(AssembliesRoundTrip(run.parts, run.entries, {0, 1}, &failed, 2), -1);
  EXPECT_EQ(failed, 1u);
}

TEST(StreamChecks, AssemblyTrialSkipsMembersAbove128MiB) {
  RunFixture f;
  f.AddFile("a.dll", RandomBytes(5000));
  f.AddSizedFile("huge.dll", 200 * kMiB, 'M');
  f.reader.unreadable.insert(1);  // would fail if it were read
  CompressRun& run = f.Start();
  uint32_t failed = kNoIndex;
  EXPECT_EQ(AssembliesRoundTrip(run.parts, run.entries, {0, 1}, &failed, 1), 1);
}

// ---- x64 with unwind tables ----------------------------------------------------

// Stand-in candidate test: the head's first byte says the answer.
int AnswerByFirstByte(const uint8_t* head, size_t n) {
  if (n == 0) return 0;
  return head[0] == 'Y' ? 1 : head[0] == 'D' ? -1 : 0;
}

struct X64Case {
  const char* what;
  std::vector<uint8_t> first_bytes;  ///< one 1000-byte member each
  int32_t switch_value;
  uint8_t filter;
};

TEST(StreamChecks, X64UnwindTable) {
  const X64Case cases[] = {
      {"all candidates", {'Y', 'Y'}, -1, 14},
      {"one candidate, one not a PE image", {'Y', 'N'}, -1, 14},
      {"none a candidate", {'N', 'N'}, -1, 2},
      {"one damaged among candidates", {'Y', 'D', 'Y'}, -1, 2},
      {"switch at 0 skips the test", {'Y', 'Y'}, 0, 2},
      {"switch at 14 skips the test", {'Y'}, 14, 2},
  };
  StreamCheckOps ops;
  ops.x64_candidate = AnswerByFirstByte;
  for (const X64Case& c : cases) {
    RunFixture f;
    f.settings.x64_unwind = c.switch_value;
    std::vector<uint32_t> members;
    for (const uint8_t b : c.first_bytes) members.push_back(f.AddSizedFile("x.exe", 1000, b));
    CompressRun& run = f.Start(2);
    f.AddStream(members, 2);
    ASSERT_TRUE(CheckStreamsWith(run, ops)) << c.what;
    EXPECT_EQ(run.streams[0].filter, c.filter) << c.what;
  }
}

// Right after routing the test runs only where nothing later may change
// the filter (no MC2 probe, no .NET round trip), and marks those streams
// decided so that they may be coded ahead.
TEST(StreamChecks, X64TestAtRoutingOnlyWhereTheFilterIsFinal) {
  StreamCheckOps ops;
  ops.x64_candidate = AnswerByFirstByte;
  RunFixture f;
  for (int i = 0; i < 4; ++i) f.AddSizedFile("x.exe", 1000, 'Y');
  CompressRun& run = f.Start();
  f.AddStream({0}, 2);
  f.AddStream({1}, 2);
  f.AddStream({2}, 2);
  f.AddStream({3}, 0);
  run.routes[1].probe = 1;
  run.routes[2].assemblies = 1;
  for (uint64_t s = 0; s < 4; ++s) X64UnwindAtRouting(run, s, ops);
  const uint8_t filters[] = {14, 2, 2, 0};
  const uint8_t decided[] = {1, 0, 0, 1};
  for (uint64_t s = 0; s < 4; ++s) {
    EXPECT_EQ(run.streams[s].filter, filters[s]) << s;
    EXPECT_EQ(run.routes[s].x64_decided, decided[s]) << s;
  }
  // The checks after routing test the probed stream (the .NET one comes
  // back through its round trip) and leave a decided stream as it is.
  run.streams[0].filter = 2;
  ASSERT_TRUE(CheckStreamsWith(run, ops)) << f.error;
  EXPECT_EQ(run.streams[0].filter, 2);
  EXPECT_EQ(run.streams[1].filter, 14);
  EXPECT_EQ(run.streams[2].filter, 3);
}

TEST(StreamChecks, X64TestReadsHeadsOnlyAndSkipsTinyOrUnreadableMembers) {
  StreamCheckOps ops;
  ops.x64_candidate = AnswerByFirstByte;
  RunFixture f;
  f.AddSizedFile("big.exe", 100 * kMiB, 'Y');
  f.AddFile("tiny.exe", std::vector<uint8_t>(63, 'D'));  // under 64 bytes: not asked
  f.AddSizedFile("gone.exe", 5000, 'D');
  f.reader.unreadable.insert(2);  // unreadable: counts as 0
  CompressRun& run = f.Start();
  f.AddStream({0, 1, 2}, 2);
  ASSERT_TRUE(CheckStreamsWith(run, ops)) << f.error;
  EXPECT_EQ(run.streams[0].filter, 14);
  EXPECT_EQ(f.reader.bytes_read.load(), 4096u);
}

TEST(StreamChecks, X64Qualification) {
  RunFixture f;
  const uint32_t large = f.AddSizedFile("large.exe", 300 * kMiB, 'Y');
  const uint32_t too_large = f.AddSizedFile("too-large.exe", 512 * kMiB + 1, 'Y');
  const uint32_t at_limit = f.AddSizedFile("at-limit.exe", 512 * kMiB, 'Y');
  CompressRun& run = f.Start();
  const uint32_t part = f.AddPart("object", std::vector<uint8_t>(100, 'Y'));
  f.AddStream({large}, 2);
  f.AddStream({too_large}, 2);
  f.AddStream({at_limit}, 2);
  f.AddStream({part}, 2);
  run.budget = 1200 * kMiB;  // 4 x 300 MiB fits
  EXPECT_TRUE(X64UnwindQualifies(run, 0));
  run.budget = 1024 * kMiB;
  EXPECT_FALSE(X64UnwindQualifies(run, 0));
  run.budget = 4 * 512 * kMiB;
  EXPECT_FALSE(X64UnwindQualifies(run, 1));
  EXPECT_TRUE(X64UnwindQualifies(run, 2));
  EXPECT_FALSE(X64UnwindQualifies(run, 3));

  StreamCheckOps ops;
  ops.x64_candidate = AnswerByFirstByte;
  ASSERT_TRUE(CheckStreamsWith(run, ops)) << f.error;
  EXPECT_EQ(run.streams[0].filter, 14);
  EXPECT_EQ(run.streams[1].filter, 2);
  EXPECT_EQ(run.streams[2].filter, 14);
  EXPECT_EQ(run.streams[3].filter, 2);
}

// ---- Worksheets and JPEG images -----------------------------------------------

// Stand-in encoder: a member starting 'T' is transformed into its bytes
// after the first; 'G' grows beyond what the reader accepts; 'C' raises the
// test's cancel flag; anything else stays.
std::atomic<bool>* g_cancel = nullptr;
void FakeEncode(const uint8_t* data, uint64_t n, std::vector<uint8_t>* out) {
  out->clear();
  if (n && data[0] == 'C' && g_cancel) g_cancel->store(true);
  if (n && data[0] == 'T') {
    out->push_back(1);
    out->insert(out->end(), data + 1, data + n);
  } else if (n && data[0] == 'G') {
    out->assign(4 * n + 4098, 7);
    (*out)[0] = 1;
  } else {
    out->push_back(0);
    out->insert(out->end(), data, data + n);
  }
}

StreamCheckOps FakeSheetOps(uint64_t transform_limit = kSheetTransformLimit,
                            uint64_t held_limit = kSheetHeldLimit) {
  StreamCheckOps ops;
  ops.xlsx_encode = FakeEncode;
  ops.jpeg_encode = FakeEncode;
  ops.transform_limit = transform_limit;
  ops.held_limit = held_limit;
  return ops;
}

std::vector<uint8_t> Starting(char first, size_t n) {
  std::vector<uint8_t> bytes = TextBytes(n);
  bytes[0] = static_cast<uint8_t>(first);
  return bytes;
}

// Whether its members were transformed right after its routing or by the
// checks, each member is read once and the stream is settled the same way.
TEST(SheetMembers, RealJpegEncoderOnNonJpegsGivesFilter0) {
  for (const bool at_routing : {false, true}) {
    SCOPED_TRACE(at_routing);
    RunFixture f;
    f.AddFile("a.jpg", RandomBytes(3000));
    f.AddFile("b.jpg", RandomBytes(2000, 2));
    CompressRun& run = f.Start(2);
    f.AddStream({0, 1}, 13);
    if (at_routing) {
      ASSERT_TRUE(TransformSheetsAtRouting(run, 0));
      EXPECT_TRUE(run.routes[0].sheets_done);
    }
    ASSERT_TRUE(CheckStreams(run)) << f.error;
    EXPECT_EQ(f.reader.bytes_read.load(), 5000u);
    const StreamRecord& s = run.streams[0];
    EXPECT_EQ(s.filter, 0);
    EXPECT_EQ(s.size, 5000u);
    EXPECT_TRUE(s.member_sizes.empty());
    EXPECT_TRUE(s.member_flags.empty());
    EXPECT_TRUE(s.member_cache.empty());
  }
}

TEST(SheetMembers, MixedStreamKeepsItsFilterWithStoredLengths) {
  RunFixture f;
  f.AddFile("sheet1.xml", Starting('T', 1000));
  f.AddFile("sheet2.xml", Starting('R', 500));
  f.AddFile("sheet3.xml", Starting('G', 300));  // too long a form: stored as it is
  CompressRun& run = f.Start(2);
  f.AddStream({0, 1, 2}, 12);
  ASSERT_TRUE(CheckStreamsWith(run, FakeSheetOps())) << f.error;
  const StreamRecord& s = run.streams[0];
  EXPECT_EQ(s.filter, 12);
  EXPECT_EQ(s.member_sizes, (std::vector<uint64_t>{1000, 501, 301}));
  EXPECT_EQ(s.member_flags, (std::vector<uint8_t>{1, 0, 0}));
  EXPECT_EQ(s.size, 1000u + 501 + 301);
  ASSERT_TRUE(s.member_cache[0]);
  EXPECT_EQ(s.member_cache[0]->size(), 1000u);
  EXPECT_EQ((*s.member_cache[0])[0], 1);
  EXPECT_FALSE(s.member_cache[1]);
  EXPECT_FALSE(s.member_cache[2]);
}

TEST(SheetMembers, TransformLimitIsInclusive) {
  RunFixture f;
  f.AddFile("at.jpg", Starting('T', 1000));
  f.AddFile("over.jpg", Starting('T', 1001));
  CompressRun& run = f.Start();
  f.AddStream({0, 1}, 13);
  ASSERT_TRUE(CheckStreamsWith(run, FakeSheetOps(1000))) << f.error;
  const StreamRecord& s = run.streams[0];
  EXPECT_EQ(s.member_sizes, (std::vector<uint64_t>{1000, 1002}));
  EXPECT_EQ(s.member_flags, (std::vector<uint8_t>{1, 0}));
  EXPECT_EQ(f.reader.bytes_read.load(), 1000u);  // the larger one is not even read
}

TEST(SheetMembers, HeldLimitCountsDroppedOutputs) {
  RunFixture f;
  f.AddFile("a.jpg", Starting('T', 61));   // 60 held
  f.AddFile("b.jpg", Starting('T', 61));   // 120 > 100: dropped
  f.AddFile("c.jpg", Starting('T', 11));   // 130 > 100: dropped although 70 would fit
  CompressRun& run = f.Start();
  f.AddStream({0, 1, 2}, 13);
  ASSERT_TRUE(CheckStreamsWith(run, FakeSheetOps(kSheetTransformLimit, 100))) << f.error;
  const StreamRecord& s = run.streams[0];
  EXPECT_EQ(s.member_flags, (std::vector<uint8_t>{1, 1, 1}));
  EXPECT_TRUE(s.member_cache[0]);
  EXPECT_FALSE(s.member_cache[1]);
  EXPECT_FALSE(s.member_cache[2]);
  EXPECT_EQ(s.size, 61u + 61 + 11);
}

TEST(SheetMembers, UnreadableMemberNamedInPairOrder) {
  RunFixture f;
  f.AddFile("a.xml", Starting('T', 100));
  f.AddFile("b.xml", Starting('T', 100));
  f.AddFile("c.jpg", Starting('T', 100));
  f.reader.unreadable = {1, 2};
  CompressRun& run = f.Start(4);
  f.AddStream({0, 1}, 12);
  f.AddStream({2}, 13);
  EXPECT_FALSE(CheckStreamsWith(run, FakeSheetOps()));
  EXPECT_EQ(f.error, "cannot read b.xml");
}

TEST(SheetMembers, CancelWinsOverReadFailures) {
  RunFixture f;
  f.AddFile("a.xml", Starting('T', 100));
  f.AddFile("b.xml", Starting('C', 100));  // raises the cancel flag while encoding
  f.AddFile("c.xml", Starting('T', 100));
  f.reader.unreadable = {0};
  CompressRun& run = f.Start();
  f.AddStream({0, 1, 2}, 12);
  g_cancel = &f.cancel;
  EXPECT_FALSE(TransformSheetMembers(run, FakeSheetOps()));
  g_cancel = nullptr;
  EXPECT_EQ(f.error, "cancelled");
  EXPECT_EQ(f.reader.bytes_read.load(), 100u);  // c.xml was skipped
}

// The first unreadable member in stream order is named, whether its
// stream was transformed at routing or by the checks.
TEST(SheetMembers, UnreadableMemberNamedInStreamOrderWhereverTransformed) {
  struct Case {
    std::set<uint64_t> unreadable;
    const char* error;
  };
  const Case cases[] = {
      {{1, 2}, "cannot read b.xml"},  // stream 0 by the checks, stream 1 at routing
      {{2}, "cannot read c.jpg"},
      {{0, 3}, "cannot read a.xml"},
      {{3}, "cannot read d.jpg"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    RunFixture f;
    f.AddFile("a.xml", Starting('T', 100));
    f.AddFile("b.xml", Starting('T', 100));
    f.AddFile("c.jpg", Starting('T', 100));
    f.AddFile("d.jpg", Starting('T', 100));
    f.reader.unreadable = c.unreadable;
    CompressRun& run = f.Start(4);
    f.AddStream({0, 1}, 12);
    f.AddStream({2, 3}, 13);
    ASSERT_TRUE(TransformSheetsAtRouting(run, 1));
    EXPECT_FALSE(CheckStreamsWith(run, FakeSheetOps()));
    EXPECT_EQ(f.error, c.error);
  }
}

}  // namespace
}  // namespace kzel
