// \file
// \brief Archives end to end in one stream: see foreign_archive_chain.hpp.
#include "io/foreign/foreign_archive_chain.hpp"

#include <errno.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

#include "base/error.hpp"
#include "base/message_text.hpp"
#include "base/system_reason.hpp"
#include "io/common/file_helpers.hpp"
#include "io/foreign/foreign_raw_stream.hpp"
#include "io/streams/data_extent.hpp"
#include "io/streams/stream_check.hpp"
#include "io/streams/tar_blocks.hpp"

namespace kzel {

// The stream the first archive's format read, read again at places in it.
class ChainStream {
 public:
  virtual ~ChainStream() = default;

  // The bytes at `at` of the stream and on, up to a block (none at its
  // end), valid until the next call.  False with *failure set when a read
  // fails, the files changed, or cancel was set.
  virtual bool Read(uint64_t at, const uint8_t** bytes, size_t* n, std::string* failure) = 0;

  // Where the first stretch the stream stores at or after `at` begins: a
  // file's hole, which reads as zeros, is passed over without reading it.
  virtual uint64_t StoredFrom(uint64_t at) { return at; }

  // The stream's length, when known before it is read (a file's).
  virtual std::optional<uint64_t> Size() const { return std::nullopt; }

  // The first byte that is not zero at or after `at`; none at the stream's
  // end.  None with *failure set when a read fails.
  std::optional<uint64_t> FirstDataFrom(uint64_t at, const std::atomic<bool>* cancel, std::string* failure,
                                        bool* failed) {
    *failed = false;
    for (;;) {
      if (cancel && cancel->load(std::memory_order_relaxed)) {
        *failure = kCancelled;
        *failed = true;
        return std::nullopt;
      }
      at = StoredFrom(at);
      const uint8_t* bytes = nullptr;
      size_t n = 0;
      if (!Read(at, &bytes, &n, failure)) {
        *failed = true;
        return std::nullopt;
      }
      if (n == 0) return std::nullopt;
      const uint8_t* first = std::find_if(bytes, bytes + n, [](uint8_t byte) { return byte != 0; });
      if (first != bytes + n) return at + static_cast<uint64_t>(first - bytes);
      at += n;
    }
  }

  // The n bytes at `at` (fewer where the stream ends first).
  bool ReadBytes(uint64_t at, size_t n, std::vector<uint8_t>* out, std::string* failure) {
    out->clear();
    while (out->size() < n) {
      const uint8_t* bytes = nullptr;
      size_t got = 0;
      if (!Read(at + out->size(), &bytes, &got, failure)) return false;
      if (got == 0) break;
      out->insert(out->end(), bytes, bytes + std::min(got, n - out->size()));
    }
    return true;
  }
};

namespace {

// A regular file (or block device) of no compression: its bytes at any
// place, through the descriptor opened, asked after every read whether it
// is still the file the walk's first reading opened.
class FileChainStream : public ChainStream {
 public:
  ~FileChainStream() override {
    if (fd_ >= 0) close(fd_);
  }

  static std::shared_ptr<ChainStream> Open(const std::string& path, const OpenedFiles& first,
                                           const std::atomic<bool>* cancel, std::string* failure) {
    auto stream = std::make_shared<FileChainStream>();
    stream->path_ = path;
    stream->cancel_ = cancel;
    const std::string name = "cannot read " + EscapedForMessage(path);
    struct stat info = {};
    stream->fd_ = OpenWithoutWaiting(path, &info);
    std::string change;
    if (stream->fd_ < 0) {
      *failure = WithReason(name, errno);
    } else if (!S_ISREG(info.st_mode) && !S_ISBLK(info.st_mode)) {
      *failure = name + ": it was replaced after it was opened";
    } else if (change = ChangeSinceEarlierReading({.again = &first}, 0, info); !change.empty()) {
      *failure = name + ": " + change;
    } else if (const off_t end = S_ISREG(info.st_mode) ? info.st_size : lseek(stream->fd_, 0, SEEK_END); end < 0) {
      *failure = WithReason(name, errno);
    } else {
      stream->size_ = static_cast<uint64_t>(end);
      stream->seen_ = first.seen.empty() ? FileIdentity() : first.seen.front();
      return stream;
    }
    return nullptr;
  }

  // A place inside the block read last is given from it: the archives of
  // a chain are small as often as not, and each is looked for and read
  // from where the one before ended, in order.
  bool Read(uint64_t at, const uint8_t** bytes, size_t* n, std::string* failure) override {
    if (cancel_ && cancel_->load(std::memory_order_relaxed)) return Fail(failure, kCancelled);
    *bytes = buffer_.data();
    *n = 0;
    if (at >= size_) return true;
    if (at >= held_from_ && at < held_from_ + held_) {
      const size_t skip = static_cast<size_t>(at - held_from_);
      *bytes = buffer_.data() + skip;
      *n = held_ - skip;
      return true;
    }
    held_ = 0;
    const size_t wanted = static_cast<size_t>(std::min<uint64_t>(buffer_.size(), size_ - at));
    ssize_t got = 0;
    do {
      got = pread(fd_, buffer_.data(), wanted, static_cast<off_t>(at));
    } while (got < 0 && errno == EINTR);
    if (got < 0) return Fail(failure, WithReason("cannot read " + EscapedForMessage(path_), errno));
    if (seen_.known()) {
      struct stat info = {};
      if (fstat(fd_, &info) != 0) return Fail(failure, WithReason("cannot read " + EscapedForMessage(path_), errno));
      if (const std::string change = ChangeSince(info, seen_); !change.empty())
        return Fail(failure, "cannot read " + EscapedForMessage(path_) + ": " + change);
    }
    held_from_ = at;
    held_ = static_cast<size_t>(got);
    *n = held_;
    return true;
  }

  uint64_t StoredFrom(uint64_t at) override {
    if (!seen_.known() || at >= size_) return at;
    const off_t data = lseek(fd_, static_cast<off_t>(at), SEEK_DATA);
    if (data < 0 && errno == ENXIO) return size_;
    return data > static_cast<off_t>(at) ? static_cast<uint64_t>(data) : at;
  }

  std::optional<uint64_t> Size() const override { return size_; }

 private:
  std::string path_;
  int fd_ = -1;
  uint64_t size_ = 0;
  FileIdentity seen_;
  const std::atomic<bool>* cancel_ = nullptr;
  std::vector<uint8_t> buffer_ = std::vector<uint8_t>(kForeignBlock);
  uint64_t held_from_ = 0;  ///< where the bytes in buffer_ lie in the file
  size_t held_ = 0;         ///< how many there are
};

// A stream read in order, a block at a time, its last blocks kept: the
// look past an archive's end reads on a block or so past where the next
// archive begins, and that archive is read from there.
class KeptChainStream : public ChainStream {
 public:
  // Zeros that went by before the bytes kept need not be read again: the
  // look for the next archive after a long run of them starts where the
  // bytes kept do.
  uint64_t StoredFrom(uint64_t at) override { return at < kept_from_ && dropped_data_end_ <= at ? kept_from_ : at; }

  bool Read(uint64_t at, const uint8_t** bytes, size_t* n, std::string* failure) override {
    if (at < kept_from_ && !Restart(failure)) return false;
    while (at >= kept_from_ + kept_.size() && !ended_)
      if (!ReadBlock(failure)) return false;
    *bytes = kept_.data();
    *n = 0;
    if (at >= kept_from_ + kept_.size()) return true;
    const size_t skip = static_cast<size_t>(at - kept_from_);
    *bytes = kept_.data() + skip;
    *n = kept_.size() - skip;
    return true;
  }

 protected:
  KeptChainStream() = default;
  // The bytes kept from kept_from on, and where the last data before
  // them ends (0: none): what went by before them cannot be read again.
  KeptChainStream(std::vector<uint8_t> kept, uint64_t kept_from, uint64_t data_end)
      : kept_(std::move(kept)), kept_from_(kept_from), dropped_data_end_(data_end < kept_from ? data_end : 0) {}

  // Reads the stream again from its start, for a place before the bytes
  // kept; false with *failure set when it cannot be.
  virtual bool Restart(std::string* failure) = 0;
  // Appends the stream's next block (Append), or sets ended_.
  virtual bool ReadBlock(std::string* failure) = 0;

  // Forgets every byte kept, the stream read again from its start.
  void Forget() {
    kept_.clear();
    kept_from_ = 0;
    dropped_data_end_ = 0;
    ended_ = false;
  }

  // The stream's next n bytes, the oldest dropped past the bound.
  void Append(const void* block, size_t n) {
    if (kept_.size() + n > kKept && kept_.size() > 0) {
      const size_t drop = std::min(kept_.size(), kept_.size() + n - kKept);
      if (const size_t data = DataLength(kept_.data(), drop); data > 0) dropped_data_end_ = kept_from_ + data;
      kept_.erase(kept_.begin(), kept_.begin() + static_cast<ptrdiff_t>(drop));
      kept_from_ += drop;
    }
    const auto* bytes = static_cast<const uint8_t*>(block);
    kept_.insert(kept_.end(), bytes, bytes + n);
  }

  // Where the next block begins in the stream.
  uint64_t Next() const { return kept_from_ + kept_.size(); }

  bool ended_ = false;

 private:
  // The bytes kept behind the one asked for: two of libarchive's blocks
  // (whatever size they come in) at least.
  static constexpr size_t kKept = 2 << 20;

  std::vector<uint8_t> kept_;  ///< the stream's bytes from kept_from_ on, as far as read
  uint64_t kept_from_ = 0;
  uint64_t dropped_data_end_ = 0;  ///< where the last byte that is not zero before kept_from_ ends; 0: none
};

// A compressed stream, decompressed again by libarchive in order.  A place
// before the bytes kept is reached by decompressing once more.
class DecompressedChainStream : public KeptChainStream {
 public:
  DecompressedChainStream(const std::string& path, const OpenedFiles& first, const std::atomic<bool>* cancel)
      : path_(path), first_(first), cancel_(cancel) {}

 private:
  bool Restart(std::string* failure) override {
    lone_.reset();
    Forget();
    if (!OpenLoneStream(path_, std::string(), &lone_, failure, {.cancel = cancel_, .again = &first_}))
      return false;
    struct archive_entry* stream = nullptr;
    if (archive_read_next_header(lone_.get(), &stream) != ARCHIVE_OK) return Failed(failure);
    return true;
  }

  bool Failed(std::string* failure) {
    const std::string source = RawSourceFailure(lone_);
    *failure = !source.empty() ? source
               : cancel_ && cancel_->load(std::memory_order_relaxed)
                   ? kCancelled
                   : "the archive is damaged: its compressed data cannot be read again (" +
                         ForeignError(lone_.get()) + ")";
    return false;
  }

  bool ReadBlock(std::string* failure) override {
    if (cancel_ && cancel_->load(std::memory_order_relaxed)) return Fail(failure, kCancelled);
    if (!lone_ && !Restart(failure)) return false;
    const void* block = nullptr;
    size_t n = 0;
    la_int64_t offset = 0;
    const int read = archive_read_data_block(lone_.get(), &block, &n, &offset);
    if (read == ARCHIVE_EOF) {
      ended_ = true;
      return true;
    }
    if (read < ARCHIVE_WARN || offset < 0 || static_cast<uint64_t>(offset) != Next()) return Failed(failure);
    Append(block, n);
    return true;
  }

  std::string path_;
  OpenedFiles first_;
  const std::atomic<bool>* cancel_;
  ForeignHandle lone_;
};

// A pipe, read on from where the first archive's reading left it: the
// bytes that reading read ahead past its end, then the pipe's next ones.
// What went by before the bytes kept cannot be read again.
class PipeChainStream : public KeptChainStream {
 public:
  PipeChainStream(const RawSource& source, std::vector<uint8_t> kept, uint64_t kept_from, uint64_t data_end,
                  const std::atomic<bool>* cancel)
      : KeptChainStream(std::move(kept), kept_from, data_end),
        source_(source),
        cancel_(cancel),
        errors_(archive_read_new()) {}
  ~PipeChainStream() override {
    if (source_.close) source_.close(errors_, source_.data);
    if (errors_) archive_read_free(errors_);
  }
  PipeChainStream(const PipeChainStream&) = delete;
  PipeChainStream& operator=(const PipeChainStream&) = delete;

 private:
  bool Restart(std::string* failure) override {
    return Fail(failure, "cannot read the archive after its end: a pipe gives its bytes only once");
  }

  bool ReadBlock(std::string* failure) override {
    if (cancel_ && cancel_->load(std::memory_order_relaxed)) return Fail(failure, kCancelled);
    if (!errors_) return Fail(failure, "not enough memory");
    const void* block = nullptr;
    const la_ssize_t n = source_.read(errors_, source_.data, &block);
    if (n < 0) return Fail(failure, ForeignError(errors_));
    if (n == 0) {
      ended_ = true;
      return true;
    }
    Append(block, static_cast<size_t>(n));
    return true;
  }

  RawSource source_;
  const std::atomic<bool>* cancel_;
  struct archive* errors_;  ///< where the source's reads leave their failures
};

// What an archive read from the chain's stream reads: its bytes from the
// place it begins on.
struct ChainSource {
  std::shared_ptr<ChainStream> stream;
  uint64_t at = 0;  ///< where the next byte comes from in the stream
};

la_ssize_t ReadChain(struct archive* handle, void* data, const void** block) {
  auto* source = static_cast<ChainSource*>(data);
  const uint8_t* bytes = nullptr;
  size_t n = 0;
  std::string failure;
  if (!source->stream->Read(source->at, &bytes, &n, &failure)) {
    archive_set_error(handle, EIO, "%s", failure.c_str());
    return ARCHIVE_FATAL;
  }
  source->at += n;
  *block = bytes;
  return static_cast<la_ssize_t>(n);
}

// A file's bytes are skipped, up to its end; a decompressed stream's are
// read by libarchive instead.
la_int64_t SkipChain(struct archive*, void* data, la_int64_t request) {
  auto* source = static_cast<ChainSource*>(data);
  const std::optional<uint64_t> size = source->stream->Size();
  if (!size || request <= 0 || source->at >= *size) return 0;
  const uint64_t skip = std::min<uint64_t>(static_cast<uint64_t>(request), *size - source->at);
  source->at += skip;
  return static_cast<la_int64_t>(skip);
}

la_int64_t SkipChainHole(void* data) {
  auto* source = static_cast<ChainSource*>(data);
  const uint64_t from = source->at;
  source->at = source->stream->StoredFrom(from);
  return static_cast<la_int64_t>(source->at - from);
}

int CloseChain(struct archive*, void* data) {
  delete static_cast<ChainSource*>(data);
  return ARCHIVE_OK;
}

}  // namespace

ForeignArchiveChain::ForeignArchiveChain(ForeignWalkState& walk) : walk_(walk) {}
ForeignArchiveChain::~ForeignArchiveChain() = default;

bool ForeignArchiveChain::OpenStream(ForeignHandle& handle, std::string* failure) {
  if (stream_) return true;
  const OpenedFiles& first = walk_.first_opened;
  // A pipe is read on from where the first archive left it.
  std::vector<uint8_t> kept;
  uint64_t kept_from = 0;
  uint64_t data_end = 0;
  if (!first.readable_again && base_ == 0) {
    if (const std::optional<RawSource> pipe = TakePipeSource(handle, &kept, &kept_from, &data_end)) {
      stream_ = std::make_shared<PipeChainStream>(*pipe, std::move(kept), kept_from, data_end, walk_.cancel);
      pipe_ = true;
      return true;
    }
  }
  // A compressed set is decompressed again as the file is.
  if (!first.readable_again || (first.set.names.size() != 1 && archive_filter_count(handle.get()) <= 1)) {
    *failure = "a pipe gives its bytes only once";
    return false;
  }
  if (archive_filter_count(handle.get()) > 1) {
    stream_ = std::make_shared<DecompressedChainStream>(first.set.names.front(), first, walk_.cancel);
    decompressed_ = true;
  } else {
    stream_ = FileChainStream::Open(first.set.names.front(), first, walk_.cancel, failure);
  }
  return stream_ != nullptr;
}

std::optional<uint64_t> ForeignArchiveChain::FindNext(ForeignHandle& handle, uint64_t mark, uint64_t taken,
                                                      std::string* failure) {
  failure->clear();
  const bool tar = IsTarFormat(handle.get());
  if ((!tar && !IsCpioFormat(handle.get())) || !own_compression_.empty()) return std::nullopt;
  // A pipe's bytes cannot be read again: a compressed one's were
  // decompressed once, and what follows the end stays unread.  It may be
  // the next archive as much as damage: the job fails saying so.
  std::string unread;
  if (!OpenStream(handle, &unread)) {
    if (!walk_.first_opened.readable_again)
      *failure = std::string("cannot read what follows the archive's ") + (tar ? "end mark" : "trailer") + " at " +
                 PlaceOf(mark) +
                 ": it may be another archive joined to this one, and the compressed data of a pipe is "
                 "decompressed only once";
    return std::nullopt;
  }
  bool failed = false;
  const std::optional<uint64_t> start = stream_->FirstDataFrom(base_ + taken, walk_.cancel, failure, &failed);
  if (!start) {
    if (!failed) failure->clear();
    return std::nullopt;
  }
  std::vector<uint8_t> head;
  if (!stream_->ReadBytes(*start, tar ? kTarBlockSize : kStreamMagicSize, &head, failure)) return std::nullopt;
  if (tar) {
    // A tar follows after a whole end mark: two blocks of zeros at least.
    const uint64_t zeros = *start - (base_ + mark);
    if (zeros < 2 * kTarBlockSize || zeros % kTarBlockSize != 0 || head.size() < kTarBlockSize || !IsTarHeader(head.data()))
      return std::nullopt;
  } else if (!BeginsCpio(head.data(), head.size()) && !CompressionNameOf(head.data(), head.size())) {
    return std::nullopt;
  }
  return start;
}

bool ForeignArchiveChain::SearchAfterLhaEnd(ForeignHandle& handle, uint64_t mark, LhaHeaderSearch* search,
                                            std::string* failure, bool* stopped) {
  failure->clear();
  *stopped = false;
  std::string unread;
  if (!OpenStream(handle, &unread)) return false;
  // A file's size bounds the look; a pipe may send bytes for ever, and a
  // decompression may unpack gibibytes from a few kilobytes.
  const bool bounded = stream_->Size().has_value();
  for (uint64_t at = base_ + mark; !search->header();) {
    if (!bounded && at - (base_ + mark) > kZerosLookedAtPastEndMark) {
      *stopped = true;
      break;
    }
    const uint64_t stored = stream_->StoredFrom(at);
    search->Pass(stored - at);
    at = stored;
    const uint8_t* bytes = nullptr;
    size_t n = 0;
    if (!stream_->Read(at, &bytes, &n, failure)) return false;
    if (n == 0) break;
    search->Feed(bytes, n);
    at += n;
  }
  search->Finish();
  return true;
}

bool ForeignArchiveChain::Open(ForeignHandle* handle, uint64_t start, bool* not_archive) {
  *not_archive = false;
  std::string failure;
  if (!OpenStream(*handle, &failure)) return walk_.FailArchive("cannot read the archive after its end: " + failure);
  struct archive* reader = MakeSameFormatReader(handle->get());
  if (!reader) return Fail(walk_.error, "not enough memory");
  const bool cpio = IsCpioFormat(handle->get());
  handle->reset(reader);
  auto* source = new ChainSource{stream_, start};
  // A pipe goes on as long as its writer sends: the look past the end of
  // an archive read from it judges what was read.
  const RawSource raw = {source, ReadChain, SkipChain, nullptr, CloseChain, !pipe_, false, SkipChainHole};
  // A cpio in a compression of its own (the initramfs's main part) has its
  // stream checked as the first archive's is.
  // What its check finds after its stream is placed in the file, where
  // the stream lies in the file's own bytes.
  const std::optional<uint64_t> from = decompressed_ ? std::nullopt : std::optional<uint64_t>(start);
  if (!OpenRawSource(handle, raw, {.stream = cpio, .cancel = walk_.cancel, .from = from})) {
    if (walk_.Cancelled()) return Fail(walk_.error, kCancelled);
    const std::string source_failure = RawSourceFailure(*handle);
    if (!source_failure.empty()) return walk_.FailArchive(source_failure);
    *not_archive = true;
    return false;
  }
  base_ = start;
  const int filters = archive_filter_count(handle->get());
  own_compression_ = filters > 1 ? ForeignFilterNames(handle->get()) : std::string();
  own_checked_ = filters == 2 && ChecksOutermostStream(*handle);
  walk_.part_at = own_compression_.empty() ? std::nullopt : std::optional<uint64_t>(start);
  return true;
}

bool ForeignArchiveChain::CutFromOneStream(ForeignHandle& handle, std::string* failure) const {
  const OpenedFiles& first = walk_.first_opened;
  const std::vector<std::string>& names = first.set.names;
  if (archive_filter_count(handle.get()) <= 1 || names.size() < 2 || first.seen.size() != names.size()) return false;
  const StreamFormat format = RawStreamFormat(handle);
  if (format == StreamFormat::kNone) return false;
  for (size_t k = 1; k < names.size(); ++k) {
    const std::string name = "cannot read " + EscapedForMessage(names[k]);
    struct stat info = {};
    const int fd = OpenWithoutWaiting(names[k], &info);
    if (fd < 0) return Fail(failure, WithReason(name, errno));
    std::vector<uint8_t> head(kStreamMagicSize);
    ssize_t got = 0;
    do {
      got = pread(fd, head.data(), head.size(), 0);
    } while (got < 0 && errno == EINTR);
    const int read_error = errno;
    close(fd);
    if (got < 0) return Fail(failure, WithReason(name, read_error));
    if (const std::string change = ChangeSinceEarlierReading({.again = &first}, k, info); !change.empty())
      return Fail(failure, name + ": " + change);
    if (StreamFormatOf(head.data(), static_cast<size_t>(got)) == format) return false;
  }
  return true;
}

std::optional<DataAfter> ForeignArchiveChain::OwnStreamAfter(uint64_t taken, std::string* failure,
                                                             bool* stopped) {
  *stopped = false;
  ForeignHandle again;
  again.reset(MakeLoneStreamReader());
  if (!stream_ || !again) {
    *failure = "not enough memory";
    return std::nullopt;
  }
  auto* source = new ChainSource{stream_, base_};
  const RawSource raw = {source, ReadChain, SkipChain, nullptr, CloseChain, !pipe_, false, SkipChainHole};
  if (!OpenRawSource(&again, raw, {.cancel = walk_.cancel})) {
    const std::string source_failure = RawSourceFailure(again);
    *failure = walk_.Cancelled()           ? std::string(kCancelled)
               : !source_failure.empty() ? source_failure
                                         : "the archive is damaged: its " + own_compression_ +
                                               " data cannot be read again (" + ForeignError(again.get()) + ")";
    return std::nullopt;
  }
  return DecompressedAfter(again, taken, walk_.cancel, failure, stopped);
}

std::string ForeignArchiveChain::PlaceOf(uint64_t position) const {
  if (own_compression_.empty()) return "byte " + std::to_string(base_ + position);
  return "byte " + std::to_string(position) + " of what the " + own_compression_ + " data at byte " +
         std::to_string(base_) + " decompresses to";
}

}  // namespace kzel
