// \file
// \brief The end of a walk over a foreign archive: see foreign_archive_end.hpp.
#include "io/foreign/foreign_archive_end.hpp"

#include <algorithm>
#include <vector>

#include "base/error.hpp"
#include "base/message_text.hpp"
#include "engine/crypt/decrypting_source.hpp"
#include "io/foreign/foreign_raw_stream.hpp"
#include "io/foreign/foreign_volume_stream.hpp"
#include "io/foreign/foreign_zip_end.hpp"
#include "io/streams/tar_blocks.hpp"

namespace kzel {

bool ForeignArchiveEnd::RanOutEarly(const ForeignHandle& handle) {
  if (walk_.Cancelled()) return false;
  const std::string why = ForeignError(handle.get());
  if (why == kNeedsPassword) return false;
  // A set's reading says itself which volume is missing when its data
  // runs out (VolumeStreamFailure); the files out of its compressed stream
  // are vouched for no further than the stream's check came, as a file's.
  if (handle.opened.set.IsVolume()) {
    std::string finding;
    if (VolumeStreamFailure(handle, why) != why && archive_filter_count(handle.get()) > 1 &&
        FinishRawStream(handle, walk_.cancel, &finding) == RawEnd::kCutShort)
      NoteStreamCut(handle);
    return false;
  }
  if (VolumeStreamFailure(handle, why) != why) return false;
  // What the program decompresses itself ends where the stream is cut.
  if (!walk_.unpacked.empty()) return RawSourceRanOut(handle);
  if (archive_filter_count(handle.get()) == 1)
    return walk_.headers > 0 && ReadsFrontToBack(handle.get()) && RawSourceRanOut(handle);
  std::string finding;
  if (FinishRawStream(handle, walk_.cancel, &finding) != RawEnd::kCutShort) return false;
  NoteStreamCut(handle);
  return true;
}

void ForeignArchiveEnd::NoteStreamCut(const ForeignHandle& handle) {
  const uint64_t whole = walk_.next_archives.empty() ? RawWholeUnitsOutput(handle) : 0;
  walk_.checked_output = std::min(walk_.checked_output.value_or(whole), whole);
}

bool ForeignArchiveEnd::NoteUnreadStream(const ForeignHandle& handle, bool opened) {
  if (walk_.Cancelled() || handle.opened.set.IsVolume()) return false;
  std::string finding;
  switch (UnreadStreamEnd(handle, opened, walk_.cancel, &finding)) {
    case RawEnd::kCutShort:
      NoteStreamCut(handle);
      NoteEndAfterLastMember(handle.get());
      return true;
    case RawEnd::kDamaged:
      stream_damage_ = finding;
      walk_.report->stream_damaged = true;
      return true;
    case RawEnd::kUnchecked:
      stream_damage_ = finding;
      stream_unchecked_ = true;
      return true;
    default:
      return false;
  }
}

bool ForeignArchiveEnd::NoteUntakenStream() {
  ForeignHandle lone;
  bool opened = false;
  return ReopenAsLoneStream(walk_.path, walk_.password, walk_.Checked(), &lone, &opened) &&
         NoteUnreadStream(lone, opened);
}

void ForeignArchiveEnd::NoteEndAfterLastMember(struct archive* handle) {
  if (walk_.headers == 0) {
    walk_.incomplete = std::string(kIncomplete) + "before its first member";
    return;
  }
  const la_int64_t reached = archive_filter_bytes(handle, 0);
  const bool after = walk_.last_data_end && reached >= 0 && static_cast<uint64_t>(reached) >= *walk_.last_data_end;
  walk_.incomplete = std::string(kIncomplete) + (after ? "after" : "inside") + " member " + walk_.last_name;
  if (!after) walk_.ends_inside = walk_.ordinal;
}

bool ForeignArchiveEnd::CheckRawStream(ForeignHandle& handle, const std::optional<EndPlace>& end) {
  stopped_past_data_ = PastEndStop::kNone;
  RawEnd found = RawEnd::kWhole;
  PastEndStop stop = PastEndStop::kNone;
  if (rest_) {
    // The first archive's check waited past its end: it goes on as far
    // past this one's, in the stream the first archive's format read.
    const la_int64_t took = archive_filter_bytes(handle.get(), 0);
    const uint64_t from = chain_.base() + (end ? end->taken : took > 0 ? static_cast<uint64_t>(took) : 0);
    found = FinishRawStreamRest(*rest_, from, walk_.cancel, &stream_damage_);
    if (found == RawEnd::kFailed)
      return walk_.Cancelled() ? Fail(walk_.error, kCancelled) : walk_.FailArchive(stream_damage_);
    stop = RawPastEnd(*rest_);
  }
  if (found == RawEnd::kWhole) {
    if (!walk_.writer && IsRawFormat(handle.get())) return true;
    found = FinishRawStream(handle, walk_.cancel, &stream_damage_);
    stop = RawPastEnd(handle);
    if (found == RawEnd::kDamaged || found == RawEnd::kCutShort)
      stream_damage_ = walk_.InOwnPart(handle, stream_damage_);
  }
  switch (found) {
    case RawEnd::kWhole:
      return true;
    case RawEnd::kCutShort:
      stream_damage_ = VolumeStreamFailure(handle, stream_damage_);
      walk_.report->stream_damaged = true;
      return true;
    case RawEnd::kDamaged:
      walk_.report->stream_damaged = true;
      return true;
    case RawEnd::kTrailed:
      stream_trailed_ = true;
      return true;
    case RawEnd::kJoined:
      stream_trailed_ = true;
      stream_joined_ = true;
      return true;
    case RawEnd::kUnchecked:
      // After a tar or a cpio only zeros belong, or the next archive: the
      // look past the end tells which, and where the walk reads it, the
      // check goes on.
      if ((stop == PastEndStop::kZerosAfterData || stop == PastEndStop::kLength) &&
          (IsTarFormat(handle.get()) || IsCpioFormat(handle.get()))) {
        stopped_past_data_ = stop;
        return true;
      }
      stream_unchecked_ = true;
      return true;
    case RawEnd::kFailed:
      break;
  }
  return walk_.Cancelled() ? Fail(walk_.error, kCancelled) : walk_.FailReading(handle, "", ForeignError(handle.get()));
}

ForeignArchiveEnd::End ForeignArchiveEnd::FinishArchive(ForeignHandle& handle) {
  if (!NoteZipEnd(handle)) return End::kFailed;
  const std::optional<EndPlace> end = EndOf(handle.get());
  const bool one_file = handle.opened.set.names.size() <= 1;
  // The volumes of an uncompressed set were read past the mark already.
  const bool looked_at = !one_file && archive_filter_count(handle.get()) <= 1;
  if (!CheckRawStream(handle, end)) return End::kFailed;
  // Data past the end that no look past it reads tells nothing.
  if (stopped_past_data_ != PastEndStop::kNone && (!end || looked_at)) stream_unchecked_ = true;
  bool whole = false;
  // lz4's legacy format has no end of its own: its decoder stops, without
  // a word, at the first block size past its bound, whatever follows, so
  // what lies after its trailer cannot be told from its end.
  if (end && chain_.InOwnCompression() && !chain_.OwnCompressionChecked() &&
      chain_.own_compression().find("lz4") != std::string::npos && !stream_unchecked_) {
    stream_unchecked_ = true;
    stream_damage_ = "what its " + chain_.own_compression() + " data at byte " + std::to_string(chain_.base()) +
                     " holds after its trailer was not decompressed";
  }
  if (end && !looked_at && !walk_.report->stream_damaged && !stream_unchecked_) {
    std::string failure;
    bool stopped = false;
    // A cpio in a compression of its own that the check does not read (an
    // initramfs's main part in .Z or lz4's legacy format) is decompressed
    // once more from where it begins in the image.
    const std::optional<DataAfter> after =
        chain_.InOwnCompression() && !chain_.OwnCompressionChecked()
            ? chain_.OwnStreamAfter(end->taken, &failure, &stopped)
            : LookPastEndMark(handle, end->taken, walk_.cancel, &failure, &stopped);
    if (!after) return Failed(handle, failure);
    DataAfter::Kind kind = after->kind;
    // A stray tail is a tar writer's, after a whole end mark or as the
    // newline one writer puts after a lone block of zeros: more after a
    // lone block is a member's data after its zeroed header, and the end of
    // a cpio has no writer's tail.  After an LHA's end byte a writer leaves
    // what it likes: only a member header there costs members.
    const bool lone_block = end->taken - end->mark == kTarBlockSize;
    if (kind == DataAfter::kTail && (!IsTarFormat(handle.get()) || (lone_block && after->bytes > 1)))
      kind = DataAfter::kData;
    // An ar archive has no end of its own: its reader ends it where fewer
    // bytes than a header are left, and any of them is a header cut short,
    // but for the newlines ar pads with, which are padding as zeros are.
    if (IsArFormat(handle.get()) && after->kind == DataAfter::kTail && after->newlines) kind = DataAfter::kZeros;
    if (kind != DataAfter::kZeros && IsArFormat(handle.get())) {
      NoteEndAfterLastMember(handle.get());
      return End::kEnded;
    }
    switch (kind) {
      case DataAfter::kTail:
        NoteLeftUnread("end mark", after->bytes);
        [[fallthrough]];
      case DataAfter::kZeros:
        // Zeros past the stretch looked at may be a member's data after
        // a zeroed header as much as a bomb: what follows is unknown.
        if (stopped) {
          stream_unchecked_ = true;
          stream_damage_ = ZerosNotLookedPast(archive_filter_count(handle.get()) > 1);
          break;
        }
        if (stopped_past_data_ != PastEndStop::kNone) {
          stream_unchecked_ = true;
          break;
        }
        whole = true;
        break;
      case DataAfter::kData: {
        if (!one_file && !chain_.CutFromOneStream(handle, &failure)) {
          if (!failure.empty()) return Failed(handle, failure);
          walk_.FailArchive("the archive ends before its set does: data follows its end mark at byte " +
                            std::to_string(end->mark));
          return End::kFailed;
        }
        if (IsLhaFormat(handle.get())) {
          whole = NoteDataAfterLhaEnd(handle, end->mark, &failure);
          if (!failure.empty()) return Failed(handle, failure);
          break;
        }
        const std::optional<uint64_t> next = chain_.FindNext(handle, end->mark, end->taken, &failure);
        if (!failure.empty()) return Failed(handle, failure);
        if (next) {
          // The check that waits past this end goes on as the walk reads on.
          if (stopped_past_data_ != PastEndStop::kNone && !rest_ && !(rest_ = TakeRawStreamRest(handle))) {
            stream_unchecked_ = true;
            break;
          }
          bool not_archive = false;
          if (chain_.Open(&handle, *next, &not_archive)) {
            // The second pass reads no archive that held no member: it
            // opens the next one in its place, so that the places kept
            // are no more than the members.
            if (!walk_.next_archives.empty() && walk_.headers == headers_before_last_)
              walk_.next_archives.back() = *next;
            else
              walk_.next_archives.push_back(*next);
            headers_before_last_ = walk_.headers;
            return End::kNextArchive;
          }
          if (!not_archive) return End::kFailed;
          if (NoteUnopenedPart(handle, *next)) return End::kEnded;
        }
        // Zeros after the data past the end, more than are looked at, may
        // hide what follows them as much as a bomb does.
        if (stopped_past_data_ == PastEndStop::kZerosAfterData) {
          stream_unchecked_ = true;
          break;
        }
        NoteDataAfterEnd(handle.get(), end->mark);
        break;
      }
    }
  }
  // What follows a stream of the archive's own compression may be another
  // part of the image, which the chain does not follow, and so may another
  // compressed stream or an archive after any stream: no reader of the
  // stream goes on to it, and the job fails saying what it is.
  if (!stream_trailed_) return End::kEnded;
  if (whole && one_file && !chain_.InOwnCompression() && !stream_joined_) {
    walk_.report->warnings.push_back("bytes after the archive were left unread: " + stream_damage_);
  } else {
    stream_unchecked_ = true;
  }
  return End::kEnded;
}

ForeignArchiveEnd::End ForeignArchiveEnd::Failed(const ForeignHandle& handle, const std::string& failure) {
  if (walk_.Cancelled()) {
    Fail(walk_.error, kCancelled);
  } else {
    walk_.FailReading(handle, "", failure);
  }
  return End::kFailed;
}

bool ForeignArchiveEnd::NoteUnopenedPart(const ForeignHandle& handle, uint64_t start) {
  const char* compression = CompressionAtStart(handle);
  if (!compression) return false;
  std::string finding;
  bool guessed = false;
  const RawEnd found = UnreadStreamEnd(handle, false, walk_.cancel, &finding, &guessed);
  // A stream that decompressed well enough for the format to tell it is
  // no cpio is data after the archive, as any.
  if ((found != RawEnd::kDamaged || guessed) && found != RawEnd::kCutShort) return false;
  stream_damage_ = PlacedInPart(finding, compression, start);
  walk_.report->stream_damaged = true;
  return true;
}

void ForeignArchiveEnd::NoteDataAfterEnd(struct archive* handle, uint64_t mark) {
  const char* end = IsTarFormat(handle) ? "end mark" : IsCpioFormat(handle) ? "trailer" : "end";
  book_.NoteDamagedPlace(walk_.SkipPlace() + ", or data was appended to it",
                         std::string("data follows its ") + end + " at " + chain_.PlaceOf(mark) +
                             ": members may be missing there, or the data was appended to the archive");
}

bool ForeignArchiveEnd::NoteDataAfterLhaEnd(ForeignHandle& handle, uint64_t mark, std::string* failure) {
  LhaHeaderSearch search(mark);
  bool stopped = false;
  if (chain_.SearchAfterLhaEnd(handle, mark, &search, failure, &stopped) && !search.header()) {
    if (stopped) {
      stream_unchecked_ = true;
      stream_damage_ = "its end byte is followed by " + MoreThanPastEndBound() +
                       " that hold no member header, and what follows was not read";
      return false;
    }
    NoteLeftUnread("end byte", search.DataLength());
    return true;
  }
  if (failure->empty()) NoteDataAfterEnd(handle.get(), mark);
  return false;
}

void ForeignArchiveEnd::NoteLeftUnread(const std::string& end, uint64_t bytes) {
  walk_.report->warnings.push_back("bytes after the archive were left unread: its " + end + " is followed by " +
                                   Counted(bytes, "byte") +
                                   (bytes == 1 ? " that is not zero" : " that are not all zeros"));
}

bool ForeignArchiveEnd::NoteZipEnd(const ForeignHandle& handle) {
  if (!IsZipFormat(handle.get()) || archive_filter_count(handle.get()) != 1 || handle.opened.seen.empty() ||
      !handle.opened.seen.front().known())
    return true;
  // The volumes of a set (numbered pieces of a zip, or a split zip's
  // pieces with its directory rewritten) are one zip end to end.
  const ZipEnd end = handle.opened.set.names.size() > 1
                         ? VolumesZipEnd(handle, walk_.cancel)
                         : FindZipEnd(handle.opened.set.names.front(), handle.opened.seen.front(), walk_.cancel);
  switch (end.outcome) {
    case ZipEnd::kNone:
      return true;
    case ZipEnd::kChanged:
    case ZipEnd::kFailed:
      return walk_.Cancelled() ? Fail(walk_.error, kCancelled) : Fail(walk_.error, end.failure);
    case ZipEnd::kDamaged:
      book_.NoteDamagedPlace("at its end", end.failure);
      return true;
    case ZipEnd::kFound:
      break;
  }
  // The record's count and the directory's entries are held against each
  // other and against the members read: either may have been lowered to
  // match what the reader gives.  What they tell is one damaged place.
  std::vector<std::string> lines;
  if (!end.records_differ.empty()) lines.push_back(end.records_differ);
  if (end.entries_known && end.entries != end.directory_entries)
    lines.push_back("its end record counts " + Counted(end.entries, "member") +
                    ", and its central directory holds " + std::to_string(end.directory_entries));
  if (!end.directory_filled)
    lines.push_back("its central directory's entries do not end where its end record says it does");
  const uint64_t listed = std::max(end.entries_known ? end.entries : 0, end.directory_entries);
  if (listed > walk_.headers)
    lines.push_back("its central directory lists " + Counted(listed, "member") + ", and only " +
                    std::to_string(walk_.headers) + " could be read");
  for (size_t k = 0; k < lines.size(); ++k) {
    if (k == 0) {
      book_.NoteDamagedPlace("in its central directory", lines[k]);
    } else {
      book_.NoteDamage(lines[k]);
    }
  }
  if (end.zip_before)
    book_.NoteDamagedPlace("at its start", "its first " + Counted(end.start, "byte") +
                                               " hold another zip archive, before the one its central directory "
                                               "lists: its members were not read");
  if (end.data_after > 0)
    NoteLeftUnread("end record", end.data_after);
  return true;
}

std::optional<ForeignArchiveEnd::EndPlace> ForeignArchiveEnd::EndOf(struct archive* handle) {
  const la_int64_t at = archive_read_header_position(handle);
  const la_int64_t taken = archive_filter_bytes(handle, 0);
  // An ar archive ends where its reader found no whole header.
  if (IsArFormat(handle) && taken >= 0) return EndPlace{static_cast<uint64_t>(taken), static_cast<uint64_t>(taken)};
  if (at < 0 || taken < at) return std::nullopt;
  // A tar's reader takes in its end mark's zeros, a cpio's its trailer; an
  // LHA reader stops at its end byte.
  const bool took_end = (IsTarFormat(handle) || IsCpioFormat(handle)) && taken > at;
  if (!took_end && !IsLhaFormat(handle)) return std::nullopt;
  return EndPlace{static_cast<uint64_t>(at), static_cast<uint64_t>(taken)};
}

}  // namespace kzel
