// \file
// \brief The system's few file-system policies in one place: stdio files
// with a 1 MiB buffer for archives and input files, raw descriptors for
// extracted files, reads and writes in pieces of at most 16 MiB, queries
// that never throw, times in nanoseconds and permission bits applied with
// the umask, and the default archive names the screens propose.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

namespace kzel {

constexpr uint64_t kIoPiece = 16ull << 20;       // largest single read or write
constexpr size_t kStdioBuffer = 1 << 20;         // buffer of archive and input files
constexpr int kNewFileMode = 0666;               // extracted files, before the umask

// The system calls through which files are opened, read and written here,
// and partial archives and temporary folders locked.
// The record in force is the system's own; tests put in one whose calls
// fail with a chosen errno, to see what the user is told.
struct FileCalls {
  int (*open_at)(int folder, const char* path, int flags, mode_t mode);
  ssize_t (*write)(int fd, const void* data, size_t n);
  size_t (*fread)(void* dst, size_t size, size_t count, FILE* file);
  size_t (*fwrite)(const void* data, size_t size, size_t count, FILE* file);
  int (*flock)(int fd, int operation);
  int (*rename_at2)(int from_folder, const char* from, int to_folder, const char* to, unsigned flags);
};
const FileCalls& SystemFileCalls();
const FileCalls& CurrentFileCalls();
// Tests only: puts `calls` in force for every thread; null puts the
// system's back.
void SetFileCallsForTests(const FileCalls* calls);

// What taking a lock (flock) found.
enum class LockResult {
  kLocked,   ///< the lock is held through the descriptor
  kHeld,     ///< another descriptor holds it (only asked with LOCK_NB)
  kNoLocks,  ///< the file system cannot lock this at all
  kFailed,   ///< anything else; errno tells why
};
// Takes the flock `operation` on fd through the calls in force, again
// when a signal interrupts it.  File systems that cannot lock answer
// ENOLCK (NFS without its lock daemon), EOPNOTSUPP, or EBADF (NFS emulates
// flock with byte-range locks, which a folder opened read-only cannot
// take).  There no job can tell its own lock from another's: callers go
// on unlocked with what they made themselves and leave alone what they
// found.  errno stays as the call left it.
LockResult LockFile(int fd, int operation);

// One stdio stream, null when nothing is open; closed by the destructor.
struct StdioFile {
  FILE* file = nullptr;
  int error = 0;  ///< errno of the last call below that failed, 0 when none told one
  StdioFile() = default;
  StdioFile(const StdioFile&) = delete;
  StdioFile& operator=(const StdioFile&) = delete;
  ~StdioFile();
};

bool OpenBufferedFile(StdioFile* holder, const std::filesystem::path& path, const char* mode);

// A file as the input scan saw it: its device and inode (both 0 when
// unknown) and, when they are known, its size, modification time and
// change time.  The change time is kept here only, never in an archive:
// a rewrite that puts the modification time back (cp -p onto the file, a
// sync in place) still moves it, and nothing can set it back.
struct FileIdentity {
  uint64_t device = 0;
  uint64_t inode = 0;
  uint64_t size = 0;     ///< bytes the scan counted, which the archive will hold
  int64_t mtime_ns = 0;  ///< modification time, ns since the epoch
  int64_t ctime_ns = 0;  ///< change time (of content or metadata), ns since the epoch
  bool known() const { return device != 0 || inode != 0; }
  // The same file (device and inode), whatever its size and times.
  bool SameFileAs(const FileIdentity& other) const { return device == other.device && inode == other.inode; }
};
// What a reader expects of the regular file `st` describes, whose entry
// counts `size` bytes.
FileIdentity InputIdentityOf(const struct stat& st, uint64_t size);
// Whether `st` describes the file `expected` was taken of, as it was then:
// the same device and inode, still of its size, modification time and
// change time (always so when `expected` is unknown).  What OpenInputFile
// asks of the file it opens and CheckInputUnchanged after every read.
bool IsFileAsSeen(const struct stat& st, const FileIdentity& expected);
// Why the file `st` describes is not the one `seen` was taken of, as it was
// then ("it is shorter than when it was opened", ...); empty when it is.
std::string ChangeSince(const struct stat& st, const FileIdentity& seen);

// What OpenInputFile found at a path.
enum InputOpenResult : int {
  kInputOpened = 0,   ///< the regular file expected, open for reading
  kInputChanged = 1,  ///< something else stands there now: a link, a pipe, a device, a folder, another file
  kInputFailed = 2,   ///< nothing could be opened (missing, no permission, ...)
};

// Opens an input file for reading, as OpenBufferedFile with "rb" does, but
// never through a link at the path's last component and never waiting on a
// pipe or device: the object opened must be a regular file and, when
// `expected` is known, the very file the scan saw, still of the size,
// modification time and change time the scan saw.  Everything is read
// through the descriptor checked here, so a name swapped afterwards cannot
// redirect the reads.  `folder`: a relative path starts there (an open folder
// descriptor, or AT_FDCWD).
int OpenInputFile(StdioFile* holder, const std::filesystem::path& path, const FileIdentity& expected);
int OpenInputFileIn(StdioFile* holder, int folder, const std::filesystem::path& path,
                    const FileIdentity& expected);
// Asks the open input again, after a read, whether it still has the size
// and times of `expected` (always so when that is unknown): kInputOpened
// when it does, kInputChanged when it was rewritten in place, kInputFailed
// with holder->error when the system cannot tell.  A file rewritten during
// a read has its new change time by the read's end, whatever was done to
// its modification time, so bytes that passed this check all belong to
// the file as the scan saw it.  Reading moves neither time.
int CheckInputUnchanged(StdioFile* holder, const FileIdentity& expected);
bool ReadBytes(StdioFile* holder, void* dst, size_t n);
bool WriteBytes(StdioFile* holder, const void* data, size_t n);
bool SeekTo(StdioFile* holder, uint64_t offset);
bool SeekToEnd(StdioFile* holder);
bool FlushAndTruncate(StdioFile* holder, uint64_t length);
bool CloseFile(StdioFile* holder);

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

// Whether `st` describes the file `file` (device and inode; never when
// `file` is unknown).
bool IsTheFile(const struct stat& st, const FileIdentity& file);

// Whether the name `leaf` in the open folder `folder` leads to the file
// `file` (device and inode), a link at the name not followed.
bool NameLeadsTo(int folder, const std::string& leaf, const FileIdentity& file);

// Removes the name `leaf` in `folder` only while it still leads to `file`
// (UnlinkIfStill); true when it went.
bool UnlinkIfStillFile(int folder, const std::string& leaf, const FileIdentity& file);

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

// Non-throwing wrappers over std::filesystem.
std::filesystem::file_status FileStatus(const std::filesystem::path& path, bool follow,
                                        std::error_code& ec);
bool CreateFolders(const std::filesystem::path& path, bool* created);
bool RemovePath(const std::filesystem::path& path, std::error_code& ec);
void RemoveTree(const std::filesystem::path& path);
bool RenamePath(const std::filesystem::path& from, const std::filesystem::path& to, std::error_code& ec);
bool FileSize(const std::filesystem::path& path, uint64_t* size, std::error_code& ec);
void AddOwnerWrite(const std::filesystem::path& path);

// Times (ns since the epoch, 0 = none) and permission bits (negative = none).
int64_t FileMtimeNs(const std::filesystem::path& path);
void SetFileMtimeNs(const std::filesystem::path& path, int64_t ns);
void SetFileMode(const std::filesystem::path& path, int mode);
// The bits a recorded mode (not negative) is applied with: mode & 0777
// without the umask bits.
mode_t AppliedModeBits(int mode);
// The process umask, read once.
mode_t ProcessUmask();
// The umask line of a /proc/<pid>/status text; false when it has none.
bool ParseUmaskFromStatus(const std::string& status_text, mode_t* umask);

// The archive paths the screens propose.
std::string DefaultArchiveName(const std::string& input);
std::string DefaultArchiveNameForInputs(const std::vector<std::string>& inputs);

// Zone marks: files carry no zone on this platform.
std::string ZoneOf(const std::filesystem::path& path);
void NoOp(const std::filesystem::path& path, const std::string& zone);

}  // namespace kzel
