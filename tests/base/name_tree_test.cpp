// The tree of names by their components: a name's node is found and made
// one component at a time, nodes below one another stay apart from nodes
// of the same component elsewhere, and a dropped node's number goes to the
// next node made.
#include "base/name_tree.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kzel {
namespace {

using Tree = NameTree<int>;

std::vector<std::string> Parts(std::string_view name) {
  std::vector<std::string> parts;
  Tree::ForEachPart(name, [&](std::string_view part) {
    parts.emplace_back(part);
    return true;
  });
  return parts;
}

TEST(NameTree, PartsOfAName) {
  EXPECT_EQ(Parts(""), std::vector<std::string>{});
  EXPECT_EQ(Parts("a"), std::vector<std::string>{"a"});
  EXPECT_EQ(Parts("a/bc/d"), (std::vector<std::string>{"a", "bc", "d"}));
  EXPECT_EQ(Parts("a//b/"), (std::vector<std::string>{"a", "", "b", ""}));
  int seen = 0;
  EXPECT_FALSE(Tree::ForEachPart("a/b/c", [&](std::string_view) { return ++seen < 2; }));
  EXPECT_EQ(seen, 2);
}

TEST(NameTree, NamesAreFoundComponentByComponent) {
  Tree tree;
  const Tree::Node abc = tree.Make("a/b/c");
  tree[abc] = 3;
  const Tree::Node a = tree.Find("a");
  const Tree::Node ab = tree.Find("a/b");
  ASSERT_NE(a, Tree::kNone);
  ASSERT_NE(ab, Tree::kNone);
  EXPECT_EQ(tree.Child(Tree::kRoot, "a"), a);
  EXPECT_EQ(tree.Child(a, "b"), ab);
  EXPECT_EQ(tree.Child(ab, "c"), abc);
  EXPECT_EQ(tree.Find("a/b/c"), abc);
  EXPECT_EQ(tree[tree.Find("a/b/c")], 3);
  EXPECT_EQ(tree[a], 0) << "a node on the way has its value's default";
  EXPECT_EQ(tree.Parent(abc), ab);
  EXPECT_EQ(tree.Parent(a), Tree::kRoot);
  EXPECT_EQ(tree.Parent(Tree::kRoot), Tree::kNone);
  EXPECT_EQ(tree.Find(""), Tree::kRoot);
  // The same component below another folder, or a name cut short or run
  // on, is another node or none.
  for (const char* other : {"b", "b/c", "a/c", "a/b/c/d", "a/bc", "ab"}) EXPECT_EQ(tree.Find(other), Tree::kNone) << other;
  const Tree::Node bc = tree.Make("b/c");
  EXPECT_NE(bc, abc);
  EXPECT_EQ(tree.Make("a/b/c"), abc) << "made once";
  EXPECT_EQ(tree.size(), 6u);  // the root, a, a/b, a/b/c, b, b/c
  EXPECT_TRUE(tree.HasChildren(ab));
  EXPECT_FALSE(tree.HasChildren(abc));
}

TEST(NameTree, ADroppedNodesNumberGoesToTheNextNodeMade) {
  Tree tree;
  const Tree::Node ab = tree.Make("a/b");
  tree[ab] = 7;
  const Tree::Node a = tree.Parent(ab);
  tree.Drop(ab);
  EXPECT_FALSE(tree.HasChildren(a));
  EXPECT_EQ(tree.Find("a/b"), Tree::kNone);
  EXPECT_EQ(tree.size(), 2u);
  const Tree::Node ac = tree.Make("a/c");
  EXPECT_EQ(ac, ab);
  EXPECT_EQ(tree[ac], 0) << "a node made again starts from its value's default";
  EXPECT_EQ(tree.Find("a/c"), ac);
  tree.Drop(ac);
  tree.Drop(a);
  EXPECT_EQ(tree.size(), 1u);
  EXPECT_EQ(tree.Find("a"), Tree::kNone);
}

}  // namespace
}  // namespace kzel
