// The names a walk over a foreign archive has taken: what is in use, what
// lies below a file, and the entry of a name, asked in any order (the
// table follows a name from the last folder it was asked about when it can,
// and that must never answer for another folder).
#include "io/foreign/taken_names.hpp"

#include <gtest/gtest.h>

#include <string>

namespace kzel {
namespace {

struct Taken {
  const char* name;
  bool file;
};

TEST(TakenNames, AnswersForEveryNameWhateverWasAskedBefore) {
  TakenNames names;
  const Taken taken[] = {{"a", false},       {"a/b", false},   {"a/b/f", true}, {"a/l", false},
                         {"x/y/z", true},    {"a/b/c/d", true}, {"f", true}};
  for (size_t k = 0; k < std::size(taken); ++k) names.Take(taken[k].name, k, taken[k].file);
  const struct {
    const char* name;
    bool in_use;
    bool below_a_file;
    int entry;  // -1: none
  } cases[] = {
      {"a", true, false, 0},          {"a/b", true, false, 1},        {"a/b/f", true, false, 2},
      {"a/b/f/g", false, true, -1},   {"a/b/f/g/h", false, true, -1}, {"f/g", false, true, -1},
      {"x", true, false, -1},         {"x/y", true, false, -1},       {"x/y/z", true, false, 4},
      {"x/y/z/w", false, true, -1},   {"x/y/q", false, false, -1},    {"a/b/c", true, false, -1},
      {"a/b/c/d", true, false, 5},    {"a/b/c/d/e", false, true, -1}, {"a/l/m", false, false, -1},
      {"a/bb", false, false, -1},     {"ab", false, false, -1},       {"b/c", false, false, -1},
      {"a/b/c/q/r", false, false, -1}, {"y", false, false, -1},
  };
  // Each name asked after every other one, so that the folder kept from
  // the question before is every other folder in turn.
  for (const auto& before : cases) {
    for (const auto& c : cases) {
      names.InUse(before.name);
      EXPECT_EQ(names.InUse(c.name), c.in_use) << c.name << " after " << before.name;
      names.BelowAFile(before.name);
      EXPECT_EQ(names.BelowAFile(c.name), c.below_a_file) << c.name << " after " << before.name;
      names.Find(before.name);
      const std::optional<uint64_t> entry = names.Find(c.name);
      EXPECT_EQ(entry ? static_cast<int>(*entry) : -1, c.entry) << c.name << " after " << before.name;
    }
  }
}

TEST(TakenNames, AFolderTakenWhereNamesWereTakenBelowIt) {
  TakenNames names;
  names.Take("a/b/c", 0, true);
  EXPECT_TRUE(names.InUse("a/b"));
  EXPECT_FALSE(names.Find("a/b"));
  names.Take("a/b", 1, false);
  EXPECT_EQ(names.Find("a/b"), 1u);
  EXPECT_EQ(names.Find("a/b/c"), 0u);
  EXPECT_FALSE(names.BelowAFile("a/b/d"));
  EXPECT_TRUE(names.BelowAFile("a/b/c/d"));
}

// A chain a thousand folders deep, each taken after the one above it,
// with a file in each: every answer is the one the chain's shape gives.
TEST(TakenNames, AChainAThousandFoldersDeep) {
  constexpr int kLevels = 1000;
  TakenNames names;
  std::string folder;
  for (int level = 0; level < kLevels; ++level) {
    folder += level ? "/d" : "d";
    ASSERT_FALSE(names.InUse(folder)) << level;
    ASSERT_FALSE(names.BelowAFile(folder)) << level;
    names.Take(folder, 2 * level, false);
    ASSERT_FALSE(names.BelowAFile(folder + "/f")) << level;
    names.Take(folder + "/f", 2 * level + 1, true);
    ASSERT_TRUE(names.BelowAFile(folder + "/f/g")) << level;
  }
  EXPECT_EQ(names.Find("d/d/f"), 3u);
  EXPECT_EQ(names.Find(folder), 2u * (kLevels - 1));
  EXPECT_TRUE(names.InUse("d/d/d"));
}

}  // namespace
}  // namespace kzel
