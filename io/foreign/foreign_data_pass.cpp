// \file
// \brief The data of a foreign archive's members and the second pass: see
// foreign_data_pass.hpp.
#include "io/foreign/foreign_data_pass.hpp"

#include <utility>

#include "base/checked_math.hpp"
#include "base/error.hpp"
#include "base/message_text.hpp"
#include "io/foreign/foreign_archive_chain.hpp"
#include "io/foreign/foreign_raw_stream.hpp"
#include "io/foreign/foreign_volume_stream.hpp"

namespace kzel {
namespace {

constexpr char kBlocksOutOfOrder[] = "its data blocks overlap or come out of order";
constexpr char kOutOfProportion[] = " bytes is out of all proportion to the data the archive holds";

// What a member whose data failed lost, in words, with libarchive's text.
std::string DataDamage(const std::string& text) {
  if (text.find("nsupported") != std::string::npos) return "its data cannot be read (" + text + ")";
  if (text.find("ecompress") != std::string::npos) return "its compressed data is damaged (" + text + ")";
  return "its data is damaged (" + text + ")";
}

// True when a reader whose data read failed with result can read no further
// member: a 7z's, whose decompression went wrong and would go wrong again
// on the way to the next member (the seekable zip reader finds the next
// one where it is).
bool GivesUpForGood(struct archive* handle, int result) {
  return result == ARCHIVE_FATAL && (archive_format(handle) & ARCHIVE_FORMAT_BASE_MASK) == ARCHIVE_FORMAT_7ZIP;
}

// The outcome of a failure's step (which has set the message): the walk stops.
DataRead Stop(bool) { return DataRead::kFailed; }

// Why a member's data, of which data_end bytes came, is cut short: the
// size its entry declares is more, and its reader gives data whole (a set
// missing a volume ends there, with no error from libarchive).  Empty when
// it is not.
std::string DataCutShort(struct archive* handle, uint64_t declared, uint64_t data_end) {
  if (declared <= data_end || MayEndInAHole(handle)) return {};
  return "its data ends early (" + std::to_string(data_end) + " of " + std::to_string(declared) +
         " bytes)";
}

// Why a tar member's data, of which data_end bytes came, cannot be placed:
// it ends before the size the entry declares and the entry has no map of
// its holes.  An intact member fills its size or comes with its map; a
// reader that could read no map (a malformed sparse map) lays what the
// member stores out from its start, at the wrong offsets.  Nothing stored
// is all holes whatever a map says.  Empty when the data can be placed.
std::string UnplacedTarData(struct archive* handle, struct archive_entry* member, uint64_t declared,
                            uint64_t data_end) {
  if (!IsTarFormat(handle) || data_end == 0 || archive_entry_sparse_count(member) > 0 || declared <= data_end)
    return {};
  return "its map of data and holes cannot be read (it holds " + std::to_string(data_end) + " of its " +
         std::to_string(declared) + " bytes)";
}

// Why a tar member's data, of which `held` bytes came, does not fill the
// map of data and holes it came with: the map places more data than the
// member holds, and where the data runs out the rest of the map would
// become holes, zeros where data belongs.  Empty when it fills it (or the
// member has no map).
std::string UnheldSparseData(struct archive* handle, struct archive_entry* member, uint64_t held) {
  if (!IsTarFormat(handle) || archive_entry_sparse_reset(member) == 0) return {};
  uint64_t placed = 0;
  la_int64_t offset = 0;
  la_int64_t length = 0;
  while (archive_entry_sparse_next(member, &offset, &length) == ARCHIVE_OK)
    if (length > 0 && !CheckedAdd(placed, static_cast<uint64_t>(length), &placed)) placed = ~0ull;
  if (held >= placed) return {};
  return "its sparse map places more data than it holds (it holds " + std::to_string(held) + " of the " +
         std::to_string(placed) + " bytes its map places)";
}

}  // namespace

uint64_t DeclaredSize(struct archive_entry* member) {
  const int64_t declared = archive_entry_size_is_set(member) ? archive_entry_size(member) : 0;
  return declared > 0 ? static_cast<uint64_t>(declared) : 0;
}

DataRead ForeignDataPass::PassData(const ForeignHandle& handle, struct archive_entry* member, uint64_t index,
                                   const std::string& name, bool encrypted, uint64_t* size, std::string* damage) {
  const uint64_t declared = DeclaredSize(member);
  uint64_t end = 0;
  uint64_t held = 0;
  for (;;) {
    const void* block = nullptr;
    size_t n = 0;
    la_int64_t offset = 0;
    const int r = archive_read_data_block(handle.get(), &block, &n, &offset);
    if (walk_.Cancelled()) return Stop(Fail(walk_.error, kCancelled));
    if (r == ARCHIVE_EOF) break;
    if (r < ARCHIVE_OK) {
      // libarchive checks a password before the method: an encrypted
      // member's method is no fault of the password's.
      if (std::string method = UnsupportedMethod(handle.get()); !method.empty()) {
        if (!OnlyThisMemberFails(handle, r))
          return Stop(walk_.FailArchive(name + ": it" + kUsesMethod + ": " + method));
        walk_.reader_dead = GivesUpForGood(handle.get(), r);
        *damage = std::move(method);
        return DataRead::kUnsupported;
      }
      // A wrong password that got past its check fails every member alike.
      // Data that met the damage of a member before it meets it again.
      const bool met_again = RawFenceMet(handle);
      const std::string why = met_again ? walk_.damage_why : ForeignError(handle.get(), encrypted);
      if (encrypted || !OnlyThisMemberFails(handle, r)) {
        if (EndsInside(handle, name)) return DataRead::kCut;
        return Stop(walk_.FailReading(handle, name + ": ", why));
      }
      walk_.reader_dead = GivesUpForGood(handle.get(), r);
      if (walk_.reader_dead && !met_again) {
        const la_int64_t at = archive_filter_bytes(handle.get(), 0);
        walk_.damage_at = at > 0 ? static_cast<uint64_t>(at) : 0;
        walk_.damage_why = why;
      }
      *damage = DataDamage(why);
      return DataRead::kDamaged;
    }
    if (offset < 0 || static_cast<uint64_t>(offset) < end)
      return Stop(walk_.FailArchive(name + ": " + kBlocksOutOfOrder));
    const uint64_t at = static_cast<uint64_t>(offset);
    if (at > end && !PassHole(index, at - end, name, declared)) return DataRead::kFailed;
    if (n > 0 && !walk_.writer->Write(index, static_cast<const uint8_t*>(block), n, walk_.error))
      return DataRead::kFailed;
    end = at + n;
    held += n;
  }
  // Only readers that end a file in a hole may stop short of its size;
  // elsewhere the rest is lost (a volume missing, data cut off).
  if (const std::string cut = DataCutShort(handle.get(), declared, end); !cut.empty())
    return EndsInside(handle, name) ? DataRead::kCut : Stop(walk_.FailReading(handle, name + ": ", cut));
  std::string unplaced = UnplacedTarData(handle.get(), member, declared, end);
  if (unplaced.empty()) unplaced = UnheldSparseData(handle.get(), member, held);
  if (!unplaced.empty()) {
    *damage = std::move(unplaced);
    return DataRead::kDamaged;
  }
  if (declared > end) {
    if (!PassHole(index, declared - end, name, declared)) return DataRead::kFailed;
    end = declared;
  }
  *size = end;
  return DataRead::kWhole;
}

bool ForeignDataPass::EndsInside(const ForeignHandle& handle, const std::string& name) {
  if (!end_.RanOutEarly(handle)) return false;
  walk_.incomplete = IsRawFormat(handle.get()) ? "the compressed file is incomplete: " + name + " is cut short"
                                               : kIncomplete + std::string("inside member ") + name;
  walk_.ends_inside = walk_.ordinal;
  return true;
}

bool ForeignDataPass::OnlyThisMemberFails(const ForeignHandle& handle, int result) const {
  if (VolumeFailed(handle)) return false;
  if (result == ARCHIVE_WARN || result == ARCHIVE_FAILED) return true;
  switch (archive_format(handle.get()) & ARCHIVE_FORMAT_BASE_MASK) {
    case ARCHIVE_FORMAT_ZIP:
      return !walk_.streamed_zip;
    case ARCHIVE_FORMAT_7ZIP:
      // Its reader gives up for good, but another reading of the archive
      // starts at the next member's folder (ForeignReopening).
      return walk_.first_opened.readable_again;
    default:
      return false;
  }
}

bool ForeignDataPass::PassHole(uint64_t index, uint64_t n, const std::string& name, uint64_t declared) {
  if (!ChargeHoles(n, name, declared)) return false;
  return walk_.writer->WriteHole(index, n, walk_.error);
}

bool ForeignDataPass::ChargeHoles(uint64_t n, const std::string& name, uint64_t declared) {
  if (n > walk_.most_holes - holes_) {
    return Fail(walk_.error,
                name + ": its declared size of " + std::to_string(declared) + kOutOfProportion);
  }
  holes_ += n;
  return true;
}

bool ForeignDataPass::SecondPass() {
  ForeignMemberTable::Groups& pending = table_.pending();
  if (!walk_.first_opened.readable_again) {
    size_t links = 0;
    for (const auto& group : pending) links += group.second.size();
    return Fail(walk_.error, std::to_string(links) +
                                 (links == 1 ? " hard link cannot be restored: its data"
                                             : " hard links cannot be restored: their data") +
                                 " would have to be read a second time, and a pipe gives its bytes only once");
  }
  ForeignHandle handle;
  if (!walk_.Open(&handle, {.again = &walk_.first_opened})) return false;
  // The archives that follow the first in its stream, as the first pass
  // found them.
  ForeignArchiveChain chain(walk_);
  size_t next = 0;
  for (uint64_t ordinal = 0;;) {
    if (walk_.Cancelled()) return Fail(walk_.error, kCancelled);
    struct archive_entry* member = nullptr;
    const HeaderRead read = NextForeignHeader(handle.get(), &member, nullptr, walk_.cancel);
    if (walk_.Cancelled()) return Fail(walk_.error, kCancelled);
    switch (read) {
      case HeaderRead::kEnd:
        if (next < walk_.next_archives.size()) {
          bool not_archive = false;
          if (!chain.Open(&handle, walk_.next_archives[next++], &not_archive))
            return not_archive ? Fail(walk_.error, "a hard link's target could not be read") : false;
          continue;
        }
        return Fail(walk_.error, "a hard link's target could not be read");
      case HeaderRead::kFailed:
        return walk_.FailReading(handle, "", ForeignError(handle.get()));
      case HeaderRead::kEntry:
        break;
    }
    const auto group = pending.find(ordinal++);
    if (group == pending.end()) {
      ReadPastSparseData(handle.get(), member, walk_.cancel);
      continue;
    }
    if (!CopyToLinks(handle, member, walk_.MemberName(handle.get(), member), group->second)) return false;
    pending.erase(group);
    if (pending.empty()) return walk_.writer->Finish(walk_.error);
  }
}

bool ForeignDataPass::CopyToLinks(const ForeignHandle& handle, struct archive_entry* member,
                                  const std::string& name, const std::vector<uint64_t>& links) {
  const uint64_t first = links.front();
  if (!walk_.writer->BeginFile(first, (*walk_.entries)[first], walk_.error)) return false;
  uint64_t size = 0;
  std::string damage;
  const DataRead data = PassData(handle, member, first, name, false, &size, &damage);
  if (data == DataRead::kDamaged || data == DataRead::kUnsupported || data == DataRead::kCut) {
    walk_.writer->DropFile(first);
    const std::string left_out = ", so the " + Counted(links.size(), "member") + " linked to it " +
                                 (links.size() == 1 ? "is" : "are") + " left out";
    if (data == DataRead::kDamaged) book_.NoteUnreadable(name + ": " + damage + left_out, links.size());
    if (data == DataRead::kUnsupported) book_.NoteUnsupported(name, damage, links.size(), left_out);
    return true;
  }
  bool ok = data == DataRead::kWhole && walk_.writer->CloseFile(first, walk_.error);
  for (size_t k = 1; ok && k < links.size(); ++k) {
    if (walk_.Cancelled()) {
      ok = Fail(walk_.error, kCancelled);
      break;
    }
    Entry& copy = (*walk_.entries)[links[k]];
    copy.size = size;
    // A copy holds every byte of the file once more, data and holes
    // alike, which the archive declares without holding: a million links
    // to a gigabyte of zeros would be a petabyte to hash and check.
    ok = ChargeHoles(size, EscapedForMessage(copy.name), size) &&
         walk_.writer->CopyFile(links[k], copy, first, walk_.error);
    if (ok) walk_.CountFile(size);
    if (ok) walk_.FileRead(handle.get(), links[k]);
  }
  if (!ok || !walk_.writer->CommitFile(first, walk_.error)) {
    walk_.writer->DropFile(first);
    return false;
  }
  (*walk_.entries)[first].size = size;
  walk_.CountFile(size);
  walk_.FileRead(handle.get(), first);
  return true;
}

}  // namespace kzel
