// The names of the files a disk writer is placing: what each keeps
// waiting, as files come and go in any order, and that a name's folders
// stop waiting anything once nothing is in flight below them.
#include "io/disk/in_flight_names.hpp"

#include <gtest/gtest.h>

#include <string>

namespace kzel {
namespace {

TEST(InFlightNames, WhatTheFilesInFlightKeepWaiting) {
  InFlightNames names;
  EXPECT_TRUE(names.empty());
  EXPECT_FALSE(names.BlocksFile("a"));
  names.Add("a/b/c");
  names.Add("a/x");
  const struct {
    const char* name;
    bool file;    // a file may not be placed there now
    bool folder;  // nor a folder
  } cases[] = {
      {"a", true, false},      {"a/b", true, false},       {"a/b/c", true, true},  {"a/b/c/d", true, true},
      {"a/x", true, true},     {"a/x/y/z", true, true},    {"a/y", false, false},  {"a/b/d", false, false},
      {"b", false, false},     {"ab", false, false},       {"a/bc", false, false}, {"a/b/cd", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(names.BlocksFile(c.name), c.file) << c.name;
    EXPECT_EQ(names.BlocksFolder(c.name), c.folder) << c.name;
  }
  names.Remove("a/b/c");
  EXPECT_FALSE(names.BlocksFile("a/b"));
  EXPECT_FALSE(names.BlocksFile("a/b/c"));
  EXPECT_FALSE(names.BlocksFolder("a/b/c/d"));
  EXPECT_TRUE(names.BlocksFile("a")) << "a/x is still in flight";
  names.Remove("a/x");
  EXPECT_TRUE(names.empty());
  for (const auto& c : cases) {
    EXPECT_FALSE(names.BlocksFile(c.name)) << c.name;
    EXPECT_FALSE(names.BlocksFolder(c.name)) << c.name;
  }
}

TEST(InFlightNames, ANameInFlightTwiceWaitsUntilBothAreGone) {
  InFlightNames names;
  names.Add("d/f");
  names.Add("d/f");
  names.Add("d");
  names.Remove("d/f");
  EXPECT_TRUE(names.BlocksFile("d/f"));
  names.Remove("d");
  EXPECT_TRUE(names.BlocksFolder("d/f"));
  EXPECT_FALSE(names.BlocksFolder("d"));
  EXPECT_TRUE(names.BlocksFile("d"));
  names.Remove("d/f");
  EXPECT_TRUE(names.empty());
  EXPECT_FALSE(names.BlocksFile("d"));
  // A name never added takes nothing back.
  names.Add("e/f");
  names.Remove("e");
  names.Remove("e/g");
  EXPECT_TRUE(names.BlocksFile("e"));
  EXPECT_TRUE(names.BlocksFile("e/f"));
}

// A chain hundreds of folders deep, a file in flight at each level in
// turn, as a writer places a deep tree: each blocks its own folders only
// while it is in flight.
TEST(InFlightNames, AChainHundredsOfFoldersDeep) {
  InFlightNames names;
  std::string folder = "d";
  for (int level = 0; level < 300; ++level, folder += "/d") {
    ASSERT_FALSE(names.BlocksFolder(folder)) << level;
    names.Add(folder + "/f");
    ASSERT_TRUE(names.BlocksFile(folder)) << level;
    ASSERT_TRUE(names.BlocksFile(folder + "/f/g")) << level;
    ASSERT_FALSE(names.BlocksFile(folder + "/g")) << level;
    names.Remove(folder + "/f");
    ASSERT_TRUE(names.empty()) << level;
  }
}

}  // namespace
}  // namespace kzel
