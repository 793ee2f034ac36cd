// \file
// \brief The check of an xz stream (stream_check.hpp) to its end, which
// libarchive leaves undone when the archive inside ends first: the check
// of the last block (CRC-32, CRC-64 or SHA-256), the index, the footer and
// the streams after it are then never read.
//
// liblzma's stream decoder compares every check, the index with the
// blocks and the footer with the index.  It tells no checksum apart from
// other damage, so neither does the check: "its xz data is corrupt", as xz
// says.  The check takes the streams one at a time, so that it knows where
// each ends, and between and after them zeros in multiples of four bytes
// (the format's padding), as the decoder does with concatenated streams.
//
// A .lzma stream (the format before xz) carries no checksum, but where it
// ends only its decoding tells: the same check takes it alone, through
// liblzma's decoder of it, and anything after it is bytes that are not its
// data, as libarchive reads one stream of it and no more.
//
// An lzip file is members end to end, each an LZMA stream with the CRC-32
// and sizes of its data after it, which liblzma's lzip decoder compares.
// The check takes them one at a time as it takes xz streams, without
// padding between or after them: lzip writes none, and libarchive stops
// at the first bytes after a member that do not begin another.
#pragma once

#include <lzma.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "io/streams/stream_check.hpp"

namespace kzel {

class XzCheck final : public StreamCheck {
 public:
  enum Kind { kXzStreams, kLzmaAlone, kLzipMembers };

  explicit XzCheck(const std::atomic<bool>* cancel = nullptr, Kind kind = kXzStreams);
  ~XzCheck() override;

 private:
  void Take(const uint8_t* bytes, size_t n) override;
  bool StillFollowing() const override { return state_ != State::kDone; }
  StreamFinding Found() override;
  const char* Name() const override;
  std::string NextUnit() const override;
  bool BeginsAsUnit(const uint8_t* head, size_t n) const override;

  enum class State {
    kStream,   ///< in a stream, or where one is to begin
    kPadding,  ///< in the zeros after a stream
    kDone,     ///< result_ says how it ended
  };

  /// Takes the bytes of a stream from bytes[at]; where they end
  size_t TakeStream(const uint8_t* bytes, size_t at, size_t n);
  /// Takes the zeros of padding from bytes[at], then starts the next
  /// stream when something else follows; where the zeros end
  size_t TakePadding(const uint8_t* bytes, size_t at, size_t n);
  /// Runs the decoder over what it was given, the output going nowhere,
  /// until it needs more input (or, with finish, reaches the end)
  void Decode(lzma_action action);

  /// Starts the decoder of the next stream (of the one .lzma stream, of
  /// the next lzip member)
  lzma_ret StartDecoder();
  /// "its xz " + what, "its lzma " + what or "its lzip " + what
  std::string Its(const std::string& what) const;

  Kind kind_;
  lzma_stream lzma_ = LZMA_STREAM_INIT;
  lzma_ret result_ = LZMA_OK;  ///< the decoder's last word: LZMA_OK while it goes on
  State state_ = State::kStream;
  uint64_t streams_ = 0;       ///< streams (lzip members) read whole so far
  bool stream_begun_ = false;  ///< the current stream has had bytes
  uint64_t stream_start_ = 0;  ///< where the current stream began in the stream of streams
  uint64_t padding_ = 0;       ///< zeros after the last stream so far
  size_t magic_seen_ = 0;      ///< leading bytes of the current stream found to be its magic
  std::vector<uint8_t> out_;   ///< decompressed bytes, kept no longer than Emit needs
};

}  // namespace kzel
