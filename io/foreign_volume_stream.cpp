// \file
// \brief The volumes of a split foreign archive as one stream: see
// foreign_volume_stream.hpp.
//
// Every volume is opened, and its size taken, before libarchive reads a
// byte; reads go through those descriptors by position, so the stream is
// the volumes as they were when opened.  A volume that shrinks afterwards
// fails the read instead of ending the stream early.
#include "io/foreign_volume_stream.hpp"

#include <archive.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <system_error>

#include "base/error.hpp"
#include "io/foreign_archive.hpp"
#include "io/foreign_handle.hpp"

namespace kzel {
namespace {

struct VolumeStream {
  std::vector<std::string> paths;
  std::vector<int> fds;          ///< one per volume, all open
  std::vector<uint64_t> starts;  ///< where each volume begins in the stream; the total last
  uint64_t position = 0;         ///< the stream's next byte
  std::vector<uint8_t> buffer = std::vector<uint8_t>(kForeignBlock);

  ~VolumeStream() {
    for (const int fd : fds) close(fd);
  }
  uint64_t total() const { return starts.back(); }
};

std::string SystemReason(int code) {
  std::string text = std::error_code(code, std::generic_category()).message();
  if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z')
    text[0] = static_cast<char>(text[0] - 'A' + 'a');
  return text;
}

la_ssize_t ReadVolumes(struct archive* handle, void* data, const void** block) {
  auto* stream = static_cast<VolumeStream*>(data);
  if (stream->position >= stream->total()) return 0;
  // The volume holding position: the last that begins at or before it.
  const size_t k = static_cast<size_t>(
      std::upper_bound(stream->starts.begin(), stream->starts.end(), stream->position) -
      stream->starts.begin() - 1);
  const uint64_t left = stream->starts[k + 1] - stream->position;
  const size_t want = static_cast<size_t>(std::min<uint64_t>(left, stream->buffer.size()));
  ssize_t n = 0;
  do {
    n = pread(stream->fds[k], stream->buffer.data(), want,
              static_cast<off_t>(stream->position - stream->starts[k]));
  } while (n < 0 && errno == EINTR);
  if (n <= 0) {
    const int code = n < 0 ? errno : 0;
    const std::string why = n < 0 ? SystemReason(code) : "it is shorter than when it was opened";
    archive_set_error(handle, code ? code : EIO, "cannot read %s: %s", stream->paths[k].c_str(),
                      why.c_str());
    return ARCHIVE_FATAL;
  }
  stream->position += static_cast<uint64_t>(n);
  *block = stream->buffer.data();
  return n;
}

la_int64_t SkipVolumes(struct archive*, void* data, la_int64_t request) {
  auto* stream = static_cast<VolumeStream*>(data);
  if (request <= 0 || stream->position >= stream->total()) return 0;
  const uint64_t skipped = std::min<uint64_t>(static_cast<uint64_t>(request),
                                              stream->total() - stream->position);
  stream->position += skipped;
  return static_cast<la_int64_t>(skipped);
}

la_int64_t SeekVolumes(struct archive*, void* data, la_int64_t offset, int whence) {
  auto* stream = static_cast<VolumeStream*>(data);
  const int64_t base = whence == SEEK_SET   ? 0
                       : whence == SEEK_CUR ? static_cast<int64_t>(stream->position)
                                            : static_cast<int64_t>(stream->total());
  if ((offset < 0 && base < -offset) || (offset > 0 && base > INT64_MAX - offset))
    return ARCHIVE_FATAL;
  stream->position = static_cast<uint64_t>(base + offset);
  return static_cast<la_int64_t>(stream->position);
}

int CloseVolumes(struct archive*, void* data) {
  delete static_cast<VolumeStream*>(data);
  return ARCHIVE_OK;
}

}  // namespace

bool OpenVolumeStream(struct archive* handle, const std::vector<std::string>& paths,
                      std::string* error) {
  auto stream = std::make_unique<VolumeStream>();
  stream->paths = paths;
  stream->starts.push_back(0);
  for (const std::string& path : paths) {
    // Never waiting on a pipe that stands where a volume should be.
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) return Fail(error, "cannot read " + path + ": " + SystemReason(errno));
    stream->fds.push_back(fd);
    struct stat info = {};
    if (fstat(fd, &info) != 0) return Fail(error, "cannot read " + path + ": " + SystemReason(errno));
    if (!S_ISREG(info.st_mode)) return Fail(error, "cannot read " + path + ": not a regular file");
    stream->starts.push_back(stream->starts.back() + static_cast<uint64_t>(info.st_size));
  }
  archive_read_set_callback_data(handle, stream.get());
  archive_read_set_read_callback(handle, ReadVolumes);
  archive_read_set_skip_callback(handle, SkipVolumes);
  archive_read_set_seek_callback(handle, SeekVolumes);
  archive_read_set_close_callback(handle, CloseVolumes);
  // From here libarchive owns the stream: its close callback frees it,
  // also when the open fails.
  stream.release();
  if (archive_read_open1(handle) != ARCHIVE_OK) return Fail(error, ForeignError(handle));
  return true;
}

}  // namespace kzel
