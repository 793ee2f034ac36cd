// \file
// \brief The end of a walk over a foreign archive: see foreign_archive_end.hpp.
#include "io/foreign/foreign_archive_end.hpp"

#include <algorithm>

#include "base/error.hpp"
#include "engine/crypt/decrypting_source.hpp"
#include "io/foreign/foreign_raw_stream.hpp"
#include "io/foreign/foreign_volume_stream.hpp"

namespace kzel {

bool ForeignArchiveEnd::RanOutEarly(const ForeignHandle& handle) const {
  // A set's reading says itself which volume is missing when its data
  // runs out (VolumeStreamFailure).
  if (walk_.Cancelled() || handle.opened.set.IsVolume()) return false;
  const std::string why = ForeignError(handle.get());
  if (why == kNeedsPassword || VolumeStreamFailure(handle, why) != why) return false;
  // What the program decompresses itself ends where the stream is cut.
  if (!walk_.unpacked.empty()) return RawSourceRanOut(handle);
  if (archive_filter_count(handle.get()) == 1)
    return walk_.headers > 0 && ReadsFrontToBack(handle.get()) && RawSourceRanOut(handle);
  std::string finding;
  return FinishRawStream(handle, walk_.cancel, &finding) == RawEnd::kCutShort;
}

bool ForeignArchiveEnd::NoteUnreadStream(const ForeignHandle& handle, bool opened) {
  if (walk_.Cancelled() || handle.opened.set.IsVolume()) return false;
  std::string finding;
  switch (UnreadStreamEnd(handle, opened, walk_.cancel, &finding)) {
    case RawEnd::kCutShort:
      NoteEndAfterLastMember(handle.get());
      return true;
    case RawEnd::kDamaged:
      stream_damage_ = finding;
      walk_.report->stream_damaged = true;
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

bool ForeignArchiveEnd::CheckRawStream(ForeignHandle& handle) {
  if (!walk_.writer && IsRawFormat(handle.get())) return true;
  switch (FinishRawStream(handle, walk_.cancel, &stream_damage_)) {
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
    case RawEnd::kUnchecked:
      stream_unchecked_ = true;
      return true;
    case RawEnd::kFailed:
      break;
  }
  return walk_.Cancelled() ? Fail(walk_.error, kCancelled) : walk_.FailReading(handle, "", ForeignError(handle.get()));
}

bool ForeignArchiveEnd::FinishArchive(ForeignHandle& handle) {
  const std::optional<uint64_t> mark = EndMarkAt(handle.get());
  const uint64_t taken = static_cast<uint64_t>(std::max<la_int64_t>(archive_filter_bytes(handle.get(), 0), 0));
  const bool one_file = handle.opened.set.names.size() <= 1;
  // The volumes of an uncompressed set were read past the mark already.
  const bool looked_at = !one_file && archive_filter_count(handle.get()) <= 1;
  if (!CheckRawStream(handle)) return false;
  bool whole = false;
  if (mark && !looked_at && !walk_.report->stream_damaged && !stream_unchecked_) {
    std::string failure;
    bool stopped = false;
    const std::optional<DataAfter> after = LookPastEndMark(handle, taken, walk_.cancel, &failure, &stopped);
    if (!after) return walk_.Cancelled() ? Fail(walk_.error, kCancelled) : walk_.FailReading(handle, "", failure);
    switch (after->kind) {
      case DataAfter::kTail:
        walk_.report->warnings.push_back("bytes after the archive were left unread: its end mark is followed by " +
                                       ForeignDamageBook::CountOf(after->bytes, "byte") +
                                       (after->bytes == 1 ? " that is not zero" : " that are not all zeros"));
        [[fallthrough]];
      case DataAfter::kZeros:
        // Zeros past the stretch looked at may be a member's data after
        // a zeroed header as much as a bomb: what follows is unknown.
        if (stopped) {
          stream_unchecked_ = true;
          stream_damage_ = ZerosNotLookedPast();
          break;
        }
        whole = true;
        break;
      case DataAfter::kData: {
        const std::string data = "data follows its end mark at byte " + std::to_string(*mark);
        if (!one_file) return walk_.FailArchive("the archive ends before its set does: " + data);
        book_.NoteDamagedPlace(walk_.SkipPlace(), data + ": members may be missing");
        break;
      }
    }
  }
  if (!stream_trailed_) return true;
  if (whole && one_file) {
    walk_.report->warnings.push_back("bytes after the archive were left unread: " + stream_damage_);
  } else {
    stream_unchecked_ = true;
  }
  return true;
}

std::optional<uint64_t> ForeignArchiveEnd::EndMarkAt(struct archive* handle) {
  const la_int64_t at = archive_read_header_position(handle);
  if (!IsTarFormat(handle) || at < 0 || archive_filter_bytes(handle, 0) <= at) return std::nullopt;
  return static_cast<uint64_t>(at);
}

}  // namespace kzel
