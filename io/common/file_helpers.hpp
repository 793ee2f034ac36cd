// \file
// \brief The system's few file-system policies in one place: the record
// of system calls tests replace, stdio files with a 1 MiB buffer for
// archives and input files (inputs opened only as the file the scan saw),
// reads and writes in pieces of at most 16 MiB, queries that never throw,
// times in nanoseconds and permission bits applied with the umask, and the
// default archive names the screens propose.  What removes, replaces or
// takes over files lives in file_removal.hpp and its siblings.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "io/common/file_identity.hpp"

namespace kzel {

constexpr uint64_t kIoPiece = 16ull << 20;       // largest single read or write
constexpr size_t kStdioBuffer = 1 << 20;         // buffer of archive and input files
constexpr int kNewFileMode = 0666;               // extracted files, before the umask

// The system calls through which files are opened, read and written here,
// folders opened on the walks below a destination, and partial archives
// and temporary folders locked.
// The record in force is the system's own; tests put in one whose calls
// fail with a chosen errno, to see what the user is told.
struct FileCalls {
  int (*open_at)(int folder, const char* path, int flags, mode_t mode);
  ssize_t (*write)(int fd, const void* data, size_t n);
  size_t (*fread)(void* dst, size_t size, size_t count, FILE* file);
  size_t (*fwrite)(const void* data, size_t size, size_t count, FILE* file);
  int (*flock)(int fd, int operation);
  int (*rename_at2)(int from_folder, const char* from, int to_folder, const char* to, unsigned flags);
  // Opens a folder on a walk below `folder`: with resolve 0, openat(2) of
  // the one component `path`; with any other, openat2(2) of a path of
  // several components with those RESOLVE_* flags (-1 with ENOSYS where
  // the kernel has no openat2).
  int (*open_folder)(int folder, const char* path, int flags, uint64_t resolve);
};
const FileCalls& SystemFileCalls();
const FileCalls& CurrentFileCalls();
// Tests only: puts `calls` in force for every thread; null puts the
// system's back.
void SetFileCallsForTests(const FileCalls* calls);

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

// Opens the object at path for reading without waiting on it (the open of
// a FIFO waits for a writer, and no cancel ends that wait) and puts in
// *seen what the descriptor opened is: a caller judges the object it then
// reads, whatever the name leads to by then.  The descriptor is left
// blocking for its reads.  -1 with errno when nothing could be opened.
int OpenWithoutWaiting(const std::filesystem::path& path, struct stat* seen);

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
// The n bytes at offset of the open descriptor fd, read on where a read is
// interrupted or gives fewer; false where the file ends first or a read
// fails (errno says why then).
bool ReadBytesAt(int fd, uint64_t offset, void* dst, size_t n);
bool WriteBytes(StdioFile* holder, const void* data, size_t n);
bool SeekTo(StdioFile* holder, uint64_t offset);
bool SeekToEnd(StdioFile* holder);
bool FlushAndTruncate(StdioFile* holder, uint64_t length);
bool CloseFile(StdioFile* holder);

// Non-throwing wrappers over std::filesystem.
std::filesystem::file_status FileStatus(const std::filesystem::path& path, bool follow,
                                        std::error_code& ec);
bool CreateFolders(const std::filesystem::path& path, bool* created);
bool RenamePath(const std::filesystem::path& from, const std::filesystem::path& to, std::error_code& ec);
bool FileSize(const std::filesystem::path& path, uint64_t* size, std::error_code& ec);
void AddOwnerWrite(const std::filesystem::path& path);

// Times (ns since the epoch, 0 = none) and permission bits (negative = none).
int64_t FileMtimeNs(const std::filesystem::path& path);
void SetFileMtimeNs(const std::filesystem::path& path, int64_t ns);
// A time of a status as ns since the epoch.
int64_t TimeNs(const timespec& t);
// The times utimensat and futimens receive for the modification time ns:
// the access time is left alone.
void ModificationTimes(int64_t ns, timespec times[2]);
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
