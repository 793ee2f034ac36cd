// \file
// \brief The volumes of a split foreign archive as one stream: see
// foreign_volume_stream.hpp.
//
// Every volume is opened once before libarchive reads a byte, to refuse
// what is no regular file and take its identity as an input's is taken
// (device, inode, size, modification and change time), and closed again:
// a set may have more volumes than a process may hold open.  The read
// opens the volume it reaches (one at a time) and reads it only when it
// is still the file it was, by position, and asks again after every read:
// so the stream is the volumes as they were when the set was opened.  A
// volume rewritten in place keeps its inode, and one removed and made
// again may get it back, but neither keeps its change time.  A volume that
// is gone, replaced, changed or shorter than it was fails the read with
// its own reason instead of ending the stream early or giving other bytes.
#include "io/foreign/foreign_volume_stream.hpp"

#include <archive.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.hpp"
#include "base/message_text.hpp"
#include "base/system_reason.hpp"
#include "engine/crypt/decrypting_source.hpp"
#include "io/streams/data_extent.hpp"
#include "io/streams/tar_blocks.hpp"
#include "io/common/file_helpers.hpp"
#include "io/foreign/foreign_archive.hpp"
#include "io/foreign/foreign_handle.hpp"
#include "io/foreign/foreign_raw_stream.hpp"
#include "io/foreign/foreign_zip_pieces.hpp"

namespace kzel {

// A volume as the set's opening saw it.
struct SetVolume {
  std::string path;
  FileIdentity identity;
};

// The volumes and how a reading of the stream went, kept by the handle
// past the stream itself: a failed open frees the stream before the opener
// can ask, and the set's rest is read again after the archive's end.
struct VolumeStreamState {
  std::vector<SetVolume> volumes;
  std::vector<uint64_t> starts = {0};  ///< where each volume begins in the stream; the total last
  std::string failure;       ///< a volume's own failure; empty when none failed
  std::string note;          ///< what a failure adds when the data ran out
  bool from_first = false;   ///< the volumes are the run from the set's first (ForeignVolumes)
  bool reached_end = false;  ///< a read came to the end of the last volume
  bool sized_last = false;   ///< the reader's last request was for the stream's length
  /// the bytes the archive's reader had taken from the (decompressed)
  /// stream when a read last came to the end of the last volume
  int64_t end_met_at = 0;
  /// of a split zip's pieces, its directory rewritten for the stream, read
  /// in place of the pieces' own bytes there
  ZipPiecesDirectory directory;
};

namespace {

struct VolumeStream {
  uint64_t position = 0;         ///< the stream's next byte
  size_t open_volume = 0;        ///< the volume fd reads, when fd is open
  int fd = -1;
  std::shared_ptr<VolumeStreamState> state = std::make_shared<VolumeStreamState>();
  std::vector<uint8_t> buffer = std::vector<uint8_t>(kForeignBlock);

  ~VolumeStream() {
    if (fd >= 0) close(fd);
  }
  /// the pieces' end, or a split zip's rewritten directory's, which may
  /// lie past it
  uint64_t total() const {
    const ZipPiecesDirectory& directory = state->directory;
    return directory.bytes.empty() ? state->starts.back() : directory.at + directory.bytes.size();
  }
};

// Opens the volume at path for reading as the archive's own file is
// opened, its stat in *info: a regular file (what a link leads to), never
// waited on as a pipe standing where a volume should be.  -1 with the
// reason in *why.
int OpenVolume(const std::string& path, struct stat* info, std::string* why) {
  const int fd = OpenWithoutWaiting(path, info);
  if (fd < 0) {
    *why = SystemReason(errno);
    return -1;
  }
  if (!S_ISREG(info->st_mode)) {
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
  const std::string& path = stream->state->volumes[k].path;
  stream->state->failure = "cannot read " + EscapedForMessage(path) + ": " + why;
  // libarchive's text is escaped where it is read (ForeignError).
  archive_set_error(handle, EIO, "%s", ("cannot read " + path + ": " + why).c_str());
  return ARCHIVE_FATAL;
}

// Reads volume k through fd from now on, opened again and checked against
// what the set's opening saw; the failure's why in *why.
bool ReachVolume(VolumeStream* stream, size_t k, std::string* why) {
  if (stream->fd >= 0 && stream->open_volume == k) return true;
  if (stream->fd >= 0) close(stream->fd);
  stream->fd = -1;
  const SetVolume& volume = stream->state->volumes[k];
  struct stat info = {};
  const int fd = OpenVolume(volume.path, &info, why);
  if (fd < 0) return false;
  if (std::string change = ChangeSince(info, volume.identity); !change.empty()) {
    close(fd);
    *why = std::move(change);
    return false;
  }
  stream->fd = fd;
  stream->open_volume = k;
  return true;
}

// The volume holding the stream's byte at position: the last that begins
// at or before it.
size_t VolumeAt(const VolumeStreamState& state, uint64_t position) {
  return static_cast<size_t>(std::upper_bound(state.starts.begin(), state.starts.end(), position) -
                             state.starts.begin() - 1);
}

// Puts the rewritten directory's bytes over the n bytes read from the
// stream at position into into, where they meet.
void OverlayDirectory(const ZipPiecesDirectory& directory, uint64_t position, uint8_t* into, size_t n) {
  const uint64_t from = std::max(position, directory.at);
  const uint64_t to = std::min(position + n, directory.at + directory.bytes.size());
  if (from >= to) return;
  std::memcpy(into + (from - position), directory.bytes.data() + (from - directory.at), static_cast<size_t>(to - from));
}

// Reads up to most bytes of the stream at its position into, all from the
// volume holding it, and moves on past them, no further than the stream's
// end.  A directory made anew may be longer than the pieces' own (its
// rest lies past the volumes' end) or shorter (the stream ends before
// the volumes do).
la_ssize_t ReadVolumesInto(struct archive* handle, VolumeStream* stream, uint8_t* into, size_t most) {
  if (const ZipPiecesDirectory& directory = stream->state->directory;
      !directory.bytes.empty() && stream->position >= stream->state->starts.back()) {
    const uint64_t from = stream->position - directory.at;
    const size_t n = static_cast<size_t>(std::min<uint64_t>(most, directory.bytes.size() - from));
    std::memcpy(into, directory.bytes.data() + from, n);
    stream->position += n;
    return static_cast<la_ssize_t>(n);
  }
  const size_t k = VolumeAt(*stream->state, stream->position);
  if (std::string why; !ReachVolume(stream, k, &why)) return FailVolume(handle, stream, k, why);
  const uint64_t left = std::min(stream->state->starts[k + 1], stream->total()) - stream->position;
  const size_t want = static_cast<size_t>(std::min<uint64_t>(left, most));
  ssize_t n = 0;
  do {
    n = pread(stream->fd, into, want,
              static_cast<off_t>(stream->position - stream->state->starts[k]));
  } while (n < 0 && errno == EINTR);
  if (n < 0) return FailVolume(handle, stream, k, SystemReason(errno));
  if (n == 0) return FailVolume(handle, stream, k, "it is shorter than when it was opened");
  // The bytes are the volume's as the set's opening saw it only when the
  // volume has not changed since, the read included.
  struct stat info = {};
  if (fstat(stream->fd, &info) != 0) return FailVolume(handle, stream, k, SystemReason(errno));
  if (std::string change = ChangeSince(info, stream->state->volumes[k].identity); !change.empty())
    return FailVolume(handle, stream, k, change);
  OverlayDirectory(stream->state->directory, stream->position, into, static_cast<size_t>(n));
  stream->position += static_cast<uint64_t>(n);
  return n;
}

// Reads the n bytes of the stream at `at` into into, from as many volumes
// as hold them; false when a read fails (handle holds its error) or the
// stream ends first.
bool ReadVolumesAt(struct archive* handle, VolumeStream* stream, uint64_t at, size_t n, uint8_t* into) {
  stream->position = at;
  for (size_t got = 0; got < n;) {
    const la_ssize_t read = ReadVolumesInto(handle, stream, into + got, n - got);
    if (read <= 0) return false;
    got += static_cast<size_t>(read);
  }
  return true;
}

la_ssize_t ReadVolumes(struct archive* handle, void* data, const void** block) {
  auto* stream = static_cast<VolumeStream*>(data);
  stream->state->sized_last = false;
  if (stream->position >= stream->total()) {
    stream->state->reached_end = true;
    stream->state->end_met_at = archive_filter_bytes(handle, 0);
    return 0;
  }
  const la_ssize_t n = ReadVolumesInto(handle, stream, stream->buffer.data(), stream->buffer.size());
  if (n > 0) *block = stream->buffer.data();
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

int CloseVolumes(struct archive*, void* data) {
  delete static_cast<VolumeStream*>(data);
  return ARCHIVE_OK;
}

// True when the reading of handle failed because its data ran out at the
// end of the last volume.
bool RanOut(struct archive* handle, const VolumeStreamState& state) {
  // Read by the archive's reader itself, the data ran out when a read came
  // to the end of the last volume, or when the reader asked for the
  // stream's length and gave up without another request: what it looked
  // for lies past the end (where a 7-Zip archive's directory would be).
  // Damage found before the end is the archive's own.  (A set small
  // enough for libarchive to read whole while it tells the format has come
  // to its end from the start: damage in it that fails the reading is told
  // with the note too.)
  if (archive_filter_count(handle) <= 1) return state.reached_end || state.sized_last;
  // A decompression filter reads past the end of its stream whether the
  // stream is cut there or ends whole (it looks for another one after
  // it); cut, it fails in that very read, so the request of the archive's
  // reader that met the end is the one that fails, having taken nothing
  // more.  A stream that ends whole gives the reader its rest first: a
  // failure after that (damage, or a small set read whole while
  // libarchive told the format) is the archive's own.
  return state.reached_end && archive_filter_bytes(handle, 0) == state.end_met_at;
}

// Reads the stream from `from` to its end through the volumes as the
// set's opening saw them: the volume holding the first byte that is not
// zero; none when every byte is zero or the first that is not lies in the
// stream's last block (a stray tail, which hides no member:
// data_extent.hpp), when a volume fails (its own reason then in
// state->failure) or when cancel is set (*cancelled then set).  Only the
// last byte shows that no data hides behind the zeros, and the volumes'
// sizes bound the reading.
std::optional<size_t> VolumeWithDataFrom(struct archive* reader, const std::shared_ptr<VolumeStreamState>& state,
                                         uint64_t from, const std::atomic<bool>* cancel, bool* cancelled) {
  VolumeStream rest;
  rest.state = state;
  rest.position = from;
  while (rest.position < rest.total()) {
    if (cancel && cancel->load(std::memory_order_relaxed)) {
      *cancelled = true;
      return std::nullopt;
    }
    const uint64_t at = rest.position;
    const la_ssize_t n = ReadVolumesInto(reader, &rest, rest.buffer.data(), rest.buffer.size());
    if (n <= 0) return std::nullopt;
    const auto end = rest.buffer.begin() + n;
    const auto data = std::find_if(rest.buffer.begin(), end, [](uint8_t byte) { return byte != 0; });
    if (data == end) continue;
    const uint64_t first = at + static_cast<uint64_t>(data - rest.buffer.begin());
    if (first + kStrayTail >= rest.total()) return std::nullopt;
    return VolumeAt(*state, first);
  }
  return std::nullopt;
}

// How much of a volume's start is read for the headers a multi-volume
// tar's volume begins with: a label, and a global header naming the
// member continued (a long name included).
constexpr size_t kVolumeHeadMost = 8192;

// The first bytes of volume k, up to kVolumeHeadMost, read as the set's
// opening saw the volume; none when it cannot be read (its own failure
// then in state->failure).
std::optional<std::vector<uint8_t>> VolumeHead(struct archive* reader,
                                               const std::shared_ptr<VolumeStreamState>& state, size_t k) {
  VolumeStream head;
  head.state = state;
  const uint64_t end = std::min<uint64_t>(state->starts[k + 1], state->starts[k] + kVolumeHeadMost);
  std::vector<uint8_t> bytes(static_cast<size_t>(end - state->starts[k]));
  if (!ReadVolumesAt(reader, &head, state->starts[k], bytes.size(), bytes.data())) return std::nullopt;
  return bytes;
}

// Where the last stretch the volumes store before `before` ends, from the
// volume holding the byte before it back: one that stored nothing before
// it gives way to the one before.  A rewritten directory is held in
// memory, stored all of it.
uint64_t VolumesStoredEndBefore(VolumeStream* stream, uint64_t before) {
  const VolumeStreamState& state = *stream->state;
  const ZipPiecesDirectory& directory = state.directory;
  if (!directory.bytes.empty() && before > directory.at) return before;
  while (before > 0) {
    const size_t k = VolumeAt(state, before - 1);
    // A volume that cannot be reached fails its read, which says why.
    if (std::string why; !ReachVolume(stream, k, &why)) return before;
    const uint64_t stored = StoredEndBefore(stream->fd, before - state.starts[k]);
    if (stored > 0) return state.starts[k] + stored;
    before = state.starts[k];
  }
  return before;
}

// Reads a split zip's directory from its pieces and keeps it rewritten for
// the stream in state (foreign_zip_pieces.hpp).  False with the reason in
// *error: a piece's own failure, a piece the end record counts missing,
// pieces it does not count, an end record missing (the last piece cut short
// or no zip's) or records that do not fit the pieces.
bool RewriteDirectory(const ForeignVolumes& set, const std::shared_ptr<VolumeStreamState>& state, std::string* error) {
  struct archive* reader = archive_read_new();
  if (!reader) return Fail(error, "cannot read it");
  const ZipPiecesRead read = [&](uint64_t at, size_t n, uint8_t* into) {
    VolumeStream stream;
    stream.state = state;
    return ReadVolumesAt(reader, &stream, at, n, into);
  };
  VolumeStream holes;
  holes.state = state;
  const ZipPiecesResult result =
      RewriteZipPiecesDirectory(set.names, state->starts, read, &state->directory,
                                [&](uint64_t before) { return VolumesStoredEndBefore(&holes, before); });
  archive_read_free(reader);
  if (!state->failure.empty()) return Fail(error, state->failure);
  const std::string& last = set.names.back();
  switch (result.outcome) {
    case ZipPiecesOutcome::kRead:
      return true;
    case ZipPiecesOutcome::kNoEnd:
      return Fail(error, "a damaged zip archive: its last piece " + EscapedForMessage(last) +
                             " does not end in the zip's end record (it is cut short, or no piece of this set)");
    case ZipPiecesOutcome::kPiecesMissing:
      return Fail(error, "a volume of the set is missing: " + EscapedForMessage(ZipPieceName(last, set.names.size())) +
                             " (its end record counts " + std::to_string(result.counted) + " pieces)");
    case ZipPiecesOutcome::kPiecesExtra:
      return Fail(error, "the set's pieces are more than its end record counts (" + std::to_string(result.counted) +
                             "): " + EscapedForMessage(ZipPieceName(last, result.counted)) +
                             " and the pieces after it are not this zip's");
    case ZipPiecesOutcome::kFailed:
      break;
  }
  return Fail(error, "a damaged zip archive in pieces: " + result.why);
}

}  // namespace

bool OpenVolumeStream(ForeignHandle* handle, const ForeignVolumes& set, RawCheck check, std::string* error) {
  auto stream = std::make_unique<VolumeStream>();
  stream->state->note = RanOutNote(set);
  stream->state->from_first = set.from_first;
  for (const std::string& path : set.names) {
    struct stat info = {};
    std::string why;
    const int fd = OpenVolume(path, &info, &why);
    if (fd >= 0) {
      close(fd);
      why = ChangeSinceEarlierReading(check, stream->state->volumes.size(), info);
    }
    if (!why.empty()) return Fail(error, "cannot read " + EscapedForMessage(path) + ": " + why);
    stream->state->volumes.push_back({path, InputIdentityOf(info, static_cast<uint64_t>(info.st_size))});
    handle->opened.seen.push_back(stream->state->volumes.back().identity);
    stream->state->starts.push_back(stream->state->starts.back() + static_cast<uint64_t>(info.st_size));
  }
  // A piece before the last of another size than the others would move
  // every byte after it: the set is refused before libarchive reads a
  // byte, by the sizes of the files opened.  A split zip's pieces differ
  // in size (zip -s keeps each header whole in one piece), and its
  // directory places each member in its piece (RewriteDirectory).
  if (set.pieces && !set.zip_pieces) {
    std::vector<uint64_t> sizes;
    for (const SetVolume& volume : stream->state->volumes) sizes.push_back(volume.identity.size);
    if (const std::optional<UnevenVolume> uneven = FindUnevenVolume(sizes))
      return Fail(error, UnevenPieceMessage(set.names[uneven->at], set.names[uneven->beside],
                                            sizes[uneven->at] > sizes[uneven->beside]));
  }
  if (set.zip_pieces && !RewriteDirectory(set, stream->state, error)) return false;
  handle->volumes = stream->state;
  // From here libarchive owns the stream: its close callback frees it,
  // also when the open fails.
  if (OpenRawSource(handle, {stream.release(), ReadVolumes, SkipVolumes, SeekVolumes, CloseVolumes, true}, check))
    return true;
  const VolumeStreamState& state = *handle->volumes;
  return Fail(error, state.failure.empty() ? ForeignError(handle->get()) : state.failure);
}

std::string VolumeStreamFailure(const ForeignHandle& handle, const std::string& message) {
  const VolumeStreamState* state = handle.volumes.get();
  if (!state) {
    std::string own = RawSourceFailure(handle);
    return own.empty() ? message : own;
  }
  if (!state->failure.empty()) return state->failure;
  const std::string_view text = message;
  if (state->note.empty() || text.ends_with(kWrongPassword) || text.ends_with(kNeedsPassword) ||
      !RanOut(handle.get(), *state))
    return message;
  return message + " " + state->note;
}

std::string MultiVolumeTarContinuation(const ForeignHandle& handle, struct archive_entry* member) {
  const std::shared_ptr<VolumeStreamState>& state = handle.volumes;
  struct archive* reader = handle.get();
  // GNU tar writes no multi-volume archive compressed: its volumes are
  // read as stored, the place in the stream the tar reader reads is the
  // place in the volumes.
  if (!state || archive_filter_count(reader) > 1 || !IsTarFormat(reader) || !archive_entry_size_is_set(member))
    return {};
  const la_int64_t start = archive_filter_bytes(reader, 0);
  const la_int64_t size = archive_entry_size(member);
  if (start < 0 || size <= 0) return {};
  // A member whose data runs past a volume's end goes on in the next
  // volume behind that volume's headers or not at all: only the first
  // volume that begins inside the data is looked at.  Its header the last
  // block of a volume, all of its data lies in the next, which begins
  // where the data does.
  const size_t k = static_cast<size_t>(
      std::lower_bound(state->starts.begin(), state->starts.end(), static_cast<uint64_t>(start)) -
      state->starts.begin());
  if (k >= state->volumes.size() || state->starts[k] - static_cast<uint64_t>(start) >= static_cast<uint64_t>(size))
    return {};
  const std::optional<std::vector<uint8_t>> head = VolumeHead(reader, state, k);
  if (!head) return {};
  // The continuation says how much of the member the volumes before held:
  // exactly what this member's data holds before the volume.
  const std::optional<uint64_t> held = TarContinuationOffset(head->data(), head->size());
  if (!held || *held != state->starts[k] - static_cast<uint64_t>(start)) return {};
  return "it goes on in " + EscapedForMessage(state->volumes[k].path) +
         " behind that volume's own header: the volumes are a multi-volume tar's (tar -M), not pieces of one "
         "file, and this program does not join them";
}

std::string ContinuedFromEarlierVolume(const ForeignHandle& handle) {
  struct archive* reader = handle.get();
  // GNU tar writes no multi-volume archive compressed.
  if (archive_filter_count(reader) > 1 || !IsTarFormat(reader)) return {};
  const std::vector<uint8_t> head = RawStreamStart(handle);
  if (!TarContinuationOffset(head.data(), head.size())) return {};
  return "it is continued from an earlier volume: this is a later volume of a multi-volume tar (tar -M), and this "
         "program does not join them";
}

ZipEnd VolumesZipEnd(const ForeignHandle& handle, const std::atomic<bool>* cancel) {
  const std::shared_ptr<VolumeStreamState>& state = handle.volumes;
  if (!state) return {};
  // The stream's reads stand in for libarchive's, whose handle only holds
  // the error a failed read sets.
  struct archive* reader = archive_read_new();
  if (!reader) {
    ZipEnd failed;
    failed.outcome = ZipEnd::kFailed;
    failed.failure = "cannot read it";
    return failed;
  }
  VolumeStream stream;
  stream.state = state;
  const ZipEndBytes bytes = {
      .size = stream.total(),
      .read =
          [&](uint64_t at, size_t n, uint8_t* into, std::string* why) {
            if (ReadVolumesAt(reader, &stream, at, n, into)) return true;
            *why = state->failure;
            return false;
          },
      .stored_end_before = [&](uint64_t before) { return VolumesStoredEndBefore(&stream, before); }};
  ZipEnd end = FindZipEndIn(bytes, cancel);
  archive_read_free(reader);
  return end;
}

bool VolumeFailed(const ForeignHandle& handle) {
  return handle.volumes ? !handle.volumes->failure.empty() : !RawSourceFailure(handle).empty();
}

std::string SetEndedBetweenMembers(const ForeignHandle& handle, const std::atomic<bool>* cancel) {
  const VolumeStreamState* state = handle.volumes.get();
  struct archive* reader = handle.get();
  if (!state || !state->from_first || !IsTarFormat(reader)) return {};
  // At its clean end the tar reader last looked for a header where the
  // last member's data, padded to whole blocks, ended: that is where the
  // end mark begins, and the reader takes the mark in, so it ends past
  // that place.  Ending there, having taken nothing more of the stream it
  // reads (the volumes, or what a decompressor made of them), it found the
  // stream ending where the next header should be: the data ran out
  // between two members.  A compressed stream cut there need not fail in
  // its decompressor (cut where a gzip member or a zstd frame ends, it
  // ends cleanly), so this holds for the decompressed stream as for the
  // volumes, when the reading came to the end of the last volume.  What
  // the last member's data holds tells nothing (it may end in blocks of
  // zeros).
  // A few writers leave the mark out, and such a tar, split, fails here
  // though whole: nothing tells it from a set whose copy broke off between
  // two members (its last piece short too), and a false failure is the
  // safer error.  So does a first volume alone (x.tar.001, the later ones
  // not there yet) that ends between two members.
  const int64_t taken = archive_filter_bytes(reader, 0);
  if (!state->note.empty() && state->reached_end && archive_read_header_position(reader) == taken)
    return "the archive ends without its end mark " + state->note;
  // Past the end mark a tar holds only the zeros that fill its last
  // record.  Data there, up to the set's end, is no part of this archive:
  // the volumes read are an archive of their own named like the set's
  // first (a lone x.tar.000 beside x.tar.001 on), or a run of whole
  // archives numbered like pieces, and the rest of the set is not read.
  // Compressed, what the bytes after the end mark decompress to is
  // looked at as a lone file's is (LookPastEndMark), and so is a lone
  // volume: the data then lies in the one file read.
  if (state->volumes.size() < 2 || archive_filter_count(reader) > 1 || taken < 0) return {};
  bool cancelled = false;
  const std::optional<size_t> data =
      VolumeWithDataFrom(reader, handle.volumes, static_cast<uint64_t>(taken), cancel, &cancelled);
  if (cancelled) return "cancelled";
  if (!state->failure.empty()) return state->failure;
  if (!data) return {};
  return "the archive ends before its set does: data follows its end mark in " +
         EscapedForMessage(state->volumes[*data].path);
}

}  // namespace kzel
