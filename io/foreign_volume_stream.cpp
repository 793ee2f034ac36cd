// \file
// \brief The volumes of a split foreign archive as one stream: see
// foreign_volume_stream.hpp.
//
// Every volume is opened once before libarchive reads a byte, to refuse
// what is no regular file and take its size and identity, and closed
// again: a set may have more volumes than a process may hold open.  The
// read opens the volume it reaches (one at a time) and reads it only when
// it is still the file it was, by position, so the stream is the volumes
// as they were when the set was opened.  A volume that is gone, replaced
// or shorter than it was fails the read with its own reason instead of
// ending the stream early.
#include "io/foreign_volume_stream.hpp"

#include <archive.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <mutex>
#include <string_view>
#include <system_error>
#include <unordered_map>
#include <vector>

#include "base/error.hpp"
#include "engine/crypt/decrypting_source.hpp"
#include "io/foreign_archive.hpp"
#include "io/foreign_handle.hpp"
#include "io/foreign_raw_stream.hpp"

namespace kzel {
namespace {

// A volume as the set's opening saw it.
struct Volume {
  std::string path;
  dev_t device = 0;
  ino_t inode = 0;
};

// How a reading of the stream went, kept past the stream itself: a failed
// open frees the stream before the opener can ask.
struct VolumeStreamState {
  std::string failure;       ///< a volume's own failure; empty when none failed
  std::string note;          ///< what a failure adds when the data ran out
  bool reached_end = false;  ///< a read came to the end of the last volume
  bool sized_last = false;   ///< the reader's last request was for the stream's length
};

struct VolumeStream {
  std::vector<Volume> volumes;
  std::vector<uint64_t> starts;  ///< where each volume begins in the stream; the total last
  uint64_t position = 0;         ///< the stream's next byte
  size_t open_volume = 0;        ///< the volume fd reads, when fd is open
  int fd = -1;
  std::shared_ptr<VolumeStreamState> state = std::make_shared<VolumeStreamState>();
  std::vector<uint8_t> buffer = std::vector<uint8_t>(kForeignBlock);

  ~VolumeStream() {
    if (fd >= 0) close(fd);
  }
  uint64_t total() const { return starts.back(); }
};

// The streams by their handles, for VolumeStreamFailure: libarchive gives
// its callbacks their data but has no way to ask a handle for it.
std::mutex streams_mutex;
std::unordered_map<const struct archive*, std::shared_ptr<VolumeStreamState>> streams;

std::string SystemReason(int code) {
  std::string text = std::error_code(code, std::generic_category()).message();
  if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z')
    text[0] = static_cast<char>(text[0] - 'A' + 'a');
  return text;
}

// Opens the volume at path for reading, its stat in *info: a regular file,
// never waited on as a pipe standing where a volume should be.  -1 with
// the reason in *why.
int OpenVolume(const std::string& path, struct stat* info, std::string* why) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) {
    *why = SystemReason(errno);
    return -1;
  }
  if (fstat(fd, info) != 0) {
    *why = SystemReason(errno);
  } else if (!S_ISREG(info->st_mode)) {
    *why = "not a regular file";
  } else {
    return fd;
  }
  close(fd);
  return -1;
}

// Fails the read with volume k's own reason, kept for VolumeStreamFailure.
la_ssize_t FailVolume(struct archive* handle, VolumeStream* stream, size_t k,
                      const std::string& why) {
  stream->state->failure = "cannot read " + stream->volumes[k].path + ": " + why;
  archive_set_error(handle, EIO, "%s", stream->state->failure.c_str());
  return ARCHIVE_FATAL;
}

// Reads volume k through fd from now on, opened again and checked against
// what the set's opening saw; the failure's why in *why.
bool ReachVolume(VolumeStream* stream, size_t k, std::string* why) {
  if (stream->fd >= 0 && stream->open_volume == k) return true;
  if (stream->fd >= 0) close(stream->fd);
  stream->fd = -1;
  const Volume& volume = stream->volumes[k];
  struct stat info = {};
  const int fd = OpenVolume(volume.path, &info, why);
  if (fd < 0) return false;
  if (info.st_dev != volume.device || info.st_ino != volume.inode) {
    close(fd);
    *why = "it was replaced after it was opened";
    return false;
  }
  stream->fd = fd;
  stream->open_volume = k;
  return true;
}

la_ssize_t ReadVolumes(struct archive* handle, void* data, const void** block) {
  auto* stream = static_cast<VolumeStream*>(data);
  stream->state->sized_last = false;
  if (stream->position >= stream->total()) {
    stream->state->reached_end = true;
    return 0;
  }
  // The volume holding position: the last that begins at or before it.
  const size_t k = static_cast<size_t>(
      std::upper_bound(stream->starts.begin(), stream->starts.end(), stream->position) -
      stream->starts.begin() - 1);
  if (std::string why; !ReachVolume(stream, k, &why)) return FailVolume(handle, stream, k, why);
  const uint64_t left = stream->starts[k + 1] - stream->position;
  const size_t want = static_cast<size_t>(std::min<uint64_t>(left, stream->buffer.size()));
  ssize_t n = 0;
  do {
    n = pread(stream->fd, stream->buffer.data(), want,
              static_cast<off_t>(stream->position - stream->starts[k]));
  } while (n < 0 && errno == EINTR);
  if (n < 0) return FailVolume(handle, stream, k, SystemReason(errno));
  if (n == 0) return FailVolume(handle, stream, k, "it is shorter than when it was opened");
  stream->position += static_cast<uint64_t>(n);
  *block = stream->buffer.data();
  return n;
}

la_int64_t SkipVolumes(struct archive*, void* data, la_int64_t request) {
  auto* stream = static_cast<VolumeStream*>(data);
  stream->state->sized_last = false;
  if (request <= 0 || stream->position >= stream->total()) return 0;
  const uint64_t skipped = std::min<uint64_t>(static_cast<uint64_t>(request),
                                              stream->total() - stream->position);
  stream->position += skipped;
  return static_cast<la_int64_t>(skipped);
}

la_int64_t SeekVolumes(struct archive*, void* data, la_int64_t offset, int whence) {
  auto* stream = static_cast<VolumeStream*>(data);
  stream->state->sized_last = whence == SEEK_END && offset == 0;
  const int64_t base = whence == SEEK_SET   ? 0
                       : whence == SEEK_CUR ? static_cast<int64_t>(stream->position)
                                            : static_cast<int64_t>(stream->total());
  if ((offset < 0 && base < -offset) || (offset > 0 && base > INT64_MAX - offset))
    return ARCHIVE_FATAL;
  stream->position = static_cast<uint64_t>(base + offset);
  return static_cast<la_int64_t>(stream->position);
}

int CloseVolumes(struct archive* handle, void* data) {
  {
    const std::lock_guard<std::mutex> lock(streams_mutex);
    streams.erase(handle);
  }
  delete static_cast<VolumeStream*>(data);
  return ARCHIVE_OK;
}

}  // namespace

bool OpenVolumeStream(struct archive* handle, const ForeignVolumes& set, RawCheck check, std::string* error) {
  auto stream = std::make_unique<VolumeStream>();
  stream->state->note = RanOutNote(set);
  stream->starts.push_back(0);
  for (const std::string& path : set.names) {
    struct stat info = {};
    std::string why;
    const int fd = OpenVolume(path, &info, &why);
    if (fd < 0) return Fail(error, "cannot read " + path + ": " + why);
    close(fd);
    stream->volumes.push_back({path, info.st_dev, info.st_ino});
    stream->starts.push_back(stream->starts.back() + static_cast<uint64_t>(info.st_size));
  }
  const std::shared_ptr<VolumeStreamState> state = stream->state;
  {
    const std::lock_guard<std::mutex> lock(streams_mutex);
    streams[handle] = state;
  }
  // From here libarchive owns the stream: its close callback frees it,
  // also when the open fails.
  if (OpenRawSource(handle, {stream.release(), ReadVolumes, SkipVolumes, SeekVolumes, CloseVolumes}, check))
    return true;
  {
    const std::lock_guard<std::mutex> lock(streams_mutex);
    streams.erase(handle);
  }
  return Fail(error, state->failure.empty() ? ForeignError(handle) : state->failure);
}

std::string VolumeStreamFailure(struct archive* handle, const std::string& message) {
  std::shared_ptr<VolumeStreamState> state;
  {
    const std::lock_guard<std::mutex> lock(streams_mutex);
    const auto found = streams.find(handle);
    if (found != streams.end()) state = found->second;
  }
  if (!state) return message;
  if (!state->failure.empty()) return state->failure;
  // The data ran out when a read came to the end of the last volume, or
  // when the reader asked for the stream's length and gave up without
  // another request: what it looked for lies past the end (where a 7-Zip
  // archive's directory would be).  Damage found before the end is the
  // archive's own.  (A set small enough for libarchive to read whole while
  // it tells the format has come to its end from the start: damage in it
  // is told with the note too.)
  const std::string_view text = message;
  if (state->note.empty() || !(state->reached_end || state->sized_last) ||
      text.ends_with(kWrongPassword) || text.ends_with(kNeedsPassword))
    return message;
  return message + " " + state->note;
}

}  // namespace kzel
