// \file
// \brief The records of a zip's central directory that make members
// symbolic links: see zip_link_records.hpp.
#include "io/foreign/zip_link_records.hpp"

#include <algorithm>
#include <cstdint>

#include "base/byte_order.hpp"
#include "io/common/file_helpers.hpp"
#include "io/foreign/foreign_handle.hpp"

namespace kzel {
namespace {

// Where libarchive's zip reader looks for the end record: the file's last
// 16 KiB; a zip64 end record is no longer.
constexpr uint64_t kEndLook = 16 << 10;
constexpr size_t kEndSize = 22;
constexpr size_t kZip64LocatorSize = 20;
constexpr size_t kRecordSize = 46;
// A Unix maker's external attributes hold the mode in their high half.
constexpr uint8_t kUnixMaker = 3;
constexpr uint8_t kTypeBits = 0xF0;     // of the mode's high byte
constexpr uint8_t kLinkType = 0xA0;     // 0120000 >> 8
constexpr uint8_t kRegularType = 0x80;  // 0100000 >> 8

bool Signed(const uint8_t* p, uint8_t third, uint8_t fourth) {
  return p[0] == 'P' && p[1] == 'K' && p[2] == third && p[3] == fourth;
}

// Where the directory's first record is, as libarchive reads the end
// record found at `at` and the zip64 locator before it, if any; false when
// it takes no directory from them.
bool DirectoryStart(StdioFile* file, uint64_t file_size, const std::vector<uint8_t>& tail, uint64_t tail_start,
                    size_t at, uint64_t* start) {
  const uint8_t* end = tail.data() + at;
  const uint64_t size = LoadLe32(end + 12);
  const uint64_t where = tail_start + at;
  const bool found = LoadLe16(end + 4) == 0 && LoadLe16(end + 6) == 0 &&
                     LoadLe16(end + 8) == LoadLe16(end + 10) && uint64_t{LoadLe32(end + 16)} + size <= where;
  if (found) *start = where - size;
  if (at < kZip64LocatorSize || !Signed(end - kZip64LocatorSize, 6, 7)) return found;
  // A zip64 end record names the directory's place outright.
  const uint8_t* locator = end - kZip64LocatorSize;
  if (LoadLe32(locator + 4) != 0 || LoadLe32(locator + 16) != 1) return found;
  uint8_t end64[56];
  if (!SeekTo(file, LoadLe64(locator + 8)) || !ReadBytes(file, end64, sizeof end64)) return found;
  const uint64_t size64 = std::min<uint64_t>(LoadLe64(end64 + 4), kEndLook) + 12;
  if (size64 < sizeof end64 || size64 > kEndLook || LoadLe64(locator + 8) + size64 > file_size ||
      LoadLe32(end64 + 16) != 0 || LoadLe32(end64 + 20) != 0 || LoadLe64(end64 + 24) != LoadLe64(end64 + 32))
    return found;
  *start = LoadLe64(end64 + 48);
  return true;
}

}  // namespace

bool ZipLinksAsFiles(const std::string& path, std::vector<ByteOverlay>* overlays) {
  overlays->clear();
  StdioFile file;
  if (!OpenArchiveFile(&file, path) || !SeekToEnd(&file)) return false;
  const off_t file_end = ftello(file.file);
  if (file_end < static_cast<off_t>(kEndSize)) return false;
  const uint64_t size = static_cast<uint64_t>(file_end);
  const uint64_t tail_start = size - std::min(size, kEndLook);
  std::vector<uint8_t> tail(static_cast<size_t>(size - tail_start));
  if (!SeekTo(&file, tail_start) || !ReadBytes(&file, tail.data(), tail.size())) return false;
  size_t at = tail.size() - kEndSize + 1;
  while (at-- > 0 && !Signed(tail.data() + at, 5, 6)) {
  }
  if (at == static_cast<size_t>(-1)) return false;
  uint64_t record = 0;
  if (!DirectoryStart(&file, size, tail, tail_start, at, &record)) return false;
  // Record by record, each checked for its signature, to an end record,
  // where libarchive's reading of it stops too: a directory that does not
  // chain so is read no further.
  for (;;) {
    uint8_t head[kRecordSize];
    if (!SeekTo(&file, record) || !ReadBytes(&file, head, 4)) return false;
    if (Signed(head, 5, 6) || Signed(head, 6, 6)) return true;
    if (!Signed(head, 1, 2) || !ReadBytes(&file, head + 4, kRecordSize - 4)) return false;
    const uint8_t type_byte = head[41];
    if (head[5] == kUnixMaker && (type_byte & kTypeBits) == kLinkType)
      overlays->push_back({record + 41, {static_cast<uint8_t>((type_byte & ~kTypeBits) | kRegularType)}});
    record += kRecordSize + LoadLe16(head + 28) + LoadLe16(head + 30) + LoadLe16(head + 32);
    if (record > size) return false;
  }
}

}  // namespace kzel
