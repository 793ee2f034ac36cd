#include "io/removal/swept_names.hpp"

#include <gtest/gtest.h>

#include <string>

namespace kzel {
namespace {

// Which member names the writer leaves out for a shape the sweeps of
// leftovers take.  FAT and exFAT drop a name's trailing dots, and exFAT
// and NTFS its trailing spaces: ".kzel-extract-5." was written, and then
// listed, as ".kzel-extract-5", which the next job swept as a dead
// writer's folder.  A part is matched as such a file system stores it.
TEST(SweptNames, APartIsMatchedAsAFileSystemThatDropsTrailingDotsStoresIt) {
  const struct {
    const char* name;
    bool swept;
  } cases[] = {
      {".kzel-extract-5", true},
      {".kzel-extract-5.", true},
      {".kzel-extract-5..", true},
      {".kzel-extract-5 ", true},
      {".kzel-extract-5. .", true},
      {"docs/.kzel-extract-5./0/1", true},
      {"x/.kzel-removing-0123456789abcdef.", true},
      {"x/.kzel-removing-0123456789abcdef ", true},
      {"out.zel.kzel-convert.", true},
      {"out.zel.kzel-convert. /made-by-conversion", true},
      {".kzel-extract-", false},
      {".kzel-extract-.", false},
      {".kzel-extract-5x.", false},
      {".kzel-extract-5.txt", false},
      {". .kzel-extract-5", false},
      {"x/.kzel-removing-0123456789ABCDEF.", false},
      {"out.zel.kzel-converted", false},
      {"...", false},
      {"docs/a.txt", false},
  };
  for (const auto& c : cases) EXPECT_EQ(HoldsSweptName(c.name), c.swept) << '"' << c.name << '"';
}

}  // namespace
}  // namespace kzel
