// Trees of nested folders many levels deep: each name repeats the one
// before it, so the tables, which hold every name whole, grow with the
// square of the depth while their packed form grows with the depth alone.
// What Compress calls ok must read back: listed, decoded and rebuilt from
// the header copy when the start of the archive is damaged; and what would
// not read back on this machine is refused in words.
#include <gtest/gtest.h>

#include <string>

#include "compress_fixtures.hpp"
#include "engine/archive/archive_messages.hpp"
#include "engine/layout/archive_layout.hpp"
#include "support/recording_writer.hpp"

namespace kzel::test {
namespace {

// A chain of `depth` folders, each named `component` inside the one before,
// and a small file at its bottom.
Tree DeepChain(int depth, const std::string& component) {
  Tree tree;
  std::string name;
  for (int level = 0; level < depth; ++level) {
    name += (level ? "/" : "") + component;
    tree.AddFolder(name);
  }
  tree.AddFile(name + "/bottom.txt", Bytes("the bottom of the chain\n"));
  return tree;
}

// 110 levels of a name of 255 bytes, the longest a file system allows:
// 1.56 MB of names whose packed tables take well under a thousandth of
// that, beyond what readers once accepted.
Tree LongChain() { return DeepChain(110, std::string(255, 'n')); }

// Lists, decodes and checks archive as test and extract do; "" when all
// went well, else the first failure's message.
std::string ReadBack(MemoryArchive& archive, const Tree& tree) {
  ArchiveTables tables;
  std::string error;
  if (!ReadArchive(archive, &tables, &error)) return "list: " + error;
  if (tables.entries.size() != tree.entries.size()) return "list: wrong entry count";
  if (tables.entries.back().name != tree.entries.back().name) return "list: wrong last name";
  RecordingWriter writer;
  if (!OpenAndDecompress(archive, writer, {.threads = 2, .error = &error})) return "decode: " + error;
  return "";
}

// The archive, as written and with its start damaged (read from the header
// copy), reads back whole.
TEST(CompressDeepNames, AChainWhoseNamesPackFarSmallerReadsBack) {
  Tree tree = LongChain();
  std::string error;
  const std::vector<uint8_t> bytes = CompressTree(tree, "zstd-3", 2, &error);
  ASSERT_FALSE(bytes.empty()) << error;
  ASSERT_EQ(bytes[kFlagsOffset], kFlagPackedTables);  // the case at stake
  MemoryArchive archive(bytes);
  EXPECT_EQ(ReadBack(archive, tree), "");
  std::vector<uint8_t> damaged = bytes;
  damaged[kHeaderSize + 2] ^= 0x40;
  MemoryArchive from_copy(damaged);
  ArchiveTables tables;
  ASSERT_TRUE(ReadArchive(from_copy, &tables, &error)) << error;
  EXPECT_TRUE(tables.from_copy);
  EXPECT_EQ(ReadBack(from_copy, tree), "");
}

// Packed by block-sorting alone (the tables codec turned off), a chain's
// header copy would pass the ratio readers allow any codec but the tables
// codec: it is written plain instead, and reads back.
TEST(CompressDeepNames, ABlockSortedCopyBeyondTheRatioIsWrittenPlain) {
  Tree tree = DeepChain(200, std::string(255, 'n'));
  MemoryReader reader(&tree.contents);
  Settings settings;
  settings.codec = "zstd-3";
  settings.threads = 2;
  settings.knobs.plain_tables = true;
  MemoryArchive archive;
  std::string error;
  ASSERT_TRUE(Compress(tree.entries, reader, settings, archive, nullptr, &error)) << error;
  EXPECT_EQ(ReadBack(archive, tree), "");
}

// The tables are read back within the memory a reader gets: where that is
// too little, compression fails in words and writes nothing, rather than
// call done an archive its reader refuses for lack of memory.
TEST(CompressDeepNames, TablesThatWouldNotReadBackInAReadersMemoryAreRefused) {
  Tree tree = LongChain();
  MemoryReader reader(&tree.contents);
  Settings settings;
  settings.codec = "zstd-3";
  settings.threads = 2;
  settings.reader_memory = 1 << 20;
  MemoryArchive archive;
  std::string error;
  EXPECT_FALSE(Compress(tree.entries, reader, settings, archive, nullptr, &error));
  EXPECT_TRUE(error.starts_with(std::string("cannot store these files: the tables would not read back (") +
                                kMsgTablesNeedMemory))
      << error;
  EXPECT_TRUE(error.ends_with(", more than the 1 MiB a reader may take here)")) << error;
  EXPECT_EQ(archive.Size(), 0u);
}

}  // namespace
}  // namespace kzel::test
