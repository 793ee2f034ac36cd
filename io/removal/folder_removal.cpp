// \file
// \brief The removal of a whole folder: see folder_removal.hpp.
#include "io/removal/folder_removal.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>
#include <vector>

#include "io/removal/file_removal.hpp"
#include "io/common/folder_descriptors.hpp"

namespace kzel {
namespace {

// One folder on a walk's way down.
struct Level {
  std::string name;                ///< its name in the folder above; empty at the top
  struct stat held;                ///< the folder as opened
  std::vector<std::string> names;  ///< its entries still to look at, the next one last
  bool all_gone = true;            ///< EmptySeen: nothing of it stayed so far
};

// Where a walk below a folder is, with the folders above it as a stack of
// levels on the heap: the walk holds a descriptor of the folder it is in
// (none at the top, which is the caller's), and one more while it lists a
// folder or moves to the next.
class TreeWalk {
 public:
  // Starts at the open folder `top`; Done() when it cannot be looked at.
  explicit TreeWalk(int top) : top_(top) {
    Level level;
    if (::fstat(top, &level.held) != 0) return;
    levels_.push_back(std::move(level));
    List();
  }

  bool Done() const { return levels_.empty(); }
  // The folder the walk is in, and its level.
  int folder() const { return below_.valid() ? below_.get() : top_; }
  Level& level() { return levels_.back(); }
  // True at the top folder.
  bool AtTop() const { return levels_.size() == 1; }

  // Goes into the folder `name` of the current one while it is the folder
  // the look `st` found; false when it is not, or cannot be opened.
  bool Enter(const std::string& name, const struct stat& st) {
    Descriptor inner(OpenForListing(folder(), name));
    Level level;
    if (!inner.valid() || ::fstat(inner.get(), &level.held) != 0 || !SameObject(level.held, st))
      return false;
    level.name = name;
    below_ = std::move(inner);
    levels_.push_back(std::move(level));
    List();
    return true;
  }

  // Leaves the current folder, its level moved into *left, for the folder
  // above; false (and Done()) when that is no longer the folder the walk
  // came down through.  At the top the walk is Done().
  bool Leave(Level* left) {
    *left = std::move(levels_.back());
    levels_.pop_back();
    if (levels_.empty() || AtTop()) {
      below_.Reset();
      return true;
    }
    Descriptor up(::openat(below_.get(), "..", O_PATH | O_DIRECTORY | O_CLOEXEC));
    struct stat st;
    if (!up.valid() || ::fstat(up.get(), &st) != 0 || !SameObject(st, levels_.back().held)) {
      levels_.clear();
      below_.Reset();
      return false;
    }
    below_ = std::move(up);
    return true;
  }

 private:
  // Lists the folder just entered.  One that cannot be listed counts as
  // empty only when it is gone (a folder removed, as it is being walked,
  // lists as missing), else as holding something that stays.
  void List() {
    Level& level = levels_.back();
    if (!ListNames(folder(), &level.names)) {
      level.names.clear();
      level.all_gone = errno == ENOENT;
    }
  }

  int top_;                    ///< borrowed
  Descriptor below_;           ///< the folder the walk is in, below the top
  std::vector<Level> levels_;  ///< from the top down to the folder the walk is in
};

// Empties the open folder `folder` of what `seen` holds, its entry `last`
// (when there) after everything else.  True when nothing is left.
bool EmptySeen(int folder, const SeenTree& seen, const std::string& last) {
  TreeWalk walk(folder);
  if (!walk.Done() && !last.empty()) {
    std::vector<std::string>& names = walk.level().names;  // taken from the back
    const auto found = std::find(names.begin(), names.end(), last);
    if (found != names.end()) std::rotate(names.begin(), found, found + 1);
  }
  while (!walk.Done()) {
    Level& level = walk.level();
    if (level.names.empty()) {
      Level left;
      if (!walk.Leave(&left)) return false;
      if (walk.Done()) return left.all_gone;
      Level& above = walk.level();
      above.all_gone =
          left.all_gone && RemoveFolderIfStill(walk.folder(), left.name, left.held) && above.all_gone;
      continue;
    }
    const std::string name = std::move(level.names.back());
    level.names.pop_back();
    struct stat st;
    if (::fstatat(walk.folder(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      level.all_gone = level.all_gone && errno == ENOENT;
      continue;
    }
    if (S_ISDIR(st.st_mode)) {
      // Every unlink inside goes through the descriptor the walk opened
      // and checked: a folder that took the name after the look is never
      // the one emptied.
      if (!seen.HasFolder(st) || !walk.Enter(name, st)) level.all_gone = false;
    } else if (seen.HasFile(st)) {
      const Unlinked unlinked = UnlinkAside(walk.folder(), name, st);
      level.all_gone = (unlinked == Unlinked::kDone || (unlinked == Unlinked::kFailed && errno == ENOENT)) &&
                       level.all_gone;
    } else {
      level.all_gone = false;
    }
  }
  return false;
}

}  // namespace

bool RemoveFolderIfStill(int parent, const std::string& leaf, const struct stat& held) {
  struct stat now;
  if (::fstatat(parent, leaf.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0) return errno == ENOENT;
  return S_ISDIR(now.st_mode) && SameObject(now, held) &&
         (::unlinkat(parent, leaf.c_str(), AT_REMOVEDIR) == 0 || errno == ENOENT);
}

void SeeTree(int folder, SeenTree* seen) {
  TreeWalk walk(folder);
  FolderMount top;
  if (walk.Done() || !MountOf(folder, &top)) return;
  std::vector<SeenTree::Identity> files;
  while (!walk.Done()) {
    Level& level = walk.level();
    if (level.names.empty()) {
      Level left;
      walk.Leave(&left);
      continue;
    }
    const std::string name = std::move(level.names.back());
    level.names.pop_back();
    struct stat st;
    if (::fstatat(walk.folder(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (!S_ISDIR(st.st_mode)) {
      files.push_back(SeenTree::IdentityOf(st));
      continue;
    }
    if (st.st_dev != top.device || !walk.Enter(name, st)) continue;
    // A folder of the same device may still be another mount (a bind
    // mount): left as it is, unnoted.
    FolderMount there;
    if (MountOf(walk.folder(), &there) && there == top) {
      seen->Note(walk.level().held);
    } else {
      Level left;
      walk.Leave(&left);
    }
  }
  seen->NoteFiles(std::move(files));
}

bool RemoveTreeThrough(int parent, const std::string& name, int folder, const SeenTree& seen,
                       const std::string& last) {
  struct stat held;
  return EmptySeen(folder, seen, last) && ::fstat(folder, &held) == 0 &&
         RemoveFolderIfStill(parent, name, held);
}

}  // namespace kzel
