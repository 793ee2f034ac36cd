// PE32+ recognition and layout of the x64+unwind filter: the candidate
// test, header parsing, RVA mapping (64-bit bounds over 32-bit fields)
// and the change log.
#include "filters/x64_pe_layout.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "filters/x64_unwind_filter.hpp"
#include "x64_test_image.hpp"

namespace kzel {
namespace {

using test::Put16;
using test::Put32;

// Builds the smallest useful input: a function that lowers rsp by 0x28 and restores it, with its
// unwind block and one function record. AddCode and AddData return the RVAs that AddFunction
// takes, so both come first. The block has one code slot padded to two, 4 + 4 = 8 bytes.
std::vector<uint8_t> OneFunctionImage() {
  test::X64ImageBuilder b;
  const uint32_t code = b.AddCode({0x48, 0x83, 0xEC, 0x28, 0x90, 0x48, 0x83, 0xC4, 0x28, 0xC3});
  const uint32_t unwind = b.AddData({0x01, 0x04, 0x01, 0x00, 0x04, 0x42, 0x00, 0x00});
  b.AddFunction(code, code + 10, unwind);
  return b.Build();
}

// Gives the test at most the first 4096 bytes; the min keeps it inside images that a case has
// shortened, such as the 63-byte one.
int Candidate(const std::vector<uint8_t>& image) {
  return IsX64UnwindCandidate(image.data(), std::min<size_t>(image.size(), 4096));
}

// One edit to a fresh valid image and the exact result wanted; 0 and -1 are distinct answers, so a
// case must not accept one for the other.
struct CandidateCase {
  const char* what;
  std::function<void(std::vector<uint8_t>*)> change;
  int want;
};

TEST(X64PeLayout, CandidateTest) {
  // The offsets follow the PE32+ optional header: directories of 8 bytes start at 112, so the
  // exception directory, index 3, has its size at 112 + 24 + 4 = 140. One 12-byte record is the
  // least that counts, hence 11 fails and 23 passes. With e_lfanew at 4096 - 79 only 79 bytes
  // remain, one less than the 4 + 20 + 56 that reach the end of Win32VersionValue.
  const CandidateCase cases[] = {
      {"a plain image", [](std::vector<uint8_t>*) {}, 1},
      {"63 bytes", [](std::vector<uint8_t>* b) { b->resize(63); }, 0},
      {"no MZ", [](std::vector<uint8_t>* b) { (*b)[1] = 'X'; }, 0},
      {"64 bytes, e_lfanew 0", [](std::vector<uint8_t>* b) { b->resize(64); Put32(b, 60, 0); }, -1},
      {"header beyond the bytes given", [](std::vector<uint8_t>* b) { Put32(b, 60, 4096 - 79); }, -1},
      {"no PE signature", [](std::vector<uint8_t>* b) { (*b)[test::kImageLfanew + 1] = 'X'; }, 0},
      {"i386 machine", [](std::vector<uint8_t>* b) { Put16(b, test::kImageLfanew + 4, 0x14C); }, 0},
      {"PE32 optional header", [](std::vector<uint8_t>* b) { Put16(b, test::kImageOptional, 0x10B); }, 0},
      {"stamped, version 0", [](std::vector<uint8_t>* b) { Put32(b, test::kImageOptional + 52, 0x01005755); }, -1},
      {"stamped, version 3", [](std::vector<uint8_t>* b) { Put32(b, test::kImageOptional + 52, 0x01035755); }, -1},
      {"other Win32VersionValue", [](std::vector<uint8_t>* b) { Put32(b, test::kImageOptional + 52, 0x01005756); }, 0},
      {"directory of 11 bytes", [](std::vector<uint8_t>* b) { Put32(b, test::kImageOptional + 140, 11); }, 0},
      {"directory of 23 bytes", [](std::vector<uint8_t>* b) { Put32(b, test::kImageOptional + 140, 23); }, 1},
      {"3 data directories", [](std::vector<uint8_t>* b) { Put32(b, test::kImageOptional + 108, 3); }, 0},
      {"100 data directories count as 16", [](std::vector<uint8_t>* b) { Put32(b, test::kImageOptional + 108, 100); }, 1},
      {"optional header too short for 16 directories",
       [](std::vector<uint8_t>* b) { Put16(b, test::kImageLfanew + 20, 232); }, 0},
      {"5 directories in 152 bytes",
       [](std::vector<uint8_t>* b) {
         // 112 + 5 * 8 = 152, so the shorter header holds exactly the directories it claims, index
         // 3 among them.
         Put32(b, test::kImageOptional + 108, 5);
         Put16(b, test::kImageLfanew + 20, 152);
         // the section table moves up to just after the shorter header
         std::memmove(b->data() + test::kImageOptional + 152, b->data() + test::kImageSectionTable, 120);
       },
       1},
      {"no sections", [](std::vector<uint8_t>* b) { Put16(b, test::kImageLfanew + 6, 0); }, 0},
      {"section table beyond the first 4096 bytes",
       [](std::vector<uint8_t>* b) { Put16(b, test::kImageLfanew + 6, 100); }, 0},
  };
  for (const CandidateCase& c : cases) {
    std::vector<uint8_t> image = OneFunctionImage();
    c.change(&image);
    EXPECT_EQ(Candidate(image), c.want) << c.what;
  }
}

TEST(X64PeLayout, WholeFileParsesWhereTheHeadDoesNot) {
  // A section table ending past 4096 bytes: the head test says no, the
  // parse of the whole file says yes.
  std::vector<uint8_t> image = OneFunctionImage();
  // 100 headers of 40 bytes take 4000 bytes, which pushes the end of the table past 4096. Entries
  // after the third are whatever bytes follow the real headers.
  Put16(&image, test::kImageLfanew + 6, 100);
  PeLayout layout;
  EXPECT_FALSE(ParsePeHeaders(&layout, image.data(), 4096));
  ASSERT_TRUE(ParsePeHeaders(&layout, image.data(), image.size()));
  EXPECT_EQ(layout.sections.size(), 100u);
  // The end comes from the section count, not from a size field in the header.
  EXPECT_EQ(layout.headers_end, test::kImageSectionTable + 4000u);
  EXPECT_EQ(layout.image_size, image.size());
}

TEST(X64PeLayout, ParsedFields) {
  const std::vector<uint8_t> image = OneFunctionImage();
  PeLayout layout;
  ASSERT_TRUE(ParsePeHeaders(&layout, image.data(), image.size()));
  EXPECT_EQ(layout.optional_header, test::kImageOptional);
  EXPECT_EQ(layout.headers_end, test::kImageSectionTable + 120u);
  EXPECT_EQ(layout.exception_rva, 0x21000u);
  EXPECT_EQ(layout.exception_size, 12u);
  ASSERT_EQ(layout.sections.size(), 3u);
  EXPECT_EQ(layout.sections[1].virtual_address, 0x11000u);
  EXPECT_EQ(layout.sections[1].pointer_to_raw_data, 0x10400u);
  EXPECT_EQ(layout.sections[1].size_of_raw_data, 16u);
  EXPECT_EQ(layout.sections[0].characteristics & kSectionExecutable, kSectionExecutable);
}

// rva and k are 64 bits wide so that a case can ask for an address above 2^32; offset is compared
// only when maps is true.
struct MapCase {
  const char* what;
  uint64_t rva;
  uint64_t k;
  bool maps;
  uint64_t offset;
};

TEST(X64PeLayout, MapRva) {
  PeLayout layout;
  layout.image_size = 0x3000;
  layout.headers_end = 0x300;
  // No image bytes are needed, as mapping uses only these fields. A section covers the larger of
  // its virtual and raw sizes, but only the raw part has file bytes: the second one claims RVAs up
  // to 0x2200 although its virtual size is 0x100.
  layout.sections = {
      {0x1000, 0x800, 0x400, 0x200, 0},    // virtual 0x800 bytes, 0x200 stored
      {0x2000, 0x100, 0x800, 0x200, 0},    // raw data larger than the virtual size
      {0x2000, 0x400, 0x1000, 0x400, 0},   // overlaps the one before
      {0xFFFFF000, 0x2000, 0x2000, 0x1000, 0},  // reaches past 2^32
      {0x5000, 0x100, 0xFFFFFFF0, 0x100, 0},    // raw data past 2^32 in the file
  };
  // The last cases catch 32-bit arithmetic. RVA 0x100001000 cut to 32 bits would be 0x1000 and hit
  // the first section, and 0x5010 maps to 0xFFFFFFF0 + 0x10 = 2^32, which would wrap to offset 0.
  const MapCase cases[] = {
      {"inside stored data", 0x1010, 4, true, 0x410},
      {"last stored bytes", 0x11FC, 4, true, 0x5FC},
      {"crossing the end of the stored data", 0x11FE, 4, false, 0},
      {"beyond the raw data, inside the virtual size", 0x1300, 4, false, 0},
      {"raw data beyond the virtual size", 0x2180, 4, true, 0x980},
      {"first of two overlapping sections", 0x2010, 4, true, 0x810},
      {"first holds the RVA but not the bytes: the second is not tried", 0x21FE, 4, false, 0},
      {"beyond the first, inside the second", 0x2300, 4, true, 0x1300},
      {"in the headers", 0x100, 8, true, 0x100},
      {"ending at the end of the headers", 0x2FC, 4, true, 0x2FC},
      {"ending beyond the headers", 0x2FE, 4, false, 0},
      {"in a section that reaches past 2^32", 0xFFFFF010, 4, true, 0x2010},
      {"crossing the end of that section's raw data", 0xFFFFFFFE, 4, false, 0},
      {"beyond 32 bits", 0x100001000ull, 4, false, 0},
      {"file offset at 2^32 does not wrap to 0", 0x5010, 4, false, 0},
      {"zero bytes at the headers' end", 0x300, 0, true, 0x300},
  };
  for (const MapCase& c : cases) {
    uint64_t offset = 0;
    EXPECT_EQ(layout.MapRva(c.rva, c.k, &offset), c.maps) << c.what;
    if (c.maps) {
      EXPECT_EQ(offset, c.offset) << c.what;
    }
  }
}

TEST(X64PeLayout, ChangeLogUndoesOverlappingWritesToTheOldestBytes) {
  std::vector<uint8_t> image = {0, 1, 2, 3, 4, 5, 6, 7};
  const std::vector<uint8_t> original = image;
  ChangeLog log;
  // Log saves the current bytes, so it has to run before the write it covers.
  log.Log(image.data(), 2, 4);
  std::fill(image.begin() + 2, image.begin() + 6, 0xAA);
  // Bytes 4 and 5 are already 0xAA here, so this entry saves AA AA 06.
  log.Log(image.data(), 4, 3);
  std::fill(image.begin() + 4, image.begin() + 7, 0xBB);
  log.Log(image.data(), 0, 1);
  image[0] = 0xCC;
  EXPECT_EQ(log.positions, (std::vector<uint64_t>{2, 4, 0}));
  // Each offset is where an entry's bytes start in the shared store: 0, then 0 + 4, then 4 + 3.
  EXPECT_EQ(log.offsets, (std::vector<uint64_t>{0, 4, 7}));
  // Entries must be undone newest first: bytes 4 and 5 return to 0xAA, then the first entry
  // restores 4 and 5. The other order would leave 0xAA there.
  log.Undo(image.data());
  EXPECT_EQ(image, original);

  // Clear empties the log but keeps its buffer, so a reused log need not allocate again.
  const size_t capacity = log.store.capacity();
  log.Clear();
  EXPECT_TRUE(log.positions.empty() && log.lengths.empty() && log.offsets.empty() && log.store.empty());
  EXPECT_EQ(log.store.capacity(), capacity);
}

TEST(X64PeLayout, StampAndBlockSize) {
  // The version sits in bits 16 to 23. IsStamp compares the other bits only, so version 255 still
  // counts as a stamp while a different top byte does not.
  EXPECT_EQ(MakeStamp(2), 0x01025755u);
  EXPECT_TRUE(IsStamp(0x01FF5755));
  EXPECT_EQ(StampVersion(0x01FF5755), 255u);
  EXPECT_FALSE(IsStamp(0x02005755));
  // header and slots padded to even, then a chained record or a handler
  EXPECT_EQ(UnwindBlockSize(0x01, 0), 4u);
  // Three slots are padded to four: 4 + 4 * 2 = 12.
  EXPECT_EQ(UnwindBlockSize(0x01, 3), 12u);
  // The flags are the bits above the low three. A handler adds only its 4-byte RVA, 4 + 4 + 4; the
  // data after it is not counted.
  EXPECT_EQ(UnwindBlockSize(0x09, 1), 12u);
  EXPECT_EQ(UnwindBlockSize(0x19, 2), 12u);
  EXPECT_EQ(UnwindBlockSize(0x21, 2), 20u);
  // With chain and handler flags both set, only the 12-byte chained record is added; 255 slots pad
  // to 256.
  EXPECT_EQ(UnwindBlockSize(0x39, 255), 4u + 512u + 12u);
}

}  // namespace
}  // namespace kzel
