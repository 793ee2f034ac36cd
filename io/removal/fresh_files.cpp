// \file
// \brief What a job makes itself: see fresh_files.hpp.
#include "io/removal/fresh_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <vector>

#include "io/common/file_helpers.hpp"
#include "io/removal/file_removal.hpp"

namespace kzel {
namespace fs = std::filesystem;
namespace {

// Names tried for a replacement's temporary file before giving up.
constexpr int kTemporaryNameAttempts = 16;

}  // namespace

bool ReplaceWholeFile(const fs::path& path, const void* data, size_t n) {
  Descriptor folder;
  if (!OpenFolderHolding(path, &folder)) return false;
  const std::string leaf = path.filename().string();
  // A run that ended before its rename leaves its temporary file, and pids
  // come round again (a sandbox often gives the same small one every run):
  // a taken name is passed over, never removed or written through.
  std::string temporary;
  int fd = -1;
  for (int attempt = 0; fd < 0 && attempt < kTemporaryNameAttempts; ++attempt) {
    temporary = leaf + ".new-" + std::to_string(::getpid());
    if (attempt > 0) temporary += "-" + std::to_string(attempt);
    fd = ::openat(folder.get(), temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                  kNewFileMode);
    if (fd < 0 && errno != EEXIST) return false;
  }
  if (fd < 0) return false;
  struct stat made = {};
  bool ok = ::fstat(fd, &made) == 0;
  const uint8_t* p = static_cast<const uint8_t*>(data);
  while (ok && n > 0) {
    const ssize_t w = ::write(fd, p, static_cast<size_t>(std::min<uint64_t>(n, kIoPiece)));
    if (w > 0) {
      p += w;
      n -= static_cast<size_t>(w);
    } else {
      ok = w < 0 && errno == EINTR;
    }
  }
  ok = ::close(fd) == 0 && ok;
  ok = ok && ::renameat(folder.get(), temporary.c_str(), folder.get(), leaf.c_str()) == 0;
  if (!ok) UnlinkIfStill(folder.get(), temporary, made);
  return ok;
}

bool FdWriter::Open(const fs::path& path) {
  return OpenIn(AT_FDCWD, path.string());
}

bool FdWriter::OpenIn(int folder, const std::string& name) {
  Close();
  // O_EXCL: whatever was put at a temporary name first (a link, a hard
  // link to someone's file) is refused, never truncated or written through.
  fd_ = CurrentFileCalls().open_at(folder, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW,
                                   kNewFileMode);
  if (fd_ < 0) error_ = errno;
  return fd_ >= 0;
}

bool FdWriter::OpenExistingIn(int folder, const std::string& name) {
  Close();
  // Read-only is enough for fchmod and futimens; write-only serves a file
  // whose bits deny reading.  O_NONBLOCK: a FIFO put at the name is opened
  // without waiting for the other end, for the caller to find it is not
  // the file it expects.
  const FileCalls& calls = CurrentFileCalls();
  constexpr int kFlags = O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
  fd_ = calls.open_at(folder, name.c_str(), O_RDONLY | kFlags, 0);
  if (fd_ < 0 && errno == EACCES) fd_ = calls.open_at(folder, name.c_str(), O_WRONLY | kFlags, 0);
  if (fd_ < 0) error_ = errno;
  return fd_ >= 0;
}

bool FdWriter::Write(const void* data, size_t n) {
  const uint8_t* p = static_cast<const uint8_t*>(data);
  const FileCalls& calls = CurrentFileCalls();
  while (n && fd_ >= 0) {
    const ssize_t w = calls.write(fd_, p, static_cast<size_t>(std::min<uint64_t>(n, kIoPiece)));
    if (w > 0) {
      p += w;
      n -= static_cast<size_t>(w);
    } else if (w == 0 || errno != EINTR) {
      // A write that takes nothing has found the device full.
      error_ = w == 0 ? ENOSPC : errno;
      return false;
    }
  }
  return n == 0;
}

bool FdWriter::WriteHole(uint64_t n) {
  if (fd_ < 0) return false;
  const off_t at = ::lseek(fd_, 0, SEEK_CUR);
  if (at < 0 || n > static_cast<uint64_t>(std::numeric_limits<off_t>::max() - at)) {
    error_ = at < 0 ? errno : EFBIG;
    return false;
  }
  // Extending the file by its size makes the hole; the next write goes
  // after it.
  const off_t end = at + static_cast<off_t>(n);
  if (::ftruncate(fd_, end) != 0 || ::lseek(fd_, end, SEEK_SET) != end) {
    error_ = errno;
    return false;
  }
  return true;
}

bool FdWriter::Close() {
  sealed_ = false;
  if (fd_ < 0) return true;
  const bool ok = ::close(fd_) == 0;
  if (!ok) error_ = errno;
  fd_ = -1;
  return ok;
}

bool FdWriter::Seal(int64_t mtime_ns, int mode) {
  if (fd_ < 0) return false;
  // Failures to apply either are ignored, as by name.
  if (mode >= 0) ::fchmod(fd_, AppliedModeBits(mode));
  if (mtime_ns != 0) {
    timespec times[2];
    ModificationTimes(mtime_ns, times);
    ::futimens(fd_, times);
  }
  if (!Close()) return false;
  sealed_ = true;
  sealed_mtime_ = mtime_ns;
  sealed_mode_ = mode;
  return true;
}

int CommitExtractedFile(FdWriter* writer, const FileIdentity& file, const fs::path& temporary,
                        const fs::path& final_path, int64_t mtime_ns, int mode, std::error_code& ec) {
  Descriptor from, to;
  if (!OpenFolderHolding(temporary, &from) || !OpenFolderHolding(final_path, &to)) {
    ec.assign(errno, std::generic_category());
    return kCommitFailed;
  }
  return CommitExtractedFileAt(writer, file, from.get(), temporary.filename().string(), to.get(),
                               final_path.filename().string(), mtime_ns, mode, ec);
}

int CommitExtractedFileAt(FdWriter* writer, const FileIdentity& file, int temp_folder,
                          const std::string& temp_name, int final_folder,
                          const std::string& final_name, int64_t mtime_ns, int mode,
                          std::error_code& ec) {
  ec.clear();
  // Mode and time go on through the descriptor before the file has its
  // final name: afterwards that name may already be someone else's link.
  // A descriptor opened again by name must be the file's own.
  const bool sealed = writer->SealedWith(mtime_ns, mode);
  if (!sealed && !writer->IsOpen() && !writer->OpenExistingIn(temp_folder, temp_name)) {
    ec.assign(errno, std::generic_category());
    return kCommitFailed;
  }
  struct stat opened;
  if (!sealed && (!writer->Stat(&opened) || !IsTheFile(opened, file))) {
    writer->Close();
    return kCommitReplaced;
  }
  if (!sealed && !writer->Seal(mtime_ns, mode)) {
    ec.assign(errno, std::generic_category());
    return kCommitFailed;
  }
  // A rename moves whatever the name leads to: a file put at the
  // temporary name is not moved onto the member's name as the member.
  // One put there between this look and the rename is found at the final
  // name after it, and left there.
  struct stat named;
  if (::fstatat(temp_folder, temp_name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0) {
    ec.assign(errno, std::generic_category());
    return kCommitFailed;
  }
  if (!IsTheFile(named, file)) return kCommitReplaced;
  // The kernel refuses to replace anything at the final name in the same
  // step as the move, so nothing can slip in between a check and the rename.
  if (renameat2(temp_folder, temp_name.c_str(), final_folder, final_name.c_str(),
                RENAME_NOREPLACE) == 0) {
    return NameLeadsTo(final_folder, final_name, file) ? kCommitDone : kCommitReplaced;
  }
  if (errno == EEXIST) return kCommitExists;
  if (errno != EINVAL && errno != ENOSYS) {
    ec.assign(errno, std::generic_category());
    return kCommitFailed;
  }
  // File systems without the no-replace move: check, then rename.
  struct stat st;
  if (::fstatat(final_folder, final_name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) return kCommitExists;
  if (::renameat(temp_folder, temp_name.c_str(), final_folder, final_name.c_str()) != 0) {
    ec.assign(errno, std::generic_category());
    return kCommitFailed;
  }
  return NameLeadsTo(final_folder, final_name, file) ? kCommitDone : kCommitReplaced;
}

bool MakeFreshFolderIn(int parent, const std::string& name, Descriptor* folder) {
  if (::mkdirat(parent, name.c_str(), 0700) != 0) return false;
  // Made but not opened (no descriptor left): nothing would note it, so
  // it goes again at once, empty as it was made (a folder swapped in that
  // holds anything is refused by the removal).
  if (!OpenFolderIn(parent, name, folder)) {
    const int why = errno;
    ::unlinkat(parent, name.c_str(), AT_REMOVEDIR);
    errno = why;
    return false;
  }
  if (SeenEmpty(folder->get())) return true;
  folder->Reset();
  return false;
}

Descriptor MakeFreshFileIn(int folder, const char* name) {
  return Descriptor(
      CurrentFileCalls().open_at(folder, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
}

bool SeenEmpty(int folder) {
  std::vector<std::string> names;
  const bool listed = ListNames(folder, &names);
  if (listed && !names.empty()) errno = EEXIST;
  return listed && names.empty();
}

}  // namespace kzel
