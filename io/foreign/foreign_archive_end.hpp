// \file
// \brief The end of a walk over a foreign archive: where its bytes ran out
// (before, inside or after a member), the check of its compressed stream
// to the file's end, what may follow a tar's end mark, a cpio's trailer or
// an LHA archive's end byte (zeros, or the next archive), and whether a
// zip gave every member its directory lists.  Whether an archive is whole
// is decided here, at its end, apart from the reading of its members,
// which only notes what it met on the way.
#pragma once

#include <archive.h>

#include <cstdint>
#include <optional>
#include <string>

#include "io/foreign/foreign_archive_chain.hpp"
#include "io/foreign/foreign_damage_book.hpp"
#include "io/foreign/foreign_handle.hpp"
#include "io/foreign/foreign_walk_state.hpp"

namespace kzel {

class ForeignArchiveEnd {
 public:
  ForeignArchiveEnd(ForeignWalkState& walk, ForeignDamageBook& book) : walk_(walk), book_(book) {}

  // True when libarchive failed because the archive's bytes ran out, after
  // a member was read (a file or a pipe cut short; none of its reads
  // failed, no volume of a set is to blame): what came before is all there
  // is, every member of it read.  Of a compressed archive the check of its
  // stream tells: decompression reads ahead, to the file's end, also before
  // it meets damage, and before the first member (a small archive cut
  // anywhere, its trailer alone missing, fails as the format looks at what
  // it decompresses to); how much of what it decompressed to its check
  // vouches for is noted (NoteStreamCut), also of a set whose volumes ran
  // out, which is false: its reading names the volume to blame.  Of an
  // archive whose reader seeks nothing tells.
  bool RanOutEarly(const ForeignHandle& handle);

  // handle's compressed stream is cut short: the walk's checked_output is
  // how much of what it decompresses to came out of members, streams or
  // frames that ended whole before the cut.  Read on past another archive
  // in the stream, the places are that archive's, and nothing is.
  void NoteStreamCut(const ForeignHandle& handle);

  // A compressed stream that libarchive could not start on (UnreadStreamEnd):
  // cut short, it is incomplete before its first member; damaged, the
  // damage is the walk's failure; followed by another stream or archive
  // that the decompression read on into, the walk cannot check it.  False
  // when nothing tells which: the walk fails with libarchive's reason.
  bool NoteUnreadStream(const ForeignHandle& handle, bool opened);

  // The archive, which libarchive read as a lone stream of no compression,
  // begins as a compressed stream: one whose start is too short or damaged
  // for libarchive's filter.  The formats' looks at the file moved about in
  // it, so the check reads it again in order (ReopenAsLoneStream).  True
  // with the walk's failure noted.
  bool NoteUntakenStream();

  // The archive ran out at a header read: before its first member, inside
  // the last member's data (skipped, as a listing skips it) or after it,
  // in the next header.
  void NoteEndAfterLastMember(struct archive* handle);

  // The archive's end, its reading over: its compressed stream checked to
  // the end, and after a tar's end mark, a cpio's trailer or an LHA's end
  // byte nothing but zeros, or the next archive of the same format
  // (ForeignArchiveChain), which is then opened in handle's place
  // (kNextArchive).  libarchive ends a tar at the first header block of
  // zeros, the usual shape of a damaged sector, a cpio at its trailer and
  // an LHA archive at a header whose size byte is zero: every member after
  // them would be lost without a word.  An ar archive has no end of its
  // own, and its reader ends it where a header is cut short: what follows
  // its last member is padding (zeros, or the newlines ar pads with) or a
  // cut.  A tar whose writer left the mark out ends where its file does,
  // and nothing follows it.  Bytes after the
  // compressed stream that are not in its format (a line of text appended)
  // cost nothing when the tar they follow shows itself whole, its end mark
  // followed by zeros alone: they are told, and the archive reads.  So are
  // a few bytes in the stream's last block after a tar's whole end mark,
  // which hide no member (text appended to a whole tar), and the newline
  // one writer puts in the block after a lone block of zeros; more after a
  // lone block is a member's data after its zeroed header.  Bytes that
  // begin another compressed stream or an archive (an image's parts joined
  // by cat) are never told so: no reader of the stream goes on to them.  Elsewhere (no
  // end mark to show where the archive ends, or a set of several files
  // whose later volumes they may hide) they leave the archive unchecked,
  // and so do zeros after the mark so many that the look past it stops
  // before the stream's end (a compression packs them a million to one; a
  // member's data after a zeroed header may begin so).  After an LHA's end
  // byte, where writers leave padding of their own, only a member header
  // is damage (NoteDataAfterLhaEnd): what holds none is told.  Data that is no
  // archive after the end is damage or bytes appended, which nothing tells
  // apart: the failure says both.  In a set of several volumes, data after
  // the end mark is another archive named like the set's first as much as
  // damage, and the set fails as its volumes' reading does when they are
  // not compressed (SetEndedBetweenMembers).  A zip's central directory
  // must have given every member it lists, and what follows its end
  // record is told.
  enum class End { kEnded, kNextArchive, kFailed };
  End FinishArchive(ForeignHandle& handle);

  /// what is wrong with the compressed stream
  const std::string& stream_damage() const { return stream_damage_; }
  /// stream_damage() says why the stream could not be checked
  bool stream_unchecked() const { return stream_unchecked_; }

 private:
  // Where the archive's own end began (a tar's end mark, a cpio's
  // trailer, an LHA's end byte) and how far its reader took it in, in the
  // stream the format reads.  None for other formats, and for a tar that
  // ended where its stream did.
  struct EndPlace {
    uint64_t mark = 0;
    uint64_t taken = 0;
  };
  static std::optional<EndPlace> EndOf(struct archive* handle);

  // The checks of the compressed stream that libarchive leaves undone (a
  // gzip member's CRC-32 and length, the checksums at the end of an xz or
  // zstd stream), over every byte of the file, those after the archive's
  // end that libarchive never read too.  What it finds is damage to the
  // whole archive: any member may be wrong, so it is no place in the
  // damaged list but the walk's failure.  A stream cut short at the end of
  // a set's last volume says which volume is not there.  A check that
  // could not be made (no memory, bytes after the stream that are not in
  // its format) fails the walk too, but blames no member.  A listing of a
  // lone stream reads none of its data (as it reads none of a zip's), so
  // it leaves the check to the jobs that do.
  // Past the archive's end (end), the check goes only so far (a byte of
  // data every few hundred mebibytes packs as well as zeros): data there
  // is told by the look past the end (stopped_past_data_), and where it is
  // the next archive of a chain, which the walk reads, the check waits
  // there (rest_) and goes on as far past that archive's end.
  bool CheckRawStream(ForeignHandle& handle, const std::optional<EndPlace>& end);

  // The walk's failure where reading what follows the archive's end failed
  // (why in failure), or was cancelled.
  End Failed(const ForeignHandle& handle, const std::string& failure);

  // The archive that begins at `start` in a compression of its own (an
  // image's compressed part), which handle failed to open: true, the
  // walk's failure noted, when its compressed stream is damaged or cut
  // short there, which its check (or the decompression) names at its
  // place; false when nothing tells so (it is data after the archive).
  bool NoteUnopenedPart(const ForeignHandle& handle, uint64_t start);

  // Data that is no archive after the archive's end at `mark`: a line of
  // the damage book that says both what it may be.
  void NoteDataAfterEnd(struct archive* handle, uint64_t mark);

  // Data follows an LHA archive's end byte at `mark`: true when it holds
  // no member header (LhaHeaderSearch), told as bytes left unread; else
  // false with a line of the damage book (NoteDataAfterEnd), with the
  // stream unchecked where the search stopped before what follows ended,
  // or with *failure set when a read of it failed or the walk was
  // cancelled.
  bool NoteDataAfterLhaEnd(ForeignHandle& handle, uint64_t mark, std::string* failure);

  // The warning of `bytes` that are not all zeros after the archive's
  // `end` ("end mark", "end byte", "end record"), which cost nothing.
  void NoteLeftUnread(const std::string& end, uint64_t bytes);

  // A zip read whole: every member its central directory lists read, and
  // what follows its end record told.  False when the walk failed.
  bool NoteZipEnd(const ForeignHandle& handle);

  ForeignWalkState& walk_;
  ForeignDamageBook& book_;
  ForeignArchiveChain chain_{walk_};  ///< the archives that follow the first in its stream
  std::string stream_damage_;      ///< what is wrong with the compressed stream
  bool stream_unchecked_ = false;  ///< stream_damage_ says why the stream could not be checked
  bool stream_trailed_ = false;    ///< stream_damage_ tells of bytes after the stream
  /// why the check went no further past data after the archive's end
  /// (CheckRawStream); kNone when it did not stop there
  PastEndStop stopped_past_data_ = PastEndStop::kNone;
  /// the first archive's check, waiting past the end of the archives the
  /// chain opened, as far as the walk read them
  RawStreamRestPtr rest_;
  /// those bytes begin another compressed stream or an archive: the next
  /// part of an image as much as damage, never text that costs nothing
  bool stream_joined_ = false;
  uint64_t headers_before_last_ = 0;  ///< the headers read before the last archive the chain opened began
};

}  // namespace kzel
