// The archive Compress writes, byte for byte where the layout is fixed, and
// its refusals: settings, names, entries the reader would refuse,
// cancellation, unreadable files and a sink that fails.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>

#include "compress_fixtures.hpp"
#include "engine/layout/archive_layout.hpp"
#include "base/crc32c.hpp"
#include "base/varint.hpp"
#include "engine/codecs/codec.hpp"

namespace kzel::test {
namespace {

// Knobs that keep the tables plain so their bytes can be compared.
DeveloperKnobs PlainTablesKnobs() {
  DeveloperKnobs knobs;
  knobs.plain_tables = true;
  return knobs;
}

// The end of an archive: 0xFF, a stored copy of plain_header plus the
// rows, and the trailer.
std::vector<uint8_t> StoredEnd(uint64_t end_offset, const std::vector<uint8_t>& plain_copy) {
  std::vector<uint8_t> out = {0xFF, 0};
  PutVarint(&out, plain_copy.size());
  out.insert(out.end(), plain_copy.begin(), plain_copy.end());
  const uint32_t crc = Crc32c(out.data() + 1, out.size() - 1);
  AppendLe64(&out, end_offset + 1);
  AppendLe32(&out, crc);
  out.insert(out.end(), {'K', 'Z', 'E', 'T'});
  return out;
}

TEST(PlainTables, EmptyArchiveIsFourteenHeaderBytesThenTheEnd) {
  Tree tree;
  std::string error;
  const std::vector<uint8_t> bytes = CompressTree(tree, "zstd-3", 1, &error, nullptr, PlainTablesKnobs());
  ASSERT_FALSE(bytes.empty()) << error;
  std::vector<uint8_t> header = {'K', 'Z', 'E', 'L', 1, 0, 255, 0, 0, 0};
  AppendLe32(&header, Crc32c(header.data(), header.size()));
  ASSERT_EQ(header.size(), 14u);
  std::vector<uint8_t> expected = header;
  std::vector<uint8_t> copy = header;
  copy.push_back(0);  // no block rows
  const std::vector<uint8_t> end = StoredEnd(header.size(), copy);
  expected.insert(expected.end(), end.begin(), end.end());
  EXPECT_EQ(bytes, expected);
}

TEST(PlainTables, OneStoredFileIsLaidOutByteForByte) {
  Tree tree;
  tree.AddFile("a", Bytes("hello"), 0x81a4);
  tree.entries[0].mtime = -1;
  std::string error;
  const std::vector<uint8_t> bytes = CompressTree(tree, "store", 1, &error, nullptr, PlainTablesKnobs());
  ASSERT_FALSE(bytes.empty()) << error;

  std::vector<uint8_t> header = {'K', 'Z', 'E', 'L', 1, 0, 255};
  header.insert(header.end(), {1, kEntryMode, 1, 'a', 1});  // mtime -1 is zigzag 1
  PutVarint(&header, 0x1a4);                                 // mode masked to 0xfff
  header.insert(header.end(), {5, 0});                       // size, class (text by content)
  header.push_back(0);                                       // no recipes
  header.insert(header.end(), {1, 0, 0, 1, 0});              // one stream: class, filter, member 0
  AppendLe32(&header, Crc32c(header.data(), header.size()));
  const uint32_t crc = Crc32c(reinterpret_cast<const uint8_t*>("hello"), 5);
  std::vector<uint8_t> block = {0, 0, 5, 5};
  AppendLe32(&block, crc);
  block.insert(block.end(), {'h', 'e', 'l', 'l', 'o'});

  std::vector<uint8_t> expected = header;
  expected.insert(expected.end(), block.begin(), block.end());
  std::vector<uint8_t> copy = header;
  copy.insert(copy.end(), {1, 0, 0, 5, 5});
  AppendLe32(&copy, crc);
  PutVarint(&copy, header.size() + 8);  // the coded bytes follow the 8-byte record head
  const std::vector<uint8_t> end = StoredEnd(expected.size(), copy);
  expected.insert(expected.end(), end.begin(), end.end());
  EXPECT_EQ(bytes, expected);
}

TEST(CompressArchive, ABlockThatDoesNotShrinkIsStored) {
  Tree tree;
  tree.AddFile("noise", RandomBytes(100000, 5));
  std::string error;
  const std::vector<uint8_t> bytes = CompressTree(tree, "zstd-19", 1, &error);
  ASSERT_FALSE(bytes.empty()) << error;
  MemoryArchive archive(bytes);
  ArchiveTables tables;
  ASSERT_TRUE(ReadArchive(archive, &tables, &error)) << error;
  ASSERT_EQ(tables.blocks.size(), 1u);
  EXPECT_EQ(tables.blocks[0].codec, kCodecStore);
  EXPECT_EQ(tables.blocks[0].packed_size, 100000u);
}

TEST(CompressArchive, ThreadCountsBelowOneCountAsOne) {
  Tree tree;
  for (int i = 0; i < 5; ++i) tree.AddFile("f" + std::to_string(i), TextBytes(3000, i));
  std::string error;
  const std::vector<uint8_t> one = CompressTree(tree, "zstd-3", 1, &error);
  EXPECT_EQ(CompressTree(tree, "zstd-3", 0, &error), one);
  EXPECT_EQ(CompressTree(tree, "zstd-3", -4, &error), one);
}

// Blocks above 4 MiB get the fast tier's second trial.  17 copies of
// 256 KiB of noise: a repeat the second codec copies for a few bytes.
std::vector<uint8_t> RepeatedNoise() {
  const std::vector<uint8_t> unit = RandomBytes(256 << 10, 9);
  std::vector<uint8_t> out;
  for (int i = 0; i < 17; ++i) out.insert(out.end(), unit.begin(), unit.end());
  return out;
}

// 4.5 MiB of smooth 16-bit samples, scrambled so no sample model takes
// them: the block sorter wins.
std::vector<uint8_t> ScrambledSamples() {
  std::vector<uint8_t> out = SmoothSamples(9216, 4);
  for (uint8_t& b : out) b ^= 0x55;
  return out;
}

struct SecondTrialCase {
  const char* name;
  std::vector<uint8_t> (*make)();
  const char* codec;  ///< the codec the block ends with
};

class SecondTrial : public ::testing::TestWithParam<SecondTrialCase> {};

// Large media, compressed and binary blocks of the fast tier are coded with
// its second codec too; on several threads that trial runs beside the first
// encode, and the choice and the archive stay those of one thread.
TEST_P(SecondTrial, TheChoiceAndTheArchiveDoNotDependOnThreads) {
  const SecondTrialCase& c = GetParam();
  Tree tree;
  tree.AddFile(c.name, c.make());
  std::string error;
  ArchiveInfo info;
  const std::vector<uint8_t> one = CompressAt(tree, "fast", 1, &error, &info);
  ASSERT_FALSE(one.empty()) << error;
  ASSERT_EQ(info.blocks.size(), 1u);
  const uint8_t content_class = info.streams[info.blocks[0].stream].content_class;
  EXPECT_GE(content_class, 2);
  EXPECT_LE(content_class, 4);
  EXPECT_EQ(info.blocks[0].codec_name, c.codec);
  EXPECT_EQ(CompressAt(tree, "fast", 4, &error), one) << error;
  EXPECT_TRUE(ExtractMatches(tree, one, 4, &error)) << error;
}

INSTANTIATE_TEST_SUITE_P(CompressArchive, SecondTrial,
                         ::testing::Values(SecondTrialCase{"repeats.bin", RepeatedNoise, "zstd-9"},
                                           SecondTrialCase{"samples.bin", ScrambledSamples, "bsc-e1"}),
                         [](const auto& info) {
                           return std::string(info.param.codec[0] == 'z' ? "SecondWins" : "FirstWins");
                         });

struct Refusal {
  const char* codec;
  std::string name;
  std::string link;
  const char* message;
};

TEST(CompressArchive, RefusalsWriteNothing) {
  const Refusal cases[] = {
      {"", "a", "", "no tier or codec given"},
      {"nosuch-1", "/abs", "", "unknown codec nosuch-1"},
      {"store", "/abs", "", "cannot store the name /abs: names beginning with '/' cannot be stored"},
      {"store", "a/../b", "", "cannot store the name a/../b: names with a '.' or '..' component cannot be stored"},
      {"store", "a:b", "", "cannot store the name a:b: names holding ':' cannot be stored"},
      {"store", "a\\b", "", "cannot store the name a\\\\b: names holding '\\' cannot be stored"},
      {"store", "a:b\nError: forged\xff", "",
       "cannot store the name a:b\\x0AError: forged\\xFF: names holding ':' cannot be stored"},
      {"store", "a//b", "", "cannot store the name a//b: names holding '//' or ending in '/' cannot be stored"},
      {"store", "", "", "cannot store the name \"\": empty names cannot be stored"},
      {"store", "ln", std::string(4097, 'x'), "cannot store the link ln"},
      {"store", "ln", std::string("a\0b", 3), "cannot store the link ln"},
      {"store", "ln\n\xff", std::string("a\0b", 3), "cannot store the link ln\\x0A\\xFF"},
  };
  for (const Refusal& c : cases) {
    SCOPED_TRACE(c.message);
    Tree tree;
    tree.AddFile("ok", Bytes("x"));
    if (c.link.empty()) {
      tree.AddFile(c.name, Bytes("y"));
    } else {
      tree.AddLink(c.name, c.link);
    }
    MemoryReader reader(&tree.contents);
    Settings settings;
    settings.codec = c.codec;
    MemoryArchive archive;
    std::string error;
    EXPECT_FALSE(Compress(tree.entries, reader, settings, archive, nullptr, &error));
    EXPECT_EQ(error, c.message);
    EXPECT_EQ(archive.Size(), 0u);
  }
}

// An entry reader that counts the reads asked of it.
class CountingReader final : public EntryReader {
 public:
  explicit CountingReader(const std::vector<std::vector<uint8_t>>* files) : inner_(files) {}
  bool ReadFile(uint64_t file, uint64_t offset, uint8_t* dst, uint64_t n) override {
    ++reads;
    return inner_.ReadFile(file, offset, dst, n);
  }
  bool ReadAt(uint64_t file, uint64_t offset, uint8_t* dst, uint64_t n) override {
    ++reads;
    return inner_.ReadAt(file, offset, dst, n);
  }
  uint64_t reads = 0;

 private:
  MemoryReader inner_;
};

// A folder of manual pages held 66 names with "::", and the job ended on
// the first with no word of why or of the 65 others.  Every refused name
// is now told in one failure before anything is read or written, grouped
// by why: the count, then each reason with its first five names.
TEST(CompressArchive, EveryRefusedNameIsToldWithItsReasonBeforeAnyWork) {
  Tree tree;
  tree.AddFolder("man");
  for (int i = 0; i < 66; ++i) tree.AddFile("man/Algorithm::Diff" + std::to_string(i) + ".3pm.gz", Bytes("x"));
  tree.AddFile("man/ok.1", Bytes("y"));
  tree.AddFile("win\\path.txt", Bytes("z"));
  tree.AddFile("./here", Bytes("w"));
  tree.AddFile("c:\\x", Bytes("v"));
  CountingReader reader(&tree.contents);
  Settings settings;
  settings.tier = FindTier("balanced");
  MemoryArchive archive;
  std::string error;
  EXPECT_FALSE(Compress(tree.entries, reader, settings, archive, nullptr, &error));
  EXPECT_EQ(error,
            "cannot store 69 names: names holding ':' cannot be stored: man/Algorithm::Diff0.3pm.gz, "
            "man/Algorithm::Diff1.3pm.gz, man/Algorithm::Diff2.3pm.gz, man/Algorithm::Diff3.3pm.gz, "
            "man/Algorithm::Diff4.3pm.gz and 61 more; names holding '\\' cannot be stored: win\\\\path.txt, "
            "c:\\\\x; names with a '.' or '..' component cannot be stored: ./here");
  EXPECT_EQ(reader.reads, 0u);
  EXPECT_EQ(archive.Size(), 0u);
  // What the message counts, the notes name, one each in the entries' order.
  const std::vector<std::string> notes = RefusedNameNotes(tree.entries);
  ASSERT_EQ(notes.size(), 69u);
  EXPECT_EQ(notes[0], "man/Algorithm::Diff0.3pm.gz: names holding ':' cannot be stored");
  EXPECT_EQ(notes[65], "man/Algorithm::Diff65.3pm.gz: names holding ':' cannot be stored");
  EXPECT_EQ(notes[66], "win\\\\path.txt: names holding '\\' cannot be stored");
  EXPECT_EQ(notes[67], "./here: names with a '.' or '..' component cannot be stored");
  EXPECT_EQ(notes[68], "c:\\\\x: names holding '\\' cannot be stored");
}

// Files whose names did not fit in the tables' memory were once refused only
// when the tables were written, after every file had been read, classified
// and grouped: 4,200,000 empty files took 207 s and 3.6 GB to be refused.
// The entries' records and names are now counted as the reader counts them
// before any work.  A lowered tables memory stands for the real one: 3,000
// files of 200-byte names (about 1 MB of names and records) against 1 MiB
// (896 KiB for the tables, the rest being room for block rows) are refused
// before a byte is read, and against 2 MiB they are stored and read back by
// a reader given 2 MiB.
TEST(CompressArchive, ManyFilesBeyondTheTablesMemoryAreRefusedBeforeAnyWork) {
  Tree tree;
  for (int i = 0; i < 3000; ++i) {
    const std::string number = std::to_string(i);
    tree.AddFile(number + "/" + std::string(200 - number.size() - 1, 'n'), Bytes("x"));
  }
  uint64_t need = 0;
  for (const Entry& e : tree.entries) need += EntryTablesBytes(e.name.size(), 0);
  const struct {
    uint64_t tables_memory;
    bool stored;
  } cases[] = {{1ull << 20, false}, {2ull << 20, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tables_memory);
    CountingReader reader(&tree.contents);
    std::atomic<int32_t> stage{kStageStarting};
    Settings settings;
    settings.codec = "zstd-3";
    settings.tables_memory = c.tables_memory;
    settings.stage = &stage;
    MemoryArchive archive;
    std::string error;
    const bool ok = Compress(tree.entries, reader, settings, archive, nullptr, &error);
    ASSERT_EQ(ok, c.stored) << error;
    if (!ok) {
      EXPECT_EQ(error, TooManyFilesMessage(need, false, 896 << 10));
      EXPECT_EQ(error.rfind("too many files to store in one archive: ", 0), 0u) << error;
      EXPECT_NE(error.find(" vs 896 KiB)"), std::string::npos) << error;
      EXPECT_EQ(reader.reads, 0u);
      EXPECT_EQ(stage.load(), kStageStarting);
      EXPECT_EQ(archive.Size(), 0u);
      continue;
    }
    ArchiveTables tables;
    ASSERT_TRUE(ReadArchive(archive, &tables, &error, 256ull << 20, c.tables_memory)) << error;
    EXPECT_EQ(tables.entries.size(), tree.entries.size());
  }
}

TEST(CompressArchive, ALinkOfExactly4096BytesIsStored) {
  Tree tree;
  tree.AddLink("ln", std::string(4096, 'x'));
  std::string error;
  const std::vector<uint8_t> bytes = CompressTree(tree, "store", 1, &error);
  ASSERT_FALSE(bytes.empty()) << error;
  EXPECT_TRUE(ExtractMatches(tree, bytes, 1, &error)) << error;
}

// A reader that sets the cancel flag, or fails, on its n-th ReadFile call.
class TrippingReader : public EntryReader {
 public:
  TrippingReader(const std::vector<std::vector<uint8_t>>* files, std::atomic<bool>* cancel, int at)
      : inner_(files), cancel_(cancel), at_(at) {}
  bool ReadFile(uint64_t file, uint64_t offset, uint8_t* dst, uint64_t n) override {
    if (calls_++ == at_) {
      if (!cancel_) return false;
      cancel_->store(true);
    }
    return inner_.ReadFile(file, offset, dst, n);
  }

 private:
  MemoryReader inner_;
  std::atomic<bool>* cancel_;
  int at_;
  int calls_ = 0;
};

TEST(CompressArchive, CancellationGivesCancelled) {
  for (const int threads : {1, 8}) {
    for (const int at : {-1, 0, 5}) {
      SCOPED_TRACE(at);
      Tree tree;
      for (int i = 0; i < 20; ++i) tree.AddFile("f" + std::to_string(i), TextBytes(3000, i));
      std::atomic<bool> cancel{at < 0};
      TrippingReader reader(&tree.contents, &cancel, at);
      Settings settings;
      settings.codec = "zstd-3";
      settings.threads = threads;
      settings.block_limit = 4000;  // many blocks
      settings.cancel = &cancel;
      MemoryArchive archive;
      std::string error;
      EXPECT_FALSE(Compress(tree.entries, reader, settings, archive, nullptr, &error));
      EXPECT_EQ(error, "cancelled");
      if (at < 0) {
        EXPECT_EQ(archive.Size(), 0u);
      }
    }
  }
}

TEST(CompressArchive, AFileThatCannotBeReadIsNamed) {
  Tree tree;
  tree.AddFile("good", TextBytes(3000, 1));
  tree.AddFile("bad", TextBytes(3000, 2));
  TrippingReader reader(&tree.contents, nullptr, 1);
  Settings settings;
  settings.codec = "zstd-3";
  MemoryArchive archive;
  std::string error;
  EXPECT_FALSE(Compress(tree.entries, reader, settings, archive, nullptr, &error));
  EXPECT_EQ(error, "cannot read bad");
}

// Fails every read of entry `bad` and words read failures itself, as the
// disk reader does with the reason the system gave for that very file.
class WordingReader : public EntryReader {
 public:
  WordingReader(const std::vector<std::vector<uint8_t>>* files, uint64_t bad) : inner_(files), bad_(bad) {}
  bool ReadFile(uint64_t file, uint64_t offset, uint8_t* dst, uint64_t n) override {
    return file != bad_ && inner_.ReadFile(file, offset, dst, n);
  }
  bool ReadAt(uint64_t file, uint64_t offset, uint8_t* dst, uint64_t n) override {
    return file != bad_ && inner_.ReadAt(file, offset, dst, n);
  }
  std::string ReadFailure(uint64_t file, const std::string& name) const override {
    return "cannot read " + name + (file == bad_ ? ": its own reason" : ": another file's reason");
  }

 private:
  MemoryReader inner_;
  uint64_t bad_;
};

TEST(CompressArchive, EveryStageWordsAnUnreadableFileThroughItsReader) {
  // Eight stages built "cannot read " + the name themselves and one said
  // "cannot read a file to compress", so what the reader knew of the file
  // was lost, or came back only when a caller's guess matched the stage
  // that met the file first.  Which stage that is depends on the settings
  // and the file.
  const struct {
    const char* tier;
    const char* codec;
    size_t size;
  } cases[] = {
      {nullptr, "zstd-3", 3000},     {nullptr, "store", 3000},      {"balanced", nullptr, 3000},
      {"balanced", nullptr, 6 << 20}, {"fast", nullptr, 3000},        {"fast", nullptr, 6 << 20},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.tier ? c.tier : c.codec) + ", " + std::to_string(c.size));
    Tree tree;
    tree.AddFile("good", TextBytes(c.size, 1));
    tree.AddFile("bad", TextBytes(c.size, 2));
    tree.AddFile("other", TextBytes(c.size, 3));
    WordingReader reader(&tree.contents, 1);
    Settings settings;
    if (c.tier) settings.tier = FindTier(c.tier);
    if (c.codec) settings.codec = c.codec;
    settings.threads = 4;
    MemoryArchive archive;
    std::string error;
    EXPECT_FALSE(Compress(tree.entries, reader, settings, archive, nullptr, &error));
    EXPECT_EQ(error, "cannot read bad: its own reason");
  }
}

TEST(CompressArchive, AFileShorterThanItsEntryIsNamed) {
  Tree tree;
  tree.AddFile("shrunk", TextBytes(3000, 1));
  tree.entries[0].size = 4000;  // the file lost bytes after the scan
  MemoryReader reader(&tree.contents);
  Settings settings;
  settings.codec = "zstd-3";
  MemoryArchive archive;
  std::string error;
  EXPECT_FALSE(Compress(tree.entries, reader, settings, archive, nullptr, &error));
  EXPECT_EQ(error, "cannot read shrunk");
}

// Gives other bytes every time a file is read again, as a file being
// written to while it is archived would.
class ChangingReader : public EntryReader {
 public:
  explicit ChangingReader(const std::vector<std::vector<uint8_t>>* files) : files_(files) {}
  bool ReadFile(uint64_t file, uint64_t offset, uint8_t* dst, uint64_t n) override {
    const std::vector<uint8_t>& bytes = (*files_)[file];
    if (offset > bytes.size() || n > bytes.size() - offset) return false;
    for (uint64_t i = 0; i < n; ++i) dst[i] = static_cast<uint8_t>(bytes[offset + i] + reads_);
    ++reads_;
    return true;
  }

 private:
  const std::vector<std::vector<uint8_t>>* files_;
  int reads_ = 0;
};

TEST(CompressArchive, AFileChangingWhileReadStillGivesBlocksThatCheck) {
  Tree tree;
  tree.AddFile("a", TextBytes(300000, 1));
  tree.AddFile("b", TextBytes(300000, 1));  // same size: read by the duplicate search too
  ChangingReader reader(&tree.contents);
  Settings settings;
  settings.codec = "zstd-3";
  settings.block_limit = 100000;
  MemoryArchive archive;
  std::string error;
  ASSERT_TRUE(Compress(tree.entries, reader, settings, archive, nullptr, &error)) << error;
  NullWriter writer;
  EXPECT_TRUE(test::OpenAndDecompress(archive, writer,
                                      {.threads = 2, .memory = 1 << 28, .error = &error}))
      << error;
}

// Refuses every write that would take the archive beyond limit bytes.
class FailingSink : public ArchiveSink {
 public:
  explicit FailingSink(uint64_t limit) : limit_(limit) {}
  bool Write(const void* data, size_t n) override {
    if (inner_.Size() + n > limit_) return false;
    return inner_.Write(data, n);
  }
  uint64_t Size() override { return inner_.Size(); }
  bool WriteAt(uint64_t o, const void* d, size_t n) override { return inner_.WriteAt(o, d, n); }
  bool Truncate(uint64_t size) override { return inner_.Truncate(size); }
  bool ReadAt(uint64_t o, void* d, size_t n) override { return inner_.ReadAt(o, d, n); }

 private:
  MemoryArchive inner_;
  uint64_t limit_;
};

TEST(CompressArchive, AFailingSinkGivesCannotWriteTheArchive) {
  Tree tree;
  for (int i = 0; i < 6; ++i) tree.AddFile("f" + std::to_string(i), TextBytes(40000, i));
  std::string error;
  const uint64_t full = CompressTree(tree, "zstd-3", 1, &error).size();
  for (const uint64_t limit : {uint64_t{0}, uint64_t{100}, full / 2, full - 1}) {
    for (const int threads : {1, 4}) {
      SCOPED_TRACE(limit);
      MemoryReader reader(&tree.contents);
      Settings settings;
      settings.codec = "zstd-3";
      settings.threads = threads;
      settings.block_limit = 20000;
      FailingSink sink(limit);
      EXPECT_FALSE(Compress(tree.entries, reader, settings, sink, nullptr, &error));
      EXPECT_EQ(error, "cannot write the archive");
    }
  }
}

}  // namespace
}  // namespace kzel::test

namespace kzel::test {
namespace {

class Survey : public ::testing::Test {
 protected:
  DeveloperKnobs knobs;
  std::string Run() {
    Tree tree;
    tree.AddFile("a", TextBytes(3000, 1));
    tree.AddFile("b.bin", RandomBytes(3000, 2));
    std::string error;
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(CompressTree(tree, "zstd-3", 2, &error, nullptr, knobs).empty()) << error;
    return ::testing::internal::GetCapturedStderr();
  }
};

TEST_F(Survey, OneLinePerBlockWithEveryNamedCodec) {
  knobs.survey = "lzma-1,,nosuch-1";
  const std::string out = Run();
  // "a" is text by its content, "b.bin" binary by its name: two streams.
  ASSERT_EQ(out.rfind("survey,0,0,0,0,0,3000,", 0), 0u) << out;
  EXPECT_NE(out.find("\nsurvey,1,1,4,0,0,3000,"), std::string::npos) << out;
  EXPECT_NE(out.find(",lzma-1,"), std::string::npos) << out;
  EXPECT_EQ(out.find("nosuch"), std::string::npos) << out;
  EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 2);
}

TEST_F(Survey, NoCodecOrAnotherOwnCodecPrintsNothing) {
  knobs.survey = ",nosuch-1";
  EXPECT_EQ(Run(), "");
  knobs.survey = "lzma-1";
  knobs.survey_own = "zstd-9";
  EXPECT_EQ(Run(), "");
}

// Every switch variable turns on its own field and no other, whatever its
// value (the empty value included); nothing set leaves every knob unset.
TEST(DeveloperKnobsFrom, EachSwitchSetsItsOwnField) {
  using Field = std::function<bool(const DeveloperKnobs&)>;
  const std::pair<const char*, Field> switches[] = {
      {"KZEL_NO_DEFLATE", [](const DeveloperKnobs& k) { return k.no_deflate; }},
      {"KZEL_NO_PREFLATE", [](const DeveloperKnobs& k) { return k.no_preflate; }},
      {"KZEL_NO_STREAM_REBUILD", [](const DeveloperKnobs& k) { return k.no_stream_rebuild; }},
      {"KZEL_NO_GROUP", [](const DeveloperKnobs& k) { return k.no_group; }},
      {"KZEL_NO_ORDER", [](const DeveloperKnobs& k) { return k.no_order; }},
      {"KZEL_NO_MATHCODEC", [](const DeveloperKnobs& k) { return k.no_mathcodec; }},
      {"KZEL_NO_SPECULATION", [](const DeveloperKnobs& k) { return k.no_speculation; }},
      {"KZEL_NO_MEMBER_DEDUP", [](const DeveloperKnobs& k) { return k.no_member_dedup; }},
      {"KZEL_PLAIN_TABLES", [](const DeveloperKnobs& k) { return k.plain_tables; }},
      {"KZEL_GROUP_DEBUG", [](const DeveloperKnobs& k) { return k.group_debug; }},
      {"KZEL_MEMBER_DEBUG", [](const DeveloperKnobs& k) { return k.member_debug; }},
      {"KZEL_MATH_NO_STREAMS", [](const DeveloperKnobs& k) { return k.codecs.math_no_streams; }},
      {"KZEL_MATH_DEBUG", [](const DeveloperKnobs& k) { return k.codecs.math_debug; }},
      {"ZELBIN_CM_TRACE", [](const DeveloperKnobs& k) { return k.codecs.zelbin.tuning.trace; }},
  };
  const auto switched_on = [&](const DeveloperKnobs& k) {
    int n = 0;
    for (const auto& entry : switches) n += entry.second(k) ? 1 : 0;
    return n;
  };
  const DeveloperKnobs none = DeveloperKnobsFrom([](const char*) -> const char* { return nullptr; });
  EXPECT_EQ(switched_on(none), 0);
  EXPECT_FALSE(none.survey || none.survey_own || none.convert_memory || none.codecs.zelbin.contexts ||
               none.codecs.zelbin.bits || none.codecs.zelbin.flag);
  EXPECT_TRUE(none.codecs.zelbin.cost_path.empty());
  EXPECT_TRUE(none.codecs.zelbin.tuning.large_pages);
  for (const auto& [name, field] : switches) {
    for (const char* value : {"", "0", "1"}) {
      const DeveloperKnobs k =
          DeveloperKnobsFrom([&](const char* v) { return std::strcmp(v, name) == 0 ? value : nullptr; });
      EXPECT_TRUE(field(k)) << name << "=" << value;
      EXPECT_EQ(switched_on(k), 1) << name << "=" << value;
    }
  }
}

TEST(DeveloperKnobsFrom, ValuesReachTheirFields) {
  const std::map<std::string, const char*> environment = {
      {"KZEL_SURVEY", "lzma-1,bsc-e1"}, {"KZEL_SURVEY_OWN", "zstd-9"}, {"KZEL_CONVERT_MEMORY", "-1"},
      {"ZELBIN_CM_CTX", "1,w3"},         {"ZELBIN_CM_BITS", "12"},     {"ZELBIN_CM_LR", "7"},
      {"ZELBIN_CM_X64", "0"},            {"ZELBIN_CM_MIXSEL", "1"},    {"ZELBIN_CM_DIRECT", "0"},
      {"ZELBIN_CM_HT", "15"},            {"ZELBIN_CM_FLAG", "90"},     {"ZELBIN_CM_PF", "2"},
      {"ZELBIN_CM_PFN", "1"},            {"ZELBIN_CM_CLAIM", "1"},     {"ZELBIN_CM_COST", "/x/costs"},
      {"ZELBIN_LARGEPAGES", "0ff"},
  };
  const DeveloperKnobs k = DeveloperKnobsFrom([&](const char* name) -> const char* {
    const auto it = environment.find(name);
    return it == environment.end() ? nullptr : it->second;
  });
  EXPECT_EQ(k.survey, "lzma-1,bsc-e1");
  EXPECT_EQ(k.survey_own, "zstd-9");
  EXPECT_EQ(k.convert_memory, "-1");
  const zelbin::ZelBinKnobs& z = k.codecs.zelbin;
  EXPECT_EQ(z.contexts, "1,w3");
  EXPECT_EQ(z.bits, 12);
  EXPECT_EQ(z.lr, 7);
  EXPECT_EQ(z.x64, 0);
  EXPECT_EQ(z.mixsel, 1);
  EXPECT_EQ(z.direct, 0);
  EXPECT_EQ(z.ht, 15);
  EXPECT_EQ(z.flag, 90);
  EXPECT_EQ(z.cost_path, "/x/costs");
  EXPECT_EQ(z.tuning.pf, 2);
  EXPECT_TRUE(z.tuning.pfn);
  EXPECT_EQ(z.tuning.claim, 1);
  EXPECT_FALSE(z.tuning.large_pages);
  EXPECT_FALSE(k.no_deflate || k.codecs.math_debug || z.tuning.trace);
}

}  // namespace
}  // namespace kzel::test
