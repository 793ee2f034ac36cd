// Small or sparse crafted archives that once made the reader take gigabytes
// and minutes: packed tables padded to meet the expansion rule that decode
// to millions of tiny entries, a header copy or a packed envelope that
// claims most of a file with holes, and runs of empty block records in a
// hole.  Each is refused or listed within the reader's memory budget, and
// with work bounded by the file's size (counted, not timed).
//
// This program counts every allocation through its own operator new, so
// it holds only these tests.
#include <gtest/gtest.h>
#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "base/varint.hpp"
#include "engine/archive/archive_layout.hpp"
#include "engine/archive/archive_messages.hpp"
#include "engine/archive/archive_reader.hpp"
#include "engine/codecs/codec.hpp"
#include "support/archive_builder.hpp"
#include "support/sparse_source.hpp"

namespace {

std::atomic<int64_t> g_live{0};
std::atomic<int64_t> g_peak{0};

void* Allocate(size_t n) {
  void* p = std::malloc(n ? n : 1);
  if (!p) throw std::bad_alloc();
  const int64_t live = g_live.fetch_add(static_cast<int64_t>(malloc_usable_size(p))) +
                       static_cast<int64_t>(malloc_usable_size(p));
  int64_t peak = g_peak.load();
  while (live > peak && !g_peak.compare_exchange_weak(peak, live)) {
  }
  return p;
}

void Release(void* p) {
  if (!p) return;
  g_live.fetch_sub(static_cast<int64_t>(malloc_usable_size(p)));
  std::free(p);
}

}  // namespace

void* operator new(size_t n) { return Allocate(n); }
void* operator new[](size_t n) { return Allocate(n); }
void* operator new(size_t n, const std::nothrow_t&) noexcept {
  try {
    return Allocate(n);
  } catch (...) {
    return nullptr;
  }
}
void* operator new[](size_t n, const std::nothrow_t& t) noexcept { return operator new(n, t); }
void operator delete(void* p) noexcept { Release(p); }
void operator delete[](void* p) noexcept { Release(p); }
void operator delete(void* p, size_t) noexcept { Release(p); }
void operator delete[](void* p, size_t) noexcept { Release(p); }

namespace kzel {
namespace {

using test::SparseSource;

constexpr uint64_t kMiB = 1ull << 20;
constexpr uint64_t kBudget = 192 * kMiB;  // what the reader may keep
constexpr int64_t kMostHeld = 256 * kMiB;  // what the whole read may hold at once

std::vector<uint8_t> Header(bool packed) {
  return {'K', 'Z', 'E', 'L', kArchiveVersion, static_cast<uint8_t>(packed ? kFlagPackedTables : 0), 1};
}

void Append(std::vector<uint8_t>* out, const std::vector<uint8_t>& more) {
  out->insert(out->end(), more.begin(), more.end());
}

// Plain tables of n folders named "a": four bytes each, the fewest an entry
// can take; no recipes, no streams.
std::vector<uint8_t> TinyFolders(uint64_t n) {
  std::vector<uint8_t> tables;
  PutVarint(&tables, n);
  for (uint64_t i = 0; i < n; ++i) Append(&tables, {kEntryFolder, 1, 'a', 0});
  Append(&tables, {0, 0});
  return tables;
}

// A sparse archive: `head` (header and envelope) at 0, the
// header CRC over [0, crc_at) at crc_at and the end byte after it.
SparseSource WithHeaderCrc(const std::vector<uint8_t>& head, uint64_t crc_at) {
  SparseSource source(crc_at + 4 + 1);
  source.Put(0, head);
  std::vector<uint8_t> tail;
  AppendLe32(&tail, source.Crc(0, crc_at));
  tail.push_back(kBlockListEnd);
  source.Put(crc_at, tail);
  return source;
}

// Packed tables: 3 million tiny folders coded with zstd in about 1 KB,
// padded with a skippable frame of zeros (a hole) so that the envelope
// meets the 1024-fold expansion rule and the file is longer than the
// count of entries.
SparseSource TinyEntries() {
  constexpr uint64_t kEntries = 3000000;
  const std::vector<uint8_t> plain = TinyFolders(kEntries);
  std::vector<uint8_t> frame;
  EXPECT_TRUE(MakeCodec("zstd-3")->Encode(plain.data(), plain.size(), nullptr, &frame));
  const uint64_t padding = kEntries;
  std::vector<uint8_t> head = Header(true);
  head.push_back(kCodecZstd);
  PutVarint(&head, plain.size());
  PutVarint(&head, frame.size() + 8 + padding);
  Append(&head, frame);
  AppendLe32(&head, 0x184D2A50);  // a skippable frame of `padding` bytes
  AppendLe32(&head, static_cast<uint32_t>(padding));
  return WithHeaderCrc(head, head.size() + padding);
}

// A file of 320 MiB whose first pass fails at once and whose trailer names
// a stored header copy at offset 1 that fills the file.
SparseSource CopyFillingTheFile() {
  const uint64_t size = 320 * kMiB;
  SparseSource source(size);
  const uint64_t length = size - kTrailerSize - 1;
  std::vector<uint8_t> copy = {kCodecStore};
  PutVarint(&copy, length - 1 - VarintLength(length));  // the rest of the copy, stored
  source.Put(1, copy);
  std::vector<uint8_t> trailer;
  AppendLe64(&trailer, 1);
  AppendLe32(&trailer, source.Crc(1, length));
  Append(&trailer, {'K', 'Z', 'E', 'T'});
  source.Put(size - kTrailerSize, trailer);
  return source;
}

// A packed envelope whose packed bytes (a hole) fill a 320 MiB file, with
// a matching header CRC.
SparseSource EnvelopeFillingTheFile() {
  const uint64_t size = 320 * kMiB;
  std::vector<uint8_t> head = Header(true);
  head.push_back(kCodecZstd);
  PutVarint(&head, 100);
  const uint64_t packed = size - head.size() - kMaxVarintBytes - 4 - 1;
  std::vector<uint8_t> length;
  PutVarint(&length, packed);
  Append(&head, length);
  return WithHeaderCrc(head, head.size() + packed);
}

// Plain tables with one empty stream, then a hole of 4 MiB where each
// eight zero bytes read as an empty block record of the stored codec.
SparseSource EmptyBlockRecords() {
  std::vector<uint8_t> head = Header(false);
  Append(&head, {0, 0, 1, 0, 0, 0});  // no entries, no recipes, one empty stream
  const uint64_t crc_at = head.size();
  SparseSource source(4 * kMiB);
  source.Put(0, head);
  std::vector<uint8_t> crc;
  AppendLe32(&crc, source.Crc(0, crc_at));
  source.Put(crc_at, crc);
  return source;
}

// A small sound archive with a hole before its header copy's trailer is
// not: the sane case, listed.
SparseSource SoundArchive() {
  const test::BuiltArchive built = test::SmallArchive().Build();
  SparseSource source(built.bytes.size());
  source.Put(0, built.bytes);
  return source;
}

TEST(ArchiveReaderBudget, CraftedFilesAreRefusedWithinTheBudget) {
  const struct {
    const char* what;
    SparseSource (*make)();
    std::string message;  // "" = listed
  } cases[] = {
      {"packed tables of millions of tiny entries", TinyEntries, kMsgHeaderDamaged},
      {"a header copy filling the file", CopyFillingTheFile, kMsgNotAnArchive},
      {"a packed envelope filling the file", EnvelopeFillingTheFile, kMsgHeaderDamaged},
      {"empty block records in a hole", EmptyBlockRecords, kMsgBadBlockTable},
      {"a sound archive", SoundArchive, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SparseSource source = c.make();
    source.reads = source.bytes_read = 0;  // count the reader's reads only
    ArchiveTables tables;
    std::string error;
    const int64_t before = g_live.load();
    g_peak.store(before);
    const bool ok = ReadArchive(source, &tables, &error, kBudget);
    EXPECT_LE(g_peak.load() - before, kMostHeld);
    EXPECT_EQ(ok, c.message.empty()) << error;
    if (!ok) {
      EXPECT_EQ(error, c.message);
    }
    // Each byte is read at most twice (its checksum, then once to decode
    // it), in reads of at least 64 KiB where the ranges are that long.
    EXPECT_LE(source.bytes_read, 2 * source.Size() + kMiB);
    EXPECT_LE(source.reads, 2 * (source.Size() / (64 << 10)) + 16);
  }
}

// The budget the reader is given is the one it keeps to: the same tables
// are listed with enough and refused with too little.
TEST(ArchiveReaderBudget, TheTablesAreListedWhenTheBudgetCoversThem) {
  SparseSource source = TinyEntries();
  ArchiveTables tables;
  std::string error;
  EXPECT_FALSE(ReadArchive(source, &tables, &error, kBudget));
  tables = ArchiveTables();
  ASSERT_TRUE(ReadArchive(source, &tables, &error, 4096 * kMiB)) << error;
  EXPECT_EQ(tables.entries.size(), 3000000u);
}

}  // namespace
}  // namespace kzel
