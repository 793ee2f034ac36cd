// The preview's file tree: structure, counts, folder sizes, order, and the
// count of files an extraction would replace.
#include <gtest/gtest.h>

#include "gui/app/archive_preview.hpp"
#include "io/io_test_folder.hpp"

namespace kzel::gui {
namespace {

Entry MakeEntry(const std::string& name, uint64_t size, bool folder = false) {
  Entry entry;
  entry.name = name;
  entry.size = size;
  entry.is_folder = folder;
  return entry;
}

std::vector<std::string> ChildNames(const PreviewNode& node) {
  std::vector<std::string> names;
  for (const auto& child : node.children) names.push_back(child->name);
  return names;
}

TEST(PreviewTree, FoldersFromPathsAndSummedSizes) {
  Entry part = MakeEntry("part", 99);
  part.is_part = 1;
  Entry link = MakeEntry("a/link", 0);
  link.link = "b/c.txt";
  ArchivePreview preview;
  BuildPreviewTree(preview, {MakeEntry("a/b/c.txt", 10), MakeEntry("a/d", 0, true), part, link,
                             MakeEntry("//e///f", 5), MakeEntry("e/f", 7)});
  EXPECT_EQ(preview.file_count, 3u);
  // Every folder the tree holds, also those only implied by the paths (a,
  // b, e): a zip or a tar without folder entries has folders too.
  EXPECT_EQ(preview.folder_count, 4u);
  const PreviewNode& root = preview.root;
  EXPECT_TRUE(root.is_folder);
  ASSERT_EQ(ChildNames(root), (std::vector<std::string>{"a", "e"}));
  const PreviewNode& a = *root.children[0];
  ASSERT_EQ(ChildNames(a), (std::vector<std::string>{"b", "d"}));
  EXPECT_TRUE(a.children[0]->is_folder);
  EXPECT_TRUE(a.children[1]->is_folder);
  EXPECT_EQ(ChildNames(*a.children[0]), std::vector<std::string>{"c.txt"});
  EXPECT_EQ(a.size, 10u);
  EXPECT_EQ(a.children[0]->size, 10u);
  EXPECT_EQ(a.children[1]->size, 0u);
  const PreviewNode& e = *root.children[1];
  EXPECT_EQ(ChildNames(e), std::vector<std::string>{"f"});
  EXPECT_EQ(e.children[0]->size, 7u) << "a later entry of the same path wins";
  EXPECT_EQ(root.size, 17u);
}

TEST(PreviewTree, FoldersFirstThenNamesWithoutCase) {
  ArchivePreview preview;
  BuildPreviewTree(preview, {MakeEntry("Beta", 1), MakeEntry("alpha", 1), MakeEntry("ALPHA2", 1),
                             MakeEntry("zeta", 0, true), MakeEntry("al", 1), MakeEntry("[x", 1)});
  EXPECT_EQ(ChildNames(preview.root), (std::vector<std::string>{"zeta", "[x", "al", "alpha", "ALPHA2", "Beta"}));
}

TEST(PreviewTree, CountsOnlyFilesThatExist) {
  test::TempFolder dir;
  ArchivePreview preview;
  BuildPreviewTree(preview, {MakeEntry("a/x", 1), MakeEntry("a/y", 1), MakeEntry("b", 1),
                             MakeEntry("c", 0, true), MakeEntry("d/e", 1)});
  const std::string base = dir.path().string() + "/";
  EXPECT_EQ(CountExistingFiles(preview.root, base), 0);
  dir.Write("a/x", "1");
  dir.Write("b", "1");
  std::filesystem::create_directories(dir / "c");
  std::filesystem::create_directories(dir / "d/e");  // a folder where a file will go
  EXPECT_EQ(CountExistingFiles(preview.root, base), 2);
}

}  // namespace
}  // namespace kzel::gui
