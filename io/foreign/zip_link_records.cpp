// \file
// \brief The records of a zip's central directory that make members
// symbolic links: see zip_link_records.hpp.
#include "io/foreign/zip_link_records.hpp"

#include <algorithm>
#include <cstdint>

#include "base/byte_order.hpp"
#include "io/common/file_helpers.hpp"
#include "io/foreign/foreign_handle.hpp"
#include "io/foreign/zip_end_records.hpp"

namespace kzel {
namespace {

// Where libarchive's zip reader looks for the end record: the file's last
// 16 KiB; a zip64 end record is no longer.
constexpr uint64_t kEndLook = 16 << 10;
// A Unix maker's external attributes hold the mode in their high half.
constexpr uint8_t kUnixMaker = 3;
constexpr uint8_t kTypeBits = 0xF0;     // of the mode's high byte
constexpr uint8_t kLinkType = 0xA0;     // 0120000 >> 8
constexpr uint8_t kRegularType = 0x80;  // 0100000 >> 8

// Where the directory's first record is, as libarchive reads the end
// record found at `at` and the zip64 locator before it, if any; false when
// it takes no directory from them.
bool DirectoryStart(StdioFile* file, uint64_t file_size, const std::vector<uint8_t>& tail, uint64_t tail_start,
                    size_t at, uint64_t* start) {
  const uint8_t* end = tail.data() + at;
  const ZipEndFields record = ReadZipEnd(end);
  const uint64_t where = tail_start + at;
  const bool found = record.piece == 0 && record.directory_piece == 0 && record.piece_entries == record.entries &&
                     record.directory_offset + record.directory_size <= where;
  if (found) *start = where - record.directory_size;
  if (at < kZipLocatorSize || !IsZipSignature(end - kZipLocatorSize, 6, 7)) return found;
  // A zip64 end record names the directory's place outright.
  const ZipLocatorFields locator = ReadZipLocator(end - kZipLocatorSize);
  if (locator.zip64_piece != 0 || locator.pieces != 1) return found;
  uint8_t end64[kZip64EndSize];
  if (!SeekTo(file, locator.zip64_offset) || !ReadBytes(file, end64, sizeof end64)) return found;
  const uint64_t size64 = std::min<uint64_t>(LoadLe64(end64 + 4), kEndLook) + 12;
  const ZipEndFields zip64 = ReadZip64End(end64);
  if (size64 < sizeof end64 || size64 > kEndLook || locator.zip64_offset + size64 > file_size || zip64.piece != 0 ||
      zip64.directory_piece != 0 || zip64.piece_entries != zip64.entries)
    return found;
  *start = zip64.directory_offset;
  return true;
}

}  // namespace

bool ZipLinksAsFiles(const std::string& path, std::vector<ByteOverlay>* overlays) {
  overlays->clear();
  StdioFile file;
  if (!OpenArchiveFile(&file, path) || !SeekToEnd(&file)) return false;
  const off_t file_end = ftello(file.file);
  if (file_end < static_cast<off_t>(kZipEndSize)) return false;
  const uint64_t size = static_cast<uint64_t>(file_end);
  const uint64_t tail_start = size - std::min(size, kEndLook);
  std::vector<uint8_t> tail(static_cast<size_t>(size - tail_start));
  if (!SeekTo(&file, tail_start) || !ReadBytes(&file, tail.data(), tail.size())) return false;
  size_t at = tail.size() - kZipEndSize + 1;
  while (at-- > 0 && !IsZipSignature(tail.data() + at, 5, 6)) {
  }
  if (at == static_cast<size_t>(-1)) return false;
  uint64_t record = 0;
  if (!DirectoryStart(&file, size, tail, tail_start, at, &record)) return false;
  // Record by record, each checked for its signature, to an end record,
  // where libarchive's reading of it stops too: a directory that does not
  // chain so is read no further.
  for (;;) {
    uint8_t head[kZipEntrySize];
    if (!SeekTo(&file, record) || !ReadBytes(&file, head, 4)) return false;
    if (IsZipSignature(head, 5, 6) || IsZipSignature(head, 6, 6)) return true;
    if (!IsZipSignature(head, 1, 2) || !ReadBytes(&file, head + 4, kZipEntrySize - 4)) return false;
    const uint8_t type_byte = head[41];
    if (head[5] == kUnixMaker && (type_byte & kTypeBits) == kLinkType)
      overlays->push_back({record + 41, {static_cast<uint8_t>((type_byte & ~kTypeBits) | kRegularType)}});
    record += ZipEntryLength(head);
    if (record > size) return false;
  }
}

}  // namespace kzel
