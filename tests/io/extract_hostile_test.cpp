// Archives built to reach outside the destination folder, extracted with
// the real decompression into the disk writer: each is refused or
// neutralised with a clear message, and nothing appears outside.
#include <gtest/gtest.h>

#include "engine/codecs/codec.hpp"
#include "engine/decompress/decompress.hpp"
#include "io/disk_writer.hpp"
#include "io/io_test_folder.hpp"
#include "support/archive_builder.hpp"

namespace kzel {
namespace {

namespace fs = std::filesystem;

// One entry of a test archive. When link is set, content is ignored.
struct Member {
  std::string name;
  std::string link;     // a link when not empty
  std::string content;  // a file's bytes otherwise
};

// Puts the bytes of all files one after another into a single stream in one block; links get only
// an entry. For a link l followed by a file holding "evil", the entries are 0 and 1, the stream's
// members are {1} and the block holds 4 bytes.
std::vector<uint8_t> BuildArchive(const std::vector<Member>& members) {
  test::ArchiveBuilder b;
  StreamRecord stream;
  std::vector<uint8_t> raw;
  for (const auto& m : members) {
    Entry e;
    e.name = m.name;
    e.link = m.link;
    if (m.link.empty()) {
      e.size = m.content.size();
      // The table's size is this entry's own index only because the entry is pushed after this
      // line.
      stream.members.push_back(static_cast<uint32_t>(b.tables.entries.size()));
      raw.insert(raw.end(), m.content.begin(), m.content.end());
    }
    b.tables.entries.push_back(e);
  }
  // An archive of links alone gets no stream and no block.
  if (!stream.members.empty()) {
    b.tables.streams = {stream};
    b.blocks.push_back(test::MakeBlock(kCodecStore, 0, raw));
  }
  return b.Build().bytes;
}

// Counts everything below the folder at any depth; links are counted but not followed.
size_t CountEntries(const fs::path& folder) {
  size_t n = 0;
  for ([[maybe_unused]] const auto& e : fs::recursive_directory_iterator(folder)) ++n;
  return n;
}

// Names that climb out fail the whole extraction, while a link pointing outside only leaves a note
// and the extraction succeeds. The name with a zero byte is built with its length, 11, since a
// plain literal would end at "ok".
TEST(ExtractHostile, NothingIsWrittenOutsideTheDestination) {
  const struct {
    const char* what;
    std::vector<Member> members;
    bool plant_link;      // the destination already holds planted -> outside
    std::string error;    // expected failure ("" = success)
    std::vector<std::string> notes;
  } cases[] = {
      {"parent name", {{"../x", "", "evil"}}, false, "unsafe name in archive: ../x", {}},
      {"absolute name", {{"/tmp/kzel-hostile-x", "", "evil"}}, false, "unsafe name in archive: /tmp/kzel-hostile-x", {}},
      {"climbing name", {{"a/../../x", "", "evil"}}, false, "unsafe name in archive: a/../../x", {}},
      {"zero byte", {{std::string("ok\0/../../x", 11), "", "evil"}}, false,
       "unsafe name in archive: " + std::string("ok\0/../../x", 11), {}},
      {"link to the root, then a file under it",
       {{"l", "/", ""}, {"l/tmp/kzel-hostile-y", "", "evil"}}, false, "",
       {"l -> /: it points outside the folder"}},
      {"link climbing out", {{"up", "../outside", ""}}, false, "", {"up -> ../outside: it points outside the folder"}},
      {"link in the destination before", {{"planted/x", "", "evil"}}, true,
       "planted/x: a folder on its way is a link", {}},
  };
  for (const auto& c : cases) {
    test::TempFolder tmp;
    fs::create_directories(tmp / "dest");
    fs::create_directories(tmp / "outside");
    // The link is there before the writer starts, so following it would put planted/x into
    // outside.
    if (c.plant_link) fs::create_directory_symlink(tmp / "outside", tmp / "dest/planted");
    const std::vector<uint8_t> bytes = BuildArchive(c.members);
    MemoryArchive archive{std::vector<uint8_t>(bytes)};
    std::string error;
    bool ok = false;
    std::vector<std::string> notes;
    {
      DiskWriter writer((tmp / "dest").string(), true);
      ok = Decompress(archive, 2, writer, nullptr, &error, nullptr, nullptr, 0);
      // The notes are copied while the writer lives. The block then ends it, so the checks below
      // see the disk after its destructor has run.
      notes = writer.link_notes();
    }
    // Success is expected exactly when the case names no error.
    EXPECT_EQ(ok, c.error.empty()) << c.what << ": " << error;
    if (!c.error.empty()) {
      EXPECT_EQ(error, c.error) << c.what;
    }
    EXPECT_EQ(notes, c.notes) << c.what;
    EXPECT_EQ(CountEntries(tmp / "outside"), 0u) << c.what;
    // From dest, both ../x and a/../../x would land here, beside the destination.
    EXPECT_FALSE(fs::exists(tmp / "x")) << c.what;
  }
  // These are fixed names outside the temporary folder, so a file already there from elsewhere
  // would fail the test.
  EXPECT_FALSE(fs::exists("/tmp/kzel-hostile-x"));
  EXPECT_FALSE(fs::exists("/tmp/kzel-hostile-y"));
}

}  // namespace
}  // namespace kzel
