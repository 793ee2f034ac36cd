// The small entry writers and the memory reader: the edge rules of their
// operation table.
#include "engine/archive/entry_writers.hpp"

#include <gtest/gtest.h>

#include "support/recording_writer.hpp"
#include "support/test_support.hpp"

namespace kzel {
namespace {

// Sets only the name and the declared size. The size binds nothing by itself: the tests choose
// separately how many bytes they write.
Entry File(const std::string& name, uint64_t size) {
  Entry e;
  e.name = name;
  e.size = size;
  return e;
}

TEST(CountingWriterTest, CountsOnlySuccessfulWrites) {
  test::RecordingWriter inner;
  // Starts at 5 so that the test can tell adding from overwriting: 5 + 7 gives 12, while the
  // writer's own total starts from 0 and ends at 7.
  std::atomic<uint64_t> counter{5};
  CountingWriter writer(inner, &counter);
  std::string error;
  const uint8_t bytes[10] = {};
  ASSERT_TRUE(writer.BeginFile(0, File("a", 10), &error));
  ASSERT_TRUE(writer.Write(0, bytes, 7, &error));
  // fail_at is the index of the call to refuse. The number of calls recorded so far is the index
  // of the next one, so the write of 3 bytes fails and later calls go through.
  inner.fail_at = static_cast<int>(inner.calls.size());
  EXPECT_FALSE(writer.Write(0, bytes, 3, &error));
  EXPECT_EQ(error, "writer refused");
  EXPECT_EQ(writer.total(), 7u);
  EXPECT_EQ(counter.load(), 12u);
  // Every other call is forwarded.
  writer.DropFile(0);
  EXPECT_TRUE(writer.AddLink(Entry{}, &error));
  EXPECT_TRUE(writer.Finish(&error));
  EXPECT_EQ(inner.calls.back(), "finish");
  // The last three calls are the drop, the link and the finish, so the drop sits third from the
  // end.
  EXPECT_EQ(inner.calls[inner.calls.size() - 3], "drop 0");
}

TEST(MemoryCollectorTest, BudgetIsInclusiveAndTotalKeepsGrowing) {
  MemoryCollector collector(10);
  std::string error;
  const std::vector<uint8_t> bytes = test::RandomBytes(11);
  // The declared size of 11 is already over the budget of 10, yet the file may begin: the budget
  // is judged by the bytes that arrive.
  ASSERT_TRUE(collector.BeginFile(5, File("f", 11), &error));
  // Files are held by index, so beginning file 5 also makes the empty slots 0 to 4.
  EXPECT_EQ(collector.files().size(), 6u);
  EXPECT_TRUE(collector.Write(5, bytes.data(), 10, &error));
  EXPECT_FALSE(collector.too_large());
  EXPECT_FALSE(collector.Write(5, bytes.data(), 1, &error));
  EXPECT_EQ(error, "too large for memory");
  EXPECT_TRUE(collector.too_large());
  // The refused byte is counted too: 10 + 1.
  EXPECT_EQ(collector.total(), 11u);
  // A new BeginFile empties the file; the total stays.
  ASSERT_TRUE(collector.BeginFile(5, File("f", 1), &error));
  EXPECT_TRUE(collector.files()[5].empty());
  EXPECT_EQ(collector.total(), 11u);
}

TEST(MemoryCollectorTest, WriteToAFileNeverBegunFails) {
  MemoryCollector collector(100);
  std::string error;
  const uint8_t byte = 1;
  EXPECT_FALSE(collector.Write(3, &byte, 1, &error));
  EXPECT_FALSE(error.empty());
  // The failed write must not make slots up to index 3 as a side effect.
  EXPECT_TRUE(collector.files().empty());
}

TEST(MemoryReaderTest, Bounds) {
  MemoryCollector collector(100);
  std::string error;
  const std::vector<uint8_t> bytes = test::Bytes("hello");
  ASSERT_TRUE(collector.BeginFile(5, File("f", 5), &error));
  ASSERT_TRUE(collector.Write(5, bytes.data(), 5, &error));
  // The reader points at the collector's own list and takes no snapshot, which is why the drop at
  // the end of the test shows through it.
  MemoryReader reader(&collector.files());
  uint8_t out[8];
  // A read passes when the file has a slot and offset + n stays within its size, even for n = 0.
  // With 5 bytes held, offset 5 with n = 0 is fine, offset 6 is not, and 4 + 2 runs one byte over.
  // File 0 is an empty slot left by beginning file 5, while file 6 has no slot at all.
  struct Case {
    uint64_t file, offset, n;
    bool ok;
  } cases[] = {{5, 0, 5, true}, {5, 5, 0, true}, {5, 5, 1, false}, {5, 4, 2, false},
               {6, 0, 0, false}, {0, 0, 0, true}, {0, 0, 1, false}, {5, 6, 0, false}};
  for (const Case& c : cases) {
    EXPECT_EQ(reader.ReadFile(c.file, c.offset, out, c.n), c.ok) << c.file << " " << c.offset;
    EXPECT_EQ(reader.ReadAt(c.file, c.offset, out, c.n), c.ok);
  }
  ASSERT_TRUE(reader.ReadFile(5, 1, out, 3));
  EXPECT_EQ(std::string(out, out + 3), "ell");
  // The base handle reads what ReadAt reads.
  auto handle = reader.OpenFile(5);
  ASSERT_TRUE(handle);
  // 2 + 3 ends exactly at the file's size of 5; starting at 3 would need a sixth byte.
  EXPECT_TRUE(handle->ReadAt(2, out, 3));
  EXPECT_EQ(std::string(out, out + 3), "llo");
  EXPECT_FALSE(handle->ReadAt(3, out, 3));
  // DropFile frees the collected file.
  collector.DropFile(5);
  EXPECT_FALSE(reader.ReadFile(5, 0, out, 1));
}

class CompareWriterTest : public ::testing::Test {
 protected:
  // Runs afresh before each test, so a test may alter the entries or the reference freely. The
  // position in entries is the file number used in the writer calls and the key in
  // reference.files.
  void SetUp() override {
    entries = {File("a", 4), File("b", 0), Entry{}, Entry{}};
    entries[2].name = "dir";
    entries[2].is_folder = 1;
    entries[3].name = "ln";
    entries[3].link = "a";
    reference.files[0] = test::Bytes("abcd");
    reference.files[1] = {};
  }
  // Sends the next bytes of file 0. No offset is passed, so the writer itself keeps the place
  // between calls, and a fault's text lands in the shared error.
  bool WriteA(CompareWriter& w, const std::string& bytes) {
    const std::vector<uint8_t> b = test::Bytes(bytes);
    return w.Write(0, b.data(), b.size(), &error);
  }
  std::vector<Entry> entries;
  test::MapReader reference;
  std::string error;
};

TEST_F(CompareWriterTest, MatchingRunPasses) {
  CompareWriter w(reference, entries);
  Entry link = entries[3];
  ASSERT_TRUE(w.BeginFile(0, entries[0], &error));
  ASSERT_TRUE(WriteA(w, "ab"));
  // An empty write must leave the place alone, or "cd" would be compared with the wrong bytes.
  ASSERT_TRUE(WriteA(w, ""));
  ASSERT_TRUE(WriteA(w, "cd"));
  ASSERT_TRUE(w.CloseFile(0, &error));
  ASSERT_TRUE(w.CommitFile(0, &error));
  ASSERT_TRUE(w.BeginFile(1, entries[1], &error));
  ASSERT_TRUE(w.CloseFile(1, &error));
  ASSERT_TRUE(w.CommitFile(1, &error));
  ASSERT_TRUE(w.MakeFolder(entries[2], &error));
  ASSERT_TRUE(w.AddLink(link, &error));
  EXPECT_TRUE(w.Finish(&error)) << error;
}

// Each case splits the data for "abcd" over two writes, so the second is judged at the place the
// first one reached. A wrong or extra byte fails in Write; missing bytes cannot be noticed until
// CloseFile, since all that was written did match.
TEST_F(CompareWriterTest, Mismatches) {
  struct Case {
    std::string first, second;
    bool write_fails;
    std::string text;
  } cases[] = {
      {"ab", "cx", true, "MISMATCH in a"},        // different byte
      {"abcd", "e", true, "MISMATCH in a"},       // a byte more
      {"ab", "c", false, "MISMATCH in a (short)"},  // ends a byte early
  };
  for (const Case& c : cases) {
    CompareWriter w(reference, entries);
    // Clears the text of the case before, which could otherwise satisfy the comparison below.
    error.clear();
    ASSERT_TRUE(w.BeginFile(0, entries[0], &error));
    ASSERT_TRUE(WriteA(w, c.first));
    EXPECT_EQ(WriteA(w, c.second), !c.write_fails);
    if (!c.write_fails) {
      EXPECT_FALSE(w.CloseFile(0, &error));
    }
    EXPECT_EQ(error, c.text);
  }
}

// With file 0 gone from the reference there is nothing to compare with, and the writer reports
// that with the same text as a differing byte.
TEST_F(CompareWriterTest, FailedReferenceReadIsAMismatch) {
  reference.files.erase(0);
  CompareWriter w(reference, entries);
  ASSERT_TRUE(w.BeginFile(0, entries[0], &error));
  EXPECT_FALSE(WriteA(w, "ab"));
  EXPECT_EQ(error, "MISMATCH in a");
}

// A file that never arrives makes no call that could fail, so only Finish can report it. A wrong
// link target is known at once and is refused by AddLink itself.
TEST_F(CompareWriterTest, MissingFileOrWrongLinkFailsAtTheEnd) {
  {
    CompareWriter w(reference, entries);  // file b never arrives
    ASSERT_TRUE(w.BeginFile(0, entries[0], &error));
    ASSERT_TRUE(WriteA(w, "abcd"));
    ASSERT_TRUE(w.CloseFile(0, &error));
    ASSERT_TRUE(w.CommitFile(0, &error));
    ASSERT_TRUE(w.AddLink(entries[3], &error));
    EXPECT_FALSE(w.Finish(&error));
    EXPECT_EQ(error, "MISMATCH in b (missing)");
  }
  {
    CompareWriter w(reference, entries);  // a dropped file does not count
    ASSERT_TRUE(w.BeginFile(1, entries[1], &error));
    w.DropFile(1);
    Entry link = entries[3];
    link.link = "b";
    EXPECT_FALSE(w.AddLink(link, &error));
    EXPECT_EQ(error, "MISMATCH in ln");
  }
}

// The file number 9 and the empty entries belong to no known tree; the writer looks at none of it
// and leaves the error text as it was.
TEST(NullWriterTest, AcceptsEverything) {
  NullWriter writer;
  std::string error = "untouched";
  const uint8_t byte = 0;
  EXPECT_TRUE(writer.MakeFolder(Entry{}, &error));
  EXPECT_TRUE(writer.BeginFile(9, Entry{}, &error));
  EXPECT_TRUE(writer.Write(9, &byte, 1, &error));
  EXPECT_TRUE(writer.CloseFile(9, &error));
  EXPECT_TRUE(writer.CommitFile(9, &error));
  writer.DropFile(9);
  EXPECT_TRUE(writer.AddLink(Entry{}, &error));
  EXPECT_TRUE(writer.Finish(&error));
  EXPECT_EQ(error, "untouched");
}

TEST(MemoryCollectorTest, ACopyHoldsNoBytesAndReadsAsItsSource) {
  // A hard-link group once held its data once per member; a copy now only
  // points at its source, and is not charged to the budget.
  MemoryCollector collector(10);
  std::string error;
  const uint8_t bytes[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  ASSERT_TRUE(collector.BeginFile(0, File("a", 8), &error));
  ASSERT_TRUE(collector.Write(0, bytes, 8, &error));
  for (uint64_t k = 1; k <= 3; ++k) ASSERT_TRUE(collector.CopyFile(k, File("c", 8), 0, &error)) << error;
  // File 2 holds no bytes itself, so the read of file 4 below has to end at the data first written
  // to file 0.
  ASSERT_TRUE(collector.CopyFile(4, File("cc", 8), 2, &error));  // a copy of a copy
  EXPECT_EQ(collector.total(), 8u);
  EXPECT_FALSE(collector.too_large());
  EXPECT_TRUE(collector.files()[3].empty());
  // The source given up afterwards leaves its copies their bytes.
  collector.DropFile(0);
  // The reader needs the list of sources as well: by the files alone, a copy is just an empty
  // slot.
  MemoryReader reader(&collector.files(), &collector.sources());
  for (uint64_t k = 1; k <= 4; ++k) {
    uint8_t out[8] = {};
    ASSERT_TRUE(reader.ReadAt(k, 0, out, 8)) << k;
    EXPECT_EQ(std::vector<uint8_t>(out, out + 8), std::vector<uint8_t>(bytes, bytes + 8)) << k;
  }
  // File 9 was never begun, so there is nothing to point at.
  EXPECT_FALSE(collector.CopyFile(5, File("x", 1), 9, &error));
}

TEST(MemoryCollectorTest, LargeHolesGoOverTheBudgetSoTheyStayHolesOnDisk) {
  // A sparse file's gaps were zeros in memory up to the whole budget; only
  // small holes are kept, larger ones send the caller to the disk.
  MemoryCollector collector(~0ull);
  std::string error;
  ASSERT_TRUE(collector.BeginFile(0, File("a", 0), &error));
  ASSERT_TRUE(collector.WriteHole(0, 5, &error));
  EXPECT_EQ(collector.files()[0], std::vector<uint8_t>(5, 0));
  EXPECT_FALSE(collector.WriteHole(0, MemoryCollector::kMostHoleBytes, &error));
  EXPECT_TRUE(collector.too_large());
  EXPECT_EQ(error, "too large for memory");
}

TEST(CountingWriterTest, CountsHolesAndCopiesAndTheBaseWritesHolesAsZeros) {
  test::RecordingWriter inner;
  // The shared counter may be null; the writer's own total is still kept.
  CountingWriter writer(inner, nullptr);
  std::string error;
  ASSERT_TRUE(writer.BeginFile(0, File("a", 0), &error));
  ASSERT_TRUE(writer.WriteHole(0, 100, &error));
  ASSERT_TRUE(writer.CloseFile(0, &error));
  ASSERT_TRUE(writer.CopyFile(1, File("b", 100), 0, &error));
  // The hole and the copy each count with their full length, 100 + 100.
  EXPECT_EQ(writer.total(), 200u);
  EXPECT_EQ(inner.committed[1], std::vector<uint8_t>(100, 0));
  // A writer that keeps no holes gets zeros; one that cannot copy says so.
  MemoryCollector collector(100000);
  EntryWriter& base = collector;
  ASSERT_TRUE(base.BeginFile(0, File("a", 0), &error));
  // The qualified name bypasses the collector's own WriteHole and runs the base version, whose
  // zeros arrive in the file as ordinary data. The budget of 100000 leaves room for the 70000.
  ASSERT_TRUE(base.EntryWriter::WriteHole(0, 70000, &error));
  EXPECT_EQ(collector.files()[0], std::vector<uint8_t>(70000, 0));
  test::MapReader reference;
  const std::vector<Entry> none;
  CompareWriter compare(reference, none);
  EXPECT_FALSE(compare.CopyFile(1, File("b", 1), 0, &error));
  EXPECT_EQ(error, "cannot write b: this writer cannot copy a file");
}

}  // namespace
}  // namespace kzel
