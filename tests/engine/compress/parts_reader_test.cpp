// The parts reader: part entries, held copies within a budget, the order
// passed on, and the handles.
#include "engine/compress/parts_reader.hpp"

#include <gtest/gtest.h>

#include "support/recording_writer.hpp"
#include "support/test_support.hpp"

namespace kzel {
namespace {

// Files 0 and 1 live in the inner reader, files 3 and 4 are parts kept in the PartsReader itself,
// and file 2 has contents in neither. With first_part 3 and two parts, file 5 is the first number
// out of range.
class PartsReaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    inner.files[0] = test::Bytes("0123456789");
    inner.files[1] = test::Bytes("abcdef");
    reader.first_part = 3;
    reader.parts = {test::Bytes("part3"), test::Bytes("p4")};
  }
  void SetUpHolding(uint64_t budget) {
    reader.held.resize(3);
    reader.held_flags.assign(3, 0);
    reader.hold_budget = budget;
  }
  // Gives failure a text of its own, so that a successful read of zero bytes, which yields an
  // empty string, stays distinct from a refused one.
  std::string Read(bool sequential, uint64_t file, uint64_t offset, uint64_t n) {
    std::string out(n, '\0');
    uint8_t* dst = reinterpret_cast<uint8_t*>(out.data());
    const bool ok = sequential ? reader.ReadFile(file, offset, dst, n)
                               : reader.ReadAt(file, offset, dst, n);
    return ok ? out : "<fail>";
  }
  test::MapReader inner;
  PartsReader reader{inner};
};

TEST_F(PartsReaderTest, NothingHeldWithoutTables) {
  std::vector<uint8_t> copy = test::Bytes("0123456789");
  reader.Hold(0, std::move(copy));
  EXPECT_EQ(copy.size(), 10u);  // refused: left as it was
  EXPECT_EQ(Read(true, 0, 0, 10), "0123456789");
  EXPECT_EQ(inner.read_file_calls, 1);
}

TEST_F(PartsReaderTest, BudgetIsInclusiveAndNeverGivenBack) {
  // Offers add up even when refused: 10 is taken, 10 + 7 = 17 is over 16, and the single byte
  // brings the sum to 18. Were the refused 7 not counted, 10 + 1 = 11 would fit.
  SetUpHolding(16);
  std::vector<uint8_t> a = test::Bytes("0123456789");
  reader.Hold(0, std::move(a));
  EXPECT_TRUE(a.empty());  // taken
  std::vector<uint8_t> b(7, 'x');
  reader.Hold(1, std::move(b));  // 17 > 16: refused
  EXPECT_EQ(b.size(), 7u);
  std::vector<uint8_t> c(1, 'y');
  reader.Hold(2, std::move(c));  // 18: refused as well
  EXPECT_EQ(reader.held_flags[2], 0);
  // An offer for a part entry is ignored and not counted.
  PartsReader fresh(inner);
  fresh.first_part = 3;
  // The tables get a slot for file 3 too, so it is its number, not a missing slot, that turns the
  // part away. Had its 6 bytes counted, the next 6 would make 12 and be refused.
  fresh.held.resize(4);
  fresh.held_flags.assign(4, 0);
  fresh.hold_budget = 6;
  std::vector<uint8_t> part(6, 'p');
  fresh.Hold(3, std::move(part));
  std::vector<uint8_t> exact = test::Bytes("abcdef");
  fresh.Hold(1, std::move(exact));  // exactly the budget: accepted
  EXPECT_EQ(fresh.held_flags[1], 1);
  EXPECT_EQ(fresh.held_flags[3], 0);
}

TEST_F(PartsReaderTest, SecondOfferReplacesTheFirst) {
  SetUpHolding(100);
  reader.Hold(0, test::Bytes("AAAAAAAAAA"));
  reader.Hold(0, test::Bytes("BBBBBBBBBB"));
  EXPECT_EQ(Read(false, 0, 0, 3), "BBB");
  EXPECT_EQ(inner.read_at_calls, 0);
}

TEST_F(PartsReaderTest, SequentialReadsFreeTheCopyAtItsEnd) {
  SetUpHolding(100);
  reader.Hold(0, test::Bytes("HELDHELDHE"));
  EXPECT_EQ(Read(false, 0, 5, 5), "ELDHE");  // ReadAt never frees
  EXPECT_EQ(reader.held_flags[0], 1);
  EXPECT_EQ(Read(true, 0, 0, 5), "HELDH");
  EXPECT_EQ(Read(true, 0, 5, 5), "ELDHE");
  EXPECT_EQ(reader.held_flags[0], 0);
  // A capacity of 0 shows that the memory itself is given up; a cleared vector could keep it.
  EXPECT_TRUE(reader.held[0].capacity() == 0);
  EXPECT_EQ(inner.read_file_calls, 0);
  EXPECT_EQ(Read(true, 0, 0, 4), "0123");  // now from the inner reader
  EXPECT_EQ(inner.read_file_calls, 1);
  // A range the copy does not cover goes to the inner reader.
  reader.Hold(1, test::Bytes("ABC"));
  // The copy holds bytes 0 to 2 and the read wants 2 to 5. The lower-case c shows that the whole
  // range comes from the inner reader, with no byte taken from the copy.
  EXPECT_EQ(Read(true, 1, 2, 4), "cdef");
}

TEST_F(PartsReaderTest, PartReadsAreBounded) {
  // Offset 5 is the end of part3: zero bytes there succeed, one byte fails. File 5 lies past the
  // last part and fails even for zero bytes.
  struct Case {
    uint64_t file, offset, n;
    std::string want;
  } cases[] = {{3, 0, 5, "part3"}, {3, 5, 0, ""}, {3, 5, 1, "<fail>"}, {4, 1, 1, "4"},
               {4, 0, 3, "<fail>"}, {5, 0, 0, "<fail>"}};
  for (const Case& c : cases) {
    EXPECT_EQ(Read(true, c.file, c.offset, c.n), c.want) << c.file << " " << c.offset;
    EXPECT_EQ(Read(false, c.file, c.offset, c.n), c.want);
  }
  EXPECT_EQ(inner.read_file_calls + inner.read_at_calls, 0);
}

TEST_F(PartsReaderTest, AnnounceDropsPartsAndHeldFiles) {
  SetUpHolding(100);
  reader.Hold(1, test::Bytes("abcdef"));
  reader.Announce({{0, 10}, {3, 5}, {1, 6}, {2, 0}, {4, 2}});
  ASSERT_EQ(inner.announced.size(), 2u);
  EXPECT_EQ(inner.announced[0].file, 0u);
  EXPECT_EQ(inner.announced[1].file, 2u);
  reader.Announce({{3, 5}, {1, 6}});
  EXPECT_TRUE(inner.announced.empty());
}

TEST_F(PartsReaderTest, HandlesOfHeldFilesOutliveTheirCopy) {
  SetUpHolding(100);
  reader.Hold(0, test::Bytes("HELDHELDHE"));
  // The copy and the inner file differ in content, so the bytes read tell which one served the
  // handle: HELD before the copy is freed, 0123 after.
  auto held = reader.OpenFile(0);
  auto part = reader.OpenFile(4);
  auto plain = reader.OpenFile(1);
  uint8_t out[4];
  ASSERT_TRUE(held->ReadAt(0, out, 4));
  EXPECT_EQ(std::string(out, out + 4), "HELD");
  ASSERT_EQ(Read(true, 0, 0, 10), "HELDHELDHE");  // frees the copy
  ASSERT_TRUE(held->ReadAt(0, out, 4));
  EXPECT_EQ(std::string(out, out + 4), "0123");
  ASSERT_TRUE(part->ReadAt(0, out, 2));
  EXPECT_EQ(std::string(out, out + 2), "p4");
  EXPECT_FALSE(part->ReadAt(1, out, 2));
  ASSERT_TRUE(plain->ReadAt(2, out, 2));
  EXPECT_EQ(std::string(out, out + 2), "cd");
}

TEST(EntryRangeReaderTest, RefusesReadsPastTheEntry) {
  test::MapReader inner;
  inner.files[0] = test::Bytes("0123456789");
  auto handle = inner.OpenFile(0);
  // The range ends at 8 although the file has 10 bytes: 4 + 4 = 8 passes, 5 + 4 = 9 does not. An
  // empty read passes at offset 8 but not at 9.
  auto read = EntryRangeReader(handle.get(), 8);  // the entry is 8 bytes long
  uint8_t out[4];
  EXPECT_TRUE(read(4, out, 4));
  EXPECT_FALSE(read(5, out, 4));  // one byte past the entry
  EXPECT_TRUE(read(8, out, 0));
  EXPECT_FALSE(read(9, out, 0));
}

}  // namespace
}  // namespace kzel
