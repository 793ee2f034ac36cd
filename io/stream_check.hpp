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
// carries: gzip through zlib (gzip_check.hpp), xz through liblzma
// (xz_check.hpp), zstd through libzstd (zstd_check.hpp).  An xz stream
// without a check and zstd frames without a checksum are still
// decompressed whole, so a stream cut short or bytes after it are found.
// The other formats libarchive reads are not checked here: .lzma and .Z
// carry no checksum, and the checksums of bzip2 (whose library this
// program does not link) and lzip are left to libarchive, which compares
// them only when it reads that far.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace kzel {

enum class StreamFormat { kNone, kGzip, kXz, kZstd };

// The most leading bytes StreamFormatOf needs: an xz stream's magic.
constexpr size_t kStreamMagicSize = 6;

// What a check decompresses goes nowhere: a buffer of this size takes it a
// piece at a time, and an abandoned check stops within one.
constexpr size_t kStreamCheckPiece = 256 << 10;

// The format a stream that begins with head (its first n bytes, at least
// kStreamMagicSize of them when it has as many) is in; kNone for a stream
// in none of them (a zip, a plain tar, a bzip2 stream).
StreamFormat StreamFormatOf(const uint8_t* head, size_t n);

class StreamCheck {
 public:
  virtual ~StreamCheck() = default;
  StreamCheck(const StreamCheck&) = delete;
  StreamCheck& operator=(const StreamCheck&) = delete;

  // The stream's next n bytes, in order.  Once the stream is known to be
  // damaged (or the check abandoned), the bytes are only counted out.
  virtual void Feed(const uint8_t* bytes, size_t n) = 0;

  // True while the check needs every further byte, in order: no damage
  // has been found yet and the check was not abandoned.
  bool Following() const { return !Abandoned() && StillFollowing(); }

  // Once, after the stream's last byte: what is wrong with it ("its gzip
  // data does not match its checksum", ...), empty when it matched
  // throughout, is not in the check's format after all, or the check was
  // abandoned.
  std::string Damage() { return Abandoned() ? std::string() : Found(); }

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

 private:
  virtual bool StillFollowing() const = 0;
  // The stream's end: what Damage says when not abandoned.
  virtual std::string Found() = 0;

  const std::atomic<bool>* cancel_;
  std::atomic<bool> abandoned_{false};
};

// The check of streams in format (not kNone), abandoned when cancel (may be
// null) is set.
std::unique_ptr<StreamCheck> MakeStreamCheck(StreamFormat format, const std::atomic<bool>* cancel);

}  // namespace kzel
