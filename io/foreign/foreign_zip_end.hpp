// \file
// \brief What a zip's end record says, found in the file's last bytes that
// are not zero: how many members its central directory lists, and what
// follows the record.
//
// libarchive's seekable zip reader looks for the record in the file's last
// few kilobytes, and keys the directory's entries by the place of their
// local headers: an entry that leads to another member's header is dropped
// without a word.  The entries the directory holds, counted apart from the
// record's count (which may be lowered to match), are what the walk holds
// its members against, and zeros after the record, however many, are no
// reason to miss it.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "io/common/file_identity.hpp"

namespace kzel {

struct ZipEnd {
  enum Outcome {
    kFound,
    kNone,     ///< no record that fits the file (or the file is no regular file or device)
    kChanged,  ///< the file is not the one expected (failure says so)
    kFailed,   ///< a read failed, or cancel was set (failure says why)
    /// the record libarchive's seekable reader takes does not fit the file,
    /// or the record found lies in the comment of one before it that fits
    /// (failure says how): the directory it reads cannot be counted, or
    /// nothing tells which directory is the zip's
    kDamaged,
  };
  Outcome outcome = kNone;
  /// the members the end record counts (the zip64 record's count where
  /// one is there, the directory's where the record's is that modulo
  /// 65536); unknown where it defers and no zip64 record is there
  uint64_t entries = 0;
  bool entries_known = false;
  /// the entries the central directory holds, walked from its start, each
  /// where the one before ends and signed as an entry is
  uint64_t directory_entries = 0;
  /// those entries end where the directory does: none runs past its end,
  /// and no bytes after the last are left over
  bool directory_filled = false;
  /// where the end record gives its directory otherwise than the zip64
  /// record it comes with, which the reader follows: the two, in words
  std::string records_differ;
  /// the bytes from the record's end (its comment included) up to the
  /// file's last byte that is not zero; 0 when only zeros follow
  uint64_t data_after = 0;
  /// where the zip the record ends begins in the file, when its directory
  /// lies further in than the record places it (bytes put in front of it)
  uint64_t start = 0;
  /// a zip's local header is the file's first bytes, before that start:
  /// another zip, which cat put in front, and which no directory read lists
  bool zip_before = false;
  std::string failure;
};

// The end record of the zip at path: the last record in the file's last
// MiB of bytes before the zeros at its end whose comment fits the file and
// whose directory lies before it, its directory the zip64 record's where a
// locator and zip64 record come before it.  The record libarchive's
// seekable reader takes is never passed over: kDamaged where it does not
// fit.  The zeros at the end are passed over a
// hole at a time and read where they are stored, cancel (may be null)
// watched.  When expected is known, the file opened must be that file
// (the one a walk read), still as it was.
ZipEnd FindZipEnd(const std::string& path, const FileIdentity& expected = {},
                  const std::atomic<bool>* cancel = nullptr);

// The bytes a zip's end record is looked for in: a file, or the volumes
// of a set end to end.
struct ZipEndBytes {
  uint64_t size = 0;
  /// reads n bytes at `at` into into; false, with the reason in *why, when
  /// they cannot be read
  std::function<bool(uint64_t at, size_t n, uint8_t* into, std::string* why)> read;
  /// where the last stretch stored before `before` ends, the holes before
  /// it passed over; null where nothing tells of holes
  std::function<uint64_t(uint64_t before)> stored_end_before;
};

// Where the last stretch the file at fd stores before `before` ends: the
// holes in between are passed over by halving, a few dozen looks however
// large they are.  `before` itself where the file system tells of no
// holes; 0 when nothing is stored before it.
uint64_t StoredEndBefore(int fd, uint64_t before);

// Where the last byte of bytes that is not zero ends, the holes before it
// passed over where bytes tells of them and the zeros stored read back a
// MiB at a time: 0 when every byte is zero.  None with *failure when a
// read fails or cancel (may be null) is set.
std::optional<uint64_t> ZipDataEnd(const ZipEndBytes& bytes, const std::atomic<bool>* cancel, std::string* failure);

// FindZipEnd's look in bytes: kFound, kNone, kDamaged, or kFailed where a
// read of the bytes after the record failed or cancel was set.
ZipEnd FindZipEndIn(const ZipEndBytes& bytes, const std::atomic<bool>* cancel = nullptr);

}  // namespace kzel
