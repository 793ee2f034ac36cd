// Tests of the shared name rules.
#include "engine/archive/name_rules.hpp"

#include <gtest/gtest.h>

namespace kzel {
namespace {

// One table drives three functions. A name is safe for the archive exactly when it has no fault,
// while the disk verdict has its own column because the two part ways over a colon.
TEST(NameRules, SafeRelativeName) {
  // The archive refuses a colon; a place on disk takes it.  The fault is
  // why the archive refuses the name.
  using F = NameFault;
  struct Case {
    std::string name;
    bool on_disk;
    NameFault fault;
  };
  // Some rows settle which fault is reported when a name has two: "/a:b" is absolute before it is
  // a colon fault, and "c:/../x" is a colon fault although its ".." still bars it from disk.
  const Case cases[] = {
      {"a", true, F::kNone},     {"a/b", true, F::kNone},     {"a/b.c", true, F::kNone},
      {"...", true, F::kNone},   {"a/..b", true, F::kNone},   {"", false, F::kEmpty},
      {"/a", false, F::kAbsolute},         {"a/", false, F::kEmptyComponent},
      {"a//b", false, F::kEmptyComponent}, {"./a", false, F::kDotComponent},
      {"a/.", false, F::kDotComponent},    {"a/../b", false, F::kDotComponent},
      {"..", false, F::kDotComponent},     {"a\\b", false, F::kBackslash},
      {"c:x", true, F::kColon},            {"cur/1.host:2,S", true, F::kColon},
      {"c:/../x", false, F::kColon},       {"/a:b", false, F::kAbsolute},
      // A 0 byte would cut the name short: "..\0x" reaches the system as "..".
      {std::string("..\0x", 4), false, F::kZeroByte},  {std::string("a\0", 2), false, F::kZeroByte},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsSafeRelativeName(c.name), c.fault == F::kNone) << c.name;
    EXPECT_EQ(StoredNameFault(c.name), c.fault) << c.name;
    EXPECT_EQ(IsSafeDiskName(c.name), c.on_disk) << c.name;
  }
}

// From "d/l" one step up stays inside the tree, so "../x" passes and "../../x" does not. Steps up
// count only at the front: "x/../y" is refused although it would stay inside.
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

// The steps allowed equal the folders above the link: two for "x/y/link", none for "link".
TEST(NameRules, LinkTargetsClimbOnlyAsDeepAsTheLinkSits) {
  EXPECT_TRUE(IsSafeLinkTarget("x/y/link", "../../z"));
  EXPECT_FALSE(IsSafeLinkTarget("x/y/link", "../../../z"));
  EXPECT_TRUE(IsSafeLinkTarget("link", "a/b"));
  EXPECT_FALSE(IsSafeLinkTarget("link", "../a"));
}

// Case is ignored and the extension must end the name. The dot is required but nothing need stand
// before it, so ".zel" passes, while "zel" and a trailing space fail.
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
