// \file
// \brief What a job makes itself (see file_removal.hpp for the rules this
// home keeps): files made exclusively (O_EXCL, never through a link) and
// written through their own descriptor, the move of an extracted file's
// temporary file onto its name (replacing nothing, and only while the name
// leads to the file made), a whole file replaced through a new one renamed
// over it, and folders made and seen to be the ones just made.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <system_error>

#include "io/common/file_identity.hpp"
#include "io/common/folder_descriptors.hpp"

namespace kzel {

// Puts data in place of the file at path: written into a new file beside
// it (made exclusively, never through a link) and renamed over it, so an
// interrupted write never leaves it half written.  On failure nothing this
// made is left, and nothing else is removed.
bool ReplaceWholeFile(const std::filesystem::path& path, const void* data, size_t n);

// The descriptor an extracted file is written through; -1 when closed.
class FdWriter {
 public:
  FdWriter() = default;
  FdWriter(const FdWriter&) = delete;
  FdWriter& operator=(const FdWriter&) = delete;
  ~FdWriter() { Close(); }

  // Makes path as a new file (mode 0666 before the umask).  Anything
  // already at path, a symbolic link or another name of someone's file
  // included, is refused (EEXIST) and left as it is: never truncated,
  // followed or written through.
  bool Open(const std::filesystem::path& path);
  // The same for the entry `name` of an open folder.
  bool OpenIn(int folder, const std::string& name);
  // Opens the existing entry `name` of an open folder again, without
  // truncating it, so that Seal can give it its mode and time.
  bool OpenExistingIn(int folder, const std::string& name);
  bool IsOpen() const { return fd_ >= 0; }
  // The status of the open file, through its descriptor; false when closed.
  bool Stat(struct stat* st) const { return fd_ >= 0 && ::fstat(fd_, st) == 0; }
  // The errno of the last open, write or close that failed, 0 when none.
  int last_error() const { return error_; }
  bool Write(const void* data, size_t n);
  // n zero bytes after the end written so far, left as a hole: the file is
  // made longer without writing (or allocating) them.
  bool WriteHole(uint64_t n);
  bool Close();
  // Applies mode (as SetFileMode does) and time (as SetFileMtimeNs does)
  // through the descriptor, then closes it; false when the close failed.
  // The file keeps them wherever its name goes next, and nothing is done
  // by name, so a link put in its place cannot redirect them.
  bool Seal(int64_t mtime_ns, int mode);
  // Whether the file was last closed by Seal with these values.
  bool SealedWith(int64_t mtime_ns, int mode) const {
    return sealed_ && sealed_mtime_ == mtime_ns && sealed_mode_ == mode;
  }
  // Notes that the closed file already has this mode and time: it is a
  // hard link to a file Seal gave them, whose bits may deny opening it.
  void NoteSealed(int64_t mtime_ns, int mode) {
    sealed_ = fd_ < 0;
    sealed_mtime_ = mtime_ns;
    sealed_mode_ = mode;
  }

 private:
  int fd_ = -1;  ///< the open descriptor, or -1
  int error_ = 0;
  bool sealed_ = false;
  int64_t sealed_mtime_ = 0;
  int sealed_mode_ = -1;
};

// What CommitExtractedFile did.
enum CommitResult : int {
  kCommitDone = 0,
  kCommitExists = 1,
  kCommitFailed = 2,
  kCommitReplaced = 3,  ///< the temporary name led to another file, before or during the move
};

// Applies mode and time to the temporary file `file` (device and inode,
// as its descriptor told when it was made) and closes it (through the
// writer's descriptor when it is open, else through a new one unless the
// writer sealed it with them), then moves it onto its final name when
// nothing is there (never replacing anything, a dangling link included).
// Answers kCommitExists when the name is taken; the temporary file stays,
// sealed, and a later call with the same mode and time only moves it.
// Answers kCommitReplaced when the temporary name leads to another file
// just before the move, or the final name to another file just after it
// (something else was put at the temporary name): nothing is changed or
// removed then, the other file moved onto the final name included.
int CommitExtractedFile(FdWriter* writer, const FileIdentity& file,
                        const std::filesystem::path& temporary,
                        const std::filesystem::path& final_path, int64_t mtime_ns, int mode,
                        std::error_code& ec);
// The same with both names relative to open folders: nothing on the way is
// looked up by path again.
int CommitExtractedFileAt(FdWriter* writer, const FileIdentity& file, int temp_folder,
                          const std::string& temp_name, int final_folder,
                          const std::string& final_name, int64_t mtime_ns, int mode,
                          std::error_code& ec);

// Makes the file `name` inside the open folder `folder` as a new file of
// this user's alone (mode 0600), never through a link and replacing
// nothing; its descriptor, open for writing, is not valid when it could
// not be made (errno set).  For the small marks and records a job keeps
// beside its own files.
Descriptor MakeFreshFileIn(int folder, const char* name);

// Makes the folder `name` inside `parent` (mode 0700) and opens it into
// *folder; false with errno set when either fails, or when the folder
// opened is not seen to be empty (it holds something, or cannot be listed),
// so may not be the one just made (a folder swapped in between the two
// calls is never taken for the caller's own).  A folder made that does not
// open is removed again, while empty.
bool MakeFreshFolderIn(int parent, const std::string& name, Descriptor* folder);

// Whether the open folder `folder` can be listed and holds nothing; false
// with errno set otherwise (EEXIST when it holds something).
bool SeenEmpty(int folder);

}  // namespace kzel
