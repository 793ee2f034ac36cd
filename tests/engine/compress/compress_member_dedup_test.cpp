// Member de-duplication on hand-made run states: decoded container parts
// with member lists, the recipes that rebuild their files, and streams
// routed to the stored codec.  The worked example is also written as an
// archive, read back by the archive reader and extracted with stand-in
// stream re-creations.
#include <gtest/gtest.h>

#include "compress_run_fixtures.hpp"
#include "engine/layout/archive_layout.hpp"
#include "engine/archive/archive_reader.hpp"
#include "base/crc32c.hpp"
#include "engine/decompress/rebuild_writer.hpp"
#include "support/recording_writer.hpp"
#include "support/test_support.hpp"

namespace kzel {
namespace {

using test::RunFixture;
using test::Bytes;
using test::RandomBytes;
using test::TextBytes;

std::vector<uint8_t> Join(std::initializer_list<std::vector<uint8_t>> pieces) {
  std::vector<uint8_t> out;
  for (const auto& p : pieces) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// Runs the stage of f's run with the member_debug knob on; *lines gets what
// it printed.
void DeduplicateWithDebug(RunFixture& f, std::string* lines) {
  f.settings.knobs.member_debug = true;
  CompressRun& run = *f.run;
  testing::internal::CaptureStderr();
  const bool ok = DeduplicateMembers(run);
  *lines = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(ok) << (run.error ? *run.error : std::string());
}

// A file made of a prefix, a rebuilt stream and a suffix: the stream is
// the container's decoded bytes followed by its 4 bytes of rebuild data
// (what the stand-in rebuild below makes of them).
struct ContainerFile {
  std::vector<uint8_t> prefix = TextBytes(100, 7), suffix = TextBytes(50, 8);
  std::vector<uint8_t> rebuild_data = Bytes("RBLD");
  std::vector<uint8_t> container;
  std::vector<ContainerMember> members;
  uint32_t file = 0, skeleton = 0, part = 0;

  std::vector<uint8_t> Whole() const { return Join({prefix, container, rebuild_data, suffix}); }
};

bool StandInRebuild(const std::vector<uint8_t>& input, const uint8_t* data, size_t n, uint64_t,
                    std::vector<uint8_t>* out, const std::atomic<bool>*) {
  out->assign(input.begin(), input.end());
  out->insert(out->end(), data, data + n);
  return true;
}
bool NoDeflate(const uint8_t*, size_t, const DeflateParams&, std::function<bool(const uint8_t*, size_t)>&) {
  return false;
}
bool NoKitRebuild(const std::vector<uint8_t>&, const uint8_t*, size_t, std::vector<uint8_t>*) { return false; }
const RecreationOps kStandIns = {NoDeflate, NoKitRebuild, StandInRebuild};

// Two-phase set-up: caller files first, then (after Start) their parts,
// recipes and member lists.
void AddCallerFile(RunFixture& f, ContainerFile& c, const std::string& name) {
  c.file = f.AddFile(name, c.Whole());
  f.entries[c.file].has_parts = 1;
}
void AddParts(RunFixture& f, ContainerFile& c) {
  c.skeleton = f.AddPart("skeleton", Join({c.prefix, c.rebuild_data, c.suffix}));
  c.part = f.AddPart("gzip content", c.container);
  Recipe r;
  r.entry = c.file;
  r.skeleton = c.skeleton;
  const std::vector<uint8_t> whole = c.Whole();
  r.crc = Crc32c(whole.data(), whole.size());
  Segment head, stream, tail;
  head.size = c.prefix.size();
  stream.from_part = 1;
  stream.other_stream = 1;
  stream.part = c.part;
  stream.diff_size = c.rebuild_data.size();
  stream.size = c.container.size() + c.rebuild_data.size();
  tail.size = c.suffix.size();
  r.segments = {head, stream, tail};
  f.run->recipes.push_back(r);
  f.run->container_members[c.part] = c.members;
}

// A container of 51,200 bytes: a 512-byte gap, the shared 10 KiB member,
// a 40,000-byte member of its own, a 448-byte tail.
ContainerFile SharingContainer(const std::vector<uint8_t>& shared, uint64_t seed) {
  ContainerFile c;
  c.container = Join({RandomBytes(512, seed), shared, RandomBytes(40000, seed + 1),
                      RandomBytes(448, seed + 2)});
  c.members = {{512, shared.size(), "lib/shared.bin"}, {512 + shared.size(), 40000, "own.bin"}};
  return c;
}

// Extracts an archive with the stand-in re-creations: blocks decoded by
// their codecs, streams cut into members, every stored entry (and its
// copies) handed to a rebuild writer; each caller file must come out
// as expected.
void ExpectExtracts(const std::vector<uint8_t>& bytes, const std::vector<Entry>& caller,
                    const test::FakeReader& reader) {
  MemoryArchive archive(bytes);
  ArchiveTables tables;
  std::string error;
  ASSERT_TRUE(ReadArchive(archive, &tables, &error)) << error;
  std::vector<std::vector<uint8_t>> streams(tables.streams.size());
  for (const BlockRecord& b : tables.blocks) {
    std::vector<uint8_t> raw(b.raw_size);
    const Codec* codec = CodecForId(static_cast<CodecId>(b.codec));
    ASSERT_TRUE(codec && codec->Decode(bytes.data() + b.data_offset, b.packed_size, raw.data(), raw.size()));
    streams[b.stream].insert(streams[b.stream].end(), raw.begin(), raw.end());
  }
  std::vector<std::vector<uint32_t>> copies(tables.entries.size());
  for (uint32_t i = 0; i < tables.entries.size(); ++i) {
    if (tables.entries[i].duplicate_of >= 0) copies[tables.entries[i].duplicate_of].push_back(i);
  }
  test::RecordingWriter out;
  RebuildWriter rebuild(out, tables.entries, tables.recipes, copies, 1, nullptr, nullptr, kStandIns);
  const auto give = [&](uint32_t i, const uint8_t* data, uint64_t n) {
    ASSERT_TRUE(rebuild.BeginFile(i, tables.entries[i], &error) && rebuild.Write(i, data, n, &error) &&
                rebuild.CloseFile(i, &error) && rebuild.CommitFile(i, &error))
        << error;
  };
  for (size_t s = 0; s < tables.streams.size(); ++s) {
    uint64_t at = 0;
    for (const uint32_t m : tables.streams[s].members) {
      const uint64_t n = tables.entries[m].size;
      ASSERT_LE(at + n, streams[s].size());
      give(m, streams[s].data() + at, n);
      for (const uint32_t c : copies[m]) give(c, streams[s].data() + at, n);
      at += n;
    }
  }
  for (uint32_t i = 0; i < caller.size(); ++i) {
    EXPECT_EQ(out.committed[i], reader.files.at(i)) << caller[i].name;
  }
}

TEST(MemberDedup, WorkedExampleSplitsBothContainersAndExtracts) {
  RunFixture f;
  const std::vector<uint8_t> shared = RandomBytes(10240, 99);
  ContainerFile a = SharingContainer(shared, 10), b = SharingContainer(shared, 20);
  AddCallerFile(f, a, "a.tgz");
  AddCallerFile(f, b, "b.tgz");
  CompressRun& run = f.Start(2);
  AddParts(f, a);
  AddParts(f, b);
  f.AddStream({a.part, b.part});
  f.AddStream({a.skeleton, b.skeleton});
  ASSERT_EQ(run.streams[0].size, 102400u);
  const std::vector<Entry> caller(f.entries.begin(), f.entries.begin() + 2);

  std::string lines;
  ASSERT_NO_FATAL_FAILURE(DeduplicateWithDebug(f, &lines));
  EXPECT_EQ(lines,
            "members: parent 3 stream 0 group 0 raw 102400 copies 10240 fixed 0 selected 1\n"
            "members: parent 5 stream 0 group 0 raw 102400 copies 10240 fixed 0 selected 1\n");

  // Skeletons at 2 and 3; a's new parts 4..7, b's 8..11; b's shared member
  // is a copy of a's and in no stream.
  ASSERT_EQ(f.entries.size(), 12u);
  EXPECT_EQ(f.entries[5].name, "lib/shared.bin");
  EXPECT_EQ(f.entries[4].name, "stream metadata");
  EXPECT_EQ(f.entries[9].duplicate_of, 5);
  EXPECT_EQ(run.streams[0].members, (std::vector<uint32_t>{4, 5, 6, 7, 8, 10, 11}));
  EXPECT_EQ(run.streams[0].size, 102400u - 10240);
  EXPECT_EQ(run.streams[1].members, (std::vector<uint32_t>{2, 3}));
  ASSERT_EQ(run.recipes.size(), 2u);
  EXPECT_EQ(run.recipes[1].skeleton, 3u);
  EXPECT_EQ(run.recipes[0].segments[1].parts, (std::vector<uint32_t>{4, 5, 6, 7}));
  EXPECT_EQ(run.recipes[1].segments[1].parts, (std::vector<uint32_t>{8, 9, 10, 11}));
  EXPECT_EQ(SegmentKind(run.recipes[1].segments[1]), kSegmentMultiPart);
  EXPECT_EQ(run.parts.parts.size(), 10u);
  EXPECT_EQ(run.parts.parts[9 - 2], shared);

  ASSERT_TRUE(WriteArchiveHeader(run) && RunBlockPipeline(run) && WriteArchiveEnd(run)) << f.error;
  ExpectExtracts(f.sink.bytes(), caller, f.reader);
}

struct NoSplitCase {
  const char* what;
  std::vector<ContainerMember> members;
};

TEST(MemberDedup, UnusableOrSingleSegmentContainersStayWhole) {
  const NoSplitCase cases[] = {
      {"one member covering everything", {{0, 4000, "all.bin"}}},
      {"a member of length 0", {{0, 2000, "x"}, {2000, 0, "empty"}, {2000, 2000, "y"}}},
      {"members out of order", {{2000, 2000, "y"}, {0, 2000, "x"}}},
      {"a member past the end", {{0, 2000, "x"}, {2000, 2001, "y"}}},
  };
  for (const NoSplitCase& c : cases) {
    RunFixture f;
    const std::vector<uint8_t> shared = RandomBytes(2000, 5);
    ContainerFile a, b;
    a.container = Join({shared, shared});
    b.container = Join({shared, shared});
    a.members = b.members = c.members;
    AddCallerFile(f, a, "a.tgz");
    AddCallerFile(f, b, "b.tgz");
    CompressRun& run = f.Start();
    AddParts(f, a);
    AddParts(f, b);
    f.AddStream({a.part, b.part});
    f.AddStream({a.skeleton, b.skeleton});
    const std::vector<Entry> before = f.entries;
    std::string lines;
    ASSERT_NO_FATAL_FAILURE(DeduplicateWithDebug(f, &lines)) << c.what;
    EXPECT_EQ(lines, "") << c.what;
    EXPECT_EQ(f.entries.size(), before.size()) << c.what;
    EXPECT_EQ(run.parts.parts.size(), 4u) << c.what;
    EXPECT_TRUE(run.recipes[0].segments[1].parts.empty()) << c.what;
  }
}

// Two containers in one stream sharing a member of `shared_size` bytes,
// each with bytes of its own after it.
struct PairState {
  RunFixture f;
  ContainerFile a, b;
  explicit PairState(size_t shared_size, size_t own_size) {
    const std::vector<uint8_t> shared = RandomBytes(shared_size, 3);
    a.container = Join({shared, std::vector<uint8_t>(own_size, 'a')});
    b.container = Join({shared, std::vector<uint8_t>(own_size, 'b')});
    a.members = b.members = {{0, shared_size, "shared"}, {shared_size, own_size, "own"}};
    AddCallerFile(f, a, "a.tgz");
    AddCallerFile(f, b, "b.tgz");
    f.Start();
    AddParts(f, a);
    AddParts(f, b);
    f.AddStream({a.part, b.part});
    f.AddStream({a.skeleton, b.skeleton});
  }
};

TEST(MemberDedup, SelectionThresholds) {
  struct Case {
    size_t shared, own;
    const char* line;
  };
  const Case cases[] = {
      // 1,023 copied bytes are never enough, however small the stream.
      {1023, 1, "raw 2048 copies 1023 fixed 0 selected 0"},
      {1024, 1, "raw 2050 copies 1024 fixed 0 selected 1"},
      // A sixteenth of the raw bytes, rounded up: 16,386 needs 1,025.
      {1024, 7169, "raw 16386 copies 1024 fixed 0 selected 0"},
      {1024, 7168, "raw 16384 copies 1024 fixed 0 selected 1"},
  };
  for (const Case& c : cases) {
    PairState state(c.shared, c.own);
    std::string lines;
    ASSERT_NO_FATAL_FAILURE(DeduplicateWithDebug(state.f, &lines));
    EXPECT_NE(lines.find(c.line), std::string::npos) << lines;
    const bool selected = std::string(c.line).back() == '1';
    EXPECT_EQ(state.f.entries.size(), selected ? 2u + 2 + 4 : 6u) << c.line;
  }
}

TEST(MemberDedupSwitch, NoMemberDedupChangesNothing) {
  PairState state(4096, 100);
  const std::vector<Entry> entries = state.f.entries;
  const std::vector<Recipe> recipes = state.f.run->recipes;
  state.f.settings.knobs.no_member_dedup = true;
  ASSERT_TRUE(DeduplicateMembers(*state.f.run));
  EXPECT_EQ(state.f.entries.size(), entries.size());
  EXPECT_EQ(state.f.run->streams[0].members, (std::vector<uint32_t>{3, 5}));
  EXPECT_TRUE(state.f.run->recipes[0].segments[1].parts.empty());
  EXPECT_EQ(state.f.run->parts.parts.size(), 4u);
}

TEST(MemberDedup, ContainerThatIsACopyTargetIsNotSplit) {
  PairState state(4096, 100);
  RunFixture& f = state.f;
  // A later part naming a's container as its duplicate.
  f.AddPart("gzip content", state.a.container);
  f.entries.back().duplicate_of = static_cast<int32_t>(state.a.part);
  std::string lines;
  ASSERT_NO_FATAL_FAILURE(DeduplicateWithDebug(f, &lines));
  EXPECT_EQ(lines.find("parent 3 "), std::string::npos) << lines;
  EXPECT_NE(lines.find("parent 5 "), std::string::npos) << lines;
}

TEST(MemberDedup, SetWhoseContainerIsCopiedByANewPartIsFixed) {
  RunFixture f;
  // c1 (in stream 0) is itself a member of c2 (stream 1): c2's new part is
  // a copy of c1, so c1's set stays whole while c2 splits.
  ContainerFile c1, c2;
  c1.container = Join({RandomBytes(3000, 1), RandomBytes(3000, 2)});
  c1.members = {{0, 3000, "one"}, {3000, 3000, "two"}};
  c2.container = Join({RandomBytes(200, 3), c1.container});
  c2.members = {{200, c1.container.size(), "inner.tar"}};
  AddCallerFile(f, c1, "c1.tgz");
  AddCallerFile(f, c2, "c2.tgz");
  CompressRun& run = f.Start();
  AddParts(f, c1);
  AddParts(f, c2);
  f.AddStream({c1.part});
  f.AddStream({c2.part});
  f.AddStream({c1.skeleton, c2.skeleton});
  std::string lines;
  ASSERT_NO_FATAL_FAILURE(DeduplicateWithDebug(f, &lines));
  EXPECT_EQ(lines,
            "members: parent 3 stream 0 group 0 raw 6000 copies 0 fixed 1 selected 0\n"
            "members: parent 5 stream 1 group 1 raw 6200 copies 6000 fixed 0 selected 1\n");
  // c1 whole at 3; c2's parts: its gap (5) and the copy of c1 (6).
  ASSERT_EQ(f.entries.size(), 7u);
  EXPECT_EQ(f.entries[6].duplicate_of, 3);
  EXPECT_EQ(run.streams[0].members, (std::vector<uint32_t>{3}));
  EXPECT_EQ(run.streams[1].members, (std::vector<uint32_t>{5}));
  EXPECT_EQ(run.recipes[1].segments[1].parts, (std::vector<uint32_t>{5, 6}));
}

TEST(MemberDedup, EmptiedStreamIsDroppedWithItsResults) {
  RunFixture f;
  // b consists of a's two members only; b sits alone in stream 1, which
  // its split empties.  Stream 2 is unrelated and moves to 1.
  const std::vector<uint8_t> x = RandomBytes(3000, 1), y = RandomBytes(2000, 2);
  ContainerFile a, b;
  a.container = Join({RandomBytes(100, 3), x, y});
  a.members = {{100, 3000, "x"}, {3100, 2000, "y"}};
  b.container = Join({x, y});
  b.members = {{0, 3000, "x"}, {3000, 2000, "y"}};
  AddCallerFile(f, a, "a.tgz");
  AddCallerFile(f, b, "b.tgz");
  const uint32_t plain = f.AddFile("plain.txt", TextBytes(700));
  CompressRun& run = f.Start();
  AddParts(f, a);
  AddParts(f, b);
  f.AddStream({a.part});
  f.AddStream({b.part});
  f.AddStream({plain, a.skeleton, b.skeleton});
  // Stream 0 had been routed to MC2; stream 2 has a speculative encode, so
  // has stream 0 (made from its old members).
  run.routes[0].mc2_routed = 1;
  run.routes[0].fallback = run.codecs[0];
  run.owned_codecs[0].push_back(MakeCodec("zstd-9"));
  run.codecs[0] = run.owned_codecs[0].back().get();
  for (const uint64_t s : {0, 2}) {
    run.tasks.push_back(std::make_unique<SpeculativeTask>());
    run.tasks.back()->stream = s;
  }
  run.grouped[2] = 1;
  const Codec* third_codec = run.codecs[2];
  const std::vector<Entry> caller(f.entries.begin(), f.entries.begin() + 3);

  ASSERT_TRUE(DeduplicateMembers(run)) << f.error;
  ASSERT_EQ(run.streams.size(), 2u);
  for (const size_t n : {run.owned_codecs.size(), run.codecs.size(), run.routes.size(), run.grouped.size()}) {
    EXPECT_EQ(n, 2u);
  }
  for (const StreamRecord& s : run.streams) EXPECT_GT(s.size, 0u);
  EXPECT_EQ(run.codecs[0], run.routes[0].fallback);
  EXPECT_EQ(run.routes[0].mc2_routed, 0);
  EXPECT_EQ(run.codecs[1], third_codec);
  EXPECT_EQ(run.grouped[1], 1);
  ASSERT_EQ(run.tasks.size(), 1u);
  EXPECT_EQ(run.tasks[0]->stream, 1u);

  ASSERT_TRUE(WriteArchiveHeader(run) && RunBlockPipeline(run) && WriteArchiveEnd(run)) << f.error;
  ExpectExtracts(f.sink.bytes(), caller, f.reader);
}

}  // namespace
}  // namespace kzel
