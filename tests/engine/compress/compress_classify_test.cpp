// Classification of the files to compress: which files are read and how
// much of them, the class, class source and hint byte each gets, and the
// failures.
#include <gtest/gtest.h>

#include <cstring>

#include "analysis/analysis_fixtures.hpp"
#include "compress_fixtures.hpp"
#include "compress_run_fixtures.hpp"

namespace kzel::test {
namespace {

// Runs ClassifyFiles over small in-memory inputs and checks the class, class source and hint byte
// of each entry, and how many bytes of its head were read. HintCases supplies the table, while
// MakeTar and Padded build contents whose leading bytes matter. The test adds the files in table
// order, so a case's index is also its entry's index, and a duplicate goes in after them. Two
// further tests make the run fail, through unreadable entries and through the cancel flag, and
// compare the message left in the fixture.
constexpr uint64_t kMiB = 1ull << 20;

// A ustar archive of the given members (name, bytes).
std::vector<uint8_t> MakeTar(const std::vector<std::pair<std::string, std::vector<uint8_t>>>& members) {
  std::vector<uint8_t> out;
  for (const auto& [name, data] : members) {
    uint8_t h[512] = {};
    std::memcpy(h, name.data(), std::min<size_t>(name.size(), 100));
    std::snprintf(reinterpret_cast<char*>(h + 100), 8, "%07o", 0644);
    std::snprintf(reinterpret_cast<char*>(h + 124), 12, "%011llo", static_cast<unsigned long long>(data.size()));
    h[156] = '0';
    // The literal is split because "\000" in one piece would be read as a single octal escape and
    // the version digits would be lost.
    std::memcpy(h + 257, "ustar\0" "00", 8);
    // A tar checksum is taken with its own field counted as eight spaces, so the field is filled
    // before the sum and overwritten after it.
    std::memset(h + 148, ' ', 8);
    unsigned sum = 0;
    for (const uint8_t b : h) sum += b;
    std::snprintf(reinterpret_cast<char*>(h + 148), 8, "%06o", sum);
    h[155] = ' ';
    out.insert(out.end(), h, h + 512);
    out.insert(out.end(), data.begin(), data.end());
    // Rounds up to a whole block: a first member of 100 bytes ends at 612 and is padded to 1024.
    out.resize((out.size() + 511) / 512 * 512, 0);
  }
  out.resize(out.size() + 1024, 0);
  return out;
}

// n is the final size, not the number of bytes added; longer input would be cut to n.
std::vector<uint8_t> Padded(std::vector<uint8_t> bytes, size_t n, uint8_t fill) {
  bytes.resize(n, fill);
  return bytes;
}

struct HintCase {
  const char* name;
  std::vector<uint8_t> bytes;
  bool part;
  int content_class, source, hint;
  int64_t head_read;  // -1: never read
};

// The test makes its duplicate from index 2, so tool.exe must stay the third case.
std::vector<HintCase> HintCases() {
  const std::vector<uint8_t> sheet =
      Padded(Bytes("<?xml?><worksheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml\">"), 2000, ' ');
  const std::vector<uint8_t> pe = Padded(MakePe(PeLayout{}), 8000, 0);
  return {
      {"notes.txt", TextBytes(5000), false, 0, 0, 0, -1},
      {"report.txt", sheet, false, 0, 0, 0, -1},  // worksheet XML, but not a worksheet member name
      {"tool.exe", pe, false, 1, 0, static_cast<int>(Machine::kX64), 4096},
      {"xl/worksheets/sheet1.xml", sheet, false, 0, 0, 1, 512},
      {"xl/worksheets/sheet2.xml", TextBytes(2000), false, 0, 0, 0, 512},
      {"photo.JPG", Padded({0xFF, 0xD8, 0xFF, 0xE0}, 2000, 7), false, 3, 0, 1, 512},
      {"other.jpg", Padded({0xFF, 0xD8, 0x00}, 2000, 7), false, 3, 0, 0, 512},
      {"sound.wav", RandomBytes(3000), false, 2, 0, 1, -1},
      {"image.bmp", RandomBytes(3000), false, 2, 0, 2, -1},
      {"README", TextBytes(2 * kMiB), false, 0, 2, 0, static_cast<int64_t>(kMiB)},
      {"x.qqq", TextBytes(100), false, 0, 2, 0, 100},
      {"pdf stream", TextBytes(3000), true, 5, 2, 0, 3000},
      {"bundle", MakeTar({{"bin/a.exe", pe}, {"bin/b.dll", pe}, {"doc.txt", TextBytes(100)}}), false, 1, 3, 0, 0},
      {"sources", MakeTar({{"a.c", TextBytes(3000)}, {"b.txt", TextBytes(2000)}}), false, 5, 3, 0, 0},
  };
}

TEST(Classify, NameHintsReadOnlyWhatTheNameCannotSettle) {
  for (const int threads : {1, 4}) {
    RunFixture f;
    const std::vector<HintCase> cases = HintCases();
    for (const HintCase& c : cases) {
      f.AddFile(c.name, c.bytes);
      f.entries.back().is_part = c.part;
    }
    // The name alone would call for a read, as x.qqq shows, so a head read of -1 proves that the
    // class came from the original.
    f.AddFile("copy.qqq", cases[2].bytes);
    f.entries.back().duplicate_of = 2;  // a duplicate of tool.exe
    CompressRun& run = f.Start(threads);
    ASSERT_TRUE(ClassifyFiles(run)) << f.error;
    for (size_t i = 0; i < cases.size(); ++i) {
      const HintCase& c = cases[i];
      const Entry& e = f.entries[i];
      SCOPED_TRACE(c.name);
      EXPECT_EQ(e.content_class, c.content_class);
      EXPECT_EQ(e.class_source, c.source);
      EXPECT_EQ(run.hints[i], c.hint);
      // A tar file's head is 1 MiB or the whole file, whichever is shorter.
      const int64_t head = c.head_read != 0 ? c.head_read : static_cast<int64_t>(std::min<uint64_t>(c.bytes.size(), kMiB));
      EXPECT_EQ(f.reader.HeadRead(i), head);
    }
    const uint64_t copy = cases.size();
    EXPECT_EQ(f.entries[copy].content_class, 1);
    EXPECT_EQ(f.entries[copy].class_source, 0);
    EXPECT_EQ(f.reader.HeadRead(copy), -1);
  }
}

TEST(Classify, AnUnreadableFileFailsTheRunWithTheFirstNameOfTheList) {
  RunFixture f;
  f.AddFile("a.qqq", TextBytes(100));
  f.AddFile("b.qqq", TextBytes(100));
  f.AddFile("c.txt", TextBytes(100));
  f.AddFile("d.exe", TextBytes(100));
  // Both b.qqq and d.exe fail, and with four threads either may fail first; the message must still
  // name the lower index.
  f.reader.unreadable = {1, 3};
  EXPECT_FALSE(ClassifyFiles(f.Start(4)));
  EXPECT_EQ(f.error, "cannot read b.qqq");
}

TEST(Classify, CancelledRunFails) {
  RunFixture f;
  f.AddFile("a.qqq", TextBytes(100));
  f.AddFile("b.qqq", TextBytes(100));
  f.cancel = true;
  EXPECT_FALSE(ClassifyFiles(f.Start(2)));
  EXPECT_EQ(f.error, "cancelled");
}

}  // namespace
}  // namespace kzel::test
