// \file
// \brief The removal of one name: see file_removal.hpp.
#include "io/removal/file_removal.hpp"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>

#include "io/common/file_helpers.hpp"

namespace kzel {
namespace {

// Moves from to the fresh name `to` in folder, replacing nothing (where
// the file system has no such move, NFS or some FUSE ones: a plain one,
// onto a name nobody knew).
bool MoveToFreshName(int folder, const char* from, const char* to) {
  if (CurrentFileCalls().rename_at2(folder, from, folder, to, RENAME_NOREPLACE) == 0) return true;
  return (errno == EINVAL || errno == ENOSYS) && ::renameat(folder, from, folder, to) == 0;
}

// The kept name (kKeptPrefix) with these bits.
std::string KeptName(uint64_t bits) {
  char kept[40];
  std::snprintf(kept, sizeof kept, "%s%016llx", kKeptPrefix, static_cast<unsigned long long>(bits));
  return kept;
}

// Puts the file moved to aside back under leaf, replacing nothing (where
// the file system has no such move: as a second name, which replaces
// nothing either, then the fresh one dropped).  When leaf was taken again
// meanwhile, the file goes to a name the sweep of leftover temporary
// folders never takes for a writer's, so that it is kept, and the folder
// with it.
void PutBack(int folder, const char* aside, const std::string& leaf, uint64_t bits) {
  if (CurrentFileCalls().rename_at2(folder, aside, folder, leaf.c_str(), RENAME_NOREPLACE) == 0) return;
  if ((errno == EINVAL || errno == ENOSYS) && ::linkat(folder, aside, folder, leaf.c_str(), 0) == 0) {
    // The fresh name goes only while both are still names of one file.
    struct stat at_aside, at_leaf;
    if (::fstatat(folder, aside, &at_aside, AT_SYMLINK_NOFOLLOW) == 0 &&
        ::fstatat(folder, leaf.c_str(), &at_leaf, AT_SYMLINK_NOFOLLOW) == 0 && SameObject(at_aside, at_leaf))
      ::unlinkat(folder, aside, 0);
    return;
  }
  MoveToFreshName(folder, aside, KeptName(bits).c_str());
}

// Unlinks the name `leaf` in folder when a look finds it to be the file
// `file` describes.
Unlinked UnlinkChecked(int folder, const std::string& leaf, const struct stat& file) {
  struct stat named;
  if (::fstatat(folder, leaf.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0) return Unlinked::kFailed;
  if (!SameObject(named, file)) return Unlinked::kOtherFile;
  return ::unlinkat(folder, leaf.c_str(), 0) == 0 ? Unlinked::kDone : Unlinked::kFailed;
}

}  // namespace

// Removes the file `leaf` in `folder`, just looked at and found to be the
// one `file` describes.  A file cannot be unlinked through a descriptor,
// and one exchanged onto the name after the look would go by an unlink of
// the name; so it is moved, through the folder's descriptor, to a fresh
// name nobody can guess (the kernel refusing to replace anything there),
// looked at there, and unlinked only when it is still the file; anything
// else is moved back under its name.  Another user's file is at most moved
// within this folder for a moment; when it cannot go back it is kept
// under a name of its own (PutBack), and the folder holding it is not
// empty.  A process of the same user that lists the folder between the
// move and the second look can still exchange a file onto the fresh name;
// the window is that of two calls on a name it must first find.  A private folder for the move would
// not narrow it: the same user could enter it, and others cannot rename
// this job's entries where they may not remove them anyway.
//
// A fresh name needs room in the folder, an unlink none: on a full disk
// (or quota) the move can fail where the unlink would not, and the file,
// often a failed job's whole partial archive, would stay on the full
// disk.  There the name is unlinked after one more look finds it to be
// the file; a file exchanged onto the name between that look and the
// unlink would go in its stead, the window the move aside closes where
// there is room for it.
Unlinked UnlinkAside(int folder, const std::string& leaf, const struct stat& file) {
  uint64_t bits;
  if (::getrandom(&bits, sizeof bits, 0) != sizeof bits) return Unlinked::kFailed;
  char aside[40];
  std::snprintf(aside, sizeof aside, "%s%016llx", kAsidePrefix, static_cast<unsigned long long>(bits));
  if (!MoveToFreshName(folder, leaf.c_str(), aside)) {
    return errno == ENOSPC || errno == EDQUOT ? UnlinkChecked(folder, leaf, file) : Unlinked::kFailed;
  }
  struct stat there;
  const bool still = ::fstatat(folder, aside, &there, AT_SYMLINK_NOFOLLOW) == 0 && SameObject(there, file);
  if (still && ::unlinkat(folder, aside, 0) == 0) return Unlinked::kDone;
  const int why = errno;
  PutBack(folder, aside, leaf, bits);
  errno = why;
  return still ? Unlinked::kFailed : Unlinked::kOtherFile;
}

Unlinked UnlinkIfStill(int folder, const std::string& leaf, const struct stat& file) {
  struct stat named;
  if (::fstatat(folder, leaf.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0) return Unlinked::kFailed;
  return SameObject(named, file) ? UnlinkAside(folder, leaf, file) : Unlinked::kOtherFile;
}

bool UnlinkIfStillFile(int folder, const std::string& leaf, const FileIdentity& file) {
  return file.known() && UnlinkIfStill(folder, leaf, StatusOf(file)) == Unlinked::kDone;
}

bool IsAsideName(const std::string& name) {
  const size_t prefix = sizeof(kAsidePrefix) - 1;
  return name.size() == prefix + 16 && name.compare(0, prefix, kAsidePrefix) == 0 &&
         std::all_of(name.begin() + prefix, name.end(),
                     [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

bool MoveToKeptName(int folder, const std::string& leaf, const struct stat& held, std::string* kept) {
  uint64_t bits;
  struct stat named;
  if (::getrandom(&bits, sizeof bits, 0) != sizeof bits ||
      ::fstatat(folder, leaf.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 || !SameObject(named, held)) {
    return false;
  }
  const std::string fresh = KeptName(bits);
  if (!MoveToFreshName(folder, leaf.c_str(), fresh.c_str())) return false;
  // Something exchanged onto leaf after the look went instead: back.
  if (::fstatat(folder, fresh.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 || !SameObject(named, held)) {
    MoveToFreshName(folder, fresh.c_str(), leaf.c_str());
    return false;
  }
  *kept = fresh;
  return true;
}

bool RemoveAt(int folder, const std::string& leaf, std::error_code& ec) {
  ec.clear();
  if (::unlinkat(folder, leaf.c_str(), 0) == 0 || errno == ENOENT) return true;
  if (errno == EISDIR && (::unlinkat(folder, leaf.c_str(), AT_REMOVEDIR) == 0 || errno == ENOENT)) {
    return true;
  }
  ec.assign(errno, std::generic_category());
  return false;
}

}  // namespace kzel
