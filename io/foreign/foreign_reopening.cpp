// \file
// \brief The walk over a foreign archive reading on where libarchive's
// reader cannot: see foreign_reopening.hpp.
#include "io/foreign/foreign_reopening.hpp"

#include <algorithm>
#include <initializer_list>
#include <iterator>
#include <utility>

#include "base/message_text.hpp"
#include "engine/crypt/decrypting_source.hpp"

namespace kzel {
namespace {

// The readings again may pass this many times as many headers as the
// furthest one passes, and read this many times the archive's bytes, each
// with an allowance for small archives.
constexpr uint64_t kHeadersPassedPerHeader = 16;
constexpr uint64_t kHeadersAllowance = 4096;
constexpr uint64_t kBytesReadPerArchiveByte = 4;
constexpr uint64_t kBytesAllowance = 64 << 20;

// A zip's local header: its signature, then 26 bytes that, all zero, say
// nothing (no name, no extra field, no data of its own: the reader takes
// the sizes from the central directory).
constexpr size_t kLocalHeaderSize = 30;
constexpr uint8_t kLocalSignature[] = {'P', 'K', 3, 4};

constexpr char kTooManyDamaged[] = "too many of its members are damaged to read on";

int FormatOf(struct archive* handle) { return archive_format(handle) & ARCHIVE_FORMAT_BASE_MASK; }

// The size of the files a reading opened, end to end.
uint64_t SizeOf(const OpenedFiles& opened) {
  uint64_t size = 0;
  for (const FileIdentity& file : opened.seen) size += file.size;
  return size;
}

}  // namespace

ForeignReopening::Outcome ForeignReopening::AfterFailedHeader(ForeignHandle* handle, struct archive_entry* member) {
  struct archive* reader = handle->get();
  const std::string why = RawFenceMet(*handle) ? walk_.damage_why : ForeignError(reader);
  // A member left out for an encryption no password undoes fails again
  // in the skip over it: the 7z reader reads on past it below.
  const bool past_left_out = why == kUnreadableEncryption && walk_.encryption_left_out > 0;
  if (why == kNeedsPassword || why == kWrongPassword || (why == kUnreadableEncryption && !past_left_out) ||
      walk_.Cancelled())
    return Outcome::kNone;
  if (FormatOf(reader) == ARCHIVE_FORMAT_ZIP && !walk_.streamed_zip) {
    const la_int64_t at = archive_filter_bytes(reader, 0);
    std::string why_not = why;
    if (at >= 0 && PastDamagedLocalHeader(handle, static_cast<uint64_t>(at), why, &why_not)) return Outcome::kReadsOn;
    // Before any member, the central directory itself may be what failed.
    if (walk_.headers == 0) return Outcome::kNone;
    NoteRestUnread(why_not);
    return Outcome::kEnds;
  }
  if (FormatOf(reader) != ARCHIVE_FORMAT_7ZIP || walk_.headers == 0) return Outcome::kNone;
  // A header of its own read in part: a symbolic link, whose target is
  // its data.  Any reading of it decompresses that data again.
  if (member && EntryPath(member)) {
    book_.NoteUnreadable(RawMemberName(member) + ": its data is damaged (" + why + ")", 1);
    NoteRestUnread(why);
    return Outcome::kEnds;
  }
  // The data of the member before was not read (it was left out), and
  // the skip over it decompressed it.  Read again, the reader skips it
  // without decompressing, unless it met the damage before (it did, if
  // it was just opened again).
  std::string why_not = why;
  struct archive_entry* last = nullptr;
  if (!just_reopened_ && Reopen(handle, walk_.headers, &last, &why_not)) return Outcome::kReadsOn;
  NoteRestUnread(why_not);
  return Outcome::kEnds;
}

bool ForeignReopening::PastFailedMember(ForeignHandle* handle) {
  walk_.reader_dead = false;
  std::string why_not = "its reader cannot be got past the damaged member";
  struct archive_entry* last = nullptr;
  if (Reopen(handle, walk_.headers, &last, &why_not)) return true;
  NoteRestUnread(why_not);
  return false;
}

bool ForeignReopening::PastDamagedLocalHeader(ForeignHandle* handle, uint64_t at, const std::string& why,
                                              std::string* why_not) {
  // First the signature alone, so that the reader gives the name the
  // header holds; where more of it is damaged, a header of nothing.
  std::vector<uint8_t> nothing(kLocalHeaderSize, 0);
  std::copy(std::begin(kLocalSignature), std::end(kLocalSignature), nothing.begin());
  const std::vector<uint8_t> signature(std::begin(kLocalSignature), std::end(kLocalSignature));
  for (const std::vector<uint8_t>* bytes : std::initializer_list<const std::vector<uint8_t>*>{&signature, &nothing}) {
    walk_.overlays.push_back({at, *bytes});
    struct archive_entry* last = nullptr;
    std::string failed = why;
    if (Reopen(handle, walk_.headers + 1, &last, &failed)) {
      const char* path = EntryPath(last);
      const std::string name = path && *path                ? RawMemberName(last)
                               : walk_.last_name.empty()    ? std::string("the first member")
                                                            : "the member after " + walk_.last_name;
      book_.NoteUnreadable(name + ": its local header is damaged (" + why + ")", 1);
      walk_.ordinal = walk_.headers++;
      return true;
    }
    walk_.overlays.pop_back();
    // The bound reached: no reading again would do.
    if (failed == kTooManyDamaged) {
      *why_not = failed;
      return false;
    }
  }
  return false;
}

bool ForeignReopening::Reopen(ForeignHandle* handle, uint64_t count, struct archive_entry** last,
                              std::string* why_not) {
  if (!walk_.first_opened.readable_again) return false;
  if (reopened_) bytes_read_ += RawBytesRead(*handle);
  if (headers_passed_ + count > kHeadersPassedPerHeader * count + kHeadersAllowance ||
      bytes_read_ > kBytesReadPerArchiveByte * SizeOf(walk_.first_opened) + kBytesAllowance) {
    *why_not = kTooManyDamaged;
    return false;
  }
  headers_passed_ += count;
  reopened_ = true;
  if (!OpenForeignHandle(walk_.path, walk_.password, handle, why_not,
                         {.cancel = walk_.cancel, .again = &walk_.first_opened, .overlays = &walk_.overlays}))
    return false;
  for (uint64_t k = 0; k < count; ++k) {
    if (walk_.Cancelled()) {
      *why_not = kCancelled;
      return false;
    }
    if (NextForeignHeader(handle->get(), last, nullptr, walk_.cancel) != HeaderRead::kEntry) {
      *why_not = ForeignError(handle->get());
      return false;
    }
  }
  // The folder of a 7z's damage is decoded no more: a member of it fails
  // at its first read.
  if (walk_.damage_at > 0) FenceRawReadsBelow(*handle, walk_.damage_at);
  just_reopened_ = true;
  return true;
}

bool ForeignReopening::IntoUnpackedStream(ForeignHandle* handle, uint64_t count) {
  if (!walk_.unpacked.empty() || walk_.Cancelled() || handle->opened.set.IsVolume()) return false;
  const char* compression = CompressionAtStart(*handle);
  if (!compression || RawStreamFormat(*handle) == StreamFormat::kNone || IsRawFormat(handle->get()) ||
      archive_filter_count(handle->get()) > 2)
    return false;
  // An open that failed kept no files of its own: they are the handle's.
  if (walk_.first_opened.seen.empty()) walk_.first_opened = handle->opened;
  if (!walk_.first_opened.readable_again) return false;
  const auto open = [&](ForeignHandle* unpacked) {
    std::string error;
    return OpenForeignHandle(walk_.path, walk_.password, unpacked, &error,
                             {.cancel = walk_.cancel, .again = &walk_.first_opened, .unpacked = true});
  };
  // libarchive tells its format by the first header: what comes before the
  // cut is too short to be any archive's when it reads as a lone stream.
  if (count == 0) {
    ForeignHandle first;
    struct archive_entry* member = nullptr;
    if (!open(&first) || NextForeignHeader(first.get(), &member, nullptr, walk_.cancel) != HeaderRead::kEntry ||
        IsRawFormat(first.get()))
      return false;
  }
  if (!open(handle)) return false;
  for (uint64_t k = 0; k < count; ++k) {
    struct archive_entry* member = nullptr;
    if (NextForeignHeader(handle->get(), &member, nullptr, walk_.cancel) != HeaderRead::kEntry) return false;
  }
  walk_.unpacked = compression;
  // What the program decompresses itself before the cut, no check vouches
  // for past the place the first reading's check noted.
  if (!walk_.checked_output) walk_.checked_output = 0;
  walk_.incomplete.clear();
  walk_.ends_inside.reset();
  walk_.headers = count;
  return true;
}

void ForeignReopening::NoteRestUnread(const std::string& why) {
  const std::string place = walk_.SkipPlace();
  book_.NoteUnreadableRest(place, "the archive cannot be read on " + place + " (" + why + "): the rest of it is lost");
}

}  // namespace kzel
