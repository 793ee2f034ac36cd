// The look after an LHA archive's end byte: a member header there is found
// wherever it begins (at the end byte itself when that is a header's size
// byte zeroed, at any place after it, across the pieces the stream comes
// in, after a hole), and padding, text and zeros hold none.
#include "io/foreign/lha_header_search.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "io/foreign_fixtures.hpp"

namespace kzel {
namespace {

using Bytes = std::vector<uint8_t>;
using test::Joined;

// A level-0 header of a file `name`, packed by "-lh5-", its checksum right.
Bytes LevelZeroHeader(const std::string& name) {
  Bytes header(22 + name.size() + 2, 0);
  header[0] = static_cast<uint8_t>(header.size() - 2);
  std::memcpy(&header[2], "-lh5-", 5);
  header[19] = 0x20;
  header[20] = 0;
  header[21] = static_cast<uint8_t>(name.size());
  std::memcpy(&header[22], name.data(), name.size());
  uint8_t sum = 0;
  for (size_t k = 2; k < header.size(); ++k) sum = static_cast<uint8_t>(sum + header[k]);
  header[1] = sum;
  return header;
}

// A level-2 header's first bytes: its length, "-lh6-", the attribute and
// level bytes.
Bytes LevelTwoHeader() {
  Bytes header(51, 0);
  header[0] = 51;
  std::memcpy(&header[2], "-lh6-", 5);
  header[19] = 0x20;
  header[20] = 2;
  return header;
}

Bytes Text(const std::string& text) { return Bytes(text.begin(), text.end()); }

struct SearchCase {
  const char* what;
  Bytes after;                      // the end byte and what follows it
  std::optional<uint64_t> header;   // where a header is found, from the end byte
  uint64_t data;                    // DataLength() when none is (a header's CRC is zero here)
};

TEST(LhaHeaderSearch, FindsAMemberHeaderAfterTheEndByteAndNothingInPadding) {
  Bytes zeroed = LevelTwoHeader();
  zeroed[0] = 0;
  Bytes zeroed_zero = LevelZeroHeader("file1");
  zeroed_zero[0] = 0;
  Bytes bad_sum = LevelZeroHeader("file1");
  ++bad_sum[1];
  const Bytes two = LevelTwoHeader();
  const SearchCase cases[] = {
      {"the end byte alone", {0}, std::nullopt, 0},
      {"zeros", Bytes(5000, 0), std::nullopt, 0},
      {"DOS's end of file", Joined({{0}, Bytes(300, 0x1A)}), std::nullopt, 300},
      {"text between zeros", Joined({Bytes(40, 0), Text("junk data!!!!\n"), Bytes(9, 0)}), std::nullopt, 14},
      {"text that names a method", Joined({{0}, Text("packed -lh5- at level 0, 2 or 3\n")}), std::nullopt, 32},
      {"a level-2 header whose size byte is zeroed", zeroed, 0, 0},
      {"a level-0 header whose size byte is zeroed", zeroed_zero, 0, 0},
      {"another archive right after", Joined({{0}, LevelZeroHeader("file1"), {0}}), 1, 0},
      {"a header after a sector of zeros", Joined({Bytes(700, 0), Text("xyz"), two}), 703, 0},
      {"a header cut off by the stream's end", Joined({{0}, Text("ab"), Bytes(two.begin(), two.begin() + 22)}), 3, 0},
      {"a level-0 header whose checksum is wrong", Joined({{0}, bad_sum}), std::nullopt, bad_sum.size() - 2},
      {"too short for a header", Joined({{0}, Bytes(two.begin(), two.begin() + 21)}), std::nullopt, 21},
  };
  for (const SearchCase& c : cases) {
    SCOPED_TRACE(c.what);
    // Whole, and a byte at a time.
    for (const size_t piece : {c.after.size(), size_t{1}}) {
      constexpr uint64_t kEnd = 421;
      LhaHeaderSearch search(kEnd);
      for (size_t at = 0; at < c.after.size(); at += piece)
        search.Feed(c.after.data() + at, std::min(piece, c.after.size() - at));
      search.Finish();
      EXPECT_EQ(search.header(), c.header ? std::optional<uint64_t>(kEnd + *c.header) : std::nullopt);
      if (!c.header) {
        EXPECT_EQ(search.DataLength(), c.data);
      }
    }
  }
}

// A hole's zeros are passed without reading them: a header after it is
// still found where it begins, and one before it keeps the bytes it needs.
TEST(LhaHeaderSearch, PassesAHole) {
  const Bytes header = LevelZeroHeader("file1");
  LhaHeaderSearch after(0);
  after.Feed(Bytes{0, 0x1A}.data(), 2);
  after.Pass(1 << 30);
  after.Feed(header.data(), header.size());
  after.Finish();
  EXPECT_EQ(after.header(), (uint64_t{1} << 30) + 2);

  // A level-0 header of no name whose bytes after its method lie in a
  // hole: its checksum sums its method and the hole's zeros, which the
  // search takes as read.
  Bytes nameless = LevelZeroHeader("");
  nameless[19] = 0;
  nameless[1] = static_cast<uint8_t>('-' + 'l' + 'h' + '5' + '-');
  LhaHeaderSearch before(0);
  before.Feed(Bytes{0}.data(), 1);
  before.Feed(nameless.data(), 7);
  before.Pass(4096);
  before.Finish();
  EXPECT_EQ(before.header(), 1u);
}

}  // namespace
}  // namespace kzel
