// Where a bzip2 stream ends, found in a file's last bytes: libarchive
// leaves what follows a tar.bz2's stream unread without a word, where
// bytes after a tar.gz are told.
#include "io/streams/bzip2_end.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "io/foreign_fixtures.hpp"
#include "io/io_test_folder.hpp"
#include "support/test_support.hpp"

namespace kzel {
namespace {

using Bytes = std::vector<uint8_t>;

TEST(Bzip2End, TheLastStreamsEndIsFoundWhereverItsMarkBegins) {
  test::TempFolder tmp;
  const auto packed = [&](const std::string& bytes) {
    const std::string stream = test::Bzipped(tmp.path(), "b", bytes);
    return Bytes(stream.begin(), stream.end());
  };
  const Bytes random = test::RandomBytes(300000, 2);
  // Streams of many sizes, whose end marks begin at every bit of a byte.
  std::vector<Bytes> streams;
  for (size_t n = 0; n < 16; ++n) streams.push_back(packed(std::string(n * 7, 'a') + std::to_string(n)));
  streams.push_back(packed(std::string(random.begin(), random.end())));
  const Bytes text = {'s', 'o', 'm', 'e', ' ', 't', 'e', 'x', 't', '\n'};
  for (const Bytes& stream : streams) {
    SCOPED_TRACE(stream.size());
    EXPECT_EQ(Bzip2StreamEndIn(stream.data(), stream.size()), stream.size());
    const Bytes followed = test::Joined({stream, text});
    EXPECT_EQ(Bzip2StreamEndIn(followed.data(), followed.size()), stream.size());
    const Bytes two = test::Joined({streams.front(), stream});
    EXPECT_EQ(Bzip2StreamEndIn(two.data(), two.size()), two.size());
    // The file's tail alone, the stream's start not in it.
    const size_t tail = std::min<size_t>(stream.size(), 100);
    EXPECT_EQ(Bzip2StreamEndIn(followed.data() + followed.size() - tail - text.size(), tail + text.size()), tail);
  }
  EXPECT_EQ(Bzip2StreamEndIn(random.data(), random.size()), std::nullopt);
  EXPECT_EQ(Bzip2StreamEndIn(text.data(), text.size()), std::nullopt);
  EXPECT_EQ(Bzip2StreamEndIn(nullptr, 0), std::nullopt);
}

}  // namespace
}  // namespace kzel
