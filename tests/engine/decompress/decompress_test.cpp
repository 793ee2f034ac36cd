// kzel::Decompress end to end on builder archives: call order, thread
// counts, progress, block failures, cancellation and the report.
#include "engine/decompress/decompress.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>

#include "base/machine_probe.hpp"
#include "base/parallel_work.hpp"
#include "../crypt/crypt_test_util.hpp"
#include "decompress_fixtures.hpp"
#include "engine/archive/archive_messages.hpp"
#include "engine/layout/archive_layout.hpp"
#include "engine/archive/archive_reader.hpp"
#include "engine/archive/tier_table.hpp"
#include "engine/decompress/decompress_run.hpp"
#include "engine/decompress/early_whole_files.hpp"
#include "filters/buffer_filter.hpp"
#include "support/open_and_decompress.hpp"
#include "support/recording_writer.hpp"

namespace kzel {
namespace {

struct Outcome {
  bool ok = false;
  std::string error;
  test::RecordingWriter writer;
  uint64_t done = 0;
  ArchiveInfo info;
};

void RunArchive(const test::ArchiveBuilder& builder, int threads, Outcome* out,
         const std::atomic<bool>* cancel = nullptr, uint64_t memory = 0) {
  MemoryArchive archive(builder.Build().bytes);
  std::atomic<uint64_t> done{0};
  out->ok = test::OpenAndDecompress(archive, out->writer,
                                    {.threads = threads,
                                     .memory = memory,
                                     .done = &done,
                                     .cancel = cancel,
                                     .info = &out->info,
                                     .error = &out->error});
  out->done = done.load();
}

bool Contains(const std::vector<std::string>& calls, const std::string& call) {
  return std::find(calls.begin(), calls.end(), call) != calls.end();
}

TEST(DecompressTest, WriterCallOrder) {
  const test::MixedArchive m = test::MakeMixedArchive();
  Outcome out;
  RunArchive(m.builder, 1, &out);
  ASSERT_TRUE(out.ok) << out.error;
  const std::vector<std::string> want = {
      "folder d", "folder z", "link d/ln->a", "begin 4 d/e", "close 4", "commit 4",
      // block 0: the first 2500 bytes of a, each call followed by the duplicate's
      "begin 1 d/a", "begin 5 d/a2", "write 1 2500", "write 5 2500",
      // block 1: the rest of a, then b; commits after the block
      "write 1 500", "write 5 500", "close 1", "close 5", "begin 2 d/b", "write 2 5000",
      "close 2", "commit 1", "commit 5", "commit 2",
      // blocks 2 and 3: one stream each
      "begin 6 c", "write 6 4000", "close 6", "commit 6", "begin 7 s", "write 7 2000",
      "close 7", "commit 7", "finish"};
  EXPECT_EQ(out.writer.calls, want);
  for (uint64_t i : {1, 2, 5, 6, 7}) EXPECT_EQ(out.writer.committed[i], m.contents[i]) << i;
  EXPECT_TRUE(out.writer.committed[4].empty());
}

TEST(DecompressTest, ThreadCountsGiveTheSameCalls) {
  const test::MixedArchive m = test::MakeMixedArchive();
  Outcome first;
  RunArchive(m.builder, 1, &first);
  ASSERT_TRUE(first.ok) << first.error;
  for (int threads : {0, 2, 8}) {
    Outcome out;
    RunArchive(m.builder, threads, &out);
    ASSERT_TRUE(out.ok) << out.error;
    EXPECT_EQ(out.writer.calls, first.writer.calls) << threads;
    EXPECT_EQ(out.writer.committed, first.writer.committed) << threads;
    // Counting (with the null writer's behaviour) the done counter.
    EXPECT_EQ(out.done, m.raw_total + m.duplicate_total) << threads;
  }
}

TEST(DecompressTest, NullWriterRunCountsRawSizesAndDuplicates) {
  const test::MixedArchive m = test::MakeMixedArchive();
  MemoryArchive archive(m.builder.Build().bytes);
  for (int threads : {1, 8}) {
    NullWriter null;
    std::atomic<uint64_t> written{0}, done{0};
    CountingWriter counting(null, &written);
    ArchiveInfo info;
    std::string error;
    ASSERT_TRUE(test::OpenAndDecompress(
        archive, counting, {.threads = threads, .done = &done, .info = &info, .error = &error}))
        << error;
    EXPECT_EQ(done.load(), m.raw_total + m.duplicate_total);
    EXPECT_EQ(written.load(), 17000u);
    ASSERT_EQ(info.blocks.size(), 4u);
    EXPECT_EQ(info.blocks[1].codec_name, "zstd");
    EXPECT_EQ(info.blocks[1].stream_offset, 2500u);
    EXPECT_EQ(info.blocks[2].codec_name, "lzma");
    EXPECT_EQ(info.entries.size(), 9u);
    EXPECT_EQ(info.tier_name, "balanced");
    EXPECT_EQ(info.streams[1].codec_name, "lzma");
  }
}

TEST(DecompressTest, FlippedBitFailsItsBlockAndCommitsNoneOfItsFiles) {
  struct Case {
    size_t block;
    std::string text;
    std::vector<uint64_t> committed, dropped;
  } cases[] = {
      {1, "block 1 (zstd) checksum mismatch", {4}, {1, 5}},
      {2, "block 2 (lzma) checksum mismatch", {4, 1, 5, 2}, {}},
      {3, "block 3 (store) checksum mismatch", {4, 1, 5, 2, 6}, {}},
  };
  for (const Case& c : cases) {
    for (int threads : {1, 2, 8}) {
      test::MixedArchive m = test::MakeMixedArchive();
      test::CorruptBlock(m.builder, c.block);
      Outcome out;
      out.info.tier_name = "untouched";
      RunArchive(m.builder, threads, &out);
      EXPECT_FALSE(out.ok);
      EXPECT_EQ(out.error, c.text) << threads;
      std::vector<uint64_t> committed;
      for (const auto& [index, bytes] : out.writer.committed) committed.push_back(index);
      std::vector<uint64_t> want = c.committed;
      std::sort(want.begin(), want.end());
      EXPECT_EQ(committed, want) << c.block << " " << threads;
      for (uint64_t d : c.dropped) EXPECT_TRUE(Contains(out.writer.calls, "drop " + std::to_string(d)));
      EXPECT_TRUE(out.writer.open.empty());  // nothing begun is left undropped
      EXPECT_FALSE(Contains(out.writer.calls, "finish"));
      EXPECT_EQ(out.info.tier_name, "untouched");
    }
  }
}

TEST(DecompressTest, UndecodableBlockFailsToDecode) {
  test::MixedArchive m = test::MakeMixedArchive();
  m.builder.blocks[2].packed = std::vector<uint8_t>(40, 0x5A);  // no lzma data
  Outcome out;
  RunArchive(m.builder, 2, &out);
  EXPECT_FALSE(out.ok);
  EXPECT_EQ(out.error, "block 2 (lzma) failed to decode");
}

TEST(DecompressTest, CancelBeforeTheCallStillWritesEntriesWithoutData) {
  const test::MixedArchive m = test::MakeMixedArchive();
  const std::atomic<bool> cancel{true};
  for (int threads : {1, 4}) {
    Outcome out;
    RunArchive(m.builder, threads, &out, &cancel);
    EXPECT_FALSE(out.ok);
    EXPECT_EQ(out.error, "cancelled");
    const std::vector<std::string> want = {"folder d",    "folder z", "link d/ln->a",
                                           "begin 4 d/e", "close 4",  "commit 4"};
    EXPECT_EQ(out.writer.calls, want);
    EXPECT_EQ(out.done, 0u);
  }
}

TEST(DecompressTest, CancelledWinsOverAWriterFailureOnceDecodingBegan) {
  // The writer fails and sets the cancel flag at the same call, as a user
  // would cancel while a file is written.
  class CancellingWriter : public test::RecordingWriter {
   public:
    std::atomic<bool> cancel{false};
    bool Write(uint64_t index, const uint8_t* data, uint64_t n, std::string* error) override {
      cancel = true;
      *error = "disk full";
      return false;
    }
  };
  const test::MixedArchive m = test::MakeMixedArchive();
  MemoryArchive archive(m.builder.Build().bytes);
  CancellingWriter writer;
  std::string error;
  EXPECT_FALSE(test::OpenAndDecompress(archive, writer,
                                       {.threads = 2, .cancel = &writer.cancel, .error = &error}));
  EXPECT_EQ(error, "cancelled");
  EXPECT_TRUE(Contains(writer.calls, "drop 1"));
  EXPECT_TRUE(Contains(writer.calls, "drop 5"));
}

TEST(DecompressTest, WriterTextsPassThrough) {
  const test::MixedArchive m = test::MakeMixedArchive();
  struct Case {
    int fail_at;
    std::string expected_last_call;
  } cases[] = {{0, "folder d"}, {4, "close 4"}, {10, "write 1 500"}, {28, "finish"}};
  for (const Case& c : cases) {
    Outcome out;
    out.writer.fail_at = c.fail_at;
    out.writer.fail_text = "no room";
    RunArchive(m.builder, 1, &out);
    EXPECT_FALSE(out.ok);
    EXPECT_EQ(out.error, "no room") << c.fail_at;
    EXPECT_TRUE(out.writer.open.empty()) << c.fail_at;
    EXPECT_TRUE(Contains(out.writer.calls, c.expected_last_call)) << c.fail_at;
  }
}

TEST(DecompressTest, ArchiveWithoutBlocks) {
  test::ArchiveBuilder builder;
  builder.tables.entries = {test::MakeEntry("f", 0), test::MakeEntry("e", 0)};
  builder.tables.entries[0].is_folder = 1;
  Outcome out;
  RunArchive(builder, 4, &out);
  ASSERT_TRUE(out.ok) << out.error;
  const std::vector<std::string> want = {"folder f", "begin 1 e", "close 1", "commit 1", "finish"};
  EXPECT_EQ(out.writer.calls, want);
}

TEST(DecompressTest, TierNames) {
  struct Case {
    uint8_t tier;
    std::string name;
  } cases[] = {{0, "fast"}, {3, "supermax"}, {4, "a newer tier"}, {254, "a newer tier"},
               {255, "explicit codec"}};
  for (const Case& c : cases) {
    test::MixedArchive m = test::MakeMixedArchive();
    m.builder.tier = c.tier;
    Outcome out;
    RunArchive(m.builder, 1, &out);
    ASSERT_TRUE(out.ok) << out.error;
    EXPECT_EQ(out.info.tier_name, c.name);
  }
}

// What the plan estimates for a block: its decoder, its raw and packed bytes.
uint64_t BlockNeed(const BlockRecord& block, const uint8_t* prefix) {
  const uint64_t prefix_length = std::min<uint64_t>(block.packed_size, 2);
  return CodecForId(block.codec)->DecodeMemory(prefix, prefix_length, block.raw_size) +
         block.raw_size + block.packed_size;
}

TEST(DecompressTest, ABlockThatFitsTheBudgetOnlyAloneStillRuns) {
  const test::MixedArchive m = test::MakeMixedArchive();
  MemoryArchive archive(m.builder.Build().bytes);
  ArchiveTables tables;
  std::string error;
  ASSERT_TRUE(ReadArchive(archive, &tables, &error)) << error;
  const uint8_t zeros[2] = {};
  uint64_t largest = 0;
  for (const BlockRecord& block : tables.blocks) largest = std::max(largest, BlockNeed(block, zeros));
  Outcome out;
  RunArchive(m.builder, 4, &out, nullptr, largest);  // no two blocks fit at once
  ASSERT_TRUE(out.ok) << out.error;
  EXPECT_EQ(out.done, m.raw_total + m.duplicate_total);
}

// A block holds back only the threads its decoder uses, however many the
// run has: block-sorting and zelcm blocks (one thread each) then decode
// side by side instead of one after another.
TEST(DecompressTest, ABlockClaimsTheThreadsItsDecoderUses) {
  const std::vector<uint8_t> raw = test::TextBytes(6000, 3);
  const struct {
    uint8_t codec;
    int threads;
  } cases[] = {{kCodecBsc, 1}, {kCodecZstd, 1}, {kCodecLzma, 1}, {kCodecZelcm, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(CodecName(c.codec));
    test::ArchiveBuilder b;
    Entry e;
    e.name = "t.txt";
    e.size = 2 * raw.size();
    b.tables.entries = {e};
    StreamRecord stream;
    stream.members = {0};
    b.tables.streams = {stream};
    b.blocks = {test::MakeBlock(c.codec, 0, raw), test::MakeBlock(c.codec, 0, raw)};
    MemoryArchive archive(b.Build().bytes);
    test::RecordingWriter writer;
    ArchiveTables tables;
    std::string error;
    ASSERT_TRUE(ReadArchive(archive, &tables, &error)) << error;
    DecompressRun run(archive, tables, UsableCpuCount(), writer, nullptr, nullptr);
    ASSERT_TRUE(PlanBlocks(run, 1ull << 30, &error)) << error;
    EXPECT_EQ(run.thread_need, std::vector<int32_t>(2, c.threads));
  }
}

// A zelcm block header's memory setting sizes the model whatever the
// block's size: setting it to 11 in a block of 3,000 bytes claims about
// 7 GiB.  Beyond the whole budget such a block is refused before anything
// is decoded or written, with the memory it needs.
TEST(DecompressTest, ABlockNeedingMoreThanTheWholeBudgetIsRefusedUpFront) {
  const std::vector<uint8_t> raw = test::TextBytes(3000, 5);
  test::ArchiveBuilder b;
  Entry e;
  e.name = "t.txt";
  e.size = raw.size();
  b.tables.entries = {e};
  Entry folder;
  folder.name = "f";
  folder.is_folder = 1;
  b.tables.entries.push_back(folder);
  StreamRecord stream;
  stream.members = {0};
  b.tables.streams = {stream};
  std::vector<uint8_t> packed;
  ASSERT_TRUE(MakeCodec("zelcm-bal0")->Encode(raw.data(), raw.size(), nullptr, &packed));
  packed[0] = 11;  // the model's memory order
  b.blocks = {test::MakeBlock(kCodecZelcm, 0, raw)};
  b.blocks[0].packed = packed;
  BlockRecord block;
  block.codec = kCodecZelcm;
  block.raw_size = raw.size();
  block.packed_size = packed.size();
  const uint64_t need = BlockNeed(block, packed.data());
  ASSERT_GT(need, 4ull << 30);
  for (int threads : {1, 4}) {
    Outcome out;
    RunArchive(b, threads, &out, nullptr, 1ull << 30);
    EXPECT_FALSE(out.ok);
    EXPECT_EQ(out.error, MemoryNeedMessage(true, need));
    EXPECT_TRUE(out.writer.calls.empty());  // not even the folder
    EXPECT_EQ(out.done, 0u);
  }
}

// Damage to the first bytes of a block can make them claim any memory:
// a zelcm profile whose memory byte is hit claims up to 56 GiB, as does a
// mathcodec block whose first external block's profile is hit.  No name
// codes such a header, so the block is damaged, not too large: it fails
// in its turn with that word, after the files before it were written, and
// is never read or decoded.
TEST(DecompressTest, ABlockWhoseHeaderNoNameWritesIsDamagedNotTooLarge) {
  const std::vector<uint8_t> first = test::TextBytes(3000, 6);
  const std::vector<uint8_t> second = test::TextBytes(3000, 7);
  std::vector<uint8_t> zelcm;
  ASSERT_TRUE(MakeCodec("zelcm-bal")->Encode(second.data(), second.size(), nullptr, &zelcm));
  // A mathcodec block whose first external block is a zelcm block of 1000
  // bytes; the profile starts at byte 7.
  std::vector<uint8_t> mathcodec = {1, 1, 0, kCodecZelcm, 0xE8, 0x07, 20, 6, 14, 1, 0, 1};
  mathcodec.resize(40, 0x5A);
  const struct {
    uint8_t codec;
    const std::vector<uint8_t>& packed;
    size_t at;
    uint8_t value;
    std::string text;
  } cases[] = {
      {kCodecZelcm, zelcm, 0, 0xC3, "block 1 (zelcm) is damaged"},      // memory byte
      {kCodecZelcm, zelcm, 0, 12, "block 1 (zelcm) is damaged"},        // one beyond every name
      {kCodecZelcm, zelcm, 1, 0x20, "block 1 (zelcm) is damaged"},      // level byte
      {kCodecMathcodec, mathcodec, 7, 0xC3, "block 1 (mathcodec) is damaged"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text + " at " + std::to_string(c.at));
    test::ArchiveBuilder b;
    b.tables.entries = {test::MakeEntry("a", first.size()), test::MakeEntry("b", second.size())};
    StreamRecord s0, s1;
    s0.members = {0};
    s1.members = {1};
    b.tables.streams = {s0, s1};
    b.blocks = {test::MakeBlock(kCodecZstd, 0, first), test::MakeBlock(c.codec, 1, second)};
    b.blocks[1].packed = c.packed;
    (*b.blocks[1].packed)[c.at] = c.value;
    for (int threads : {1, 4}) {
      Outcome out;
      RunArchive(b, threads, &out, nullptr, 1ull << 30);
      EXPECT_FALSE(out.ok);
      EXPECT_EQ(out.error, c.text) << threads;
      ASSERT_EQ(out.writer.committed.size(), 1u) << threads;
      EXPECT_EQ(out.writer.committed.begin()->first, 0u);
      EXPECT_FALSE(Contains(out.writer.calls, "begin 1 b"));
    }
  }
}

// An archive cut anywhere after its end byte loses its header copy and
// trailer but keeps every block: everything is still written, and the run
// then reports the damage instead of calling the archive sound.
TEST(DecompressTest, AnArchiveCutAfterItsEndByteIsWrittenAndReportedCutShort) {
  const test::MixedArchive m = test::MakeMixedArchive();
  const test::BuiltArchive built = m.builder.Build();
  const size_t end_byte = built.copy_offset - 1;
  for (const size_t cut : {end_byte + 1, end_byte + 3, built.bytes.size() - 1}) {
    SCOPED_TRACE(cut);
    MemoryArchive archive(std::vector<uint8_t>(built.bytes.begin(), built.bytes.begin() + cut));
    ArchiveTables tables;
    std::string error;
    ASSERT_TRUE(ReadArchive(archive, &tables, &error)) << error;  // still listed
    EXPECT_TRUE(tables.end_missing);
    test::RecordingWriter writer;
    std::atomic<uint64_t> done{0};
    EXPECT_FALSE(test::OpenAndDecompress(archive, writer,
                                         {.threads = 4, .done = &done, .error = &error}));
    EXPECT_EQ(error, kMsgEndMissing);
    EXPECT_EQ(done.load(), m.raw_total + m.duplicate_total);
    for (uint64_t i : {1, 2, 5, 6, 7}) EXPECT_EQ(writer.committed[i], m.contents[i]) << i;
    EXPECT_EQ(writer.calls.back(), "finish");
  }
  Outcome whole;
  RunArchive(m.builder, 4, &whole);
  EXPECT_TRUE(whole.ok) << whole.error;
}

// The header copy before the trailer is never read while the start is
// sound, so damage to it (or to the trailer's CRC of it) went unseen: a
// test called the archive sound although it had lost what saves it once
// its start is damaged.  The first pass now checks the copy against the
// trailer's CRC; everything is still written, and the run then reports it.
TEST(DecompressTest, AnArchiveWhoseHeaderCopyIsDamagedIsWrittenAndReportedDamaged) {
  const test::MixedArchive m = test::MakeMixedArchive();
  const test::BuiltArchive built = m.builder.Build();
  const uint64_t size = built.bytes.size();
  const uint64_t copy_end = size - kTrailerSize;
  const struct {
    const char* where;
    uint64_t from, count;
  } cases[] = {
      {"the copy's first byte", built.copy_offset, 1},
      {"the middle of the copy", (built.copy_offset + copy_end) / 2, 1},
      {"the whole copy", built.copy_offset, copy_end - built.copy_offset},
      {"the trailer's CRC", copy_end + kTrailerCrcOffset, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.where);
    std::vector<uint8_t> bytes = built.bytes;
    for (uint64_t i = c.from; i < c.from + c.count; ++i) bytes[i] ^= 0xA5;
    MemoryArchive archive(std::move(bytes));
    ArchiveTables tables;
    std::string error;
    ASSERT_TRUE(ReadArchive(archive, &tables, &error)) << error;  // still listed
    EXPECT_TRUE(tables.copy_damaged);
    EXPECT_FALSE(tables.from_copy);
    EXPECT_FALSE(tables.end_missing);
    test::RecordingWriter writer;
    std::atomic<uint64_t> done{0};
    EXPECT_FALSE(test::OpenAndDecompress(archive, writer,
                                         {.threads = 4, .done = &done, .error = &error}));
    EXPECT_EQ(error, kMsgEndCopyDamaged);
    EXPECT_EQ(done.load(), m.raw_total + m.duplicate_total);
    for (uint64_t i : {1, 2, 5, 6, 7}) EXPECT_EQ(writer.committed[i], m.contents[i]) << i;
    EXPECT_EQ(writer.calls.back(), "finish");
  }
  MemoryArchive intact(built.bytes);
  ArchiveTables tables;
  std::string error;
  ASSERT_TRUE(ReadArchive(intact, &tables, &error)) << error;
  EXPECT_FALSE(tables.copy_damaged);
}

// Worksheets stored transformed: w0 and w3 lie inside one block each (their
// block's worker decodes them), w2 spans the two blocks (the stream writer
// decodes it), w1 is stored as is.  Every thread count gives the same
// files; a decode that refuses fails with the file's name either way.
TEST(DecompressTest, WholeFileDecodesGiveTheSameFilesOnEveryThreadCount) {
  const auto sheet = [](int rows) {
    std::string xml = "<worksheet><sheetData>";
    for (int r = 1; r <= rows; ++r) {
      xml += "<row r=\"" + std::to_string(r) + "\"><c r=\"A" + std::to_string(r) + "\"><v>" +
             std::to_string(r * 7) + "</v></c></row>";
    }
    return xml + "</sheetData></worksheet>";
  };
  const std::string texts[] = {sheet(40), "<a>not a worksheet</b>", sheet(60), sheet(30)};
  test::ArchiveBuilder b;
  StreamRecord stream;
  stream.filter = 12;
  std::vector<uint8_t> joined;
  uint64_t w2_start = 0;
  for (uint32_t i = 0; i < 4; ++i) {
    b.tables.entries.push_back(test::MakeEntry("w" + std::to_string(i), texts[i].size()));
    std::vector<uint8_t> stored;
    XlsxBufferFilter.Encode(reinterpret_cast<const uint8_t*>(texts[i].data()), texts[i].size(),
                            &stored);
    ASSERT_EQ(stored[0], i == 1 ? 0 : 1) << i;
    if (i == 2) w2_start = joined.size();
    joined.insert(joined.end(), stored.begin(), stored.end());
    stream.members.push_back(i);
    stream.member_sizes.push_back(stored.size());
  }
  b.tables.streams = {stream};
  // The members each block's worker may decode: those stored wholly inside it.
  // Planned block by block with one cursor, or each block on its own.
  EarlyCursor cursor;
  const auto inside = [&](uint64_t offset, uint64_t size, EarlyCursor* at) {
    std::vector<uint64_t> members;
    for (const auto& span : PlanEarlyDecodes(stream, b.tables.entries, offset, size, at).spans) {
      members.push_back(span.member);
    }
    return members;
  };
  const uint64_t second = joined.size() - w2_start - 20;
  EXPECT_EQ(inside(0, w2_start + 20, &cursor), (std::vector<uint64_t>{0, 1}));
  EXPECT_EQ(inside(w2_start + 20, second, &cursor), (std::vector<uint64_t>{3}));
  EXPECT_EQ(inside(w2_start + 20, second, nullptr), (std::vector<uint64_t>{3}));
  const auto cut = joined.begin() + static_cast<ptrdiff_t>(w2_start + 20);
  b.blocks = {test::MakeBlock(kCodecZstd, 0, {joined.begin(), cut}),
              test::MakeBlock(kCodecZstd, 0, {cut, joined.end()})};
  for (int threads : {1, 2, 4}) {
    Outcome out;
    RunArchive(b, threads, &out);
    ASSERT_TRUE(out.ok) << out.error;
    for (uint32_t i = 0; i < 4; ++i) {
      EXPECT_EQ(std::string(out.writer.committed[i].begin(), out.writer.committed[i].end()),
                texts[i])
          << threads << " threads, w" << i;
    }
  }

  b.tables.entries[3].size += 1;  // the decode of w3 now refuses its length
  for (int threads : {1, 4}) {
    Outcome out;
    RunArchive(b, threads, &out);
    EXPECT_FALSE(out.ok);
    EXPECT_EQ(out.error, "w3 does not come back from its filter") << threads;
    EXPECT_TRUE(out.writer.open.empty()) << threads;
    EXPECT_EQ(out.writer.committed.count(3), 0u) << threads;
  }
}

// Records the offset of every read; reads come from several threads.
class RecordingSource final : public ArchiveSource {
 public:
  explicit RecordingSource(std::vector<uint8_t> bytes) : archive_(std::move(bytes)) {}
  uint64_t Size() override { return archive_.Size(); }
  bool ReadAt(uint64_t offset, void* dst, size_t n) override {
    std::lock_guard<std::mutex> lock(mutex_);
    reads.push_back(offset);
    return archive_.ReadAt(offset, dst, n);
  }
  std::vector<uint64_t> reads;

 private:
  std::mutex mutex_;
  MemoryArchive archive_;
};

// Decoding works from the tables read when the archive was opened: it
// reads nothing but block data, and one opened archive decodes again alike.
TEST(DecompressTest, AnOpenedArchiveIsDecodedWithoutReadingItsTablesAgain) {
  const test::MixedArchive m = test::MakeMixedArchive();
  RecordingSource source(m.builder.Build().bytes);
  OpenedArchive opened;
  std::string error;
  ASSERT_EQ(OpenArchive(source, "", &opened, &error), OpenStage::kOpened) << error;
  ASSERT_FALSE(opened.decryption);
  EXPECT_EQ(opened.tables.entries.size(), 9u);
  const auto in_a_block = [&](uint64_t offset) {
    for (const BlockRecord& block : opened.tables.blocks)
      if (offset >= block.data_offset && offset < block.data_offset + block.packed_size) return true;
    return false;
  };
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    source.reads.clear();
    test::RecordingWriter writer;
    ASSERT_TRUE(Decompress(opened, writer, {.threads = 2, .error = &error})) << error;
    for (uint64_t i : {1, 2, 5, 6, 7}) EXPECT_EQ(writer.committed[i], m.contents[i]) << i;
    EXPECT_FALSE(source.reads.empty());
    for (const uint64_t offset : source.reads) EXPECT_TRUE(in_a_block(offset)) << offset;
  }
}

// What opening says at each stage, for plain and encrypted archives.
TEST(DecompressTest, OpeningUnlocksReadsTheTablesAndNamesWhatFailed) {
  const test::MixedArchive m = test::MakeMixedArchive();
  const std::vector<uint8_t> plain = m.builder.Build().bytes;
  const std::vector<uint8_t> damaged(plain.begin(), plain.begin() + 12);  // cut short
  const std::vector<uint8_t> encrypted = test::MakeEncryptedWithChunkLog(plain, "pw", 1, 12);
  // Every chunk but the first fails its tag: the unlock gets by with chunk
  // 0, the tables and their copy do not.
  std::vector<uint8_t> sealed_damage = encrypted;
  const size_t stride = (size_t{1} << 12) + kCryptChunkOverhead;
  for (size_t at = kCryptHeaderSize + stride + 30; at + kCryptTailSize < sealed_damage.size();
       at += stride)
    sealed_damage[at] ^= 0x01;
  struct Case {
    const char* what;
    const std::vector<uint8_t>* file;
    std::string password;
    OpenStage stage;
    std::string error;  ///< "*": the decryption's own message
  };
  std::string reader_error;
  {
    MemoryArchive source(damaged);
    ArchiveTables tables;
    ASSERT_FALSE(ReadArchive(source, &tables, &reader_error));
  }
  const Case cases[] = {
      {"plain", &plain, "", OpenStage::kOpened, ""},
      {"a password is not needed", &plain, "pw", OpenStage::kOpened, ""},
      {"damaged tables", &damaged, "", OpenStage::kReadFailed, reader_error},
      {"encrypted, right password", &encrypted, "pw", OpenStage::kOpened, ""},
      {"encrypted, no password", &encrypted, "", OpenStage::kUnlockFailed, kNeedsPassword},
      {"encrypted, wrong password", &encrypted, "no", OpenStage::kUnlockFailed, kWrongPassword},
      {"encrypted, damaged chunks", &sealed_damage, "pw", OpenStage::kReadFailed, "*"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MemoryArchive source(*c.file);
    OpenedArchive opened;
    std::string error;
    ASSERT_EQ(OpenArchive(source, c.password, &opened, &error), c.stage) << error;
    if (c.error == "*") {
      ASSERT_TRUE(opened.decryption);
      EXPECT_FALSE(error.empty());
      EXPECT_EQ(error, opened.decryption->LastError());
    } else if (c.stage != OpenStage::kOpened) {
      EXPECT_EQ(error, c.error);
    }
    if (c.stage != OpenStage::kOpened) continue;
    EXPECT_EQ(opened.decryption != nullptr, c.file == &encrypted);
    EXPECT_EQ(opened.password_encrypted, c.file == &encrypted);
    EXPECT_EQ(opened.source, opened.decryption ? static_cast<ArchiveSource*>(opened.decryption.get())
                                               : static_cast<ArchiveSource*>(&source));
    test::RecordingWriter writer;
    ASSERT_TRUE(Decompress(opened, writer, {.threads = 2, .error = &error})) << error;
    for (uint64_t i : {1, 2, 5, 6, 7}) EXPECT_EQ(writer.committed[i], m.contents[i]) << i;
  }
}

}  // namespace
}  // namespace kzel
