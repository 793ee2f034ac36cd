// Where an lzip file's members end, found from its last bytes: libarchive
// leaves what follows a tar.lz's members unread without a word, where
// bytes after a tar.gz are told.
#include "io/streams/lzip_end.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "io/foreign_fixtures.hpp"
#include "io/io_test_folder.hpp"
#include "support/test_support.hpp"

namespace kzel {
namespace {

using Bytes = std::vector<uint8_t>;

TEST(LzipEnd, TheLastMembersEndIsFoundByItsChainBackToTheStart) {
  const auto packed = [](const Bytes& bytes, const std::vector<std::string>& tool) {
    return test::PackedByTool(tool, ".lz", bytes);
  };
  const Bytes random = test::RandomBytes(300000, 2);
  const Bytes small = packed({'a', 'b', 'c'}, {"lzip"});
  // Members of about 100 kB each, then one more as another file adds it.
  const Bytes members = test::Joined({packed(random, {"lzip", "-0", "-b", "100KiB"}), small});
  const Bytes text = {'s', 'o', 'm', 'e', ' ', 't', 'e', 'x', 't', '\n'};
  // An lzip file stored in a tar appended: its member's trailer points at
  // its header, but no chain leads from there to the start.
  const Bytes stored = test::MakeTar({test::File("x.lz", std::string(small.begin(), small.end()))});
  // A tar's headers hold many bytes that read as a member's size.
  std::vector<test::RawMember> files;
  for (int k = 0; k < 30; ++k) files.push_back(test::File("f" + std::to_string(k), "data"));
  const Bytes tar = test::MakeTar(files);
  const auto in_whole = [](uint64_t) { return false; };  // the whole file is the tail
  const struct {
    const char* what;
    Bytes stream;
    Bytes after;
  } cases[] = {
      {"one member", small, {}},
      {"one member, then text", small, text},
      {"members back to back", members, {}},
      {"members, then text", members, text},
      {"members, then a tar holding an lzip file", members, stored},
      {"members, then a tar of many members", members, tar},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Bytes file = test::Joined({c.stream, c.after});
    EXPECT_EQ(LzipMembersEndIn(file.data(), file.size(), 0, in_whole), c.stream.size());
    // The file's tail alone: a member begins where the chain leaves it.
    const size_t tail = std::min<size_t>(file.size(), 200 + c.after.size());
    const uint64_t tail_start = file.size() - tail;
    const auto begins = [&](uint64_t at) { return BeginsLzipMember(file.data() + at, file.size() - at); };
    EXPECT_EQ(LzipMembersEndIn(file.data() + tail_start, tail, tail_start, begins), c.stream.size());
  }
  EXPECT_EQ(LzipMembersEndIn(random.data(), random.size(), 0, in_whole), std::nullopt);
  EXPECT_EQ(LzipMembersEndIn(text.data(), text.size(), 0, in_whole), std::nullopt);
  EXPECT_EQ(LzipMembersEndIn(nullptr, 0, 0, in_whole), std::nullopt);
  // A chain leading to no member's start before the tail.
  const Bytes file = test::Joined({members, text});
  EXPECT_EQ(LzipMembersEndIn(file.data() + file.size() - 100, 100, file.size() - 100, in_whole), std::nullopt);
}

}  // namespace
}  // namespace kzel
