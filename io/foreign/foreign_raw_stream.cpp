// \file
// \brief A foreign archive's bytes on their way to libarchive, with the
// check of its compressed stream: see foreign_raw_stream.hpp.
//
// libarchive's decompression filters never skip or seek in the raw stream
// (they read and consume it in order), so with a compression outermost the
// check sees every byte.  A source's seek, which only a reader of an
// uncompressed archive asks for, leaves the check without its place: it
// then says nothing rather than judge bytes out of order.
#include "io/foreign/foreign_raw_stream.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <exception>
#include <functional>
#include <memory>
#include <vector>

#include "base/error.hpp"
#include "base/message_text.hpp"
#include "base/system_reason.hpp"
#include "io/common/file_helpers.hpp"
#include "io/foreign/foreign_archive.hpp"
#include "io/foreign/foreign_handle.hpp"
#include "io/foreign/foreign_unpacked_source.hpp"
#include "io/foreign/skippable_lead_source.hpp"
#include "io/streams/stream_check_thread.hpp"
#include "io/streams/zstd_frame_ends.hpp"

namespace kzel {

// A source, and the check its bytes go through: kept by the handle, whose
// reader's callbacks are given it.
struct CheckedSource {
  RawSource source;
  std::unique_ptr<StreamCheckThread> check;  ///< null: no check
  bool in_order = true;                      ///< no seek has moved the source since the start
  bool gave_up = false;                      ///< the check failed to take bytes (no memory)
  bool ran_out = false;                      ///< the last read met the source's end, no seek since
  /// the stream's first bytes (up to kStreamMagicSize), read before any seek
  std::vector<uint8_t> head;
  /// where the source's first byte lies in the archive's file (RawCheck::from)
  std::optional<uint64_t> from = 0;
  /// the skippable frames before an lz4 stream's first frame, which the
  /// source passes over (SkippableLeadSource): they lie between from and
  /// the first byte the check is fed
  uint64_t lead = 0;
  /// the first bytes handed to libarchive (up to kRawStartKept), read in
  /// order from the stream's start (RawStreamStart)
  std::vector<uint8_t> start;
  std::string failure;                       ///< the source's own account of a read that failed
  /// where the raw stream holds data, of the bytes read in order since the
  /// start or the last seek
  DataExtent read;
  uint64_t at = 0;          ///< where the source's next byte lies in its stream
  uint64_t bytes_read = 0;  ///< every byte the source gave
  std::vector<ByteOverlay> overlays;  ///< bytes given in place of the source's own
  std::vector<uint8_t> overlaid;      ///< a block with overlays in it
  uint64_t fence = 0;                 ///< a read that begins below this fails (FenceRawReadsBelow)
  bool fence_met = false;             ///< a read failed so
  /// of a pipe, its last bytes read (kPipeBytesKept at most), from
  /// kept_from on: what a reader read ahead past an archive's end, which
  /// the next archive's reading begins with (TakePipeSource)
  std::vector<uint8_t> kept;
  uint64_t kept_from = 0;
  /// where a zstd stream's frames end, while the stream may be one, read
  /// in order: libarchive is handed no zeros after a frame
  /// (zstd_frame_ends.hpp)
  std::unique_ptr<ZstdFrameEnds> zstd_ends = std::make_unique<ZstdFrameEnds>();
  bool reader_ended = false;  ///< libarchive was handed the stream's end before zeros
  /// how many zeros the source gave last, in a row (RawZerosBound)
  uint64_t zeros_run = 0;
  /// a compressed pipe gave kZerosLookedAtPastEndMark zeros in a row:
  /// libarchive was handed none after them, nor the check
  bool zeros_stopped = false;
  /// the check goes on past the reader's end (TakeRawStreamRest): the
  /// reader's close leaves the source open
  bool kept_open = false;

  bool Following() const { return check && in_order && !gave_up && check->Following(); }
};

namespace {

// How long a read of a pipe waits before it looks at the cancel again.
constexpr int kCancelLookMs = 200;

// Puts the overlays that fall in the block of n bytes at checked's place in
// the block's stead, a copy of it.
void Overlay(CheckedSource* checked, const void** block, size_t n) {
  const uint64_t from = checked->at;
  const uint64_t to = from + n;
  bool copied = false;
  for (const ByteOverlay& overlay : checked->overlays) {
    const uint64_t end = overlay.at + overlay.bytes.size();
    if (overlay.at >= to || end <= from) continue;
    if (!copied) {
      const auto* bytes = static_cast<const uint8_t*>(*block);
      checked->overlaid.assign(bytes, bytes + n);
      copied = true;
    }
    const uint64_t start = std::max(from, overlay.at);
    std::copy(overlay.bytes.begin() + static_cast<ptrdiff_t>(start - overlay.at),
              overlay.bytes.begin() + static_cast<ptrdiff_t>(std::min(to, end) - overlay.at),
              checked->overlaid.begin() + static_cast<ptrdiff_t>(start - from));
  }
  if (copied) *block = checked->overlaid.data();
}

// How far the reader has read what the depth-th compression from the
// source (1: the outermost) decompresses to: libarchive counts its filters
// from the format's down to the source's.  0 before it knows them (while
// its open tells the format).
uint64_t WalkPlace(struct archive* handle, int depth) {
  const int index = archive_filter_count(handle) - 1 - depth;
  const la_int64_t at = index >= 0 ? archive_filter_bytes(handle, index) : 0;
  return at > 0 ? static_cast<uint64_t>(at) : 0;
}

// A pipe's bytes read past an archive's end are read by no one else: the
// last of them are kept, more than a reader reads ahead.
constexpr size_t kPipeBytesKept = 1 << 20;

void KeepPipeBytes(CheckedSource* checked, const void* block, la_ssize_t n) {
  std::vector<uint8_t>& kept = checked->kept;
  const auto* bytes = static_cast<const uint8_t*>(block);
  kept.insert(kept.end(), bytes, bytes + n);
  // Trimmed only once twice as many are kept: each byte is moved about once.
  if (kept.size() > 2 * kPipeBytesKept) {
    const size_t drop = kept.size() - kPipeBytesKept;
    kept.erase(kept.begin(), kept.begin() + static_cast<ptrdiff_t>(drop));
  }
  checked->kept_from = checked->at - kept.size();
}

// The format of the check that reads the stream, as its first bytes tell
// it: also of a stream too short for the check to have chosen it yet.
StreamFormat HeadFormat(const CheckedSource& checked) {
  return StreamFormatOf(checked.head.data(), checked.head.size());
}

// How many of the n bytes just read at block libarchive is handed: of a
// zstd stream, those before zeros where a frame should begin, and none
// after them.  The check takes them all.
size_t HandedToReader(CheckedSource* checked, const uint8_t* block, size_t n) {
  if (!checked->zstd_ends) return n;
  if (!checked->in_order || (checked->head.size() >= 4 && HeadFormat(*checked) != StreamFormat::kZstd)) {
    checked->zstd_ends.reset();
    return n;
  }
  const size_t handed = checked->zstd_ends->Take(block, n);
  checked->reader_ended = checked->zstd_ends->AtZeros();
  return handed;
}

// Of the n bytes just read at block, how many may be handed on: a pipe's
// compressed stream goes on after its end as long as its writer sends,
// and xz takes zeros there for padding, which libarchive's reader then
// asks for without end (a .tar.xz followed by zeros sent for ever never
// opened).  Zeros in a row are followed as far as a decompression follows
// them past an archive's end, the stream then ended there for every
// reader (zeros_stopped).  No compression packs its data so: a file or a
// device ends, and a stream of no compression may hold them.
size_t RawZerosBound(CheckedSource* checked, const uint8_t* block, size_t n) {
  if (checked->source.regular || checked->source.device || !checked->in_order ||
      !CompressionNameOf(checked->head.data(), checked->head.size()))
    return n;
  const size_t data = DataLength(block, n);
  checked->zeros_run = data > 0 ? n - data : checked->zeros_run + n;
  if (checked->zeros_run < kZerosLookedAtPastEndMark) return n;
  checked->zeros_stopped = true;
  return n - static_cast<size_t>(checked->zeros_run - kZerosLookedAtPastEndMark);
}

la_ssize_t ReadChecked(struct archive* handle, void* data, const void** block) {
  auto* checked = static_cast<CheckedSource*>(data);
  if (checked->at < checked->fence) {
    checked->fence_met = true;
    archive_set_error(handle, EIO, "damaged data met again");
    return -1;
  }
  if (checked->reader_ended || checked->zeros_stopped) return 0;
  const la_ssize_t n = checked->source.read(handle, checked->source.data, block);
  if (n < 0 && checked->failure.empty()) checked->failure = ForeignError(handle);
  if (n >= 0) checked->ran_out = n == 0;
  if (n > 0 && !checked->overlays.empty()) Overlay(checked, block, static_cast<size_t>(n));
  if (n > 0) {
    checked->at += static_cast<uint64_t>(n);
    checked->bytes_read += static_cast<uint64_t>(n);
  }
  if (n > 0) checked->read.Feed(static_cast<const uint8_t*>(*block), static_cast<size_t>(n));
  if (n > 0 && !checked->source.regular && !checked->source.device) KeepPipeBytes(checked, *block, n);
  if (n > 0 && checked->in_order && checked->head.size() < kStreamMagicSize) {
    const auto* bytes = static_cast<const uint8_t*>(*block);
    const size_t wanted = std::min(kStreamMagicSize - checked->head.size(), static_cast<size_t>(n));
    checked->head.insert(checked->head.end(), bytes, bytes + wanted);
  }
  if (n <= 0) return n;
  const auto* bytes = static_cast<const uint8_t*>(*block);
  const size_t given = RawZerosBound(checked, bytes, static_cast<size_t>(n));
  if (checked->Following()) {
    // Nothing may be thrown through libarchive.
    try {
      checked->check->FollowWalk(WalkPlace(handle, 1), WalkPlace(handle, 2));
      checked->check->Feed(bytes, given);
    } catch (const std::exception&) {
      checked->gave_up = true;
    }
  }
  const size_t handed = std::min(given, HandedToReader(checked, bytes, static_cast<size_t>(n)));
  // The start is kept only while no seek has moved the source: the bytes
  // are then the stream's first ones, which the reader has taken.
  std::vector<uint8_t>& start = checked->start;
  if (checked->in_order && start.size() < kRawStartKept && checked->at == start.size() + static_cast<uint64_t>(n))
    start.insert(start.end(), bytes, bytes + std::min(kRawStartKept - start.size(), handed));
  return static_cast<la_ssize_t>(handed);
}

la_int64_t SkipChecked(struct archive* handle, void* data, la_int64_t request) {
  auto* checked = static_cast<CheckedSource*>(data);
  // Skipping nothing makes libarchive read the bytes instead, through the check.
  if (checked->Following() || !checked->source.skip) return 0;
  const la_int64_t skipped = checked->source.skip(handle, checked->source.data, request);
  if (skipped > 0) {
    checked->read.Pass(static_cast<uint64_t>(skipped));
    checked->at += static_cast<uint64_t>(skipped);
  }
  return skipped;
}

la_int64_t SeekChecked(struct archive* handle, void* data, la_int64_t offset, int whence) {
  auto* checked = static_cast<CheckedSource*>(data);
  checked->in_order = false;
  checked->ran_out = false;
  const la_int64_t at = checked->source.seek(handle, checked->source.data, offset, whence);
  // What was read before is no part of the stream read in order from here
  // (a format's look at the file's end while it tells the format).
  if (at >= 0) {
    checked->read.Restart(static_cast<uint64_t>(at));
    checked->at = static_cast<uint64_t>(at);
  }
  return at;
}

int CloseChecked(struct archive* handle, void* data) {
  auto* checked = static_cast<CheckedSource*>(data);
  if (checked->kept_open) return ARCHIVE_OK;
  const int result = checked->source.close ? checked->source.close(handle, checked->source.data) : ARCHIVE_OK;
  checked->source = {};
  return result;
}

// A file read in order, skipped and sought where it allows it (regular
// files and block devices).  A regular file is asked after every read
// whether it is still as it was when opened, as a volume is
// (foreign_volume_stream.cpp): bytes of a file rewritten or cut while read
// would be a mix of two archives.
struct FileSource {
  std::string path;
  int fd = -1;
  const std::atomic<bool>* cancel = nullptr;  ///< ends a read's wait once set
  FileIdentity seen;  ///< a regular file as opened; unknown for anything else
  bool seekable = false;
  uint64_t size = 0;  ///< the file's length when opened (a device's too), when seekable
  std::vector<uint8_t> buffer = std::vector<uint8_t>(kForeignBlock);

  ~FileSource() {
    if (fd >= 0) close(fd);
  }
};

la_int64_t FailFile(struct archive* handle, const FileSource& file, int code) {
  archive_set_error(handle, code, "%s", WithReason("cannot read " + file.path, code).c_str());
  return ARCHIVE_FATAL;
}

// True once the file has bytes (or its end) to read; false when cancel
// was set first.  A pipe may keep a read waiting for ever, and one whose
// writer has not come yet reads as ended: it is waited for here, as the
// open did not.  (Its writer gone, the pipe polls as hung up: its end.)
bool WaitForBytes(const FileSource& file) {
  if (file.seekable) return true;
  for (;;) {
    if (file.cancel && file.cancel->load(std::memory_order_relaxed)) return false;
    struct pollfd ready = {file.fd, POLLIN, 0};
    const int n = poll(&ready, 1, file.cancel ? kCancelLookMs : -1);
    if (n != 0 && !(n < 0 && errno == EINTR)) return true;
  }
}

la_ssize_t ReadFile(struct archive* handle, void* data, const void** block) {
  auto* file = static_cast<FileSource*>(data);
  if (!WaitForBytes(*file)) {
    archive_set_error(handle, ECANCELED, "cancelled");
    return ARCHIVE_FATAL;
  }
  ssize_t n = 0;
  do {
    n = read(file->fd, file->buffer.data(), file->buffer.size());
  } while (n < 0 && errno == EINTR);
  if (n < 0) {
    const int code = errno;
    return FailFile(handle, *file, code);
  }
  if (file->seen.known()) {
    struct stat info = {};
    if (fstat(file->fd, &info) != 0) {
      const int code = errno;
      return FailFile(handle, *file, code);
    }
    if (const std::string change = ChangeSince(info, file->seen); !change.empty()) {
      // libarchive's text is escaped where it is read (ForeignError).
      archive_set_error(handle, EIO, "%s", ("cannot read " + file->path + ": " + change).c_str());
      return ARCHIVE_FATAL;
    }
  }
  *block = file->buffer.data();
  return n;
}

// A skip goes no further than the file's end: a reader told it skipped
// past the end of a file cut short meets a clean end there, and the
// archive would read as whole.  Nothing skipped makes libarchive read the
// bytes instead, and find the end where it is.
la_int64_t SkipFile(struct archive*, void* data, la_int64_t request) {
  auto* file = static_cast<FileSource*>(data);
  if (!file->seekable || request <= 0) return 0;
  const off_t from = lseek(file->fd, 0, SEEK_CUR);
  if (from < 0 || static_cast<uint64_t>(from) >= file->size) return 0;
  const uint64_t skip = std::min<uint64_t>(static_cast<uint64_t>(request), file->size - static_cast<uint64_t>(from));
  const off_t to = lseek(file->fd, static_cast<off_t>(skip), SEEK_CUR);
  return to < 0 ? 0 : to - from;
}

// A regular file's hole, which reads as zeros, passed over to the data
// after it, or to the file's end; other files have none.
la_int64_t SkipFileHole(void* data) {
  auto* file = static_cast<FileSource*>(data);
  if (!file->seen.known()) return 0;
  const off_t from = lseek(file->fd, 0, SEEK_CUR);
  if (from < 0 || static_cast<uint64_t>(from) >= file->size) return 0;
  off_t to = lseek(file->fd, from, SEEK_DATA);
  // No data after from: the rest of the file is a hole.  Any other
  // failure (a file system without holes) leaves the file where it was,
  // to be read.
  if (to < 0 && errno == ENXIO) to = lseek(file->fd, static_cast<off_t>(file->size), SEEK_SET);
  return to > from ? to - from : 0;
}

la_int64_t SeekFile(struct archive* handle, void* data, la_int64_t offset, int whence) {
  auto* file = static_cast<FileSource*>(data);
  const off_t at = lseek(file->fd, offset, whence);
  if (at < 0) {
    const int code = errno;
    return FailFile(handle, *file, code);
  }
  return at;
}

int CloseFile(struct archive*, void* data) {
  delete static_cast<FileSource*>(data);
  return ARCHIVE_OK;
}

// The code of the compression next to the source, whose reading takes the
// raw stream; ARCHIVE_FILTER_NONE when there is none.
int OutermostFilter(struct archive* handle) {
  const int filters = archive_filter_count(handle);
  return filters < 2 ? ARCHIVE_FILTER_NONE : archive_filter_code(handle, filters - 2);
}

// True when libarchive's filter of this code decompresses the format a
// check reads.
bool FilterReads(int code, StreamFormat format) {
  switch (code) {
    case ARCHIVE_FILTER_GZIP:
      return format == StreamFormat::kGzip;
    case ARCHIVE_FILTER_XZ:
      return format == StreamFormat::kXz;
    case ARCHIVE_FILTER_ZSTD:
      return format == StreamFormat::kZstd;
    case ARCHIVE_FILTER_LZMA:
      return format == StreamFormat::kLzma;
    case ARCHIVE_FILTER_BZIP2:
      return format == StreamFormat::kBzip2;
    case ARCHIVE_FILTER_LZIP:
      return format == StreamFormat::kLzip;
    case ARCHIVE_FILTER_LZ4:
      return format == StreamFormat::kLz4;
    default:
      return false;
  }
}

// True when the check of format reads what libarchive's outermost filter,
// the one next to the source, decompressed: the stream's first bytes and
// libarchive agree on what it is.  An open that failed (the stream ended
// before the format could be told) leaves libarchive no filters to ask:
// the stream's first bytes alone tell then.  So do they of a reading
// the raw format took with no filter: a stream whose start is too short
// (or too damaged) for libarchive's filter to take it.
bool ChecksOutermost(struct archive* handle, StreamFormat format) {
  const int filters = archive_filter_count(handle);
  if (filters == 0 || (filters == 1 && IsRawFormat(handle))) return format != StreamFormat::kNone;
  return FilterReads(OutermostFilter(handle), format);
}

// True when the check's inner check reads the stream inside the outermost
// one, the one the format reads: libarchive found two compressions, and
// agrees with the checks on both.
bool ChecksInner(struct archive* handle, StreamCheckThread& check) {
  return archive_filter_count(handle) == 3 && ChecksOutermost(handle, check.Format()) &&
         FilterReads(archive_filter_code(handle, 0), check.InnerFormat());
}

// What the stream the tar reader read (the files decompressed by every
// filter libarchive found) holds after its byte `end`, decompressed once
// more by libarchive from the very files handle read, to the end or to the
// first data after the block that follows `end`, or to
// kZerosLookedAtPastEndMark bytes of zeros after it (*stopped set then).
// For compressions whose stream the check does not decompress itself
// (.Z, .lzma of unusual settings, a compression inside one of those, or
// three): libarchive gives no way to read on through its filters past the
// tar's end.  None with *failure saying why (cancel set, the files changed,
// the decompression failed).
std::optional<DataAfter> DecompressedAgainAfter(const ForeignHandle& handle, uint64_t end,
                                                const std::atomic<bool>* cancel, std::string* failure,
                                                bool* stopped) {
  if (!handle.opened.readable_again) {
    *failure = "cannot check the archive: what follows its end mark is in compressed data this program "
               "decompresses only once, and a pipe gives its bytes only once";
    return std::nullopt;
  }
  // A handle on a part of a stream (an archive after another) opened no
  // file of its own to decompress again.
  if (handle.opened.set.names.empty()) {
    *failure = "cannot check the archive: what follows its end in compressed data was not decompressed";
    return std::nullopt;
  }
  ForeignHandle again;
  if (!OpenLoneStream(handle.opened.set.names.front(), std::string(), &again, failure,
                      {.cancel = cancel, .again = &handle.opened}))
    return std::nullopt;
  return DecompressedAfter(again, end, cancel, failure, stopped);
}

}  // namespace

std::optional<DataAfter> DecompressedAfter(ForeignHandle& again, uint64_t end, const std::atomic<bool>* cancel,
                                           std::string* failure, bool* stopped) {
  const auto failed = [&] {
    const std::string source = RawSourceFailure(again);
    *failure = !source.empty() ? source
               : cancel && cancel->load(std::memory_order_relaxed)
                   ? "cancelled"
                   : "the archive is damaged: its compressed data after its end mark cannot be read (" +
                         ForeignError(again.get()) + ")";
    return std::nullopt;
  };
  struct archive_entry* stream = nullptr;
  if (archive_read_next_header(again.get(), &stream) != ARCHIVE_OK) return failed();
  DataExtent after;
  after.Restart(end);
  uint64_t at = 0;  // where the next block goes in the stream
  while (after.After(end).kind != DataAfter::kData) {
    if (cancel && cancel->load(std::memory_order_relaxed)) return failed();
    // Bytes that are not zero in the stretch's last block are followed on
    // until they are known to be a stray tail or data.
    if (at > end && at - end >= kZerosLookedAtPastEndMark && after.After(end).kind == DataAfter::kZeros) {
      *stopped = true;
      break;
    }
    const void* block = nullptr;
    size_t n = 0;
    la_int64_t offset = 0;
    const int read = archive_read_data_block(again.get(), &block, &n, &offset);
    if (read == ARCHIVE_EOF) break;
    if (read < ARCHIVE_WARN || offset < 0 || static_cast<uint64_t>(offset) < at) return failed();
    const uint64_t from = static_cast<uint64_t>(offset);
    if (from > std::max(at, end)) after.Pass(from - std::max(at, end));
    const uint64_t skip = end > from ? std::min<uint64_t>(end - from, n) : 0;
    after.Feed(static_cast<const uint8_t*>(block) + skip, n - static_cast<size_t>(skip));
    at = from + n;
  }
  return after.After(end);
}

bool ChecksOutermostStream(const ForeignHandle& handle) {
  const CheckedSource* checked = handle.source.get();
  return checked && checked->check && checked->in_order && archive_filter_count(handle.get()) > 1 &&
         ChecksOutermost(handle.get(), HeadFormat(*checked));
}

std::optional<RawSource> TakePipeSource(ForeignHandle& handle, std::vector<uint8_t>* kept, uint64_t* kept_from,
                                       uint64_t* data_end) {
  CheckedSource* checked = handle.source.get();
  if (!checked || !checked->source.read || checked->source.regular || checked->source.device ||
      !checked->in_order || !checked->overlays.empty() || archive_filter_count(handle.get()) != 1)
    return std::nullopt;
  const RawSource source = checked->source;
  checked->source = {};
  *kept = std::move(checked->kept);
  *kept_from = checked->kept_from;
  *data_end = checked->read.DataEnd();
  return source;
}

std::string ZerosNotLookedPast(bool decompressed) {
  return "its end mark is followed by " + MoreThanPastEndBound() + " of zeros, and what follows them was not " +
         (decompressed ? "decompressed" : "read");
}

std::string ChangeSinceEarlierReading(const RawCheck& check, size_t k, const struct stat& info) {
  if (!check.again) return {};
  // A file the earlier reading did not open is none of what it read.
  if (k >= check.again->seen.size()) return "it was replaced after it was opened";
  return ChangeSince(info, check.again->seen[k]);
}

bool OpenRawSource(ForeignHandle* handle, const RawSource& source, RawCheck check) {
  auto checked = std::make_shared<CheckedSource>();
  const RawSource from_first_frame = SkippableLeadSource(source, &checked->lead);
  checked->source = check.unpacked ? UnpackedSource(from_first_frame, check.cancel) : from_first_frame;
  if (check.unpacked) check.stream = false;
  if (check.overlays) checked->overlays = *check.overlays;
  checked->from = check.from;
  handle->source = checked;
  if (check.stream) checked->check = std::make_unique<StreamCheckThread>(check.cancel);
  struct archive* reader = handle->get();
  archive_read_set_callback_data(reader, checked.get());
  archive_read_set_read_callback(reader, ReadChecked);
  archive_read_set_skip_callback(reader, SkipChecked);
  if (checked->source.seek) archive_read_set_seek_callback(reader, SeekChecked);
  archive_read_set_close_callback(reader, CloseChecked);
  return archive_read_open1(reader) == ARCHIVE_OK;
}

bool OpenRawFile(ForeignHandle* handle, const std::string& path, RawCheck check, std::string* error) {
  auto file = std::make_unique<FileSource>();
  file->path = path;
  file->cancel = check.cancel;
  if (check.again && !check.again->readable_again)
    return Fail(error, "cannot read " + EscapedForMessage(path) + " again: it is no file or device");
  // O_NONBLOCK: the open of a FIFO would wait for a writer, no cancel
  // ending it; its reads wait instead (WaitForBytes).  A FIFO put at the
  // name of a file read again is found to be another file.  The reads
  // themselves block as ever, once there are bytes to wait for.
  struct stat info = {};
  file->fd = OpenWithoutWaiting(path, &info);
  if (file->fd < 0) {
    const int code = errno;
    return Fail(error, WithReason("cannot read " + EscapedForMessage(path), code));
  }
  const bool file_or_device = S_ISREG(info.st_mode) || S_ISBLK(info.st_mode);
  if (check.again && !file_or_device)
    return Fail(error, "cannot read " + EscapedForMessage(path) + ": it was replaced after it was opened");
  if (check.files_only && !file_or_device)
    return Fail(error, "cannot read " + EscapedForMessage(path) + ": it is no file or device");
  file->seekable = file_or_device;
  if (file->seekable) {
    // A device's length is where its end is, not its stat's size.
    const off_t end = S_ISREG(info.st_mode) ? info.st_size : lseek(file->fd, 0, SEEK_END);
    if (end < 0 || lseek(file->fd, 0, SEEK_SET) != 0) {
      const int code = errno;
      return Fail(error, WithReason("cannot read " + EscapedForMessage(path), code));
    }
    file->size = static_cast<uint64_t>(end);
  }
  if (std::string change = ChangeSinceEarlierReading(check, 0, info); !change.empty())
    return Fail(error, "cannot read " + EscapedForMessage(path) + ": " + change);
  if (S_ISREG(info.st_mode)) file->seen = InputIdentityOf(info, static_cast<uint64_t>(info.st_size));
  handle->opened.seen = {file->seen};
  handle->opened.readable_again = file->seekable;
  const RawSource source = {file.get(), ReadFile, SkipFile, file->seekable ? SeekFile : nullptr, CloseFile,
                            S_ISREG(info.st_mode), S_ISBLK(info.st_mode), SkipFileHole};
  file.release();
  return OpenRawSource(handle, source, check) || Fail(error, ForeignError(handle->get()));
}

std::string RawSourceFailure(const ForeignHandle& handle) {
  return handle.source ? handle.source->failure : std::string();
}

void FenceRawReadsBelow(const ForeignHandle& handle, uint64_t below) {
  if (handle.source) handle.source->fence = below;
}

bool RawFenceMet(const ForeignHandle& handle) { return handle.source && handle.source->fence_met; }

std::vector<uint8_t> RawStreamStart(const ForeignHandle& handle) {
  return handle.source ? handle.source->start : std::vector<uint8_t>();
}

StreamFormat RawStreamFormat(const ForeignHandle& handle) {
  return handle.source ? HeadFormat(*handle.source) : StreamFormat::kNone;
}

// The words of what follows checked's stream, which begins another
// compressed stream or an archive (StreamFault::kJoined), with its place in
// the archive's file.
std::string JoinedAfterRawStream(const CheckedSource& checked, const StreamFinding& found) {
  const std::optional<uint64_t> at =
      checked.from ? std::optional<uint64_t>(*checked.from + checked.lead + found.joined_at) : std::nullopt;
  return JoinedData(CompressionNameOf(checked.head.data(), checked.head.size()), found.joined, at);
}

uint64_t RawBytesRead(const ForeignHandle& handle) { return handle.source ? handle.source->bytes_read : 0; }

bool RawSourceRanOut(const ForeignHandle& handle) {
  return handle.source && handle.source->ran_out && handle.source->failure.empty();
}

namespace {

// What the check of a stream needs of the reading that fed it, asked of
// its reader while it lives.
struct ReadingEnd {
  struct archive* errors = nullptr;  ///< where a failed read of the source leaves its reason
  /// where the archive's reader came to in the stream its format reads
  /// (HoldPastEnd's place); none when unknown
  std::optional<uint64_t> from;
  bool inner = false;       ///< that stream is the one inside, of two compressions
  /// with inner: where the reader of the stream inside had taken what the
  /// outer one decompresses to (HoldPastEnd's inner_taken); none when unknown
  std::optional<uint64_t> inner_taken;
  /// with inner: the archive's reader read a third compression, inside the
  /// two the checks read, and `from` is where that stream's reader had
  /// taken what the second one decompresses to
  bool below_inner = false;
  bool tar = false;         ///< the archive is a tar
  bool no_filters = false;  ///< the reading failed for good: libarchive has no filters to ask
  la_int64_t taken = 0;     ///< how far libarchive took the raw stream
  /// the check's inner check reads the stream inside (ChecksInner), asked
  /// once the check has found what it finds
  std::function<bool()> checks_inner;
};

// FinishRawStream's work, for a reading whose reader may be gone.
RawEnd FinishChecked(CheckedSource* checked, const ReadingEnd& reading, const std::atomic<bool>* cancel,
                     std::string* finding) {
  StreamCheckThread& check = *checked->check;
  // What follows the place the archive's reader came to is decompressed
  // only so far (StreamCheck::HoldPastEnd), in the stream that reader
  // reads: the one inside, of two compressions.  There the check waits:
  // data there may be the next archive of a chain, which the walk reads,
  // and which only this check vouches for; it goes on as far past that
  // archive's end (FinishRawStreamRest).  Set before anything waits for
  // the check, which may be in the midst of them.
  if (reading.from) check.HoldPastEnd(*reading.from, reading.inner, reading.inner_taken, reading.below_inner);
  // Of a device, the stream as far as libarchive took it, to the end of
  // the member, stream or frame it took last: what goes on after it is the
  // medium's old data.  A pipe is read on as a file is, to its end or the
  // bound: what its writer sends late may be the next archive, and what
  // the pipe had sent when the archive's reading ended tells nothing.
  const auto ended = [&] {
    if (!checked->source.device || reading.taken <= 0) return false;
    const uint64_t end = check.LastUnitEnd();
    return end > 0 && end >= static_cast<uint64_t>(reading.taken);
  };
  while (checked->source.read && checked->Following() && !checked->zeros_stopped &&
         check.PastEnd() == PastEndStop::kNone && !ended()) {
    if (cancel && cancel->load(std::memory_order_relaxed)) return RawEnd::kFailed;
    const void* block = nullptr;
    const la_ssize_t n = checked->source.read(reading.errors, checked->source.data, &block);
    if (n < 0) return RawEnd::kFailed;
    if (n == 0) break;
    check.Feed(static_cast<const uint8_t*>(block),
               RawZerosBound(checked, static_cast<const uint8_t*>(block), static_cast<size_t>(n)));
  }
  if (cancel && cancel->load(std::memory_order_relaxed)) return RawEnd::kFailed;
  if (checked->zeros_stopped && !ended()) {
    *finding = std::string("its ") + CompressionNameOf(checked->head.data(), checked->head.size()) +
               " data is followed by " + MoreThanPastEndBound() + " of zeros, and what follows them was not read";
    return RawEnd::kUnchecked;
  }
  if (!checked->in_order) return RawEnd::kWhole;
  if (checked->gave_up) {
    *finding = "not enough memory";
    return RawEnd::kUnchecked;
  }
  StreamFinding found = check.Finding();
  // The outermost stream's bytes are the file's: a place in them is one in
  // the file.
  if (found.fault == StreamFault::kJoined) found.what = JoinedAfterRawStream(*checked, found);
  if (found.fault == StreamFault::kNone && reading.checks_inner && reading.checks_inner())
    found = check.InnerFinding();
  // A cancel while the check went on abandoned it: it found nothing
  // because it did not finish, which vouches for nothing.
  if (cancel && cancel->load(std::memory_order_relaxed)) return RawEnd::kFailed;
  // A reading that failed for good leaves libarchive no filters to ask:
  // damage the inner check found in the stream inside is then what failed it.
  if (found.fault == StreamFault::kNone && reading.no_filters) {
    const StreamFinding inner = check.InnerFinding();
    if (inner.fault == StreamFault::kDamaged) found = inner;
  }
  const PastEndStop stop = check.PastEnd();
  // Past the inner stream's end, the check's own words say what followed
  // it.  Data after the end mark comes first in the words, as in the stream.
  if (reading.tar && stop == PastEndStop::kZeros) found.what = ZerosNotLookedPast();
  if (reading.tar && stop == PastEndStop::kZerosAfterData)
    found.what = "its end mark is followed by data, then by " + MoreThanPastEndBound() +
                 " of zeros, and what follows them was not decompressed";
  // Of a device, read only as far as libarchive took it, nothing after is
  // a finding: the medium's old data follows the archive.
  if (ended()) return RawEnd::kWhole;
  *finding = found.what;
  switch (found.fault) {
    case StreamFault::kNone:
      return RawEnd::kWhole;
    case StreamFault::kDamaged:
      return RawEnd::kDamaged;
    case StreamFault::kCutShort:
      return RawEnd::kCutShort;
    case StreamFault::kTrailed:
      return RawEnd::kTrailed;
    case StreamFault::kUnchecked:
      return RawEnd::kUnchecked;
    case StreamFault::kJoined:
      return RawEnd::kJoined;
  }
  return RawEnd::kWhole;
}

}  // namespace

RawEnd FinishRawStream(const ForeignHandle& handle, const std::atomic<bool>* cancel, std::string* finding) {
  CheckedSource* checked = handle.source.get();
  struct archive* reader = handle.get();
  // A source libarchive closed (its open failed) after a read met its end
  // gave the check every byte.
  if (!checked || (!checked->source.read && !checked->ran_out)) return RawEnd::kWhole;
  if (!checked->check || !ChecksOutermost(reader, HeadFormat(*checked))) return RawEnd::kWhole;
  const la_int64_t format_took = archive_filter_bytes(reader, 0);
  ReadingEnd reading;
  reading.errors = reader;
  if (format_took >= 0) reading.from = static_cast<uint64_t>(format_took);
  // The checks read two compressions at most: of three or more, what the
  // second decompresses to is bounded past where the reader of the stream
  // inside it stopped, as it is where that stream is the archive's.
  const int filters = archive_filter_count(reader);
  reading.inner = filters >= 3;
  reading.below_inner = filters > 3;
  if (reading.from && reading.below_inner) reading.from = WalkPlace(reader, 2);
  if (reading.inner) reading.inner_taken = WalkPlace(reader, 1);
  reading.tar = IsTarFormat(reader);
  reading.no_filters = filters == 0;
  reading.taken = archive_filter_bytes(reader, -1);
  reading.checks_inner = [&] { return ChecksInner(reader, *checked->check); };
  return FinishChecked(checked, reading, cancel, finding);
}

PastEndStop RawPastEnd(const ForeignHandle& handle) {
  const CheckedSource* checked = handle.source.get();
  return checked && checked->check ? checked->check->PastEnd() : PastEndStop::kNone;
}

// The check of a stream past the end of its first archive, its source
// kept open (CloseChecked leaves it to this) and read on from where the
// check waits.
struct RawStreamRest {
  std::shared_ptr<CheckedSource> checked;
  struct archive* errors = nullptr;  ///< where the source's failed reads leave their reasons
  bool inner = false;
  bool tar = false;
  bool checks_inner = false;

  ~RawStreamRest() {
    if (checked->source.close) checked->source.close(errors, checked->source.data);
    checked->source = {};
    if (errors) archive_read_free(errors);
  }
};

void RawStreamRestDeleter::operator()(RawStreamRest* rest) const { delete rest; }

RawStreamRestPtr TakeRawStreamRest(ForeignHandle& handle) {
  CheckedSource* checked = handle.source.get();
  struct archive* reader = handle.get();
  if (!checked || !checked->check || !checked->source.read || !checked->in_order ||
      checked->check->PastEnd() == PastEndStop::kNone)
    return nullptr;
  struct archive* errors = archive_read_new();
  if (!errors) return nullptr;
  RawStreamRestPtr rest(new RawStreamRest);
  rest->checked = handle.source;
  rest->errors = errors;
  rest->inner = archive_filter_count(reader) == 3;
  rest->tar = IsTarFormat(reader);
  rest->checks_inner = ChecksInner(reader, *checked->check);
  checked->kept_open = true;
  return rest;
}

RawEnd FinishRawStreamRest(RawStreamRest& rest, uint64_t from, const std::atomic<bool>* cancel,
                           std::string* finding) {
  ReadingEnd reading;
  reading.errors = rest.errors;
  reading.from = from;
  reading.inner = rest.inner;
  reading.tar = rest.tar;
  const bool checks_inner = rest.checks_inner;
  reading.checks_inner = [checks_inner] { return checks_inner; };
  const RawEnd end = FinishChecked(rest.checked.get(), reading, cancel, finding);
  if (end == RawEnd::kFailed && finding->empty()) {
    const std::string source = rest.checked->failure;
    *finding = !source.empty() ? source : ForeignError(rest.errors);
  }
  return end;
}

PastEndStop RawPastEnd(const RawStreamRest& rest) { return rest.checked->check->PastEnd(); }

uint64_t RawWholeUnitsOutput(const ForeignHandle& handle) {
  const CheckedSource* checked = handle.source.get();
  if (!checked || !checked->check || !checked->in_order) return 0;
  return checked->check->WholeUnitsOutput();
}

const char* CompressionAtStart(const ForeignHandle& handle) {
  const CheckedSource* checked = handle.source.get();
  if (!checked || !checked->failure.empty()) return nullptr;
  return CompressionNameOf(checked->head.data(), checked->head.size());
}

RawEnd UnreadStreamEnd(const ForeignHandle& handle, bool opened, const std::atomic<bool>* cancel,
                       std::string* finding, bool* guessed) {
  if (guessed) *guessed = false;
  struct archive* reader = handle.get();
  CheckedSource* checked = handle.source.get();
  const char* compression = CompressionAtStart(handle);
  if (!compression || (opened && archive_filter_count(reader) != 1) ||
      (cancel && cancel->load(std::memory_order_relaxed)))
    return RawEnd::kWhole;
  const bool checks = checked->check && ChecksOutermost(reader, HeadFormat(*checked));
  if (!opened && !checked->ran_out) {
    // The decompression stopped before the stream's end: at damage, which
    // the check, where it reads the compression, names from the same bytes.
    // What it decompresses is followed only so far (HoldPastEnd's bound,
    // twice that of any data): damage further on, past all that, is named
    // in the decompression's words instead of the check's.
    if (checks) checked->check->HoldPastEnd(0, false);
    const StreamFinding found = checks ? checked->check->Finding() : StreamFinding();
    // Another stream after this one, which the decompression read on into.
    if (found.fault == StreamFault::kJoined) {
      *finding = JoinedAfterRawStream(*checked, found);
      return RawEnd::kUnchecked;
    }
    if (guessed) *guessed = found.fault != StreamFault::kDamaged;
    *finding = found.fault == StreamFault::kDamaged
                   ? found.what
                   : std::string("its ") + compression + " data is damaged (" + ForeignError(reader) + ")";
    return RawEnd::kDamaged;
  }
  std::string found;
  const RawEnd end = FinishRawStream(handle, cancel, &found);
  // Bytes after the stream, which libarchive read on into and failed on,
  // are damage where the open failed.
  if (end == RawEnd::kCutShort || end == RawEnd::kDamaged || (end == RawEnd::kTrailed && !opened)) {
    *finding = found;
    return end == RawEnd::kTrailed ? RawEnd::kDamaged : end;
  }
  // Another stream or archive after it, which the decompression read on
  // into: what failed the open was never this stream's.
  if (end == RawEnd::kJoined && !opened) {
    *finding = found;
    return RawEnd::kUnchecked;
  }
  if (opened || checks) return RawEnd::kWhole;
  // A decompression that asked for bytes past the stream's end.
  *finding = std::string("its ") + compression + " data is cut short";
  return RawEnd::kCutShort;
}

std::optional<DataAfter> LookPastEndMark(ForeignHandle& handle, uint64_t end, const std::atomic<bool>* cancel,
                                         std::string* failure, bool* stopped) {
  *stopped = false;
  CheckedSource* checked = handle.source.get();
  struct archive* reader = handle.get();
  if (!checked || !checked->source.read || checked->source.device) return DataAfter{};
  const int filters = archive_filter_count(reader);
  if (filters > 1) {
    // The check's offsets are the tar reader's only when nothing lies
    // between: the stream the check decompresses, or the one inside it
    // that its inner check does.
    if (checked->check && checked->in_order) {
      StreamCheckThread& check = *checked->check;
      if (filters == 2 && ChecksOutermost(reader, check.Format())) return check.DecompressedAfter(end);
      if (ChecksInner(reader, check)) return check.DecompressedAfter(end, true);
    }
    return DecompressedAgainAfter(handle, end, cancel, failure, stopped);
  }
  DataExtent& read = checked->read;
  const auto failed = [&] {
    *failure = cancel && cancel->load(std::memory_order_relaxed) ? "cancelled" : ForeignError(reader);
    return std::nullopt;
  };
  // Data before the file's last block tells as soon as it is read.  A
  // pipe is read on past the end, through the zeros that pad a tar's last
  // record, however many, to what follows them (another archive, say),
  // only the last of its bytes kept; it may send zeros for ever, so past
  // as many zeros as a compressed stream's are followed it stops, and what
  // follows them is unknown.
  const bool pipe = !checked->source.regular && !checked->source.device;
  while ((checked->source.regular || pipe) && read.After(end).kind != DataAfter::kData) {
    if (cancel && cancel->load(std::memory_order_relaxed)) return failed();
    if (pipe && read.Length() >= std::max(end, read.DataEnd()) + kZerosLookedAtPastEndMark) {
      *stopped = true;
      break;
    }
    if (checked->source.skip_hole) read.Pass(static_cast<uint64_t>(checked->source.skip_hole(checked->source.data)));
    const void* block = nullptr;
    const la_ssize_t n = checked->source.read(reader, checked->source.data, &block);
    if (n < 0) return failed();
    if (n == 0) break;
    read.Feed(static_cast<const uint8_t*>(block), static_cast<size_t>(n));
    if (pipe) {
      checked->at += static_cast<uint64_t>(n);
      KeepPipeBytes(checked, block, n);
    }
  }
  return read.After(end);
}

}  // namespace kzel
