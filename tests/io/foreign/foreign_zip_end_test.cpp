// The central directory's entries counted where a zip's end record is
// found: walked from the directory's start by their signatures and the
// lengths in their fixed fields, to the end the record gives it.
//
// The record's count alone was what a walk held its members against: an
// entry led to another member's header, which the reader drops without a
// word, and the count lowered by one, and every job said OK with a member
// lost.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>

#include "base/byte_order.hpp"
#include "io/foreign/foreign_zip_end.hpp"
#include "io/foreign_fixtures.hpp"

namespace kzel {
namespace {

using Bytes = std::vector<uint8_t>;

// A zip of n members f1, f2, ... as the fixtures make it.
Bytes ZipOf(int n) {
  std::vector<test::RawMember> members;
  for (int k = 1; k <= n; ++k) members.push_back(test::File("f" + std::to_string(k), "data " + std::to_string(k)));
  return test::MakeZip(members);
}

size_t EndAt(const Bytes& zip) { return zip.size() - 22; }
size_t DirectoryAt(const Bytes& zip) { return LoadLe32(zip.data() + EndAt(zip) + 16); }

// Where the directory's entry number k (from 0) begins.
size_t EntryAt(const Bytes& zip, int k) {
  size_t at = DirectoryAt(zip);
  for (; k > 0; --k) at += 46 + LoadLe16(zip.data() + at + 28) + LoadLe16(zip.data() + at + 30) +
                           LoadLe16(zip.data() + at + 32);
  return at;
}

// The directory of n entries of one-byte names and nothing else, then its
// end record counting `counted`.
Bytes DirectoryOf(uint64_t n, uint16_t counted) {
  Bytes bytes(n * 47, 0);
  for (uint64_t k = 0; k < n; ++k) {
    uint8_t* entry = bytes.data() + k * 47;
    std::memcpy(entry, "PK\1\2", 4);
    StoreLe16(entry + 28, 1);
    entry[46] = 'x';
  }
  Bytes end(22, 0);
  std::memcpy(end.data(), "PK\5\6", 4);
  StoreLe16(end.data() + 8, counted);
  StoreLe16(end.data() + 10, counted);
  StoreLe32(end.data() + 12, static_cast<uint32_t>(bytes.size()));
  return test::Joined({bytes, end});
}

ZipEnd EndOf(const Bytes& bytes) {
  const ZipEndBytes end_bytes = {
      .size = bytes.size(),
      .read =
          [&](uint64_t at, size_t n, uint8_t* into, std::string*) {
            if (at > bytes.size() || n > bytes.size() - at) return false;
            std::memcpy(into, bytes.data() + at, n);
            return true;
          },
      .stored_end_before = nullptr};
  return FindZipEndIn(end_bytes);
}

TEST(ForeignZipEnd, TheDirectorysEntriesAreCountedApartFromTheEndRecord) {
  const struct {
    const char* what;
    std::function<Bytes()> bytes;
    ZipEnd::Outcome outcome;
    uint64_t counted;   // the end record's count
    uint64_t held;      // the entries the directory holds
    bool filled;        // its entries end where the record says it does
  } cases[] = {
      {"a whole zip", [] { return ZipOf(3); }, ZipEnd::kFound, 3, 3, true},
      {"a zip of no members", [] { return ZipOf(0); }, ZipEnd::kFound, 0, 0, true},
      {"the record's counts lowered",
       [] {
         Bytes zip = ZipOf(3);
         StoreLe16(zip.data() + EndAt(zip) + 8, 2);
         StoreLe16(zip.data() + EndAt(zip) + 10, 2);
         return zip;
       },
       ZipEnd::kFound, 2, 3, true},
      {"bytes in front of the zip", [] { return test::Joined({Bytes(1000, 'x'), ZipOf(3)}); }, ZipEnd::kFound, 3, 3,
       true},
      // Damage: what stops the walk, and what runs past the directory's end.
      {"the second entry's signature damaged",
       [] {
         Bytes zip = ZipOf(3);
         zip[EntryAt(zip, 1)] = 'Q';
         return zip;
       },
       ZipEnd::kFound, 3, 1, false},
      {"the last entry's comment running past the directory's end",
       [] {
         Bytes zip = ZipOf(3);
         StoreLe16(zip.data() + EntryAt(zip, 2) + 32, 10);
         return zip;
       },
       ZipEnd::kFound, 3, 3, false},
      {"the last entry's name running past the file's end",
       [] {
         Bytes zip = ZipOf(3);
         StoreLe16(zip.data() + EntryAt(zip, 2) + 28, 0xFFFF);
         return zip;
       },
       ZipEnd::kFound, 3, 3, false},
      {"bytes after the last entry that are no entry",
       [] {
         Bytes zip = ZipOf(3);
         const Bytes end(zip.begin() + static_cast<ptrdiff_t>(EndAt(zip)), zip.end());
         zip.resize(EndAt(zip));
         zip.insert(zip.end(), 60, 0);
         zip.insert(zip.end(), end.begin(), end.end());
         StoreLe32(zip.data() + EndAt(zip) + 12, LoadLe32(zip.data() + EndAt(zip) + 12) + 60);
         return zip;
       },
       ZipEnd::kFound, 3, 3, false},
      // A comment ending as an empty zip's end record: which of the two
      // records ends the archive, nothing tells.
      {"an end record in the comment of another",
       [] {
         Bytes zip = ZipOf(3);
         const Bytes empty_zip = ZipOf(0);
         StoreLe16(zip.data() + EndAt(zip) + 20, static_cast<uint16_t>(empty_zip.size()));
         return test::Joined({zip, empty_zip});
       },
       ZipEnd::kDamaged, 0, 0, false},
      // A member's bytes may hold what looks like an end record whose
      // comment runs past the zip's own record: only one that runs to the
      // end of the file's data is read as the zip's comment.
      {"a member's bytes holding an end record, its comment short of the zip's end",
       [] {
         const std::string record = std::string("PK\5\6") + std::string(18, '\0');
         Bytes zip = test::MakeZip({test::File("f1", "data 1"), test::File("f2", record)});
         const std::string comment = "a comment";
         StoreLe16(zip.data() + EndAt(zip) + 20, static_cast<uint16_t>(comment.size()));
         zip.insert(zip.end(), comment.begin(), comment.end());
         const size_t stray = static_cast<size_t>(
             std::search(zip.begin(), zip.end(), record.begin(), record.begin() + 4) - zip.begin());
         StoreLe16(zip.data() + stray + 20, static_cast<uint16_t>(zip.size() - 3 - stray - 22));
         return zip;
       },
       ZipEnd::kFound, 2, 2, true},
      // A directory larger than the bytes before the record is no zip's
      // the reader takes either.
      {"a directory larger than the file",
       [] {
         Bytes zip = ZipOf(3);
         StoreLe32(zip.data() + EndAt(zip) + 12, 0xFFFFFF00);
         return zip;
       },
       ZipEnd::kNone, 0, 0, false},
      // Writers that write no zip64 record count more than 65535 entries
      // modulo 65536; the directory tells the count, and a read of it
      // crosses the pieces it is read in.
      {"65537 entries counted as 1", [] { return DirectoryOf(65537, 1); }, ZipEnd::kFound, 65537, 65537, true},
      {"65537 entries counted as 2", [] { return DirectoryOf(65537, 2); }, ZipEnd::kFound, 2, 65537, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const ZipEnd end = EndOf(c.bytes());
    EXPECT_EQ(end.outcome, c.outcome);
    if (c.outcome != ZipEnd::kFound) continue;
    EXPECT_TRUE(end.entries_known);
    EXPECT_EQ(end.entries, c.counted);
    EXPECT_EQ(end.directory_entries, c.held);
    EXPECT_EQ(end.directory_filled, c.filled);
  }
}

}  // namespace
}  // namespace kzel
