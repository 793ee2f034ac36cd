// \file
// \brief The walk over a foreign archive reading on where libarchive's
// reader cannot: the archive opened again, from the files the first pass
// read, and the headers already met read past, so that the members after a
// damaged one are read as other tools read them.
//
// Two readers find each member from the archive's directory rather than
// from where the last one ended, and yet give up for good at one damaged
// member: the seekable zip reader at a local header without its signature
// (the central directory, which points at it, intact), and the 7z reader at
// data that does not decompress (each folder of a 7z starts a decompression
// of its own).  Opened again, the zip reader is handed a header's signature
// in place of the damaged one, so that it reads past it; the 7z reader,
// whose headers are read without decompressing anything until data is
// asked for, starts at the folder of the member after the damaged one.
// Members in the same folder after the damage (a solid 7z's) cannot be
// decompressed without it, and fail one by one: a reading again fails any
// read of the archive's bytes before the place where the damage was met
// (a later folder's data lies after it), so that such a member meets the
// damage at once instead of its folder being decoded again from its start
// (a few kilobytes of a hostile 7z decode to gigabytes).  Each reading
// again costs a pass over the headers before it: so that a hostile archive
// cannot make that quadratic, the readings again are bounded, in headers
// passed and bytes read, by a small multiple of the archive, and the rest
// of an archive past the bound is said to be unread.
//
// A compressed stream cut short is read again too, through the program's
// own decompression, which hands on every byte before the cut where
// libarchive's holds back its last block.
#pragma once

#include <archive.h>
#include <archive_entry.h>

#include <cstdint>
#include <string>
#include <vector>

#include "io/foreign/foreign_damage_book.hpp"
#include "io/foreign/foreign_handle.hpp"
#include "io/foreign/foreign_raw_stream.hpp"
#include "io/foreign/foreign_walk_state.hpp"

namespace kzel {

class ForeignReopening {
 public:
  ForeignReopening(ForeignWalkState& walk, ForeignDamageBook& book) : walk_(walk), book_(book) {}

  // What became of a header read that failed: nothing (the walk fails as
  // it did), the walk reading on in *handle opened again, or the walk's end
  // noted (the rest of the archive cannot be read).
  enum class Outcome { kNone, kReadsOn, kEnds };

  // A header read failed.  A seekable zip's at a local header that is not
  // one: that member goes into the report as damaged, and the reader is
  // got past it.  A 7z's: the reader failed to get past the data of the
  // member before (it decompresses it to do so, once it has decompressed
  // anything), and is got past it again, or to the data of a symbolic
  // link, which it reads with its header: that member is damaged, and
  // nothing after it can be read.
  // member is what the read gave (its path null when it read no header of
  // its own).
  Outcome AfterFailedHeader(ForeignHandle* handle, struct archive_entry* member);

  // The reader gave up for good at the current member, which was noted as
  // lost (the walk's reader_dead): true with *handle reading on after it;
  // false with the walk's end noted when it cannot (the bound reached, the
  // archive not readable again, or the reader failing again on the way).
  bool PastFailedMember(ForeignHandle* handle);

  // The archive's compressed stream is cut short (the walk's incomplete
  // says where libarchive's reading of it ended), and libarchive's
  // decompression, which fills a block before it hands any of it on, may
  // have held back members the stream holds whole before the cut: the walk
  // reads on in what the program's own decompression gives
  // (foreign_unpacked_source.hpp), past the first `count` headers (the
  // members taken).  True with *handle reading on there and the cut's place
  // cleared; false when the stream is in no compression the program
  // decompresses (or in two), holds a lone stream, is a set's, or cannot be
  // read again: the walk ends as it did.
  bool IntoUnpackedStream(ForeignHandle* handle, uint64_t count);

  // A header was read: the reading goes on from there.
  void HeaderRead() { just_reopened_ = false; }

 private:
  // Opens the archive again into *handle and reads its first `count`
  // headers without taking them; the last of them in *last.  False with
  // why in *why_not when the bound is reached, the archive cannot be read
  // again, or a header does not read.
  bool Reopen(ForeignHandle* handle, uint64_t count, struct archive_entry** last, std::string* why_not);

  // A seekable zip's local header at `at` that is not one, why in
  // libarchive's words: read past with the signature in place of its first
  // bytes, or, when more of it is damaged, a whole header of nothing.
  // False when it cannot be, with why the walk ends there in *why_not
  // when that is not why (the bound reached).
  bool PastDamagedLocalHeader(ForeignHandle* handle, uint64_t at, const std::string& why, std::string* why_not);

  // The rest of the archive is not read, for why: noted as damage that
  // ends the walk.
  void NoteRestUnread(const std::string& why);

  ForeignWalkState& walk_;
  ForeignDamageBook& book_;
  uint64_t headers_passed_ = 0;        ///< headers read again so far
  uint64_t bytes_read_ = 0;            ///< bytes the readings again took before the current one
  bool reopened_ = false;              ///< the handle is a reading again
  /// the handle was opened again and has read no header of its own yet
  bool just_reopened_ = false;
};

}  // namespace kzel
