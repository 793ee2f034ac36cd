// The committed reference archives (reference/, made once by the real
// compressor, see its README): every one is opened as a user would and must
// give back the same tree, name for name, with the sizes and CRC-32Cs pinned
// here.  A change made to the writer and the reader together cannot pass
// this unnoticed.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "base/crc32c.hpp"
#include "engine/layout/archive_layout.hpp"
#include "engine/archive/archive_reader.hpp"
#include "engine/codecs/codec.hpp"
#include "engine/crypt/crypt_format.hpp"
#include "engine/crypt/decrypting_source.hpp"
#include "engine/decompress/decompress.hpp"
#include "engine/recovery/recovery_record.hpp"
#include "engine/recovery/repair.hpp"
#include "io/disk/archive_files.hpp"
#include "support/recording_writer.hpp"
#include "support/test_data.hpp"

namespace kzel {
namespace {

const std::string kDir = std::string(KZEL_TEST_DATA) + "/engine/archive/reference/";
constexpr const char* kPassword = "kzel-reference-password";

struct Member {
  const char* name;
  const char* link;  ///< link target, or null
  bool folder;
  uint64_t size;
  uint32_t crc;
};

// The tree every reference archive holds, in table order.
const std::vector<Member> kTree = {
    {"docs", nullptr, true, 0, 0},
    {"docs/readme.txt", nullptr, false, 12000, 0xd1eb521f},
    {"docs/copy-of-readme.txt", nullptr, false, 12000, 0xd1eb521f},
    {"docs/empty.txt", nullptr, false, 0, 0},
    {"bin", nullptr, true, 0, 0},
    {"bin/tool.x86", nullptr, false, 6000, 0xce1e769a},
    {"media", nullptr, true, 0, 0},
    {"media/tone.pcm", nullptr, false, 12000, 0xbdd10f00},
    {"data.bin", nullptr, false, 2000, 0x4ba51bf1},
    {"empty", nullptr, true, 0, 0},
    {"nested", nullptr, true, 0, 0},
    {"nested/deeper", nullptr, true, 0, 0},
    {"links-to-readme", "docs/readme.txt", false, 0, 0},
};

std::vector<uint8_t> ReadFile(const std::string& name) {
  FileArchiveSource file(kDir + name, true);
  std::vector<uint8_t> bytes(file.Size());
  EXPECT_TRUE(file.IsOpen() && file.ReadAt(0, bytes.data(), bytes.size())) << name;
  return bytes;
}

// Opens source and decodes it into *writer; *opened keeps the tables read.
void OpenAndDecode(ArchiveSource& source, const std::string& name, OpenedArchive* opened,
                   test::RecordingWriter* writer) {
  std::string error;
  ASSERT_EQ(OpenArchive(source, "", opened, &error), OpenStage::kOpened) << name << ": " << error;
  ASSERT_TRUE(Decompress(*opened, *writer, {.threads = 2, .memory = 1ull << 30, .error = &error}))
      << name << ": " << error;
}

// Extracts source and compares the result with kTree.
void ExpectTheTree(ArchiveSource& source, const std::string& name) {
  OpenedArchive opened;
  test::RecordingWriter writer;
  ASSERT_NO_FATAL_FAILURE(OpenAndDecode(source, name, &opened, &writer));
  const ArchiveTables& tables = opened.tables;
  ASSERT_EQ(tables.entries.size(), kTree.size()) << name;
  for (size_t i = 0; i < kTree.size(); ++i) {
    const Member& m = kTree[i];
    const Entry& e = tables.entries[i];
    EXPECT_EQ(e.name, m.name) << name;
    EXPECT_EQ(e.is_folder != 0, m.folder) << name << " " << m.name;
    if (m.folder) {
      EXPECT_NE(std::find(writer.calls.begin(), writer.calls.end(), std::string("folder ") + m.name),
                writer.calls.end()) << name << " " << m.name;
    } else if (m.link) {
      EXPECT_EQ(e.link, m.link) << name;
      EXPECT_NE(std::find(writer.calls.begin(), writer.calls.end(), std::string("link ") + m.name + "->" + m.link),
                writer.calls.end()) << name << " " << m.name;
    } else {
      ASSERT_TRUE(writer.committed.count(i)) << name << " " << m.name;
      const std::vector<uint8_t>& bytes = writer.committed.at(i);
      EXPECT_EQ(bytes.size(), m.size) << name << " " << m.name;
      EXPECT_EQ(Crc32c(bytes.data(), bytes.size()), m.crc) << name << " " << m.name;
    }
  }
}

// The codec ids of the blocks and the filter kinds of the streams.
void ExpectCodecsAndFilters(ArchiveSource& source, const std::string& name, int codec, int filter) {
  ArchiveTables tables;
  std::string error;
  ASSERT_TRUE(ReadArchive(source, &tables, &error)) << name << ": " << error;
  if (codec >= 0) {
    EXPECT_TRUE(std::any_of(tables.blocks.begin(), tables.blocks.end(),
                            [&](const BlockRecord& b) { return b.codec == codec; })) << name;
  }
  if (filter >= 0) {
    EXPECT_TRUE(std::any_of(tables.streams.begin(), tables.streams.end(),
                            [&](const StreamRecord& s) { return s.filter == filter; })) << name;
  }
}

TEST(ReferenceArchives, PlainArchivesGiveTheTree) {
  const struct {
    const char* name;
    int codec;   ///< a block of this codec id, or -1
    int filter;  ///< a stream of this filter kind, or -1
    bool packed_tables;
  } kCases[] = {
      {"plain-tables.kzel", kCodecZstd, -1, false},
      {"packed-tables.kzel", kCodecZstd, -1, true},
      {"codec-store.kzel", kCodecStore, -1, true},
      {"codec-zstd.kzel", kCodecZstd, -1, true},
      {"codec-lzma.kzel", kCodecLzma, -1, true},
      {"codec-bsc.kzel", kCodecBsc, -1, true},
      {"codec-zelbin.kzel", kCodecZelbin, -1, true},
      {"codec-zelcm.kzel", kCodecZelcm, -1, true},
      {"filter-x86.kzel", -1, 1, true},
      {"filter-arm64.kzel", -1, 4, true},
      {"filter-wav.kzel", -1, 7, true},
      {"filter-bmp.kzel", -1, 8, true},
      {"filter-float.kzel", -1, 9, true},
      {"filter-utf16.kzel", -1, 10, true},
      {"filter-riscv.kzel", -1, 11, true},
  };
  for (const auto& c : kCases) {
    MemoryArchive archive(ReadFile(c.name));
    ASSERT_GT(archive.Size(), kHeaderSize) << c.name;
    EXPECT_EQ(archive.bytes()[kVersionOffset], kArchiveVersion) << c.name;
    EXPECT_EQ((archive.bytes()[kFlagsOffset] & kFlagPackedTables) != 0, c.packed_tables) << c.name;
    ExpectCodecsAndFilters(archive, c.name, c.codec, c.filter);
    ExpectTheTree(archive, c.name);
  }
}

TEST(ReferenceArchives, EncryptedArchiveOpensWithTheTestPassword) {
  MemoryArchive file(ReadFile("encrypted.kzel"));
  ASSERT_TRUE(HasCryptMagic(file.bytes().data()));
  DecryptingSource wrong(file);
  std::string error;
  EXPECT_FALSE(wrong.Unlock("not the password", &error));
  DecryptingSource source(file);
  ASSERT_TRUE(source.Unlock(kPassword, &error)) << error;
  ExpectTheTree(source, "encrypted.kzel");
}

TEST(ReferenceArchives, RecoveryRecordIsFoundAndHiddenFromTheReader) {
  FileArchiveSource whole(kDir + "recovery.kzel", true);
  RecoveryRecord record;
  ASSERT_TRUE(FindRecoveryRecord(whole, &record));
  EXPECT_EQ(record.percent, 10u);
  FileArchiveSource archive(kDir + "recovery.kzel", false);
  EXPECT_EQ(archive.recovery_percent(), 10u);
  EXPECT_EQ(archive.Size(), record.archive_size);
  ExpectTheTree(archive, "recovery.kzel");
}

TEST(ReferenceArchives, DamagedCopyIsRepairedToTheOriginal) {
  const std::vector<uint8_t> original = ReadFile("recovery.kzel");
  FileArchiveSource damaged(kDir + "damaged-recovery.kzel", true);
  RecoveryRecord record;
  ASSERT_TRUE(FindRecoveryRecord(damaged, &record));
  RepairReport report;
  std::string error;
  ASSERT_TRUE(CheckRecoverable(damaged, record, &report, &error)) << error;
  EXPECT_GT(report.damaged_pieces, 0u);
  EXPECT_TRUE(report.repairable);
  MemoryArchive repaired;
  ASSERT_TRUE(RepairWithRecord(damaged, record, &repaired, &report, &error)) << error;
  ASSERT_EQ(repaired.Size(), record.archive_size);
  EXPECT_TRUE(std::equal(repaired.bytes().begin(), repaired.bytes().end(), original.begin()));
  ExpectTheTree(repaired, "damaged-recovery.kzel repaired");
}

struct File {
  const char* name;
  uint64_t size;
  uint32_t crc;
};

// Extracts source and compares its files (parts left aside) with files;
// the names of the files rebuilt from parts go to *rebuilt.
void ExpectTheFiles(ArchiveSource& source, const std::string& name, const std::vector<File>& files,
                    std::set<std::string>* rebuilt) {
  OpenedArchive opened;
  test::RecordingWriter writer;
  ASSERT_NO_FATAL_FAILURE(OpenAndDecode(source, name, &opened, &writer));
  const ArchiveTables& tables = opened.tables;
  size_t seen = 0;
  for (size_t i = 0; i < tables.entries.size(); ++i) {
    const Entry& e = tables.entries[i];
    if (e.is_part || e.is_folder) continue;
    const auto file = std::find_if(files.begin(), files.end(), [&](const File& f) { return e.name == f.name; });
    ASSERT_NE(file, files.end()) << name << ": " << e.name;
    ASSERT_TRUE(writer.committed.count(i)) << name << " " << e.name;
    const std::vector<uint8_t>& bytes = writer.committed.at(i);
    EXPECT_EQ(bytes.size(), file->size) << name << " " << e.name;
    EXPECT_EQ(Crc32c(bytes.data(), bytes.size()), file->crc) << name << " " << e.name;
    if (e.has_parts) rebuilt->insert(e.name);
    ++seen;
  }
  EXPECT_EQ(seen, files.size()) << name;
}

// Zip members deflated at levels 1, 6 and 9, memory levels 1 and 9 and a
// 9-bit window, a .tar.gz, a png, a pdf, an MSZIP cabinet and a zstd frame:
// every stream the archive recorded must be made again bit for bit.
TEST(ReferenceArchives, EmbeddedStreamsAreRebuiltBitForBit) {
  const std::vector<File> kFiles = {
      {"office/report.docx", 9977, 0x10185e30}, {"src.tar.gz", 3037, 0xd06e8a22},
      {"img/a.png", 3132, 0x8d1c9f07},          {"manual.pdf", 1961, 0x4a375998},
      {"setup.cab", 7248, 0xfaea4122},          {"log.zst", 15091, 0x861494e0},
      {"notes.txt", 5000, 0x4449d5f8},
  };
  MemoryArchive archive(ReadFile("embedded-streams.kzel"));
  std::set<std::string> rebuilt;
  ExpectTheFiles(archive, "embedded-streams.kzel", kFiles, &rebuilt);
  EXPECT_EQ(rebuilt, (std::set<std::string>{"office/report.docx", "src.tar.gz", "img/a.png", "manual.pdf", "setup.cab", "log.zst"}));
}

TEST(ReferenceArchives, StructuredDataBlockGivesTheTable) {
  MemoryArchive archive(ReadFile("codec-mathcodec.kzel"));
  ExpectCodecsAndFilters(archive, "codec-mathcodec.kzel", kCodecMathcodec, -1);
  std::set<std::string> rebuilt;
  ExpectTheFiles(archive, "codec-mathcodec.kzel", {{"readings.csv", 76040, 0xd130fae9}}, &rebuilt);
  EXPECT_TRUE(rebuilt.empty());
}

// A chain of 1,500 folders named "d" and a text file at its bottom, written
// by a build whose reader refused it as a damaged header: its 2.2 MB of names
// pack into a few hundred bytes, and that reader bounded the tables by 1024
// times their packed size.  It reads whole from its start, and from its
// header copy once its start is damaged.
TEST(ReferenceArchives, AChainOfFoldersWhoseNamesPackSmallReadsWhole) {
  constexpr size_t kLevels = 1500;
  const std::vector<uint8_t> bytes = ReadFile("deep-names.kzel");
  ASSERT_EQ(bytes[kFlagsOffset], kFlagPackedTables);
  std::vector<uint8_t> damaged = bytes;
  damaged[kHeaderSize + 2] ^= 0x40;  // in the packed tables' envelope
  for (const bool from_copy : {false, true}) {
    SCOPED_TRACE(from_copy ? "from the copy" : "from the start");
    MemoryArchive archive(from_copy ? damaged : bytes);
    OpenedArchive opened;
    test::RecordingWriter writer;
    ASSERT_NO_FATAL_FAILURE(OpenAndDecode(archive, "deep-names.kzel", &opened, &writer));
    const std::vector<Entry>& entries = opened.tables.entries;
    EXPECT_EQ(opened.tables.from_copy != 0, from_copy);
    ASSERT_EQ(entries.size(), kLevels + 1);
    std::string name;
    for (size_t level = 0; level < kLevels; ++level) {
      name += level ? "/d" : "d";
      EXPECT_EQ(entries[level].name, name);
      EXPECT_TRUE(entries[level].is_folder);
    }
    EXPECT_EQ(entries[kLevels].name, name + "/bottom.txt");
    ASSERT_TRUE(writer.committed.count(kLevels));
    const std::vector<uint8_t>& bottom = writer.committed.at(kLevels);
    EXPECT_EQ(bottom.size(), 3000u);
    EXPECT_EQ(Crc32c(bottom.data(), bottom.size()), 0x6f166f27u);
  }
}

}  // namespace
}  // namespace kzel
