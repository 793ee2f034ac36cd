// \file
// \brief The checks of a compressed stream that libarchive leaves undone,
// one per format, chosen by the stream's first bytes.
//
// libarchive decompresses only as far as the archive inside needs: it
// stops at a tar's end, before what follows it in the stream (the tar's
// padding, the checksum at the end of the last block or frame, the
// streams after it), and its gzip reading compares no trailer at all.  A
// check decompresses the same raw bytes once more, to their end, through
// the format's own library, which compares every checksum the stream
// carries: gzip through zlib (gzip_check.hpp), xz and .lzma through liblzma
// (xz_check.hpp), zstd through libzstd (zstd_check.hpp).  An xz stream
// without a check, a .lzma stream (which carries none) and zstd frames
// without a checksum are still decompressed whole, so a stream cut short
// or bytes after it are found.
// What it decompresses to is looked at only for where it holds data
// (data_extent.hpp): what libarchive left unread after a tar's end must be
// zeros.
// The other formats libarchive reads are not checked here: .Z carries no
// checksum, and the checksums of bzip2 (whose library this program does
// not link) and lzip are left to libarchive, which compares them only when
// it reads that far.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "io/streams/data_extent.hpp"

namespace kzel {

enum class StreamFormat { kNone, kGzip, kXz, kZstd, kLzma };

// The most leading bytes StreamFormatOf needs: a .lzma stream's header and
// the first byte of its data.
constexpr size_t kStreamMagicSize = 14;

// What a check decompresses is kept only while it is looked at for where
// it holds data (Decompressed): a buffer of this size takes it a piece at a
// time, and an abandoned check stops within one.
constexpr size_t kStreamCheckPiece = 256 << 10;

// "its gzip data is followed by 51 bytes that are not gzip data": n bytes
// after a stream in the format called name.
std::string TrailingBytes(const std::string& name, uint64_t n);

// The format a stream that begins with head (its first n bytes, at least
// kStreamMagicSize of them when it has as many) is in; kNone for a stream
// in none of them (a zip, a plain tar, a bzip2 stream).  A .lzma stream has
// no magic: its header is taken for one as libarchive's is, its settings
// the ones every writer uses (lc=3, lp=0, pb=2), its dictionary's size one
// of those writers choose, its data's first byte zero.
StreamFormat StreamFormatOf(const uint8_t* head, size_t n);

// The name of the compression a stream that begins with head (its first n
// bytes, at least kStreamMagicSize of them when it has as many) is in, of
// those libarchive reads: the formats StreamFormatOf tells ("gzip", "xz",
// "zstd", "lzma") and those no check here reads ("bzip2", "lzip",
// "compress"); null for a stream in none of them.
const char* CompressionNameOf(const uint8_t* head, size_t n);

// What a check found at the stream's end.
enum class StreamFault {
  kNone,
  kDamaged,   ///< the stream does not match its checksums, or is malformed
  kCutShort,  ///< the stream ends inside a member, stream or frame
  /// bytes after the stream that are not in its format, which no reader
  /// takes and nothing vouches for: what the stream holds matched
  /// throughout, but whether it ends there (or a member's damaged header
  /// ended it early) only what it decompressed to can tell
  kTrailed,
  kUnchecked,  ///< the check could not be made to the end: no memory for it
};

struct StreamFinding {
  StreamFault fault = StreamFault::kNone;
  std::string what;  ///< "its gzip data does not match its checksum", ...; empty with kNone
};

class StreamCheck {
 public:
  virtual ~StreamCheck() = default;
  StreamCheck(const StreamCheck&) = delete;
  StreamCheck& operator=(const StreamCheck&) = delete;

  // The stream's next n bytes, in order.  Once the stream is known to be
  // damaged (or the check abandoned), the bytes are only counted out.
  void Feed(const uint8_t* bytes, size_t n) {
    if (!trailing_) Take(bytes, n);
    fed_ += n;
  }

  // True while the check needs every further byte, in order: no damage
  // has been found yet and the check was not abandoned.  Bytes after the
  // stream that are not in its format are all counted, to be told.
  bool Following() const { return !Abandoned() && (trailing_ || StillFollowing()); }

  // Where the last member, stream or frame that ended whole ended, in the
  // bytes fed; 0 before the first.  A stream that may go on past the
  // archive (a pipe, a device) is checked that far only.
  uint64_t LastUnitEnd() const { return last_unit_end_; }

  // Where what the stream decompressed to holds data, as far as the check
  // has decompressed it (its members, streams or frames end to end).
  // Whatever follows an archive's own end in the stream is told so, without
  // a copy of it kept: a tar followed by data has lost members.
  const DataExtent& Decompressed() const { return decompressed_; }

  // Once, after the stream's last byte: what is wrong with it; kNone when
  // it matched throughout, is not in the check's format after all, or the
  // check was abandoned.
  StreamFinding Finding();

  // Hands every byte the stream decompresses to from here on, in order, to
  // output as well (null: to nothing): a reading of a stream cut short
  // takes what comes before the cut so, every byte of it, where libarchive
  // holds back what it decompressed last.
  void SendOutputTo(std::function<void(const uint8_t*, size_t)> output) { output_ = std::move(output); }

  // Ends the check where it is, from any thread: a Feed under way returns
  // within a piece of output.  A stream can decompress to a thousand or
  // ten thousand times its size, so one block fed can take seconds.
  void Abandon() { abandoned_.store(true, std::memory_order_relaxed); }

 protected:
  // cancel (may be null) abandons the check too, once it is set.
  explicit StreamCheck(const std::atomic<bool>* cancel) : cancel_(cancel) {}

  bool Abandoned() const {
    return abandoned_.load(std::memory_order_relaxed) || (cancel_ && cancel_->load(std::memory_order_relaxed));
  }

  // Where the byte at offset of the bytes being taken lies in the stream.
  uint64_t At(size_t offset) const { return fed_ + offset; }
  // A member, stream or frame ended whole before the byte at offset.
  void EndUnit(size_t offset) { last_unit_end_ = At(offset); }
  // The next n bytes the stream decompressed to, at out.
  void Emit(const uint8_t* out, size_t n) {
    decompressed_.Feed(out, n);
    if (output_ && n > 0) output_(out, n);
  }
  // From the stream's byte at on, nothing is in the format: what is left
  // is only counted.
  void TrailFrom(uint64_t at) {
    trailing_ = true;
    trailing_from_ = at;
  }

 private:
  // The next bytes, while neither StillFollowing nor trailing has ended it.
  virtual void Take(const uint8_t* bytes, size_t n) = 0;
  virtual bool StillFollowing() const = 0;
  // The stream's end, no bytes trailing it: what Finding says when not abandoned.
  virtual StreamFinding Found() = 0;
  // "gzip", "xz", "zstd".
  virtual const char* Name() const = 0;

  const std::atomic<bool>* cancel_;
  std::atomic<bool> abandoned_{false};
  uint64_t fed_ = 0;
  uint64_t last_unit_end_ = 0;
  DataExtent decompressed_;  ///< where the bytes the stream decompressed to so far hold data
  std::function<void(const uint8_t*, size_t)> output_;  ///< where they go besides, when set
  bool trailing_ = false;
  uint64_t trailing_from_ = 0;
};

// The check of streams in format (not kNone), abandoned when cancel (may be
// null) is set.
std::unique_ptr<StreamCheck> MakeStreamCheck(StreamFormat format, const std::atomic<bool>* cancel);

}  // namespace kzel
