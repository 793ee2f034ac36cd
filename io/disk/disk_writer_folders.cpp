// \file
// \brief The folders a disk writer makes, the record of them, and, after a
// job that wrote nothing, their removal: see disk_writer.hpp.
//
// Only folders this writer made are removed, and only while empty: the
// missing folders of the destination's path (made one at a time from the
// deepest one that exists, holding two descriptors however deep the path,
// and reached again from the destination up through "..") and the folder
// entries MakeFolder made.  Before each rmdir the name must still
// hold the device and inode noted when the folder was made, so a folder
// that was there before, or one swapped in since, is never removed.
// Folders made on the way to a member without an entry of their own stay.
// Every folder made below the destination, those included, is also noted
// by identity alone for a caller that removes the writer's whole tree
// (FoldersMade).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "io/disk/disk_writer.hpp"
#include "io/removal/extract_leftovers.hpp"
#include "io/disk/extract_paths.hpp"
#include "io/removal/folder_removal.hpp"

namespace kzel {
namespace fs = std::filesystem;
namespace {

FileIdentity IdentityOf(const struct stat& st) {
  return {static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
}

// Removes the empty folder `leaf` in `parent` when it is still the one
// made; a folder that is not empty, not the same or gone stays as it is.
void RemoveIfStillMade(int parent, const std::string& leaf, const FileIdentity& made) {
  RemoveFolderIfStill(parent, leaf, StatusOf(made));
}

// Where FindMissingFolders ended.
enum class PathWalk { kFound, kFailed, kNotTaken };

// The names from the deepest folder of `path` that can be opened down to
// its last component, into *missing (innermost first), and that folder
// into *start.  kFailed (errno set) when a folder on the way cannot be
// opened for another reason than being missing; kNotTaken when the missing
// part names "." or "..", which a fresh folder cannot be.
PathWalk FindMissingFolders(const fs::path& path, std::vector<std::string>* missing, Descriptor* start) {
  fs::path at = path;
  for (;;) {
    if (OpenFolder(at.empty() ? fs::path(".") : at, start)) return PathWalk::kFound;
    if (errno != ENOENT || at.empty() || at == at.root_path()) return PathWalk::kFailed;
    const std::string name = at.filename().string();
    if (name == "." || name == "..") return PathWalk::kNotTaken;
    missing->push_back(name);
    at = at.parent_path();
  }
}

}  // namespace

void DiskWriter::RemoveMadeAbove(int deepest) {
  Descriptor held;  // the folder reached, once above `deepest`
  int at = deepest;
  for (size_t level = made_above_.size(); level-- > 0;) {
    const MadeFolder& folder = made_above_[level];
    const FileIdentity& above = level > 0 ? made_above_[level - 1].made : chain_start_;
    struct stat st;
    Descriptor parent;
    if (::fstat(at, &st) != 0 || !IdentityOf(st).SameFileAs(folder.made) || !OpenFolderIn(at, "..", &parent) ||
        ::fstat(parent.get(), &st) != 0 || !IdentityOf(st).SameFileAs(above) ||
        !RemoveFolderIfStill(parent.get(), folder.name, StatusOf(folder.made))) {
      break;
    }
    held = std::move(parent);
    at = held.get();
  }
  made_above_.clear();
}

bool DiskWriter::MakeDestination() {
  std::string text = folder_.string();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  std::vector<std::string> missing;
  Descriptor parent;
  switch (FindMissingFolders(fs::path(text), &missing, &parent)) {
    case PathWalk::kFound:
      break;
    case PathWalk::kFailed:
      return false;
    case PathWalk::kNotTaken:
      // A path this walk does not take ("a/../b" with "a" missing): made
      // by path, and nothing of it noted for removal.
      return CreateFolders(folder_, nullptr) && OpenFolder(folder_, &destination_);
  }
  struct stat st;
  if (::fstat(parent.get(), &st) != 0) return false;
  chain_start_ = IdentityOf(st);
  for (auto name = missing.rbegin(); name != missing.rend(); ++name) {
    // Noted before it is opened, so that one that cannot be opened goes too.
    const bool made = ::mkdirat(parent.get(), name->c_str(), 0777) == 0 &&
                      ::fstatat(parent.get(), name->c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
    if (made) made_above_.push_back(MadeFolder{*name, IdentityOf(st)});
    Descriptor next;
    if ((!made && errno != EEXIST) || !OpenFolderIn(parent.get(), *name, &next)) {
      const int why = errno;
      if (made) RemoveIfStillMade(parent.get(), *name, made_above_.back().made);
      if (made) made_above_.pop_back();
      RemoveMadeAbove(parent.get());
      errno = why;
      return false;
    }
    if (!made) {
      // Another's folder (made meanwhile): the ones made above it hold it
      // and stay, and the chain begins again below it.
      made_above_.clear();
      if (::fstat(next.get(), &st) != 0) return false;
      chain_start_ = IdentityOf(st);
    }
    parent = std::move(next);
  }
  destination_ = std::move(parent);
  return true;
}

void DiskWriter::RemoveEmptyFoldersMade() {
  Settle();
  if (destination_.valid()) {
    for (auto folder = made_inside_.rbegin(); folder != made_inside_.rend(); ++folder) {
      ExtractPlace place;
      if (OpenPlaceOf(destination_.get(), folder->name, false, &place) == WalkResult::kDone)
        RemoveIfStillMade(place.folder.get(), place.leaf, folder->made);
    }
  }
  // The last of the destination's missing folders is the destination.
  if (destination_.valid()) RemoveMadeAbove(destination_.get());
  made_inside_.clear();
  made_above_.clear();
}

void DiskWriter::NoteFolderMade(int parent, const std::string& leaf, const std::string& name) {
  struct stat st;
  if (::fstatat(parent, leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(st.st_mode)) return;
  made_inside_.push_back(MadeFolder{name, IdentityOf(st)});
  SeenTree made;
  made.Note(st);
  NoteFoldersMade(made);
}

void DiskWriter::NoteFoldersMade(const SeenTree& made) {
  if (made.folders.empty()) return;
  std::lock_guard<std::mutex> lock(queue_->mutex);
  folders_made_.Merge(made);
}

SeenTree DiskWriter::FoldersMade() {
  std::unique_lock<std::mutex> lock(queue_->mutex);
  queue_->WaitIdle(lock);
  return folders_made_;
}

}  // namespace kzel
