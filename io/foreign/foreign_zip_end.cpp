// \file
// \brief What a zip's end record says: see foreign_zip_end.hpp.
#include "io/foreign/foreign_zip_end.hpp"

#include <errno.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <optional>
#include <vector>

#include "base/message_text.hpp"
#include "base/system_reason.hpp"
#include "io/common/file_helpers.hpp"
#include "io/foreign/foreign_handle.hpp"
#include "io/foreign/zip_end_records.hpp"
#include "io/streams/data_extent.hpp"

namespace kzel {
namespace {

constexpr uint64_t kLook = 1 << 20;      // how far before the zeros at the end the record is looked for
constexpr size_t kZeroScan = 1 << 20;    // the piece the zeros at the end are read back in
constexpr size_t kDirectoryPiece = 1 << 20;  // the piece the central directory is walked in

// The n bytes at offset of bytes; none when they cannot be read.
std::optional<std::vector<uint8_t>> BytesAt(const ZipEndBytes& bytes, uint64_t offset, size_t n) {
  std::vector<uint8_t> read(n);
  std::string why;
  if (offset > bytes.size || n > bytes.size - offset || !bytes.read(offset, n, read.data(), &why)) return std::nullopt;
  return read;
}

// Where the last byte of bytes that is not zero ends; 0 when every byte
// is zero.  None with *failure when a read fails or cancel is set.
std::optional<uint64_t> DataEnd(const ZipEndBytes& bytes, const std::atomic<bool>* cancel, std::string* failure) {
  std::vector<uint8_t> piece(kZeroScan);
  uint64_t end = bytes.size;
  for (;;) {
    if (cancel && cancel->load(std::memory_order_relaxed)) {
      *failure = "cancelled";
      return std::nullopt;
    }
    if (bytes.stored_end_before) end = bytes.stored_end_before(end);
    if (end == 0) return 0;
    const uint64_t from = end > kZeroScan ? end - kZeroScan : 0;
    const size_t n = static_cast<size_t>(end - from);
    if (!bytes.read(from, n, piece.data(), failure)) return std::nullopt;
    if (const size_t data = DataLength(piece.data(), n); data > 0) return from + data;
    end = from;
  }
}

// The entries of the central directory in [from, to) of bytes, walked by
// their signatures and the lengths in their fixed fields, a piece of the
// directory read at a time: an entry's fixed fields lie whole in the piece
// read from its start.  found's directory_entries and directory_filled;
// false with found.failure when a read fails or cancel is set.
bool WalkDirectory(const ZipEndBytes& bytes, uint64_t from, uint64_t to, const std::atomic<bool>* cancel,
                   ZipEnd* found) {
  std::vector<uint8_t> piece;
  uint64_t piece_at = from;
  uint64_t at = from;
  while (at < to) {
    if (at + kZipEntrySize > piece_at + piece.size()) {
      if (cancel && cancel->load(std::memory_order_relaxed)) {
        found->failure = "cancelled";
        return false;
      }
      piece.resize(static_cast<size_t>(std::min<uint64_t>(kDirectoryPiece, to - at)));
      piece_at = at;
      if (!bytes.read(at, piece.size(), piece.data(), &found->failure)) return false;
    }
    const uint8_t* entry = piece.data() + (at - piece_at);
    const uint64_t held = piece_at + piece.size() - at;
    // Bytes that are no entry stop the walk; an entry that begins in the
    // directory and runs past its end is counted, and stops it.
    if (held < 4 || !IsZipSignature(entry, 1, 2)) return true;
    ++found->directory_entries;
    if (held < kZipEntrySize) return true;
    at += ZipEntryLength(entry);
  }
  found->directory_filled = at == to;
  return true;
}

// The zip64 record a classic record at `at` defers to: its count of entries
// and where its directory lies, when its locator and the record are there.
struct Zip64End {
  uint64_t entries = 0;
  uint64_t directory_offset = 0;
  uint64_t directory_end = 0;
  uint64_t at = 0;  ///< where the record lies in the file
};
std::optional<Zip64End> Zip64EndBefore(const ZipEndBytes& bytes, uint64_t at) {
  if (at < kZipLocatorSize) return std::nullopt;
  const std::optional<std::vector<uint8_t>> locator = BytesAt(bytes, at - kZipLocatorSize, kZipLocatorSize);
  if (!locator || !IsZipSignature(locator->data(), 6, 7)) return std::nullopt;
  // The record sits just before its locator; the locator's offset says the
  // same of a zip that nothing was put in front of.
  for (const uint64_t place : {at - kZipLocatorSize - std::min<uint64_t>(at - kZipLocatorSize, kZip64EndSize),
                               ReadZipLocator(locator->data()).zip64_offset}) {
    const std::optional<std::vector<uint8_t>> record = BytesAt(bytes, place, kZip64EndSize);
    if (!record || !IsZipSignature(record->data(), 6, 6)) continue;
    const ZipEndFields zip64 = ReadZip64End(record->data());
    const uint64_t directory_end = zip64.directory_offset + zip64.directory_size;
    if (directory_end < zip64.directory_offset || directory_end > place) continue;
    return Zip64End{zip64.entries, zip64.directory_offset, directory_end, place};
  }
  return std::nullopt;
}

}  // namespace

uint64_t StoredEndBefore(int fd, uint64_t before) {
  const auto data_from = [&](uint64_t p) {
    const off_t at = lseek(fd, static_cast<off_t>(p), SEEK_DATA);
    return at >= 0 && static_cast<uint64_t>(at) < before;
  };
  if (before == 0) return 0;
  if (lseek(fd, 0, SEEK_DATA) < 0 && errno != ENXIO) return before;
  if (!data_from(0)) return 0;
  uint64_t stored = 0;      // data lies in [stored, before)
  uint64_t none = before;   // none lies in [none, before)
  while (none - stored > 1) {
    const uint64_t mid = stored + (none - stored) / 2;
    (data_from(mid) ? stored : none) = mid;
  }
  return stored + 1;
}

ZipEnd FindZipEnd(const std::string& path, const FileIdentity& expected, const std::atomic<bool>* cancel) {
  ZipEnd found;
  StdioFile file;
  if (!OpenArchiveFile(&file, path)) return found;
  const int fd = fileno(file.file);
  struct stat info = {};
  if (fstat(fd, &info) != 0) return found;
  if (expected.known()) {
    if (const std::string change = ChangeSince(info, expected); !change.empty()) {
      found.outcome = ZipEnd::kChanged;
      found.failure = "cannot read " + EscapedForMessage(path) + ": " + change;
      return found;
    }
  }
  const off_t size_at = S_ISREG(info.st_mode) ? info.st_size : lseek(fd, 0, SEEK_END);
  if (size_at <= 0) return found;
  const ZipEndBytes bytes = {
      .size = static_cast<uint64_t>(size_at),
      .read =
          [fd](uint64_t at, size_t n, uint8_t* into, std::string* why) {
            ssize_t got = 0;
            do {
              got = pread(fd, into, n, static_cast<off_t>(at));
            } while (got < 0 && errno == EINTR);
            if (got == static_cast<ssize_t>(n)) return true;
            *why = got < 0 ? SystemReason(errno) : "the file got shorter while it was read";
            return false;
          },
      .stored_end_before = [fd](uint64_t before) { return StoredEndBefore(fd, before); }};
  return FindZipEndIn(bytes, cancel);
}

ZipEnd FindZipEndIn(const ZipEndBytes& bytes, const std::atomic<bool>* cancel) {
  ZipEnd found;
  if (bytes.size == 0) return found;
  const uint64_t size = bytes.size;
  const std::optional<uint64_t> end = DataEnd(bytes, cancel, &found.failure);
  if (!end) {
    found.outcome = ZipEnd::kFailed;
    return found;
  }
  // The record's last fields may be zeros (no comment, a directory at a
  // small offset): it may end past the last byte that is not.
  const uint64_t start = *end > kLook ? *end - kLook : 0;
  const uint64_t stop = std::min<uint64_t>(size, *end + kZipEndSize);
  const std::optional<std::vector<uint8_t>> tail = BytesAt(bytes, start, static_cast<size_t>(stop - start));
  if (!tail) return found;
  for (size_t k = tail->size() >= kZipEndSize ? tail->size() - kZipEndSize + 1 : 0; k-- > 0;) {
    const uint8_t* p = tail->data() + k;
    if (!IsZipSignature(p, 5, 6)) continue;
    const uint64_t at = start + k;
    const uint64_t record_end = at + kZipEndSize + ZipEndCommentSize(p);
    if (record_end > size) continue;
    const ZipEndFields record = ReadZipEnd(p);
    uint64_t entries = record.entries;
    uint64_t directory_offset = record.directory_offset;
    uint64_t directory_end = record.directory_offset + record.directory_size;
    uint64_t directory_before = at;  // where the directory ends in the file
    bool entries_known = entries != kZipNo16;
    const std::optional<Zip64End> zip64 = Zip64EndBefore(bytes, at);
    if (zip64) directory_before = zip64->at;
    const bool deferred =
        zip64 && (!entries_known || record.directory_size == kZipNo32 || record.directory_offset == kZipNo32);
    if (deferred) {
      entries = zip64->entries;
      entries_known = true;
      directory_offset = zip64->directory_offset;
      directory_end = zip64->directory_end;
    }
    if (directory_end > at) continue;
    found.outcome = ZipEnd::kFound;
    found.entries = entries;
    found.entries_known = entries_known;
    found.data_after = *end > record_end ? *end - record_end : 0;
    // Both the file and the zip the record ends begin with a local header.
    found.start = directory_before >= directory_end ? directory_before - directory_end : 0;
    if (found.start > 0) {
      const std::optional<std::vector<uint8_t>> head = BytesAt(bytes, 0, 4);
      const std::optional<std::vector<uint8_t>> own = BytesAt(bytes, found.start, 4);
      found.zip_before = head && own && IsZipSignature(head->data(), 3, 4) && IsZipSignature(own->data(), 3, 4);
    }
    // The walk reads no further than the directory's end, which lies
    // before the record: a record whose directory does not fit there was
    // passed over.
    if (!WalkDirectory(bytes, found.start + directory_offset, found.start + directory_end, cancel, &found)) {
      found.outcome = ZipEnd::kFailed;
      return found;
    }
    // Writers that write no zip64 record count more than 65535 entries
    // modulo 65536 in the record's 16 bits: the directory tells how many.
    if (!deferred && entries_known && found.directory_entries > kZipNo16 &&
        found.directory_entries % 0x10000 == found.entries)
      found.entries = found.directory_entries;
    return found;
  }
  return found;
}

}  // namespace kzel
