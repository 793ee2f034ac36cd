// Trees of nested folders thousands of levels deep: each name repeats the
// one before it, so the tables, which hold every name whole, grow with the
// square of the depth while their packed form grows with the depth alone.
// What Compress calls ok must read back: listed, decoded and rebuilt from
// the header copy when the start of the archive is damaged.
#include <gtest/gtest.h>

#include <string>

#include "compress_fixtures.hpp"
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

uint64_t NameBytes(const Tree& tree) {
  uint64_t total = 0;
  for (const Entry& e : tree.entries) total += e.name.size();
  return total;
}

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

// 1,500 to 3,000 levels: 4 to 9 MB of names, packed into a few KiB.  Each
// archive, as written and with its start damaged (read from the header
// copy), reads back whole.
TEST(CompressDeepNames, AChainThousandsOfLevelsDeepReadsBack) {
  const struct {
    int depth;
    const char* component;
    const char* codec;
  } cases[] = {
      {2000, "d", "zstd-3"},
      {3000, "d", "store"},
      {1500, "longer-name", "lzma-1"},
  };
  for (const auto& c : cases) {
    Tree tree = DeepChain(c.depth, c.component);
    SCOPED_TRACE(std::to_string(c.depth) + " levels of " + c.component + ", " +
                 std::to_string(NameBytes(tree)) + " bytes of names");
    std::string error;
    const std::vector<uint8_t> bytes = CompressTree(tree, c.codec, 2, &error);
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
}

}  // namespace
}  // namespace kzel::test
