// Tests of the shared name rules.
#include "engine/archive/name_rules.hpp"

#include <gtest/gtest.h>

namespace kzel {
namespace {

TEST(NameRules, SafeRelativeName) {
  // The archive refuses a colon; a place on disk takes it.
  struct Case {
    std::string name;
    bool safe;
    bool on_disk;
  };
  const Case cases[] = {
      {"a", true, true},         {"a/b", true, true},      {"a/b.c", true, true},
      {"...", true, true},       {"a/..b", true, true},    {"", false, false},
      {"/a", false, false},      {"a/", false, false},     {"a//b", false, false},
      {"./a", false, false},     {"a/.", false, false},    {"a/../b", false, false},
      {"..", false, false},      {"a\\b", false, false},   {"c:x", false, true},
      {"cur/1.host:2,S", false, true},                     {"c:/../x", false, false},
      // A 0 byte would cut the name short: "..\0x" reaches the system as "..".
      {std::string("..\0x", 4), false, false},  {std::string("a\0", 2), false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsSafeRelativeName(c.name), c.safe) << c.name;
    EXPECT_EQ(IsSafeDiskName(c.name), c.on_disk) << c.name;
  }
}

TEST(NameRules, SafeLinkTargetForLinkOneFolderDown) {
  struct Case {
    std::string target;
    bool safe;
  };
  const Case cases[] = {
      {"x", true},        {"../x", true},    {"./x", true},  {"x/./y", true}, {"x//y", true},
      {"c:x", true},      {"../../x", false}, {"x/../y", false}, {"/x", false},
      {"x\\y", false},    {"", false},       {std::string("x\0y", 3), false},
  };
  for (const Case& c : cases) EXPECT_EQ(IsSafeLinkTarget("d/l", c.target), c.safe) << c.target;
}

TEST(NameRules, LinkTargetsClimbOnlyAsDeepAsTheLinkSits) {
  EXPECT_TRUE(IsSafeLinkTarget("x/y/link", "../../z"));
  EXPECT_FALSE(IsSafeLinkTarget("x/y/link", "../../../z"));
  EXPECT_TRUE(IsSafeLinkTarget("link", "a/b"));
  EXPECT_FALSE(IsSafeLinkTarget("link", "../a"));
}

TEST(NameRules, ArchiveExtension) {
  for (const char* yes : {"A.ZEL", "b.KZel", ".zel", ".kzel", "dir/x.zel"}) {
    EXPECT_TRUE(HasArchiveExtension(yes)) << yes;
  }
  for (const char* no : {"zel", "a.zel.txt", "a.kzel ", "", "a.zl"}) {
    EXPECT_FALSE(HasArchiveExtension(no)) << no;
  }
}

}  // namespace
}  // namespace kzel
