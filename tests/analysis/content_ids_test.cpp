// Name texts of the content-analysis ids, for every byte value.
#include "analysis/content_ids.hpp"

#include <gtest/gtest.h>

#include <string>

namespace kzel {
namespace {

// Each array position is the id's numeric value, so the order here must follow the ids. Out of
// range, classes and filters read "unknown" but sources and machines "?", which keeps a bad
// machine value apart from machine 0, itself named "unknown".
TEST(ContentIds, NamesOfEveryByteValue) {
  const char* const kClasses[] = {"text", "executable", "media", "compressed", "binary", "code"};
  const char* const kSources[] = {"extension", "magic", "scan", "members"};
  const char* const kMachines[] = {"unknown", "x86", "x64", ".NET", "ARM64", "ARM-Thumb", "ARM", "RISC-V", "other"};
  const char* const kFilters[] = {"none", "x86", "x64", ".NET", "arm64", "armt", "arm", "wav",
                                  "bmp", "float", "utf16", "riscv", "xlsx", "jpeg", "x64+unwind"};
  for (unsigned v = 0; v < 256; ++v) {
    SCOPED_TRACE(v);
    EXPECT_EQ(std::string(ContentClassName(v)), v < 6 ? kClasses[v] : "unknown");
    EXPECT_EQ(std::string(ClassSourceName(v)), v < 4 ? kSources[v] : "?");
    EXPECT_EQ(std::string(MachineName(v)), v < 9 ? kMachines[v] : "?");
    EXPECT_EQ(std::string(FilterKindName(v)), v < 15 ? kFilters[v] : "unknown");
  }
}

// Higher bits are dropped before the range check: 0x10E is 270, past the table, yet its low byte
// 0x0E is 14, the last filter.
TEST(ContentIds, OnlyTheLowByteOfAWiderValueCounts) {
  EXPECT_STREQ(ContentClassName(0x105u), "code");
  EXPECT_STREQ(MachineName(0x203u), ".NET");
  EXPECT_STREQ(FilterKindName(0x10Eu), "x64+unwind");
  EXPECT_STREQ(ClassSourceName(0xFF03u), "members");
}

}  // namespace
}  // namespace kzel
