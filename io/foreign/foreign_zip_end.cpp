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
constexpr uint64_t kReaderLook = 16 << 10;   // how far from the end libarchive's seekable reader looks

// The n bytes at offset of bytes; none when they cannot be read.
std::optional<std::vector<uint8_t>> BytesAt(const ZipEndBytes& bytes, uint64_t offset, size_t n) {
  std::vector<uint8_t> read(n);
  std::string why;
  if (offset > bytes.size || n > bytes.size - offset || !bytes.read(offset, n, read.data(), &why)) return std::nullopt;
  return read;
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
  uint64_t directory_size = 0;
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
    return Zip64End{zip64.entries, zip64.directory_offset, zip64.directory_size, directory_end, place};
  }
  return std::nullopt;
}

// The end record libarchive's seekable zip reader takes: the last
// signature that begins past the first byte of the file's last 16 KiB and
// ends in them.  It takes it when its fields say one piece whose directory
// lies before it, or when a locator just before it leads, by its offset
// alone, to a zip64 record of one piece; and it reads the directory the
// zip64 record gives whenever it takes that.  None when it takes none:
// its reader that reads from the front takes the zip then.
struct TakenRecord {
  uint64_t at = 0;
  std::optional<uint64_t> zip64_at;  ///< the zip64 record it takes, by its locator
};
std::optional<TakenRecord> RecordTheReaderTakes(const ZipEndBytes& bytes) {
  const uint64_t from = bytes.size - std::min(kReaderLook, bytes.size);
  const std::optional<std::vector<uint8_t>> tail = BytesAt(bytes, from, static_cast<size_t>(bytes.size - from));
  if (!tail || tail->size() <= kZipEndSize) return std::nullopt;
  for (size_t k = tail->size() - kZipEndSize; k > 0; --k) {
    const uint8_t* p = tail->data() + k;
    if (!IsZipSignature(p, 5, 6)) continue;
    TakenRecord taken = {.at = from + k, .zip64_at = std::nullopt};
    const ZipEndFields record = ReadZipEnd(p);
    bool takes = record.piece == 0 && record.directory_piece == 0 && record.entries == record.piece_entries &&
                 record.directory_offset + record.directory_size <= taken.at;
    if (k >= kZipLocatorSize && IsZipSignature(p - kZipLocatorSize, 6, 7)) {
      const uint8_t* locator = p - kZipLocatorSize;
      const ZipLocatorFields fields = ReadZipLocator(locator);
      const std::optional<std::vector<uint8_t>> zip64 =
          fields.zip64_piece == 0 && fields.pieces == 1 ? BytesAt(bytes, fields.zip64_offset, kZip64EndSize)
                                                        : std::nullopt;
      // Its size field counts what follows it: the record is 56 bytes or
      // more, up to 16 KiB, and the file holds it whole.
      const uint64_t size = zip64 ? LoadLe64(zip64->data() + 4) + 12 : 0;
      if (zip64 && size >= kZip64EndSize && size <= kReaderLook && size <= bytes.size - fields.zip64_offset) {
        const ZipEndFields zip64_fields = ReadZip64End(zip64->data());
        if (zip64_fields.piece == 0 && zip64_fields.directory_piece == 0 &&
            zip64_fields.piece_entries == zip64_fields.entries) {
          taken.zip64_at = fields.zip64_offset;
          takes = true;
        }
      }
    }
    return takes ? std::optional<TakenRecord>(taken) : std::nullopt;
  }
  return std::nullopt;
}

// The classic record's place of the directory, where it does not defer
// to the zip64 record, against the zip64 record's: a field of all ones
// defers, and a count or place too large for its field is held in its low
// bits.  Empty when they agree.
std::string RecordsDiffer(const ZipEndFields& record, const Zip64End& zip64) {
  const auto differs = [](uint64_t classic, uint64_t all_ones, uint64_t wide) {
    return classic != all_ones && classic != (wide & all_ones);
  };
  if (!differs(record.entries, kZipNo16, zip64.entries) &&
      !differs(record.directory_size, kZipNo32, zip64.directory_size) &&
      !differs(record.directory_offset, kZipNo32, zip64.directory_offset))
    return {};
  return "its end record counts " + std::to_string(record.entries) + " members in a central directory of " +
         std::to_string(record.directory_size) + " bytes at byte " + std::to_string(record.directory_offset) +
         ", and its zip64 end record " + std::to_string(zip64.entries) + " in " +
         std::to_string(zip64.directory_size) + " bytes at byte " + std::to_string(zip64.directory_offset);
}

// Where an end record before the one at `at` (in tail, read from
// tail_at) lies whose comment holds that one: a record that fits the file
// (its comment there whole, a directory before it, its own or a zip64
// record's) and whose comment holds the later record's fixed fields and
// runs to where the file's data ends (data_end), as a zip's comment does.
// Such a comment ending in "PK\5\6" and 18 zeros reads as an empty zip;
// which record ends the archive, nothing tells.  None when no record holds
// it so.
std::optional<uint64_t> RecordHolding(const ZipEndBytes& bytes, const std::vector<uint8_t>& tail, uint64_t tail_at,
                                      uint64_t at, uint64_t data_end) {
  for (uint64_t earlier = at - std::min<uint64_t>(at - tail_at, 0xFFFF); earlier + kZipEndSize <= at; ++earlier) {
    const uint8_t* p = tail.data() + (earlier - tail_at);
    if (!IsZipSignature(p, 5, 6)) continue;
    const uint64_t comment_end = earlier + kZipEndSize + ZipEndCommentSize(p);
    if (comment_end < std::max(at + kZipEndSize, data_end) || comment_end > bytes.size) continue;
    const ZipEndFields record = ReadZipEnd(p);
    const std::optional<Zip64End> zip64 = Zip64EndBefore(bytes, earlier);
    if ((zip64 ? zip64->directory_end : record.directory_offset + record.directory_size) <= earlier) return earlier;
  }
  return std::nullopt;
}

ZipEnd Damaged(std::string why) {
  ZipEnd damaged;
  damaged.outcome = ZipEnd::kDamaged;
  damaged.failure = std::move(why);
  return damaged;
}

}  // namespace

std::optional<uint64_t> ZipDataEnd(const ZipEndBytes& bytes, const std::atomic<bool>* cancel, std::string* failure) {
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
  const std::optional<uint64_t> end = ZipDataEnd(bytes, cancel, &found.failure);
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
  // The record the reader takes is never passed over for one before it:
  // the directory counted would not be the one it reads.
  const std::optional<TakenRecord> taken = RecordTheReaderTakes(bytes);
  for (size_t k = tail->size() >= kZipEndSize ? tail->size() - kZipEndSize + 1 : 0; k-- > 0;) {
    const uint8_t* p = tail->data() + k;
    if (!IsZipSignature(p, 5, 6)) continue;
    const uint64_t at = start + k;
    const bool reader_takes = taken && taken->at == at;
    const uint64_t record_end = at + kZipEndSize + ZipEndCommentSize(p);
    if (record_end > size) {
      if (!reader_takes) continue;
      return Damaged("its end record at byte " + std::to_string(at) + " says a comment of " +
                     std::to_string(ZipEndCommentSize(p)) + " bytes follows it, and only " +
                     std::to_string(size - at - kZipEndSize) + " do");
    }
    const ZipEndFields record = ReadZipEnd(p);
    uint64_t entries = record.entries;
    uint64_t directory_offset = record.directory_offset;
    uint64_t directory_end = record.directory_offset + record.directory_size;
    uint64_t directory_before = at;  // where the directory ends in the file
    bool entries_known = entries != kZipNo16;
    // libarchive reads the directory a zip64 record gives whether the
    // record defers to it or not: that is the one counted, and a record
    // that says otherwise is damaged.
    const std::optional<Zip64End> zip64 = Zip64EndBefore(bytes, at);
    if (reader_takes && taken->zip64_at && !zip64)
      return Damaged("its zip64 end record at byte " + std::to_string(*taken->zip64_at) +
                     ", where its locator places it, gives no central directory before it");
    if (zip64) {
      directory_before = zip64->at;
      entries = zip64->entries;
      entries_known = true;
      directory_offset = zip64->directory_offset;
      directory_end = zip64->directory_end;
    }
    if (directory_end > at) {
      if (!reader_takes) continue;
      return Damaged("its end record at byte " + std::to_string(at) + " places its central directory past itself");
    }
    if (const std::optional<uint64_t> holding = RecordHolding(bytes, *tail, start, at, *end))
      return Damaged("its end record at byte " + std::to_string(at) + " lies in the comment of another at byte " +
                     std::to_string(*holding) + ": which of the two ends the archive cannot be told");
    found.outcome = ZipEnd::kFound;
    if (zip64) found.records_differ = RecordsDiffer(record, *zip64);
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
    if (!zip64 && entries_known && found.directory_entries > kZipNo16 &&
        found.directory_entries % 0x10000 == found.entries)
      found.entries = found.directory_entries;
    return found;
  }
  return found;
}

}  // namespace kzel
