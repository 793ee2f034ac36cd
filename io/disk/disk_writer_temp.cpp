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
// place finds what a killed one left.  A spot serves every member on its
// mount, wherever on their ways it lies (a file moves anywhere within its
// mount).  One on another mount holds a single descriptor, its lock (its
// subfolders are opened again for each step), and beyond those that files
// still need at most kMostLiveSpots exist at once: the one taken longest
// ago goes, to be made again should a member need it.  Neither the mounts
// below a destination nor the folders its members go to bound an
// extraction's descriptors.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <memory>
#include <mutex>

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

// Why a place got no temporary folder when the destination's own file
// system could not note it in the record (full, most often): the
// destination's errno, told apart from the place's own, for the failure
// names the destination.
constexpr int kUntrackedBase = -(1 << 16);
int Untracked(int destination_why) { return kUntrackedBase - destination_why; }
bool IsUntracked(int why) { return why <= kUntrackedBase; }
int DestinationWhy(int untracked) { return kUntrackedBase - untracked; }

// The length of the folders `a` and `b` begin with alike, whole folders
// only ("x/y" in "x/y/z" and "x/y/w"); 0 for none.
size_t SharedFolders(const std::string& a, const std::string& b) {
  const size_t most = std::min(a.size(), b.size());
  size_t shared = 0;
  for (size_t i = 0; i <= most; ++i) {
    const bool end_a = i == a.size() || a[i] == '/';
    const bool end_b = i == b.size() || b[i] == '/';
    if (end_a && end_b) shared = i;
    if (i == most || a[i] != b[i]) break;
  }
  return shared;
}

// The spots on other mounts that exist at once, unless files still need
// more; each holds one descriptor.
constexpr size_t kMostLiveSpots = 16;

}  // namespace

DiskWriter::TempSpot* DiskWriter::TopSpot(int* why) {
  if (top_spot_) return top_spot_.get();
  auto spot = std::make_unique<TempSpot>();
  if (!OpenDestination() || !MakeTempSpot(destination_.get(), spot.get(), true)) {
    *why = errno;
    return nullptr;
  }
  top_spot_ = std::move(spot);
  return top_spot_.get();
}

bool DiskWriter::MakeTempSpot(int parent, TempSpot* spot, bool hold) {
  // Folders that extractions left here when their process died go first;
  // the new one is locked before it gets its subfolders, so that no later
  // writer takes it for one of them.
  RemoveLeftTempFolders(parent);
  // The temporary folder is made here and now (mkdir fails on anything
  // already there, a planted link included); so are its subfolders, made
  // through the folder's locked descriptor, so that temporary files never
  // go by name through the destination.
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
    struct stat made;
    const bool seen = ::fstatat(parent, name.c_str(), &made, AT_SYMLINK_NOFOLLOW) == 0;
    locked = LockTempFolder(parent, name, &spot->lock);
    // Another writer's sweep took the new folder, empty and not yet
    // locked, for one a dead writer left: another is made.
    if (!locked && errno == ENOENT) continue;
    if (!locked) {
      // Made and not locked (no descriptor left for the lock, or a lock
      // refused): it goes now, while it is the empty folder made, for no
      // record names it once this job ends.
      const int why = errno;
      if (seen) RemoveFolderIfStill(parent, name, made);
      errno = why;
      return false;
    }
  }
  if (!locked) return false;
  const int n = queue_->threads;
  std::vector<Descriptor> subfolders;
  std::vector<SeenTree::Identity> identities;
  SeenTree made;
  bool ok = true;
  for (int i = 0; ok && i < n; ++i) {
    Descriptor sub;
    struct stat st;
    ok = MakeFreshFolderIn(spot->lock.get(), std::to_string(i), &sub) && ::fstat(sub.get(), &st) == 0;
    if (!ok) break;
    made.Note(st);
    identities.push_back(SeenTree::IdentityOf(st));
    if (hold) subfolders.push_back(std::move(sub));
  }
  if (!ok) {
    const int why = errno;
    // Only what was made here goes, through the folder held.
    RemoveTreeThrough(parent, name, spot->lock.get(), made);
    spot->lock.Reset();
    errno = why;
    return false;
  }
  spot->name = name;
  spot->subfolders = std::move(subfolders);
  spot->made = std::move(identities);
  spot->in_use = std::make_shared<const int>(0);
  return true;
}

int DiskWriter::TempSubfolder::Open(Descriptor* opened) const {
  if (held >= 0) return held;
  struct stat st;
  if (!OpenFolderIn(locked, name, opened) || ::fstat(opened->get(), &st) != 0) return -1;
  if (SeenTree::IdentityOf(st) != made) {
    opened->Reset();
    errno = ESTALE;
    return -1;
  }
  return opened->get();
}

Descriptor DiskWriter::ParentOf(const TempSpot& spot) {
  Descriptor parent;
  if (spot.where.empty()) return DuplicateOf(destination_.get());
  WalkFolders(destination_.get(), spot.where, false, &parent);
  return parent;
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
  made.folders.insert(spot.made.begin(), spot.made.end());
  spot.subfolders.clear();
  spot.made.clear();
  spot.in_use.reset();
  // The spots the record names went before this one.
  if (spot.record.valid()) made.NoteOpen(spot.record.get());
  spot.record.Reset();
  // Reached again from the destination: a spot on another mount holds no
  // descriptor of the folder holding it.  Where that walk fails (a folder
  // on the way moved, or swapped for a link), the spot stays, marked.
  const Descriptor held_parent = ParentOf(spot);
  const int parent = held_parent.get();
  if (parent < 0 || !RemoveTreeThrough(parent, spot.name, spot.lock.get(), made)) {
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
    if (parent >= 0 && ::fstat(spot.lock.get(), &held) == 0 && MoveToKeptName(parent, spot.name, held, &kept)) {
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
    TempSpot* spot = top ? TopSpot(&why) : SpotFor(out.name.substr(0, slash), &why, &top);
    if (spot && !spot->made.empty()) {
      const size_t k = out.id % spot->made.size();
      out.temp.held = spot->subfolders.empty() ? -1 : spot->subfolders[k].get();
      out.temp.locked = spot->lock.get();
      out.temp.name = std::to_string(k);
      out.temp.made = spot->made[k];
      out.temp.in_use = spot->in_use;
      spot->last_taken = ++spot_clock_;
      return true;
    }
    if (spot) why = ENOENT;
  }
  if (why == kRecordFull) {
    return FailWith(error, "cannot write " + EscapedForMessage(out.name) +
                               ": too many file systems below the destination to keep track of");
  }
  if (IsUntracked(why)) {
    const int cause = DestinationWhy(why);
    const std::string destination = EscapedForMessage(folder_.native());
    return FailWith(error, "cannot write " + EscapedForMessage(out.name) + ": " +
                               WithReason(cause == ENOSPC || cause == EDQUOT
                                              ? "no room in " + destination + " to keep track of temporary files"
                                              : "cannot keep track of temporary files in " + destination,
                                          cause));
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
  // Members come folder by folder, and a folder that shares folders with
  // the last one is looked at from the deepest of them, while that one is
  // on the last one's mount (the same spot serves it): a deep tree costs a
  // look per level, not one per level from the top, whether its folders
  // come before what they hold or after (as find -depth lists them).  The
  // folders shared are opened again from the destination as placing does,
  // a few at once.  Otherwise the look starts at the destination, whose
  // spot is made only when the member's folder is on its mount.
  SpotLook look;
  size_t at = 0;
  const size_t shared = last_look_.spot && last_look_.whole ? SharedFolders(folders, last_look_.folders) : 0;
  if (shared > 0 && (look.folder = LastLookUpTo(shared)).valid()) {
    look.mount = last_look_.mount;
    look.spot = last_look_.spot;
    *top = look.spot == top_spot_.get();
    at = shared + 1;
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
      look.spot = LiveSpotOn(there);
      *top = refused = false;
    }
    if (!look.spot && !*top && !refused) {
      look.spot = SpotIn(look.folder.get(), folders.substr(0, end), there, why);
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

Descriptor DiskWriter::LastLookUpTo(size_t shared) {
  if (shared == last_look_.folders.size()) return DuplicateOf(last_look_.folder.get());
  Descriptor folder;
  FolderMount there;
  if (WalkFolders(destination_.get(), std::string_view(last_look_.folders).substr(0, shared), false, &folder) !=
          WalkResult::kDone ||
      !MountOf(folder.get(), &there) || !(there == last_look_.mount)) {
    return Descriptor();
  }
  return folder;
}

DiskWriter::TempSpot* DiskWriter::SpotIn(int folder, const std::string& where, const FolderMount& mount,
                                         int* why) {
  // A place where this user, or anyone, may not make one is noted as such
  // (a spot never made), and not tried again; one whose spot went is made
  // again.
  TempSpot* spot = nullptr;
  for (const auto& known : mount_spots_) {
    if (known->where != where) continue;
    if (known->lock.valid()) return known.get();
    *why = known->refused;
    if (known->refused) return nullptr;
    spot = known.get();
  }
  // A place the record cannot name gets no temporary folder: a kill
  // would leave it where no later extraction looks.
  if (!RecordSpotPlace(where, why)) return nullptr;
  MakeRoomForSpot();
  std::unique_ptr<TempSpot> fresh;
  if (!spot) {
    fresh = std::make_unique<TempSpot>();
    fresh->where = where;
    fresh->mount = mount;
    spot = fresh.get();
  }
  const bool made = MakeTempSpot(folder, spot, false);
  *why = made ? 0 : errno;
  if (!made && RefusesForGood(*why)) spot->refused = *why;
  if (fresh && (made || spot->refused)) mount_spots_.push_back(std::move(fresh));
  return made ? spot : nullptr;
}

DiskWriter::TempSpot* DiskWriter::LiveSpotOn(const FolderMount& mount) {
  for (const auto& spot : mount_spots_)
    if (spot->lock.valid() && spot->mount == mount) return spot.get();
  return nullptr;
}

void DiskWriter::MakeRoomForSpot() {
  // How many spots on other mounts exist, and of them the one taken
  // longest ago that no file needs any more.
  const auto look = [this](TempSpot** oldest) {
    size_t live = 0;
    *oldest = nullptr;
    for (const auto& spot : mount_spots_) {
      if (!spot->lock.valid()) continue;
      ++live;
      if (spot->in_use.use_count() == 1 && (!*oldest || spot->last_taken < (*oldest)->last_taken)) {
        *oldest = spot.get();
      }
    }
    // Every file that took the spot let go of it: what they did through
    // it comes before (shared_ptr's release, this acquire).
    std::atomic_thread_fence(std::memory_order_acquire);
    return live;
  };
  TempSpot* oldest = nullptr;
  if (look(&oldest) < kMostLiveSpots) return;
  if (!oldest) {
    // Files the queue holds let go once placed.
    std::unique_lock<std::mutex> lock(queue_->mutex);
    queue_->WaitIdle(lock);
    lock.unlock();
    look(&oldest);
  }
  // Files begun and not yet committed may hold every one: one more is
  // made then.
  if (!oldest) return;
  if (last_look_.spot == oldest) last_look_ = SpotLook();
  RemoveTempSpot(*oldest);
}

bool DiskWriter::RecordSpotPlace(const std::string& where, int* why) {
  TempSpot* top = TopSpot(why);
  // No record can be kept where the destination refuses its own spot for
  // good (a read-only destination with a writable mount below it): there
  // the next writer that makes its spot in the same place sweeps it.  One
  // that fails for a while (full) keeps no record now, and the place gets
  // no temporary folder: a kill would leave it where a later extraction
  // into the destination need not look.
  if (!top) {
    if (RefusesForGood(*why)) return true;
    *why = Untracked(*why);
    return false;
  }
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
      *why = Untracked(errno);
      return false;
    }
  }
  const std::string piece = where + '\0';
  // Each piece goes after the whole ones: what a failed write left of one
  // (no 0 byte: the sweep takes it for a piece cut short) is written over
  // by the next.
  const ssize_t wrote =
      ::pwrite(top->record.get(), piece.data(), piece.size(), static_cast<off_t>(top->recorded));
  if (wrote != static_cast<ssize_t>(piece.size())) {
    *why = Untracked(wrote < 0 ? errno : ENOSPC);
    return false;
  }
  top->recorded += piece.size();
  top->places.insert(where);
  return true;
}

}  // namespace kzel
