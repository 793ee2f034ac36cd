// Conversion of a tar of a tree of long names many folders deep, every
// folder a member of its own as tar writers store a tree: the new
// archive's tables hold every name whole and pack far smaller than they
// are, and the conversion's own check must read them back.  Where a reader
// would lack the memory to read them, the conversion fails in words and
// leaves nothing behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/archive/archive_messages.hpp"
#include "engine/archive/tier_table.hpp"
#include "io/convert/convert_archive.hpp"
#include "io/foreign_fixtures.hpp"
#include "io/io_test_folder.hpp"

namespace kzel {
namespace {

constexpr int kLevels = 110;

// A tar of kLevels folders, each named by 255 bytes inside the one before
// (1.56 MB of names), and a file at the bottom; *bottom receives its name.
std::vector<uint8_t> DeepTar(std::string* bottom) {
  std::vector<test::RawMember> members;
  std::string name;
  for (int level = 0; level < kLevels; ++level) {
    name += (level ? "/" : "") + std::string(255, 'n');
    test::RawMember folder = test::Folder(name);
    folder.pax_name = true;
    members.push_back(folder);
  }
  *bottom = name + "/bottom.txt";
  test::RawMember file = test::File(*bottom, "the bottom of the chain\n");
  file.pax_name = true;
  members.push_back(file);
  return test::MakeTar(members);
}

Settings Balanced() {
  Settings settings;
  settings.tier = FindTier("balanced");
  settings.threads = 2;
  return settings;
}

TEST(ConvertDeepNames, ATarOfAChainOfLongNamesConvertsAndReadsBack) {
  test::TempFolder tmp;
  std::string bottom;
  test::WriteFileBytes(tmp / "deep.tar", DeepTar(&bottom));
  ForeignReport report;
  ArchiveInfo info;
  std::string error;
  ASSERT_TRUE(ConvertArchive((tmp / "deep.tar").string(), (tmp / "deep.zel").string(), Balanced(), "",
                             &report, &info, &error, nullptr))
      << error;
  const std::vector<std::string> contents = test::ArchiveContents((tmp / "deep.zel").string());
  ASSERT_EQ(contents.size(), kLevels + 1u);
  EXPECT_EQ(contents.back().rfind(bottom + "=", 0), 0u);  // it sorts last
}

// The new archive's tables are read back within the memory a reader gets
// before anything is called done: with too little, the conversion fails
// with the reader's shortage in words and leaves no archive, whole or
// partial.
TEST(ConvertDeepNames, TablesThatWouldNotReadBackLeaveNoArchive) {
  test::TempFolder tmp;
  std::string bottom;
  test::WriteFileBytes(tmp / "deep.tar", DeepTar(&bottom));
  Settings settings = Balanced();
  settings.reader_memory = 1 << 20;
  ForeignReport report;
  ArchiveInfo info;
  std::string error;
  EXPECT_FALSE(ConvertArchive((tmp / "deep.tar").string(), (tmp / "deep.zel").string(), settings, "",
                              &report, &info, &error, nullptr));
  EXPECT_NE(error.find(std::string("the tables would not read back (") + kMsgTablesNeedMemory),
            std::string::npos)
      << error;
  std::vector<std::string> left;
  for (const auto& item : std::filesystem::directory_iterator(tmp.path())) {
    left.push_back(item.path().filename().string());
  }
  EXPECT_EQ(left, std::vector<std::string>{"deep.tar"});
}

}  // namespace
}  // namespace kzel
