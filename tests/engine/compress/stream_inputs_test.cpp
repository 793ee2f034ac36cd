// The stream inputs: every filter kind read back through the stream
// writer, the member failure record, the flag-byte members and the edge
// rules of the window, Skip and ReadAt.  Whole-file filters are the
// reversible stand-ins of tests/support.
#include "engine/compress/stream_inputs.hpp"

#include <gtest/gtest.h>

#include <cstring>

#include "engine/decompress/stream_writer.hpp"
#include "support/filter_stand_ins.hpp"
#include "support/recording_writer.hpp"
#include "support/test_support.hpp"

namespace kzel {
namespace {

struct Files {
  std::vector<Entry> entries;
  test::MapReader reader;
  StreamRecord stream;
};

// Fills f with one file per size, listed as stream members in order. Kinds 12 and 13 also need a
// flag, a stored size and a cache slot for each member, at the same index as in members.
void MakeFiles(Files& f, uint8_t kind, const std::vector<uint64_t>& sizes) {
  for (size_t i = 0; i < sizes.size(); ++i) {
    Entry e;
    e.name = "m" + std::to_string(i);
    e.size = sizes[i];
    f.entries.push_back(e);
    std::vector<uint8_t> bytes = test::RandomBytes(sizes[i], i + 9);
    // Plants 0xE8, the x86 call opcode, at every ninth byte while four more bytes follow it, so
    // that random contents still give a call filter something to change.
    for (size_t k = 0; k + 5 <= bytes.size(); k += 9) bytes[k] = 0xE8;
    f.reader.files[i] = bytes;
    f.stream.members.push_back(static_cast<uint32_t>(i));
    if (kind == 12 || kind == 13) {
      // Even members are transformed, odd ones raw. A stored size includes the flag byte: 100
      // bytes become 102 when transformed, 101 when raw.
      const bool transformed = i % 2 == 0;
      f.stream.member_flags.push_back(transformed);
      f.stream.member_sizes.push_back(sizes[i] + (transformed ? 2 : 1));  // the stand-in adds a byte
      f.stream.member_cache.emplace_back();
    }
  }
  f.stream.filter = kind;
}

// Reads the whole input in pieces of varying size.
std::vector<uint8_t> ReadAll(StreamInput& input, uint64_t seed) {
  std::vector<uint8_t> out, piece(70000);
  const std::vector<uint8_t> r = test::RandomBytes(4096, seed);
  for (size_t k = 0;; ++k) {
    // Never 0, so a return of 0 means the end or a failure, which failed_member tells apart. The
    // largest random byte gives 1 + 255 * 271 = 69106, within the 70000 of piece.
    const size_t want = 1 + (r[k % r.size()] * 271) % piece.size();
    const size_t got = input.Read(piece.data(), want);
    if (got == 0) break;
    out.insert(out.end(), piece.begin(), piece.begin() + got);
  }
  return out;
}

TEST(StreamInputTest, EveryKindComesBackThroughTheStreamWriter) {
  const std::vector<uint64_t> sizes = {3, 1500000, 10, 70000};
  for (uint8_t kind = 0; kind <= 14; ++kind) {
    Files f;
    MakeFiles(f, kind, sizes);
    StreamInput input(f.reader, f.entries, f.stream, kind % 2 == 0, test::StandInFileFilters());
    const std::vector<uint8_t> stored = ReadAll(input, kind);
    EXPECT_EQ(input.failed_member(), kNoMember);
    test::RecordingWriter out;
    out.record_writes = false;
    std::vector<std::vector<uint32_t>> duplicates(sizes.size());
    StreamWriter writer(out, f.entries, f.stream, duplicates, nullptr, 2,
                        test::StandInFileFilters());
    ASSERT_TRUE(writer.Write(stored.data(), stored.size()) && writer.EndStream())
        << int(kind) << " " << writer.error();
    for (size_t i = 0; i < sizes.size(); ++i) {
      EXPECT_EQ(out.committed[i], f.reader.files[i]) << int(kind) << " " << i;
    }
    // A filter that did nothing on either side would pass the round trip above, so these kinds
    // must also store something other than the plain files joined.
    if (kind != 0 && kind != 3 && kind < 12) {
      std::vector<uint8_t> joined;
      for (size_t i = 0; i < sizes.size(); ++i) {
        joined.insert(joined.end(), f.reader.files[i].begin(), f.reader.files[i].end());
      }
      EXPECT_NE(stored, joined) << "kind " << int(kind) << " changed nothing";
    }
  }
}

TEST(StreamInputTest, EmptyMembersNeedNoReads) {
  for (uint8_t kind : {0, 1}) {
    Files f;
    MakeFiles(f, kind, {0, 0, 0});
    StreamInput input(f.reader, f.entries, f.stream, false);
    uint8_t byte;
    EXPECT_EQ(input.Read(&byte, 1), 0u);
    EXPECT_EQ(f.reader.read_file_calls + f.reader.read_at_calls, 0);
  }
}

TEST(StreamInputTest, ThreeByteInPlaceStreamComesOutUnchanged) {
  Files f;
    MakeFiles(f, 1, {3});
  // 0xE8 is followed by only two bytes here, too few for a call's four-byte operand, so the bytes
  // must pass through as they are.
  f.reader.files[0] = {0xE8, 1, 2};
  StreamInput input(f.reader, f.entries, f.stream, false);
  EXPECT_EQ(ReadAll(input, 1), f.reader.files[0]);
}

TEST(StreamInputTest, ChangedFilesEndTheStreamAtTheirMember) {
  struct Case {
    uint8_t kind;
    int64_t change;  // bytes added to member 1's file
    uint32_t failed;
    uint64_t length;  // bytes delivered
  } cases[] = {
      {0, -1, 1, 100},        // shrunk: fails at member 1
      {0, +5, kNoMember, 300},  // grown: read to its recorded size
      {1, -1, 1, 0},          // in place: fails, whatever was filtered comes first
      {3, -1, 1, 100},
      {12, -1, 1, 103},       // member 0 transformed (102), then member 1's flag byte
  };
  for (const Case& c : cases) {
    Files f;
    MakeFiles(f, c.kind, {100, 100, 100});
    // Resized after the entries took their sizes, so the entry still says 100 while the file has
    // 99 or 105 bytes.
    f.reader.files[1].resize(100 + c.change);
    StreamInput input(f.reader, f.entries, f.stream, false, test::StandInFileFilters());
    const std::vector<uint8_t> out = ReadAll(input, 2);
    EXPECT_EQ(input.failed_member(), c.failed) << int(c.kind);
    if (c.kind != 1) {
      EXPECT_EQ(out.size(), c.length) << int(c.kind);
    }
  }
}

TEST(StreamInputTest, FailedDotNetCheckFailsTheMember) {
  Files f;
    MakeFiles(f, 3, {10, 10});
  std::memcpy(f.reader.files[1].data(), "FAIL", 4);
  StreamInput input(f.reader, f.entries, f.stream, false, test::StandInFileFilters());
  EXPECT_EQ(ReadAll(input, 3).size(), 10u);
  EXPECT_EQ(input.failed_member(), 1u);
}

TEST(StreamInputTest, FlagByteMembers) {
  Files f;
    MakeFiles(f, 13, {7, 5});  // member 0 transformed, member 1 raw
  // A cached result already starts with its flag byte, 1, and is delivered as it stands.
  // Transforming the 7-byte file again would give 9 bytes, so these 3 in the output show that the
  // cache was used.
  const std::vector<uint8_t> cached = {1, 42, 43};
  f.stream.member_sizes[0] = 3;
  f.stream.member_cache[0] = std::make_shared<std::vector<uint8_t>>(cached);
  {
    StreamInput input(f.reader, f.entries, f.stream, false, test::StandInFileFilters());
    const std::vector<uint8_t> out = ReadAll(input, 4);
    ASSERT_EQ(out.size(), 3u + 6u);
    EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + 3), cached);  // from the cache
    EXPECT_EQ(out[3], 0);  // the raw member's flag byte, then its bytes
    EXPECT_EQ(std::vector<uint8_t>(out.begin() + 4, out.end()), f.reader.files[1]);
    EXPECT_FALSE(f.stream.member_cache[0]);  // used once and released
  }
  f.stream.member_sizes[0] = 9;  // no cache any more: transformed again
  f.stream.member_sizes[1] = 5;  // should be 6
  StreamInput input(f.reader, f.entries, f.stream, false, test::StandInFileFilters());
  const std::vector<uint8_t> out = ReadAll(input, 5);
  EXPECT_EQ(input.failed_member(), 1u);
}

TEST(StreamInputTest, SkipAndReadAt) {
  Files f;
    MakeFiles(f, 0, {10, 20, 30});
  StreamInput input(f.reader, f.entries, f.stream, false);
  EXPECT_TRUE(input.Skip(0));
  // Passes the 10 bytes of member 0 and 15 of member 1, so the next byte is that member's byte 15.
  // After that read 26 of 60 bytes are gone and 34 remain, so skipping 35 fails.
  EXPECT_TRUE(input.Skip(25));
  uint8_t byte;
  ASSERT_EQ(input.Read(&byte, 1), 1u);
  EXPECT_EQ(byte, f.reader.files[1][15]);
  EXPECT_FALSE(input.Skip(35));  // 34 bytes remain
  Joined joined(f.reader, f.entries, f.stream.members, true);
  std::vector<uint8_t> out(26);
  // Bytes 5 to 30: five of member 0, all 20 of member 1 and one of member 2, which puts the seams
  // at out[5] and out[25].
  ASSERT_TRUE(joined.ReadAt(5, out.data(), 26));  // the whole middle member and a byte more
  EXPECT_EQ(out[0], f.reader.files[0][5]);
  EXPECT_EQ(out[5], f.reader.files[1][0]);
  EXPECT_EQ(out[25], f.reader.files[2][0]);
  EXPECT_TRUE(joined.ReadAt(60, out.data(), 0));
  // 59 + 2 = 61 passes the end at 60. The range is at fault here, not a file, so no member is
  // recorded as failed.
  EXPECT_FALSE(joined.ReadAt(59, out.data(), 2));
  EXPECT_EQ(joined.failed_member(), kNoMember);
}

// A reader serving any file as bytes computed from the offset.
class PatternReader : public EntryReader {
 public:
  bool ReadFile(uint64_t, uint64_t offset, uint8_t* dst, uint64_t n) override {
    // Depends on the offset alone, so the contents are the same however the reads are split, and
    // files of 128 MiB need no storage.
    for (uint64_t i = 0; i < n; ++i) dst[i] = static_cast<uint8_t>((offset + i) * 7);
    return true;
  }
};

TEST(StreamInputTest, DotNetLimitIsInclusive) {
  constexpr uint64_t kLimit = 134217728;
  for (uint64_t size : {kLimit, kLimit + 1}) {
    PatternReader reader;
    std::vector<Entry> entries(1);
    entries[0].size = size;
    StreamRecord stream;
    stream.filter = 3;
    stream.members = {0};
    StreamInput input(reader, entries, stream, false, test::StandInFileFilters());
    std::vector<uint8_t> piece(1 << 20);
    uint64_t total = 0;
    bool changed = false;
    for (size_t got; (got = input.Read(piece.data(), piece.size())) > 0; total += got) {
      // Byte 1 of a piece is 7 when unfiltered and the piece starts at a multiple of 256, as whole
      // 1 MiB pieces do. With kLimit + 1 the last read brings a single byte, and piece[1] keeps
      // the 7 from before.
      changed = changed || piece[1] != 7;
    }
    EXPECT_EQ(total, size);
    EXPECT_EQ(changed, size == kLimit) << size;  // the stand-in XORs a filtered member
  }
}

}  // namespace
}  // namespace kzel
