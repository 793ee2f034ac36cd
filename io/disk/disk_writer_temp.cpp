// \file
// \brief The disk writer's temporary folders: see disk_writer.hpp.
//
// A file is moved onto its name only within its mount: a temporary file
// at the destination's top cannot go to a member's folder on another file
// system ("invalid cross-device link").  So the destination's temporary
// folder serves the members on its own file system, and a member below a
// mount point has its temporary file in a folder of the same kind at the
// top of that mount (the first folder of the member's way on it), or where
// this user cannot make one there, in the first folder below it on that
// way where it can.  A mount where none can be made at all (read-only)
// takes no member's file, but a mount below it still may.  Each spot is
// made when a member first needs it (the destination's own too, so that a
// read-only destination with writable mounts below it takes their members),
// swept of what dead writers left there first, locked and removed as the
// destination's is, and the next writer that makes its own in the same
// place finds what a killed one left.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include "base/message_text.hpp"
#include "base/system_reason.hpp"
#include "io/disk/disk_writer.hpp"
#include "io/removal/extract_leftovers.hpp"
#include "io/common/file_helpers.hpp"
#include "io/removal/file_removal.hpp"
#include "io/removal/folder_removal.hpp"
#include "io/removal/fresh_files.hpp"

namespace kzel {
namespace {

// Names tried for a temporary folder before giving up.
constexpr int kTempFolderAttempts = 8;

// Whether a temporary folder that cannot be made for this reason may be
// made deeper on the same way: this user may not write here.
bool MayTryDeeper(int why) { return why == EACCES || why == EPERM; }

// Whether a place that refused a temporary folder for this reason is
// noted as such, and not tried again (with a listing of it) for every
// member: this user may not write there, or nobody may.
bool RefusesForGood(int why) { return MayTryDeeper(why) || why == EROFS; }

// Why a place got no temporary folder when the record of places has no
// room left for it: no errno says that.
constexpr int kRecordFull = -1;

}  // namespace

DiskWriter::TempSpot* DiskWriter::TopSpot(int* why) {
  if (top_spot_) return top_spot_.get();
  auto spot = std::make_unique<TempSpot>();
  if (OpenDestination()) spot->parent = DuplicateOf(destination_.get());
  if (!spot->parent.valid() || !MakeTempSpot(spot.get())) {
    *why = errno;
    return nullptr;
  }
  top_spot_ = std::move(spot);
  return top_spot_.get();
}

bool DiskWriter::MakeTempSpot(TempSpot* spot) {
  const int parent = spot->parent.get();
  // Folders that extractions left here when their process died go first;
  // the new one is locked before it gets its subfolders, so that no later
  // writer takes it for one of them.
  RemoveLeftTempFolders(parent);
  // The temporary folder is made here and now (mkdir fails on anything
  // already there, a planted link included); so are its subfolders, made
  // through the folder's locked descriptor and each kept open, so that
  // temporary files never go by name through the destination.
  std::string name;
  bool locked = false;
  for (int attempt = 0; !locked && attempt < kTempFolderAttempts; ++attempt) {
    const int64_t clock = std::chrono::duration_cast<std::chrono::nanoseconds>(
                              std::chrono::steady_clock::now().time_since_epoch())
                              .count();
    name = kExtractTempPrefix + std::to_string(clock);
    if (::mkdirat(parent, name.c_str(), 0700) != 0) {
      if (errno == EEXIST) continue;
      return false;
    }
    locked = LockTempFolder(parent, name, &spot->lock);
    // Another writer's sweep took the new folder, empty and not yet
    // locked, for one a dead writer left: another is made.
    if (!locked && errno != ENOENT) break;
  }
  const int n = queue_->threads;
  std::vector<Descriptor> subfolders(static_cast<size_t>(n));
  SeenTree made;
  bool ok = locked;
  for (int i = 0; ok && i < n; ++i) {
    ok = MakeFreshFolderIn(spot->lock.get(), std::to_string(i), &subfolders[i]);
    if (ok) made.NoteOpen(subfolders[i].get());
  }
  if (!ok) {
    const int why = errno;
    // Only what was made here goes, through the folder held (nothing when
    // it could not even be opened).
    if (spot->lock.valid()) RemoveTreeThrough(parent, name, spot->lock.get(), made);
    spot->lock.Reset();
    errno = why;
    return false;
  }
  spot->name = name;
  spot->subfolders = std::move(subfolders);
  return true;
}

void DiskWriter::RemoveTempFolder() {
  std::lock_guard<std::mutex> lock(spots_mutex_);
  for (auto& spot : mount_spots_) RemoveTempSpot(*spot);
  last_look_ = SpotLook();
  mount_spots_.clear();
  if (top_spot_) RemoveTempSpot(*top_spot_);
  top_spot_.reset();
}

void DiskWriter::RemoveTempSpot(TempSpot& spot) {
  if (!spot.lock.valid()) return;  // never made
  // Through the folder it locked, and each subfolder only while it is the
  // one made: the names may stand for other folders by now.  Every
  // temporary file went already, moved onto its name or removed when
  // dropped, so a file still in a subfolder is not this writer's.
  SeenTree made;
  for (const Descriptor& sub : spot.subfolders) made.NoteOpen(sub.get());
  spot.subfolders.clear();
  // The spots the record names went before this one.
  if (spot.record.valid()) made.NoteOpen(spot.record.get());
  spot.record.Reset();
  const int parent = spot.parent.get();
  if (!RemoveTreeThrough(parent, spot.name, spot.lock.get(), made)) {
    // Kept: under a name the next writer's sweep does not take for a dead
    // writer's folder, moved while this writer still holds the lock; where
    // it cannot move and still holds something, with a mark inside that no
    // sweep takes (the folder is this writer's own, and holds few names:
    // there is room for one more there when the folder holding it has
    // none).  A mark that cannot be made either (no inode left on a full
    // disk) leaves the folder as a sweep may take it: that is told, and
    // that folder is the one named when several stay.
    struct stat held;
    std::string left = spot.name, kept;
    bool unmarked = false;
    if (::fstat(spot.lock.get(), &held) == 0 && MoveToKeptName(parent, spot.name, held, &kept)) {
      left = kept;
    } else if (!SeenEmpty(spot.lock.get())) {
      const Descriptor mark = MakeFreshFileIn(spot.lock.get(), kKeptMarkName);
      unmarked = !mark.valid() && errno != EEXIST;
    }
    if (temp_folder_left_.empty() || (unmarked && !temp_folder_unmarked_)) {
      temp_folder_left_ = spot.where.empty() ? left : spot.where + "/" + left;
      temp_folder_unmarked_ = unmarked;
    }
  }
  spot.lock.Reset();  // only once the folder is gone or kept
}

bool DiskWriter::ChooseSpot(Out& out, std::string* error) {
  const size_t slash = out.name.rfind('/');
  // A member left out for its name is written for its copies only, at the
  // destination's own spot.
  bool top = slash == std::string::npos || out.left_out;
  int why = 0;
  {
    std::lock_guard<std::mutex> lock(spots_mutex_);
    const TempSpot* spot = top ? TopSpot(&why) : SpotFor(out.name.substr(0, slash), &why, &top);
    if (spot && !spot->subfolders.empty()) {
      out.temp_folder = spot->subfolders[out.id % spot->subfolders.size()].get();
      return true;
    }
    if (spot) why = ENOENT;
  }
  if (why == kRecordFull) {
    return FailWith(error, "cannot write " + EscapedForMessage(out.name) +
                               ": too many file systems below the destination to keep track of");
  }
  return FailWith(error, WithReason(top ? "cannot write in " + EscapedForMessage(folder_.native())
                                        : "cannot write " + EscapedForMessage(out.name),
                                    why));
}

DiskWriter::TempSpot* DiskWriter::SpotFor(const std::string& folders, int* why, bool* top) {
  if (last_look_.spot && last_look_.folders == folders) {
    *top = last_look_.spot == top_spot_.get();
    return last_look_.spot;
  }
  // Members come folder by folder, and a folder below the last one is
  // looked at from there: a deep tree costs a look per level, not one per
  // level from the top.  Otherwise the look starts at the destination,
  // whose spot is made only when the member's folder is on its mount.
  SpotLook look;
  size_t at = 0;
  const std::string& last = last_look_.folders;
  if (last_look_.spot && last_look_.whole && folders.size() > last.size() &&
      folders.compare(0, last.size(), last) == 0 && folders[last.size()] == '/') {
    look.folder = DuplicateOf(last_look_.folder.get());
    look.mount = last_look_.mount;
    look.spot = last_look_.spot;
    *top = look.spot == top_spot_.get();
    at = last.size() + 1;
  } else {
    *top = true;
    look.folder = DuplicateOf(destination_.get());
    if (!look.folder.valid() || !MountOf(look.folder.get(), &look.mount)) return TopSpot(why);
  }
  // Down the folders while they can be opened: a missing one is made later
  // on the file system of the one holding it.  Where the mount changes,
  // the spot is the new mount's first folder, or where this user may not
  // make one there, the first folder below it where it can; a mount where
  // none can be made for another reason (read-only) is passed over, for
  // any mount below it.
  bool refused = false;  // no spot can be made on look.mount
  look.whole = true;
  while (at <= folders.size()) {
    size_t end = folders.find('/', at);
    if (end == std::string::npos) end = folders.size();
    Descriptor next;
    FolderMount there;
    if (!OpenFolderIn(look.folder.get(), folders.substr(at, end - at), &next) || !MountOf(next.get(), &there)) {
      look.whole = false;
      break;
    }
    look.folder = std::move(next);
    if (!(there == look.mount)) {
      look.mount = there;
      look.spot = nullptr;
      *top = refused = false;
    }
    if (!look.spot && !*top && !refused) {
      look.spot = SpotIn(look.folder.get(), folders.substr(0, end), why);
      refused = !look.spot && !MayTryDeeper(*why);
    }
    at = end + 1;
  }
  if (!look.spot && *top) look.spot = TopSpot(why);
  if (!look.spot) return nullptr;
  look.folders = folders;
  last_look_ = std::move(look);
  return last_look_.spot;
}

DiskWriter::TempSpot* DiskWriter::SpotIn(int folder, const std::string& where, int* why) {
  // A place where this user, or anyone, may not make one is noted as such
  // (a spot never made), and not tried again.
  for (const auto& spot : mount_spots_) {
    if (spot->where != where) continue;
    *why = spot->refused;
    return spot->lock.valid() ? spot.get() : nullptr;
  }
  // A place the record cannot name gets no temporary folder: a kill
  // would leave it where no later extraction looks.
  if (!RecordSpotPlace(where, why)) return nullptr;
  auto spot = std::make_unique<TempSpot>();
  spot->where = where;
  spot->parent = DuplicateOf(folder);
  const bool made = spot->parent.valid() && MakeTempSpot(spot.get());
  *why = made ? 0 : errno;
  spot->refused = *why;
  if (made || RefusesForGood(*why)) mount_spots_.push_back(std::move(spot));
  return made ? mount_spots_.back().get() : nullptr;
}

bool DiskWriter::RecordSpotPlace(const std::string& where, int* why) {
  TempSpot* top = TopSpot(why);
  // No record can be kept where the destination refuses its own spot for
  // good (a read-only destination with a writable mount below it): there
  // the next writer that makes its spot in the same place sweeps it.
  if (!top) return RefusesForGood(*why);
  // A place is recorded once, though a spot that failed for a while (a
  // full disk) is tried there again for a later member.
  if (top->places.count(where)) return true;
  if (top->recorded + where.size() + 1 > kSpotRecordLimit) {
    *why = kRecordFull;
    return false;
  }
  if (!top->record.valid()) {
    top->record = MakeFreshFileIn(top->lock.get(), kSpotRecordName);
    if (!top->record.valid()) {
      *why = errno;
      return false;
    }
  }
  const std::string piece = where + '\0';
  // A piece written in part ends the record: the sweep takes only whole
  // ones.
  const ssize_t wrote = ::write(top->record.get(), piece.data(), piece.size());
  if (wrote != static_cast<ssize_t>(piece.size())) {
    *why = wrote < 0 ? errno : ENOSPC;
    top->recorded = kSpotRecordLimit;
    return false;
  }
  top->recorded += piece.size();
  top->places.insert(where);
  return true;
}

}  // namespace kzel
