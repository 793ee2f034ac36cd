// \file
// \brief The disk writer's temporary folders and their leftovers: see
// extract_leftovers.hpp.
#include "io/removal/extract_leftovers.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <optional>
#include <set>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "engine/archive/name_rules.hpp"
#include "io/removal/aside_leftovers.hpp"
#include "io/removal/file_removal.hpp"
#include "io/removal/file_takeover.hpp"
#include "io/removal/folder_removal.hpp"
#include "io/removal/fresh_files.hpp"

namespace kzel {
namespace {

// How long LockTempFolder waits for a lock another holds: 2 s in all.
constexpr int kLockTries = 200;
constexpr std::chrono::milliseconds kLockPause{10};

bool AllDigits(const std::string& s, size_t from) {
  if (s.size() <= from) return false;
  for (size_t i = from; i < s.size(); ++i)
    if (s[i] < '0' || s[i] > '9') return false;
  return true;
}

// The entries of an open folder with their types (links not followed);
// false when one cannot be looked at.
struct Item {
  std::string name;
  struct stat st;
};
bool ItemsIn(int folder, std::vector<Item>* items) {
  for (std::string& name : NamesIn(folder)) {
    Item item{std::move(name), {}};
    if (::fstatat(folder, item.name.c_str(), &item.st, AT_SYMLINK_NOFOLLOW) != 0) return false;
    items->push_back(std::move(item));
  }
  return true;
}

// Whether an open, locked candidate holds exactly a writer's layout; its
// subfolders and their files, as looked at, into *seen: what may go, and
// nothing put there after this look.  Any numbered subfolders will do,
// none included: a writer killed while it made its folder, or while it
// removed it, leaves some of them, and its record of places on other
// mounts (kSpotRecordName, into *record when there), or that record under
// a removal name (IsAsideName) when the kill came between its move aside
// and its unlink.  Anything else beside them (a writer's kept mark,
// kKeptMarkName, among them) keeps the folder.
bool HasWriterLayout(int folder, SeenTree* seen, std::optional<struct stat>* record) {
  std::vector<Item> subfolders;
  if (!ItemsIn(folder, &subfolders)) return false;
  std::vector<SeenTree::Identity> files_seen;
  for (const Item& sub : subfolders) {
    if (sub.name == kSpotRecordName && S_ISREG(sub.st.st_mode)) {
      *record = sub.st;
      files_seen.push_back(SeenTree::IdentityOf(sub.st));
      continue;
    }
    // The record on its way out, moved aside by a writer killed before
    // the unlink: the places it named went before it, so it is not
    // followed.
    if (IsAsideName(sub.name) && S_ISREG(sub.st.st_mode)) {
      files_seen.push_back(SeenTree::IdentityOf(sub.st));
      continue;
    }
    if (!S_ISDIR(sub.st.st_mode) || !AllDigits(sub.name, 0)) return false;
    Descriptor inner;
    std::vector<Item> files;
    if (!OpenFolderIn(folder, sub.name, &inner) || !ItemsIn(inner.get(), &files)) return false;
    for (const Item& file : files) {
      if (!S_ISREG(file.st.st_mode) || !(AllDigits(file.name, 0) || IsAsideName(file.name))) return false;
      files_seen.emplace_back(file.st.st_dev, file.st.st_ino);
    }
    seen->NoteOpen(inner.get());
  }
  // At once: noted one at a time into the sorted list, a folder anyone can
  // fill would cost time in the square of its files.
  seen->NoteFiles(std::move(files_seen));
  return true;
}

void Sweep(int destination, bool follow_records, const LeftoverHook& checked);

// The places a record's text names, each ended by its 0 byte (a piece
// without one was cut short); none when it holds one a writer could not
// have written.  The record is input: anyone who could write where it lies
// may have put it there (on a FAT stick mounted for the user, anyone who
// prepared the stick).  A writer records only the folders of member names
// that passed the extraction's name check, so a name that is empty,
// absolute or has an empty, "." or ".." part (one that may lead out of the
// destination) shows the record is not a writer's.  A place named twice
// is followed once (a writer records a place once in a job; earlier ones
// recorded it at each try): the places followed are as many as the
// distinct folders kSpotRecordLimit bytes can name, each listed once,
// rather than one large folder listed tens of thousands of times.
std::vector<std::string_view> RecordedPlaces(std::string_view text) {
  std::vector<std::string_view> places;
  std::set<std::string_view> seen;
  for (size_t at = 0, end; (end = text.find('\0', at)) != std::string_view::npos; at = end + 1) {
    const std::string_view place = text.substr(at, end - at);
    if (!IsSafeDiskName(std::string(place))) return {};
    if (seen.insert(place).second) places.push_back(place);
  }
  return places;
}

// Sweeps the places the record `record` (as the layout's look found it)
// inside the dead writer's folder `folder` names, each below `destination`,
// reached from it without a link on the way and only when it is on another
// mount than `destination`, where a writer's spots go.
void SweepRecordedPlaces(int destination, int folder, const struct stat& record) {
  const Descriptor file(::openat(folder, kSpotRecordName, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  struct stat opened;
  if (!file.valid() || ::fstat(file.get(), &opened) != 0 || !SameObject(opened, record) ||
      !S_ISREG(opened.st_mode) || opened.st_uid != ::geteuid() ||
      static_cast<uint64_t>(opened.st_size) > kSpotRecordLimit) {
    return;
  }
  std::string text(static_cast<size_t>(opened.st_size), '\0');
  size_t got = 0;
  while (got < text.size()) {
    const ssize_t n = ::pread(file.get(), text.data() + got, text.size() - got, static_cast<off_t>(got));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  FolderMount own;
  if (!MountOf(destination, &own)) return;
  for (const std::string_view name : RecordedPlaces(std::string_view(text).substr(0, got))) {
    Descriptor place;
    FolderMount there;
    if (WalkFolders(destination, name, false, &place) != WalkResult::kDone || !MountOf(place.get(), &there) ||
        there == own) {
      continue;
    }
    Sweep(place.get(), false, {});
  }
}

void Sweep(int destination, bool follow_records, const LeftoverHook& checked) {
  for (const std::string& name : NamesIn(destination)) {
    RemoveLeftAsideFile(destination, name);
    if (!IsExtractTempName(name)) continue;
    const Descriptor folder(OpenForListing(destination, name));
    struct stat st;
    if (!folder.valid() || ::fstat(folder.get(), &st) != 0 || st.st_uid != ::geteuid()) continue;
    // A writer that is alive holds the lock; the folder is removed while
    // this one holds it, so no writer can start using it meanwhile.  A
    // lock that cannot be taken at all leaves the folder alone too.  A
    // writer that keeps its folder moves it to a kept name before it lets
    // go of the lock: the name must still lead to the folder locked.
    SeenTree seen;
    struct stat named;
    std::optional<struct stat> record;
    if (LockFile(folder.get(), LOCK_EX | LOCK_NB) != LockResult::kLocked ||
        ::fstatat(destination, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 || !SameObject(named, st) ||
        !HasWriterLayout(folder.get(), &seen, &record)) {
      continue;
    }
    // A dead writer's folder reached through another's record, holding a
    // record of its own, stays: removed unread, the places it names would
    // have nothing left naming them.  The sweep of its own destination
    // (an extraction there, or a spot another writer makes there) follows
    // the record, relative to that place as it was written.
    if (!follow_records && record) continue;
    if (checked) checked(name);
    if (follow_records && record) SweepRecordedPlaces(destination, folder.get(), *record);
    // The names may stand for other folders by now: what goes is what was
    // checked, reached through its descriptor.
    RemoveTreeThrough(destination, name, folder.get(), seen);
  }
}

}  // namespace

bool LockTempFolder(int destination, const std::string& name, Descriptor* held) {
  held->Reset(OpenForListing(destination, name));
  if (!held->valid()) return false;
  // Another writer's sweep holds the lock of a folder it looks at for a
  // moment; one still held after a while is no sweep's (a folder another
  // user swapped in where others may rename, and keeps locked), and is
  // given up rather than waited for.
  LockResult lock = LockFile(held->get(), LOCK_EX | LOCK_NB);
  for (int tries = 0; lock == LockResult::kHeld && tries < kLockTries; ++tries) {
    std::this_thread::sleep_for(kLockPause);
    lock = LockFile(held->get(), LOCK_EX | LOCK_NB);
  }
  if (lock != LockResult::kLocked && lock != LockResult::kNoLocks) {
    const int why = lock == LockResult::kHeld ? EWOULDBLOCK : errno;
    held->Reset();
    errno = why;
    return false;
  }
  // Another writer's sweep may have taken the new folder, empty and not
  // yet locked, for one a dead writer left, and removed it while this one
  // waited for the lock (a removed folder lists as empty): gone from its
  // name, it is told as missing, for the caller to make another.
  struct stat opened, named;
  if (::fstat(held->get(), &opened) != 0 ||
      ::fstatat(destination, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 || !SameObject(opened, named)) {
    held->Reset();
    errno = ENOENT;
    return false;
  }
  // The name leads to the folder just made only while it is empty: one
  // that holds something was swapped in between the making and the open,
  // and is neither used nor, at the failure, emptied.  (Its owner and mode
  // prove nothing: a folder made on a FAT stick or by root on NFS is
  // another's, open to all.)
  if (SeenEmpty(held->get())) return true;
  const int why = errno;
  held->Reset();
  errno = why;
  return false;
}

bool IsExtractTempName(const std::string& name) {
  const size_t prefix = sizeof(kExtractTempPrefix) - 1;
  return name.compare(0, prefix, kExtractTempPrefix) == 0 && AllDigits(name, prefix);
}

void RemoveLeftTempFolders(int destination, const LeftoverHook& checked) { Sweep(destination, true, checked); }

}  // namespace kzel
