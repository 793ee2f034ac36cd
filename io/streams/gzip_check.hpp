// \file
// \brief The check of a gzip stream (stream_check.hpp) against its
// members' trailers, which libarchive's gzip reading leaves undone: it
// inflates each member without comparing the CRC-32 and length at its end
// with the data, so data damaged in a way that still inflates (a byte
// flipped in a stored block) reads as whole.  The check inflates the same raw bytes once more, through the
// linked zlib in gzip mode, which compares them.
//
// A stream is whole when every member matches its trailer (and its header
// its header checksum, when it has one) and nothing but zeros follows the
// last member: zeros are the padding that tapes and block devices add, as
// gzip itself allows.  Anything else there (a signature appended, another
// stream after zeros) is bytes libarchive never read as data: they leave
// the archive unchecked, and are told so.  Right after a member, bytes that
// begin as one does (stream_check.hpp) are a member whose header is
// damaged.
#pragma once

#include <zlib.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "io/streams/stream_check.hpp"

namespace kzel {

class GzipCheck final : public StreamCheck {
 public:
  explicit GzipCheck(const std::atomic<bool>* cancel = nullptr);
  ~GzipCheck() override;

 private:
  void Take(const uint8_t* bytes, size_t n) override;
  bool StillFollowing() const override;
  StreamFinding Found() override;
  const char* Name() const override { return "gzip"; }
  std::string NextUnit() const override { return Member(); }
  bool BeginsAsUnit(const uint8_t* head, size_t n) const override;

  enum class State {
    kMember,   ///< in a member, its header included (zlib parses it)
    kBetween,  ///< after a member's trailer, before anything else
    kZeros,    ///< in the zeros after the last member
    kNotGzip,  ///< the stream does not begin as gzip: nothing to check
    kAfter,    ///< in bytes after the last member that are not gzip data
    kFailed,   ///< failed_ says what was found
    kGaveUp,   ///< zlib could not be set up
  };

  /// Inflates the current member from bytes; the count of them left over
  /// when it ends within them (or 0)
  size_t Inflate(const uint8_t* bytes, size_t n);
  void EndMember();
  void FailInflate(int result);
  void Fail(StreamFault fault, const std::string& what);
  /// "its gzip data" for the first member, "its gzip member N" after it
  std::string Member() const;

  z_stream zlib_ = {};
  gz_header header_ = {};          ///< tells when the member's header has been read
  State state_ = State::kMember;
  uint64_t members_ = 0;           ///< members read whole so far
  bool member_begun_ = false;      ///< the current member has had bytes
  uint64_t member_start_ = 0;      ///< where the current member began in the stream
  StreamFinding failed_;
  std::vector<uint8_t> out_;       ///< inflated bytes, kept no longer than Emit needs
};

}  // namespace kzel
