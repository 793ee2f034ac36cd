// The stream writer: every filter kind undone over random block splits,
// duplicates, ordering of whole-file decodes and the failure texts.  The
// whole-file filters are the reversible stand-ins of tests/support.
#include "engine/decompress/stream_writer.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "analysis/analysis_fixtures.hpp"
#include "filters/code_filter.hpp"
#include "filters/x64_unwind_filter.hpp"
#include "support/filter_stand_ins.hpp"
#include "support/recording_writer.hpp"
#include "support/test_data.hpp"
#include "support/test_support.hpp"

namespace kzel {
namespace {

// Code-like bytes: many call and jump opcodes for the branch filters.
std::vector<uint8_t> CodeBytes(size_t n, uint64_t seed) {
  // The loop plants 0xE8 at every seventh byte, and only where four more bytes follow it inside
  // the buffer. A 6-byte file gets one at offset 0, while files of 1, 3 or 4 bytes stay purely
  // random.
  std::vector<uint8_t> out = test::RandomBytes(n, seed);
  for (size_t i = 0; i + 5 <= n; i += 7) out[i] = 0xE8;
  return out;
}

// Entries, contents and duplicates are indexed by file number, and stream.members lists those
// numbers in stored order. A test may append entries that no member names and reach them through
// the duplicates list of a stored file.
struct StreamCase {
  std::vector<Entry> entries;
  std::vector<std::vector<uint8_t>> contents;
  StreamRecord stream;
  std::vector<std::vector<uint32_t>> duplicates;
  std::vector<uint8_t> bytes;  ///< the stored stream
};

// Files of the given sizes in one stream of the given filter, stored as
// the compressing side would store them.
StreamCase MakeStream(uint8_t kind, const std::vector<uint64_t>& sizes) {
  StreamCase c;
  const FileFilterOps& ops = test::StandInFileFilters();
  for (size_t i = 0; i < sizes.size(); ++i) {
    Entry e;
    e.name = "f" + std::to_string(i);
    e.size = sizes[i];
    c.entries.push_back(e);
    // The seed depends on the file's index, so two files of equal size still differ and a mix-up
    // between them shows in the comparison.
    c.contents.push_back(CodeBytes(sizes[i], i + 1));
    c.stream.members.push_back(static_cast<uint32_t>(i));
  }
  c.stream.filter = kind;
  // One empty list per entry means no file has duplicates. A test that appends entries has to
  // resize this as well, to keep the two in step.
  c.duplicates.resize(sizes.size());
  for (size_t i = 0; i < sizes.size(); ++i) {
    std::vector<uint8_t> member = c.contents[i];
    // Kinds 3 and 14 transform each file by itself before it joins the stream. For kind 14 the
    // order matters: the unwind transform runs first and code filter 2 second, so undoing them
    // means going backwards through the two.
    if (kind == 3) ops.filter_dotnet_checked(member.data(), member.size());
    if (kind == 14) {
      ops.filter_x64_unwind(member.data(), member.size());
      ApplyCodeFilter(2, member.data(), member.size());
    }
    if (kind == 12 || kind == 13) {
      std::vector<uint8_t> stored;
      // Even-numbered members go in encoded and odd-numbered ones raw behind a single zero byte,
      // so one stream mixes both forms. A raw file of 5 bytes is stored as 6.
      if (i % 2 == 0) {
        ops.xlsx->Encode(member.data(), member.size(), &stored);
      } else {
        stored.assign(1, 0);
        stored.insert(stored.end(), member.begin(), member.end());
      }
      // Stored lengths differ from the file sizes for kinds 12 and 13, so they are recorded in
      // member order. For other kinds member_sizes stays empty.
      c.stream.member_sizes.push_back(stored.size());
      member = stored;
    }
    c.bytes.insert(c.bytes.end(), member.begin(), member.end());
  }
  // Kinds 1, 2 and 4 to 11 filter the joined stream in one pass across file borders, so this has
  // to wait until the last member has been appended. Kind 0 is stored as it is.
  if (kind != 0 && kind != 3 && kind < 12) ApplyCodeFilter(kind, c.bytes.data(), c.bytes.size());
  return c;
}

// Feeds the stream in blocks cut at random points, draining after each.
bool Feed(StreamWriter& writer, const std::vector<uint8_t>& bytes, uint64_t seed, int blocks) {
  // Both ends are fixed cuts, so the sorted list covers the whole stream. With blocks - 1 random
  // cuts between them, the loop below makes exactly that many blocks.
  std::vector<size_t> cuts = {0, bytes.size()};
  const std::vector<uint8_t> r = test::RandomBytes(blocks * 4, seed);
  // The check for an empty stream also keeps the modulo below from dividing by zero. Two equal
  // cuts are allowed and simply produce a write of zero bytes.
  for (int b = 0; b + 1 < blocks && !bytes.empty(); ++b) {
    // Three random bytes give a value up to 16777215, more than the 1770004 content bytes of the
    // largest stream built here, so cuts can fall anywhere in it.
    cuts.push_back((r[4 * b] | r[4 * b + 1] << 8 | r[4 * b + 2] << 16) % bytes.size());
  }
  std::sort(cuts.begin(), cuts.end());
  for (size_t k = 0; k + 1 < cuts.size(); ++k) {
    if (!writer.Write(bytes.data() + cuts[k], cuts[k + 1] - cuts[k])) return false;
    if (!writer.Drain()) return false;
  }
  return true;
}

TEST(StreamWriterTest, EveryFilterKindComesBackOverAnySplit) {
  // The sizes mix files of one and three bytes with one of 1.5 million, so a block can hold
  // several whole files or only a slice of one.
  const std::vector<uint64_t> sizes = {1, 70000, 3, 200000, 1500000};
  for (uint8_t kind : {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14}) {
    const StreamCase c = MakeStream(kind, sizes);
    for (int blocks : {1, 2, 7}) {
      test::RecordingWriter out;
      out.record_writes = false;
      StreamWriter writer(out, c.entries, c.stream, c.duplicates, nullptr, 3,
                          test::StandInFileFilters());
      // The seed combines kind and block count, which gives each combination its own cuts and
      // makes a failing one repeatable.
      ASSERT_TRUE(Feed(writer, c.bytes, kind * 10 + blocks, blocks)) << int(kind) << writer.error();
      ASSERT_TRUE(writer.EndStream()) << int(kind) << " " << writer.error();
      for (size_t i = 0; i < sizes.size(); ++i) {
        ASSERT_EQ(out.committed[i], c.contents[i]) << "kind " << int(kind) << " file " << i;
      }
    }
  }
}

TEST(StreamWriterTest, DuplicatesFollowTheirFile) {
  // Only files 0 and 1 are stored, 6 bytes in all. Entries 2 and 3 are added afterwards and get
  // their bytes solely through the list of file 0.
  StreamCase c = MakeStream(0, {4, 2});
  Entry dup;
  dup.name = "d";
  dup.size = 4;
  c.entries.push_back(dup);
  c.entries.push_back(dup);
  c.duplicates.resize(4);
  c.duplicates[0] = {2, 3};
  test::RecordingWriter out;
  std::atomic<uint64_t> done{0};
  StreamWriter writer(out, c.entries, c.stream, c.duplicates, &done, 1);
  // The first block stops one byte short of the end of file 0. The second brings that byte and
  // both bytes of file 1, so one block finishes a file and its duplicates and starts the next.
  ASSERT_TRUE(writer.Write(c.bytes.data(), 3));
  ASSERT_TRUE(writer.Drain());
  ASSERT_TRUE(writer.Write(c.bytes.data() + 3, 3));
  ASSERT_TRUE(writer.Drain());
  ASSERT_TRUE(writer.EndStream());
  // File 0 and its duplicates are all begun before the first write, and each piece goes to the
  // three of them in turn. Commits come after the last close, with duplicates directly behind
  // their file.
  const std::vector<std::string> want = {
      "begin 0 f0", "begin 2 d", "begin 3 d", "write 0 3", "write 2 3", "write 3 3",
      "write 0 1",  "write 2 1", "write 3 1", "close 0",   "close 2",   "close 3",
      "begin 1 f1", "write 1 2", "close 1",   "commit 0",  "commit 2",  "commit 3",
      "commit 1"};
  EXPECT_EQ(out.calls, want);
  // Two duplicates of 4 bytes make 8. The 6 bytes of the stored files themselves are not added to
  // this counter.
  EXPECT_EQ(done.load(), 8u);  // the two duplicates' sizes
  EXPECT_EQ(out.committed[3], c.contents[0]);
}

TEST(StreamWriterTest, RawWorksheetWaitsForTheDecodedOneBeforeIt) {
  const StreamCase c = MakeStream(12, {5000, 300});  // member 0 transformed, 1 raw
  test::RecordingWriter out;
  out.record_writes = false;
  StreamWriter writer(out, c.entries, c.stream, c.duplicates, nullptr, 4,
                      test::StandInFileFilters());
  ASSERT_TRUE(writer.Write(c.bytes.data(), c.bytes.size()));
  ASSERT_TRUE(writer.EndStream());
  // Both members arrive in a single block, so the raw bytes of f1 are at hand while f0 still has
  // to be decoded. Even so f1 must not begin until f0 is closed, which keeps the output in stream
  // order.
  const std::vector<std::string> want = {"begin 0 f0", "close 0", "begin 1 f1", "close 1",
                                         "commit 0",   "commit 1"};
  EXPECT_EQ(out.calls, want);
}

TEST(StreamWriterTest, FailureTexts) {
  struct Case {
    uint8_t kind;
    std::string fault;
    std::string text;
  } cases[] = {
      {0, "extra byte", "a block holds more bytes than the stream's files"},
      {3, "extra byte", "a block holds more bytes than the stream's files"},
      {12, "extra byte", "a block holds more bytes than the stream's files"},
      {0, "missing byte", "the blocks end before the stream's files do"},
      {1, "missing byte", "the blocks end before the stream's files do"},
      {14, "missing byte", "the blocks end before the stream's files do"},
      {13, "missing byte", "the blocks end before the stream's files do"},
      {12, "raw size + 2", "bad filtered length"},
      {13, "refused decode", "f0 does not come back from its filter"},
      {12, "throwing decode", "f0 does not come back from its filter"},
  };
  for (const Case& c : cases) {
    StreamCase s = MakeStream(c.kind, {6, 5});
    if (c.fault == "extra byte") s.bytes.push_back(0);
    if (c.fault == "missing byte") s.bytes.pop_back();
    // The raw member of 5 bytes is stored as 6, and the recorded length becomes 7. The added byte
    // keeps the stream as long as its recorded lengths say, so the length check is what fails and
    // not the byte count.
    if (c.fault == "raw size + 2") s.stream.member_sizes[1] += 1, s.bytes.push_back(0);
    if (c.fault == "refused decode") s.bytes[1] ^= 0xFF, s.bytes[7] = 0x44;  // no 0xEE end
    // The entry now claims 7777 bytes for a member encoded from 6, so the decode cannot deliver
    // the expected size. A decode that throws must end in the same text as one that is refused.
    if (c.fault == "throwing decode") s.entries[0].size = 7777;
    test::RecordingWriter out;
    out.record_writes = false;
    // Declared outside the inner scope because it is checked after the writer has been destroyed,
    // together with the test that no output is left open.
    bool ok;
    {
      StreamWriter writer(out, s.entries, s.stream, s.duplicates, nullptr, 2,
                          test::StandInFileFilters());
      // The chain stops at the first call that fails, so a fault may surface in Write, Drain or
      // EndStream. The table fixes only the text, not the step that reports it.
      ok = writer.Write(s.bytes.data(), s.bytes.size()) && writer.Drain() && writer.EndStream();
      EXPECT_EQ(writer.error(), c.text) << int(c.kind) << " " << c.fault;
      writer.DropPending();
      EXPECT_FALSE(writer.Write(s.bytes.data(), 1));  // finished after a failure
    }
    EXPECT_FALSE(ok);
    EXPECT_TRUE(out.open.empty()) << int(c.kind) << " " << c.fault;
  }
}

TEST(StreamWriterTest, FailureInTheMiddleOfAFileDropsItAndItsDuplicates) {
  StreamCase c = MakeStream(0, {10, 10});
  Entry dup = c.entries[0];
  c.entries.push_back(dup);
  c.duplicates.resize(3);
  // Entry 2 is a copy of file 0 and is written alongside it, so a refused write to either one has
  // to take both down.
  c.duplicates[0] = {2};
  test::RecordingWriter out;
  out.fail_at = 5;  // begin 0, begin 2, write 0, write 2, write 0, -> fails at write 2
  {
    StreamWriter writer(out, c.entries, c.stream, c.duplicates, nullptr, 1);
    ASSERT_TRUE(writer.Write(c.bytes.data(), 4));
    EXPECT_FALSE(writer.Write(c.bytes.data() + 4, 4));
    EXPECT_EQ(writer.error(), "writer refused");
    writer.DropPending();
  }
  // DropPending gives up the file first and its duplicate after it, and nothing follows. File 1
  // was never begun, so it has no call of its own.
  EXPECT_EQ(out.calls.back(), "drop 2");
  EXPECT_EQ(out.calls[out.calls.size() - 2], "drop 0");
  EXPECT_TRUE(out.committed.empty());
}

TEST(StreamWriterTest, UnwindStreamOfRealImagesComesBack) {
  // A compiled image and a file that is no image, stored as compression
  // stores a kind-14 stream: each file transformed, then the x64 filter.
  StreamCase c;
  c.contents = {test::ReadWholeFile(std::string(KZEL_TEST_DATA) + "/filters/data/good-x64-c-O2.dll"),
                CodeBytes(5000, 7)};
  ASSERT_FALSE(c.contents[0].empty());
  for (size_t i = 0; i < c.contents.size(); ++i) {
    Entry e;
    e.name = "f" + std::to_string(i);
    e.size = c.contents[i].size();
    c.entries.push_back(e);
    c.stream.members.push_back(static_cast<uint32_t>(i));
    std::vector<uint8_t> member = c.contents[i];
    FilterX64Unwind(member.data(), member.size());
    if (i == 0) {
      // Without this check a filter that left the image alone would still pass the round trip
      // below, and the test would prove nothing about the transform.
      EXPECT_NE(member, c.contents[0]);  // the image is transformed
    }
    ApplyCodeFilter(2, member.data(), member.size());
    c.bytes.insert(c.bytes.end(), member.begin(), member.end());
  }
  c.stream.filter = 14;
  c.duplicates.resize(2);
  for (int blocks : {1, 3}) {
    test::RecordingWriter out;
    out.record_writes = false;
    StreamWriter writer(out, c.entries, c.stream, c.duplicates, nullptr, 1);
    ASSERT_TRUE(Feed(writer, c.bytes, blocks, blocks)) << writer.error();
    ASSERT_TRUE(writer.EndStream()) << writer.error();
    EXPECT_EQ(out.committed[0], c.contents[0]);
    EXPECT_EQ(out.committed[1], c.contents[1]);
  }
}

}  // namespace
}  // namespace kzel

namespace kzel {
namespace {

// A decode done ahead (by a block's worker) replaces the writer's own only
// for the member, offset and length it was made for; anything else, or a
// block that ends inside the member, leaves the writer to decode the file.
// A refused decode fails with the same text as the writer's own.
TEST(StreamWriterTest, DecodesDoneAheadAreTakenOnlyWhereTheyFit) {
  const StreamCase s = MakeStream(13, {700, 300, 500});  // members 0 and 2 transformed
  // Offsets count stored bytes, not decoded ones. Member 1 is raw, so it adds 301 to the stored
  // length of member 0.
  const uint64_t member2 = s.stream.member_sizes[0] + s.stream.member_sizes[1];
  struct Case {
    std::string name;
    uint64_t member, offset, length;
    bool ok;
    size_t block;  ///< bytes of the first WriteBlock; the rest follow in a second
    bool taken;
    std::string error;
  } cases[] = {
      {"fits", 2, member2, s.stream.member_sizes[2], true, s.bytes.size(), true, ""},
      {"offset off by one", 2, member2 + 1, s.stream.member_sizes[2], true, s.bytes.size(), false, ""},
      {"longer", 2, member2, s.stream.member_sizes[2] + 1, true, s.bytes.size(), false, ""},
      {"other member", 0, member2, s.stream.member_sizes[2], true, s.bytes.size(), false, ""},
      {"block ends inside", 2, member2, s.stream.member_sizes[2], true, member2 + 9, false, ""},
      {"refused", 2, member2, s.stream.member_sizes[2], false, s.bytes.size(), true,
       "f2 does not come back from its filter"},
  };
  for (const Case& c : cases) {
    std::vector<StreamWriter::Ready> ready(1);
    ready[0].member = c.member;
    ready[0].offset = c.offset;
    ready[0].length = c.length;
    ready[0].expected = s.entries[2].size;
    ready[0].result.ok = c.ok;
    // The filler differs from the real contents of f2, so the committed bytes reveal whose decode
    // was used.
    ready[0].result.bytes.assign(s.entries[2].size, 0x77);  // not what the writer would decode
    test::RecordingWriter out;
    out.record_writes = false;
    StreamWriter writer(out, s.entries, s.stream, s.duplicates, nullptr, 2,
                        test::StandInFileFilters());
    // Where the first block is the whole stream, the second call passes zero bytes. In the case
    // that ends inside, it supplies the rest of member 2 without any ready decode.
    const bool ok = writer.WriteBlock(s.bytes.data(), c.block, &ready) && writer.Drain() &&
                    writer.WriteBlock(s.bytes.data() + c.block, s.bytes.size() - c.block, nullptr) &&
                    writer.EndStream();
    EXPECT_EQ(writer.error(), c.error) << c.name;
    if (!c.error.empty()) {
      writer.DropPending();
      EXPECT_FALSE(ok) << c.name;
      // The stored bytes of f2 are intact, so the writer could have decoded them itself. A refused
      // decode that fits must still fail the stream and not fall back to a second attempt.
      EXPECT_EQ(out.committed.count(2), 0u) << c.name;
      EXPECT_TRUE(out.open.empty()) << c.name;
      continue;
    }
    ASSERT_TRUE(ok) << c.name;
    EXPECT_EQ(out.committed[0], s.contents[0]) << c.name;
    EXPECT_EQ(out.committed[1], s.contents[1]) << c.name;
    const std::vector<uint8_t> marked(s.entries[2].size, 0x77);
    EXPECT_EQ(out.committed[2], c.taken ? marked : s.contents[2]) << c.name;
  }
}

}  // namespace
}  // namespace kzel
