// \file
// \brief File and path helpers: see file_helpers.hpp.
#include "io/common/file_helpers.hpp"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

namespace kzel {
namespace fs = std::filesystem;

namespace {

// Routes opening, buffered reading and buffered writing through a replaceable record of system
// calls, and keeps open streams in StdioFile holders. Both ways of opening a stream first close
// what the holder had, get a descriptor, hand it to fdopen and set the large buffer; the read,
// write, seek and truncate helpers then work on that stream until CloseFile. The umask is read
// once and reused whenever permission bits are applied. The default-name helpers build strings and
// touch the disk only to tell a folder from a file.
int SystemOpenAt(int folder, const char* path, int flags, mode_t mode) {
  return ::openat(folder, path, flags, mode);
}
ssize_t SystemWrite(int fd, const void* data, size_t n) { return ::write(fd, data, n); }
size_t SystemRead(void* dst, size_t size, size_t count, FILE* file) { return std::fread(dst, size, count, file); }
size_t SystemFwrite(const void* data, size_t size, size_t count, FILE* file) {
  return std::fwrite(data, size, count, file);
}

int SystemFlock(int fd, int operation) { return ::flock(fd, operation); }
int SystemRenameAt2(int from_folder, const char* from, int to_folder, const char* to, unsigned flags) {
  return ::renameat2(from_folder, from, to_folder, to, flags);
}

// The braces zero every field of the request, which matters because openat2 refuses a nonzero mode
// when nothing is to be created. The size passed last tells the kernel which layout of the
// structure it is given.
int SystemOpenFolder(int folder, const char* path, int flags, uint64_t resolve) {
  if (resolve == 0) return ::openat(folder, path, flags);
  struct open_how how {};
  how.flags = static_cast<uint64_t>(flags);
  how.resolve = resolve;
  return static_cast<int>(::syscall(SYS_openat2, folder, path, &how, sizeof how));
}

// Filled by position, so the entries must stay in the field order of FileCalls.
constexpr FileCalls kSystemCalls = {SystemOpenAt, SystemWrite,     SystemRead,      SystemFwrite,
                                    SystemFlock,  SystemRenameAt2, SystemOpenFolder};
// Holds a pointer, not a copy: a record put in force must outlive its use. The release store and
// acquire load let a thread that sees the pointer also see the record's contents.
std::atomic<const FileCalls*> calls_in_force{&kSystemCalls};

// The open(2) flags of a stdio mode ("rb", "w+b", ...).
int FlagsOfMode(const char* mode) {
  // The plus may stand anywhere after the first letter: "w+b" gives O_RDWR with O_CREAT and
  // O_TRUNC, while "rb" gives O_RDONLY. The b changes nothing here.
  const bool update = std::strchr(mode, '+') != nullptr;
  switch (mode[0]) {
    case 'w': return (update ? O_RDWR : O_WRONLY) | O_CREAT | O_TRUNC;
    case 'a': return (update ? O_RDWR : O_WRONLY) | O_CREAT | O_APPEND;
    default: return update ? O_RDWR : O_RDONLY;
  }
}

}  // namespace

const FileCalls& SystemFileCalls() { return kSystemCalls; }
const FileCalls& CurrentFileCalls() { return *calls_in_force.load(std::memory_order_acquire); }
void SetFileCallsForTests(const FileCalls* calls) {
  calls_in_force.store(calls ? calls : &kSystemCalls, std::memory_order_release);
}

StdioFile::~StdioFile() { CloseFile(this); }

bool OpenBufferedFile(StdioFile* holder, const fs::path& path, const char* mode) {
  CloseFile(holder);
  // Reset after the close, since closing the previous stream may itself have recorded an error.
  holder->error = 0;
  const int fd = CurrentFileCalls().open_at(AT_FDCWD, path.c_str(), FlagsOfMode(mode) | O_CLOEXEC, 0666);
  if (fd < 0) {
    holder->error = errno;
    return false;
  }
  holder->file = ::fdopen(fd, mode);
  if (!holder->file) {
    // Saved before the descriptor is closed, because close may change errno.
    holder->error = errno;
    ::close(fd);
    return false;
  }
  std::setvbuf(holder->file, nullptr, _IOFBF, kStdioBuffer);
  return true;
}

int OpenWithoutWaiting(const fs::path& path, struct stat* seen) {
  const int fd =
      CurrentFileCalls().open_at(AT_FDCWD, path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0);
  if (fd < 0) return -1;
  // O_NONBLOCK was needed only for the open; it is cleared here so that later reads wait for data.
  if (::fstat(fd, seen) != 0 || ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) {
    const int code = errno;
    ::close(fd);
    errno = code;
    return -1;
  }
  return fd;
}

int OpenInputFile(StdioFile* holder, const fs::path& path, const FileIdentity& expected) {
  return OpenInputFileIn(holder, AT_FDCWD, path, expected);
}

int CheckInputUnchanged(StdioFile* holder, const FileIdentity& expected) {
  if (!holder->file) return kInputFailed;
  // With no recorded identity there is nothing to compare, so an open stream passes.
  if (!expected.known()) return kInputOpened;
  struct stat st;
  if (::fstat(fileno(holder->file), &st) != 0) {
    holder->error = errno;
    return kInputFailed;
  }
  return IsFileAsSeen(st, expected) ? kInputOpened : kInputChanged;
}

int OpenInputFileIn(StdioFile* holder, int folder, const fs::path& path, const FileIdentity& expected) {
  CloseFile(holder);
  // O_NONBLOCK: a pipe or device put in the file's place must not block
  // the open (a regular file ignores the flag).
  const int fd = CurrentFileCalls().open_at(folder, path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0);
  if (fd < 0) {
    // ELOOP: a link at the name; ENXIO: a socket.
    if (errno == ELOOP || errno == ENXIO) return kInputChanged;
    holder->error = errno;
    return kInputFailed;
  }
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    holder->error = errno;
    ::close(fd);
    return kInputFailed;
  }
  // The type is tested on its own because an unknown identity would not rule out a pipe or device.
  if (!S_ISREG(st.st_mode) || !IsFileAsSeen(st, expected)) {
    ::close(fd);
    return kInputChanged;
  }
  // From here the stream owns the descriptor, and fclose closes both.
  holder->file = ::fdopen(fd, "rb");
  if (!holder->file) {
    ::close(fd);
    return kInputFailed;
  }
  std::setvbuf(holder->file, nullptr, _IOFBF, kStdioBuffer);
  return kInputOpened;
}

bool ReadBytes(StdioFile* holder, void* dst, size_t n) {
  if (!holder->file) return false;
  if (n == 0) return true;
  // Cleared so that a value left by an earlier call is not reported as the reason for this
  // failure.
  errno = 0;
  if (CurrentFileCalls().fread(dst, 1, n, holder->file) == n) return true;
  // A file that simply ends early has no system reason to tell.
  holder->error = std::ferror(holder->file) ? errno : 0;
  return false;
}

bool ReadBytesAt(int fd, uint64_t offset, void* dst, size_t n) {
  auto* into = static_cast<uint8_t*>(dst);
  for (size_t got = 0; got < n;) {
    // Continues where the last read stopped: for n = 10, a read of 4 leaves 6 bytes to fetch at
    // offset + 4. pread does not move the descriptor's position.
    const ssize_t r = pread(fd, into + got, n - got, static_cast<off_t>(offset + got));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    got += static_cast<size_t>(r);
  }
  return true;
}

// True means that stdio took the bytes, perhaps only into its buffer. A full disk may show up only
// at a later flush or in CloseFile, so that result matters too.
bool WriteBytes(StdioFile* holder, const void* data, size_t n) {
  if (!holder->file) return false;
  if (n == 0) return true;
  errno = 0;
  if (CurrentFileCalls().fwrite(data, 1, n, holder->file) == n) return true;
  holder->error = errno;
  return false;
}

// Repositioning also lets an update stream change between reading and writing, as stdio requires;
// FileArchiveSink relies on this when it reads back or patches earlier bytes.
bool SeekTo(StdioFile* holder, uint64_t offset) {
  return holder->file && fseeko(holder->file, static_cast<off_t>(offset), SEEK_SET) == 0;
}

bool SeekToEnd(StdioFile* holder) { return holder->file && fseeko(holder->file, 0, SEEK_END) == 0; }

bool FlushAndTruncate(StdioFile* holder, uint64_t length) {
  if (!holder->file) return false;
  // The flush comes first, or bytes still buffered would be written after the cut and lengthen the
  // file again. The stream position is not moved back, so the caller seeks afterwards.
  if (std::fflush(holder->file) == 0 && ftruncate(fileno(holder->file), static_cast<off_t>(length)) == 0) return true;
  holder->error = errno;
  return false;
}

bool CloseFile(StdioFile* holder) {
  if (!holder->file) return true;
  const bool ok = std::fclose(holder->file) == 0;
  if (!ok) holder->error = errno;
  // Cleared even on failure, because fclose ends the stream either way and a second close would be
  // invalid. Closing an empty holder succeeds.
  holder->file = nullptr;
  return ok;
}

fs::file_status FileStatus(const fs::path& path, bool follow, std::error_code& ec) {
  return follow ? fs::status(path, ec) : fs::symlink_status(path, ec);
}

bool CreateFolders(const fs::path& path, bool* created) {
  std::error_code ec;
  // Returns false without an error when the folders already exist; the call then succeeds with
  // *created false.
  const bool made = fs::create_directories(path, ec);
  if (created) *created = made && !ec;
  return !ec;
}

bool RenamePath(const fs::path& from, const fs::path& to, std::error_code& ec) {
  fs::rename(from, to, ec);
  return !ec;
}

bool FileSize(const fs::path& path, uint64_t* size, std::error_code& ec) {
  const uintmax_t n = fs::file_size(path, ec);
  if (ec) return false;
  *size = n;
  return true;
}

void AddOwnerWrite(const fs::path& path) {
  std::error_code ec;
  fs::permissions(path, fs::perms::owner_write, fs::perm_options::add, ec);
}

int64_t TimeNs(const timespec& t) { return static_cast<int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec; }

// Floor division: -1 ns is second -1 plus 999,999,999 ns.
void ModificationTimes(int64_t ns, timespec times[2]) {
  int64_t seconds = ns / 1000000000;
  // Division truncates toward zero, so -1,500,000,000 ns gives -1 s and a rest of -500,000,000,
  // corrected below to -2 s and 500,000,000. The nanosecond field must not be negative.
  int64_t rest = ns % 1000000000;
  if (rest < 0) {
    rest += 1000000000;
    --seconds;
  }
  times[0] = {0, UTIME_OMIT};
  times[1] = {static_cast<time_t>(seconds), static_cast<long>(rest)};
}

// Follows links. A failed stat also gives 0, which SetFileMtimeNs takes as no time and skips.
int64_t FileMtimeNs(const fs::path& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return 0;
  return TimeNs(st.st_mtim);
}

void SetFileMtimeNs(const fs::path& path, int64_t ns) {
  if (ns == 0) return;
  timespec times[2];
  ModificationTimes(ns, times);
  ::utimensat(AT_FDCWD, path.c_str(), times, 0);
}

bool ParseUmaskFromStatus(const std::string& status_text, mode_t* umask) {
  std::istringstream in(status_text);
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("Umask:", 0) != 0) continue;
    const std::string value = line.substr(6);
    char* end = nullptr;
    // Base 8, with leading blanks skipped: "Umask:" followed by a tab and 0022 yields octal 022.
    // An end pointer that has not moved means no digits were found.
    const unsigned long v = std::strtoul(value.c_str(), &end, 8);
    if (end == value.c_str()) return false;
    *umask = static_cast<mode_t>(v & 0777);
    return true;
  }
  return false;
}

mode_t ProcessUmask() {
  // Initialised once, even with several threads calling; a later change of the process umask is
  // not noticed.
  static const mode_t value = [] {
    // Read without changing it where the kernel tells it; the set-and-restore
    // fallback leaves the umask 0 for two system calls.
    std::ifstream status("/proc/self/status");
    const std::string text{std::istreambuf_iterator<char>(status), {}};
    mode_t mask = 0;
    if (ParseUmaskFromStatus(text, &mask)) return mask;
    mask = ::umask(0);
    ::umask(mask);
    return mask;
  }();
  return value;
}

// Recorded 0666 under umask 022 becomes 0644; set-user-ID, set-group-ID and sticky bits are
// dropped by the 0777 mask.
mode_t AppliedModeBits(int mode) { return static_cast<mode_t>(mode & 0777) & ~ProcessUmask(); }

void SetFileMode(const fs::path& path, int mode) {
  if (mode < 0) return;
  ::chmod(path.c_str(), AppliedModeBits(mode));
}

namespace {

bool IsSeparator(char c) { return c == '/' || c == '\\'; }

// The input with its trailing separators removed, never below one byte.
std::string StripTrailingSeparators(std::string s) {
  while (s.size() > 1 && IsSeparator(s.back())) s.pop_back();
  return s;
}

// Only A to Z are folded; other bytes, such as those of UTF-8 letters, must match exactly.
bool EqualIgnoringAsciiCase(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    const auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// Index just past the last separator (0 when there is none).
size_t FolderPartLength(const std::string& s) {
  const size_t cut = s.find_last_of("/\\");
  return cut == std::string::npos ? 0 : cut + 1;
}

}  // namespace

std::string DefaultArchiveName(const std::string& input) {
  const std::string s = StripTrailingSeparators(input);
  const size_t folder_length = FolderPartLength(s);
  const std::string folder = s.substr(0, folder_length);
  std::string name = s.substr(folder_length);
  // Nothing usable as a name remains for a root or a drive: "/" gives "/archive.zel" and "C:\"
  // gives "archive.zel".
  if (name.empty() || name.back() == ':') return folder + "archive.zel";
  std::error_code ec;
  // A folder keeps its dots, so "v1.2" becomes "v1.2.zel", while the file "a.tar.gz" becomes
  // "a.tar.zel". A leading dot starts no extension: ".profile" becomes ".profile.zel". A path that
  // cannot be examined is treated as a file.
  if (!fs::is_directory(fs::status(s, ec))) {
    const size_t dot = name.rfind('.');
    if (dot != std::string::npos && dot != 0) name.resize(dot);
  }
  const std::string candidate = folder + name + ".zel";
  // Keeps the proposal from naming the input itself: "a.zel" gives "a.zel.zel".
  return EqualIgnoringAsciiCase(candidate, s) ? s + ".zel" : candidate;
}

std::string DefaultArchiveNameForInputs(const std::vector<std::string>& inputs) {
  if (inputs.size() == 1) return DefaultArchiveName(inputs[0]);
  // The first input alone decides the folder, whose own name becomes the archive's:
  // "/home/docs/a.txt" leads to "/home/docs/docs.zel". An empty list gives "archive.zel".
  const std::string s = StripTrailingSeparators(inputs.empty() ? std::string() : inputs[0]);
  const std::string folder = s.substr(0, FolderPartLength(s));
  std::string parent = folder;
  while (!parent.empty() && IsSeparator(parent.back())) parent.pop_back();
  std::string name = parent.substr(FolderPartLength(parent));
  if (name.empty() || name.back() == ':') name = "archive";
  std::string result = folder + name + ".zel";
  // Starts over after each growth, since the longer name may equal an input already passed: with
  // "d/d.zel.zel" listed before "d/d.zel", the second pass catches the first. It ends because the
  // name outgrows the longest input.
  for (bool grew = true; grew;) {
    grew = false;
    for (const auto& input : inputs)
      if (EqualIgnoringAsciiCase(input, result)) {
        result += ".zel";
        grew = true;
      }
  }
  return result;
}

std::string ZoneOf(const fs::path&) { return {}; }
void NoOp(const fs::path&, const std::string&) {}

}  // namespace kzel
