// The check of a gzip stream against its members' trailers, fed whole and
// in pieces of every size: where the stream is cut between feeds (inside a
// header, at a member's end, inside the zeros after it) changes nothing.
#include "io/gzip_check.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "io/foreign_fixtures.hpp"
#include "io/gzip_check_thread.hpp"
#include "support/test_support.hpp"

namespace kzel {
namespace {

using Bytes = std::vector<uint8_t>;
using test::Flipped;
using test::Joined;

Bytes Text(const std::string& text) { return Bytes(text.begin(), text.end()); }

// Random data stays in stored blocks: a byte flipped there still inflates.
const Bytes kFirst = test::GzipMember(test::RandomBytes(100000, 1));
const Bytes kSecond = test::GzipMember(test::RandomBytes(70000, 2));

struct Stream {
  const char* what;
  Bytes bytes;
  std::string damage;
};

std::vector<Stream> Streams() {
  const Bytes small = test::GzipMember(Text(std::string(5000, 'a')));
  Bytes with_header_sum = test::GzipMember(test::RandomBytes(3000, 3), /*header_checksum=*/true);
  Bytes invalid_block = small;
  invalid_block[10] = 0x07;  // a last block of the reserved type
  return {
      {"one member", kFirst, ""},
      {"two members", Joined({kFirst, kSecond}), ""},
      {"zeros after the last member", Joined({kFirst, Bytes(4096, 0)}), ""},
      {"a header with its checksum", with_header_sum, ""},
      {"no gzip at all", Text("PK\x03\x04 not gzip"), ""},
      {"a byte of stored data flipped", Flipped(kFirst, kFirst.size() / 2),
       "its gzip data does not match its checksum"},
      {"the trailer's CRC altered", Flipped(kFirst, kFirst.size() - 8), "its gzip data does not match its checksum"},
      {"the trailer's length altered", Flipped(kFirst, kFirst.size() - 2),
       "its gzip data does not match its recorded length"},
      {"the second member's data flipped", Joined({kFirst, Flipped(kSecond, kSecond.size() / 2)}),
       "its gzip member 2 does not match its checksum"},
      {"the header's checksum altered", Flipped(with_header_sum, 10),
       "the header of its gzip data does not match its checksum"},
      {"an invalid block", invalid_block, "its gzip data is damaged (invalid block type)"},
      {"bytes after the last member", Joined({kFirst, Text("garbage")}),
       "its gzip data is followed by bytes that are not gzip data"},
      {"bytes after the zeros", Joined({kFirst, Bytes(100, 0), Text("x")}),
       "its gzip data is followed by bytes that are not gzip data"},
      {"a member after the zeros", Joined({kFirst, Bytes(100, 0), kSecond}),
       "its gzip data is followed by bytes that are not gzip data"},
      {"cut before its trailer", Bytes(kFirst.begin(), kFirst.end() - 8), "its gzip data is cut short"},
      {"a second member cut in its header", Joined({kFirst, Bytes(kSecond.begin(), kSecond.begin() + 5)}),
       "its gzip member 2 is cut short"},
  };
}

template <typename Check>
void ExpectEveryStreamJudged(const std::vector<size_t>& pieces) {
  for (const Stream& stream : Streams()) {
    for (size_t piece : pieces) {
      piece = std::min(piece, stream.bytes.size());
      SCOPED_TRACE(std::string(stream.what) + ", fed in pieces of " + std::to_string(piece));
      Check check;
      for (size_t at = 0; at < stream.bytes.size(); at += piece)
        check.Feed(stream.bytes.data() + at, std::min(piece, stream.bytes.size() - at));
      EXPECT_EQ(check.Damage(), stream.damage);
      // Once damage is found, nothing more needs to be read.
      if (!stream.damage.empty() && stream.damage.find("cut short") == std::string::npos) {
        EXPECT_FALSE(check.Following());
      }
    }
  }
}

TEST(GzipCheck, EveryMemberIsCheckedAgainstItsTrailerHoweverTheStreamIsFed) {
  ExpectEveryStreamJudged<GzipCheck>({1, 3, 4095, SIZE_MAX});
}

// The same on the check's own thread, the pieces queued as copies (a
// thread's handing over per byte would take long).
TEST(GzipCheck, OnItsOwnThreadTheVerdictsAreTheSame) { ExpectEveryStreamJudged<GzipCheckThread>({997, SIZE_MAX}); }

}  // namespace
}  // namespace kzel
