// The deflate that re-creates embedded streams, pinned by its output: three
// committed inputs deflated through DeflateWith at every level, at memory
// levels 1, 8 and 9 and at windows of 9 and 15 bits must give the committed
// SHA-256 digests.  Archives hold only these settings, so a zlib that gives
// other bytes would leave files of older archives unable to be made again.
// The build runs this test right after linking it (tests/rebuild/
// CMakeLists.txt): a changed zlib fails the build, not only the suite.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "rebuild/deflate/redeflate.hpp"
#include "rebuild/deflate_fixtures.hpp"
#include "support/test_data.hpp"

namespace kzel {
namespace {

const std::string kFolder = std::string(KZEL_TEST_DATA) + "/rebuild/data/pinned-zlib/";

// "input level memory-level window-bits" to digest, from digests.txt.
std::map<std::string, std::string> CommittedDigests() {
  std::map<std::string, std::string> digests;
  std::ifstream in(kFolder + "digests.txt");
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    std::string input, level, mem_level, window_bits, digest;
    fields >> input >> level >> mem_level >> window_bits >> digest;
    digests[input + " " + level + " " + mem_level + " " + window_bits] = digest;
  }
  return digests;
}

TEST(PinnedZlib, EverySettingGivesItsCommittedDigest) {
  const std::map<std::string, std::string> digests = CommittedDigests();
  ASSERT_FALSE(digests.empty()) << "cannot read " << kFolder << "digests.txt";
  size_t checked = 0;
  for (const char* input : {"prose.txt", "records.csv", "mixed.bin"}) {
    const std::vector<uint8_t> data = test::ReadWholeFile(kFolder + input);
    ASSERT_FALSE(data.empty()) << input;
    for (int level = 1; level <= 9; ++level) {
      for (const int mem_level : {1, 8, 9}) {
        for (const int window_bits : {9, 15}) {
          const std::string key = std::string(input) + " " + std::to_string(level) + " " +
                                  std::to_string(mem_level) + " " + std::to_string(window_bits);
          const auto committed = digests.find(key);
          ASSERT_NE(committed, digests.end()) << "no committed digest for " << key;
          DeflateParams params;
          params.level = static_cast<uint8_t>(level);
          params.mem_level = static_cast<uint8_t>(mem_level);
          params.window_bits = static_cast<uint8_t>(window_bits);
          std::vector<uint8_t> stream;
          DeflateSink sink = [&](const uint8_t* bytes, size_t n) {
            stream.insert(stream.end(), bytes, bytes + n);
            return true;
          };
          ASSERT_TRUE(DeflateWith(data.data(), data.size(), params, sink)) << key;
          EXPECT_EQ(test::Sha256Hex(stream), committed->second) << key;
          ++checked;
        }
      }
    }
  }
  EXPECT_EQ(checked, digests.size()) << "digests.txt holds settings this test does not check";
}

}  // namespace
}  // namespace kzel
