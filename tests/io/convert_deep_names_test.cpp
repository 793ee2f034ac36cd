// Conversion of a tar of a tree thousands of folders deep, every folder a
// member of its own as tar writers store a tree: the new archive's tables
// hold every name whole and pack thousands of times smaller than they are,
// and the conversion's own check must read them back.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "engine/archive/tier_table.hpp"
#include "io/convert_archive.hpp"
#include "io/foreign_fixtures.hpp"
#include "io/io_test_folder.hpp"

namespace kzel {
namespace {

TEST(ConvertDeepNames, ATarOfAChainThousandsOfFoldersDeepConvertsAndReadsBack) {
  constexpr int kLevels = 2000;
  std::vector<test::RawMember> members;
  std::vector<std::string> expected;
  std::string name;
  for (int level = 0; level < kLevels; ++level) {
    name += level ? "/d" : "d";
    test::RawMember folder = test::Folder(name);
    folder.pax_name = true;
    members.push_back(folder);
    expected.push_back(name + "/");
  }
  test::RawMember bottom = test::File(name + "/bottom.txt", "the bottom of the chain\n");
  bottom.pax_name = true;
  members.push_back(bottom);
  test::TempFolder tmp;
  test::WriteFileBytes(tmp / "deep.tar", test::MakeTar(members));

  Settings settings;
  settings.tier = FindTier("balanced");
  settings.threads = 2;
  ForeignReport report;
  ArchiveInfo info;
  std::string error;
  ASSERT_TRUE(ConvertArchive((tmp / "deep.tar").string(), (tmp / "deep.zel").string(), settings, "",
                             &report, &info, &error, nullptr))
      << error;
  const std::vector<std::string> contents = test::ArchiveContents((tmp / "deep.zel").string());
  ASSERT_EQ(contents.size(), kLevels + 1u);
  EXPECT_NE(std::find(contents.begin(), contents.end(), expected.back()), contents.end());
  EXPECT_EQ(contents.back().rfind(name + "/bottom.txt=", 0), 0u);  // it sorts last
}

}  // namespace
}  // namespace kzel
