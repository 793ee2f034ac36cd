// \file
// \brief The conversion's spill folder: see convert_spill.hpp.
#include "io/convert/convert_spill.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "base/error.hpp"
#include "base/message_text.hpp"
#include "base/system_reason.hpp"
#include "io/removal/file_removal.hpp"
#include "io/removal/file_takeover.hpp"
#include "io/removal/folder_removal.hpp"
#include "io/removal/fresh_files.hpp"
#include "io/removal/swept_names.hpp"

namespace kzel {
namespace {

// The most times Make starts again when the name moved under it.
constexpr int kMakeAttempts = 8;

// Writes the mark file into a fresh spill folder, noting it into *made.
bool WriteMark(int folder, SeenTree* made) {
  const Descriptor mark = MakeFreshFileIn(folder, kSpillMarkName);
  const size_t n = sizeof(kSpillMarkText) - 1;
  return mark.valid() && made->NoteOpen(mark.get()) &&
         ::write(mark.get(), kSpillMarkText, n) == static_cast<ssize_t>(n);
}

// Whether `name` in `folder` is a regular file holding the mark's text.
bool HoldsMark(int folder, const std::string& name) {
  const Descriptor mark(::openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  struct stat st;
  const size_t n = sizeof(kSpillMarkText) - 1;
  if (!mark.valid() || ::fstat(mark.get(), &st) != 0 || !S_ISREG(st.st_mode) ||
      static_cast<uint64_t>(st.st_size) != n)
    return false;
  char text[sizeof(kSpillMarkText)] = {};
  return ::read(mark.get(), text, n) == static_cast<ssize_t>(n) && std::memcmp(text, kSpillMarkText, n) == 0;
}

}  // namespace

bool SpillWriter::MakeFolder(const Entry& entry, std::string* error) {
  Entry plain = entry;
  plain.mode = -1;
  return inner_.MakeFolder(plain, error);
}

bool SpillWriter::BeginFile(uint64_t index, const Entry& entry, std::string* error) {
  Entry plain = entry;
  plain.mode = -1;
  return inner_.BeginFile(index, plain, error);
}

bool SpillWriter::CopyFile(uint64_t index, const Entry& entry, uint64_t source,
                           std::string* error) {
  Entry plain = entry;
  plain.mode = -1;
  return inner_.CopyFile(index, plain, source, error);
}

// A removal cut short (the process killed) leaves, at the folder's top,
// the mark itself moved aside for its unlink when it ended at its last
// step, or nothing at all when it died between that unlink and the
// folder's; a conversion killed between making the folder and writing its
// mark leaves it empty too.  These are still a conversion's folder, for the
// next one to finish removing.  The mark goes last, so one found moved
// aside beside "files" is a removal that left something it did not make:
// that folder stays another's, as does one holding any other name.  Only
// the job's user's own folder is taken.
bool IsSpillFolderAt(int folder) {
  struct stat st;
  if (::fstat(folder, &st) != 0 || st.st_uid != ::geteuid()) return false;
  bool marked = false, files = false, mark_aside = false;
  for (const std::string& name : NamesIn(folder)) {
    if (name == kSpillMarkName) {
      if (!HoldsMark(folder, name)) return false;
      marked = true;
    } else if (name == "files") {
      files = true;
    } else if (IsAsideName(name) && HoldsMark(folder, name)) {
      mark_aside = true;
    } else {
      return false;
    }
  }
  if (mark_aside) return !marked && !files;
  return marked || !files;
}

SpillFolder::SpillFolder(const std::string& destination)
    : path_(destination + kSpillSuffix), leaf_(path_.filename().string()) {}

SpillFolder::~SpillFolder() { Remove(); }

bool SpillFolder::Remove() {
  if (!folder_.valid()) return true;
  const bool gone = RemoveTreeThrough(parent_.get(), leaf_, folder_.get(), made_, kSpillMarkName);
  files_.Reset();
  folder_.Reset();  // the lock goes only once the folder is gone
  return gone;
}

void SpillFolder::NoteWritten(const SeenTree& folders, std::vector<PlacedFile> files) {
  made_.Merge(folders);
  std::vector<SeenTree::Identity> placed;
  placed.reserve(files.size());
  for (const PlacedFile& file : files) placed.emplace_back(file.file.device, file.file.inode);
  made_.NoteFiles(std::move(placed));
  placed_ = std::move(files);
}

bool SpillFolder::Make(std::string* error, const std::function<void()>& checked) {
  if (!OpenFolderHolding(path_, &parent_))
    return Fail(error, WithReason("cannot make the folder " + EscapedForMessage(path_.string()), errno));
  for (int attempt = 0; attempt < kMakeAttempts; ++attempt) {
    bool retry = false;
    if (TryMake(&retry, checked, error)) return true;
    if (!retry) return false;
  }
  return Fail(error, "cannot make the folder " + EscapedForMessage(path_.string()) +
                         ": other conversions into the same destination keep replacing it");
}

bool SpillFolder::TryMake(bool* retry, const std::function<void()>& checked, std::string* error) {
  const std::string cannot_make = "cannot make the folder " + EscapedForMessage(path_.string());
  const std::string taken = "the folder " + EscapedForMessage(path_.string()) +
                            " is in the way and was not made by a conversion: move it away "
                            "or remove it";
  const bool made = ::mkdirat(parent_.get(), leaf_.c_str(), 0700) == 0;
  if (!made && errno != EEXIST) return Fail(error, WithReason(cannot_make, errno));
  // Opened for listing and locking, never through a link.
  Descriptor folder(OpenForListing(parent_.get(), leaf_));
  if (!folder.valid()) {
    *retry = errno == ENOENT;  // removed by the conversion that held it
    if (*retry) return false;
    // What is in the way is named for what it is: only a folder is one.
    struct stat there;
    if (::fstatat(parent_.get(), leaf_.c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISDIR(there.st_mode))
      return Fail(error, cannot_make + (S_ISLNK(there.st_mode) ? ": a link" : ": a file") +
                             " of that name is in the way (move it away or remove it)");
    return Fail(error, taken);
  }
  struct stat held, named;
  if (::fstat(folder.get(), &held) != 0) return Fail(error, WithReason(cannot_make, errno));
  // A folder just made waits for another conversion that is only looking
  // at it (one that finds it still empty removes it, and the check of the
  // name below then starts this one again); one that was there
  // already is held by a running conversion when the lock is taken.  On a
  // file system without locks only a folder made here is used.
  const LockResult lock = LockFile(folder.get(), made ? LOCK_EX : LOCK_EX | LOCK_NB);
  if (lock == LockResult::kHeld)
    return Fail(error, cannot_make + ": another conversion into the same destination is using it");
  if (lock == LockResult::kNoLocks && !made)
    return Fail(error, cannot_make + ": it is already there and this file system cannot lock it to "
                                     "tell whether another conversion is using it (remove it if none is)");
  if (lock == LockResult::kFailed) {
    const int reason = errno;
    if (made) RemoveTreeThrough(parent_.get(), leaf_, folder.get(), SeenTree());
    return Fail(error, WithReason(cannot_make, reason));
  }
  // The name must still lead to the folder locked: a conversion that ended
  // meanwhile removed it, and its name may be free or new.
  if (::fstatat(parent_.get(), leaf_.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 ||
      !SameObject(named, held)) {
    *retry = true;
    return false;
  }
  if (!made) {
    // A conversion that ended left it.  It goes as this check saw it, and
    // a fresh one is made on the next attempt: what was put in since is
    // not the earlier conversion's and stays, and so does the folder then,
    // without its mark, so that no later conversion takes it over.
    if (!IsSpillFolderAt(folder.get())) return Fail(error, taken);
    SeenTree left;
    SeeTree(folder.get(), &left);
    if (checked) checked();
    if (!RemoveTreeThrough(parent_.get(), leaf_, folder.get(), left, kSpillMarkName))
      return Fail(error, cannot_make + ": an earlier conversion left it, and what is in it could not all be "
                                       "removed (look inside before removing it)");
    *retry = true;
    return false;
  }
  folder_ = std::move(folder);
  if (!WriteMark(folder_.get(), &made_) || !MakeFreshFolderIn(folder_.get(), "files", &files_) ||
      !made_.NoteOpen(files_.get()))
    return Fail(error, "cannot write in the folder " + EscapedForMessage(path_.string()));
  return true;
}

Descriptor SpillFolder::OpenFiles() const {
  return DuplicateOf(files_.get());
}

std::vector<FileIdentity> SpillFolder::TakeIdentities(const std::vector<Entry>& entries) {
  // No file has this device and inode.
  constexpr FileIdentity kNotPlaced{~0ull, ~0ull, 0, 0, 0};
  std::vector<FileIdentity> out(entries.size());
  for (size_t i = 0; i < entries.size(); ++i)
    if (!entries[i].is_folder && entries[i].link.empty()) out[i] = kNotPlaced;
  for (const PlacedFile& placed : placed_) {
    if (placed.index >= entries.size() || !out[placed.index].known()) continue;
    out[placed.index] = placed.file;
    out[placed.index].size = entries[placed.index].size;
  }
  std::vector<PlacedFile>().swap(placed_);
  return out;
}

}  // namespace kzel
