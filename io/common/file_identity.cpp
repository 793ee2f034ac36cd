// \file
// \brief What a file is: see file_identity.hpp.
#include "io/common/file_identity.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstddef>

#include "io/common/file_helpers.hpp"

namespace kzel {

// Compares stat results with recorded identities and keeps the set of objects seen in a tree.
// IsFileAsSeen and ChangeSince also weigh size and both times, while the other comparisons use
// device and inode alone. An unknown identity passes IsFileAsSeen but fails IsTheFile. SeenTree's
// additions of files all pass through NoteFiles, which keeps the order that HasFile's binary
// search needs.
bool IsFileAsSeen(const struct stat& st, const FileIdentity& expected) {
  return !expected.known() ||
         (static_cast<uint64_t>(st.st_dev) == expected.device &&
          static_cast<uint64_t>(st.st_ino) == expected.inode &&
          static_cast<uint64_t>(st.st_size) == expected.size && TimeNs(st.st_mtim) == expected.mtime_ns &&
          TimeNs(st.st_ctim) == expected.ctime_ns);
}

std::string ChangeSince(const struct stat& st, const FileIdentity& seen) {
  if (IsFileAsSeen(st, seen)) return {};
  // Tested before the size, so a shorter file put in the old one's place is told as replaced.
  if (static_cast<uint64_t>(st.st_dev) != seen.device || static_cast<uint64_t>(st.st_ino) != seen.inode)
    return "it was replaced after it was opened";
  if (static_cast<uint64_t>(st.st_size) < seen.size) return "it is shorter than when it was opened";
  return "it was changed after it was opened";
}

FileIdentity InputIdentityOf(const struct stat& st, uint64_t size) {
  // Takes the caller's size, not st_size, so a later IsFileAsSeen fails if the two differ.
  return {static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino), size, TimeNs(st.st_mtim),
          TimeNs(st.st_ctim)};
}

bool SameObject(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

struct stat StatusOf(const FileIdentity& file) {
  struct stat st = {};
  st.st_dev = static_cast<dev_t>(file.device);
  st.st_ino = static_cast<ino_t>(file.inode);
  return st;
}

bool IsTheFile(const struct stat& st, const FileIdentity& file) {
  return file.known() && static_cast<uint64_t>(st.st_dev) == file.device &&
         static_cast<uint64_t>(st.st_ino) == file.inode;
}

bool NameLeadsTo(int folder, const std::string& leaf, const FileIdentity& file) {
  struct stat st;
  return ::fstatat(folder, leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && IsTheFile(st, file);
}

void SeenTree::Note(const struct stat& st) {
  if (S_ISDIR(st.st_mode)) {
    folders.insert(IdentityOf(st));
    return;
  }
  // Each call passes over the whole vector, so many files are better given to NoteFiles in one
  // batch.
  NoteFiles({IdentityOf(st)});
}

bool SeenTree::NoteOpen(int fd) {
  struct stat st;
  if (::fstat(fd, &st) != 0) return false;
  Note(st);
  return true;
}

void SeenTree::NoteFiles(std::vector<Identity> more) {
  std::sort(more.begin(), more.end());
  const size_t old = files.size();
  files.insert(files.end(), more.begin(), more.end());
  // Both runs are sorted, so a linear merge is enough: {1,3} with {3,2} becomes {1,3,2,3}, then
  // {1,2,3,3}, and unique leaves {1,2,3}.
  std::inplace_merge(files.begin(), files.begin() + static_cast<std::ptrdiff_t>(old), files.end());
  files.erase(std::unique(files.begin(), files.end()), files.end());
}

void SeenTree::Merge(const SeenTree& other) {
  folders.insert(other.folders.begin(), other.folders.end());
  NoteFiles(other.files);
}

bool SeenTree::HasFolder(const struct stat& st) const {
  return S_ISDIR(st.st_mode) && folders.count(IdentityOf(st)) != 0;
}

bool SeenTree::HasFile(const struct stat& st) const {
  return !S_ISDIR(st.st_mode) && std::binary_search(files.begin(), files.end(), IdentityOf(st));
}

}  // namespace kzel
