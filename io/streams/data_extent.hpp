// \file
// \brief Where a stream read in order holds data (bytes that are not
// zero), as far as a tar's end needs it.
//
// A tar holds zeros alone after its end mark (the rest of its last record,
// a tape's padding): data there is members the tar reader never came to,
// behind a header block that reads as zeros.  A few writers put a stray
// byte or two in the stream's very last block instead (one zero block, then
// a block of zeros ending in a newline), and text is at times appended to a
// whole tar; neither hides a member, unless that last block is a whole
// header (its checksum holds): a member of no data (a link, a folder, an
// empty file) needs no more, and a header anywhere before puts data before
// the last block.  So only where the last data lies, and the bytes of the
// stream's last block, are kept: the bytes themselves go by, a piece at a
// time, however long the stream.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "io/streams/tar_blocks.hpp"

namespace kzel {

// How many of the n bytes at bytes run up to and with the last that is not
// zero; 0 when every one is zero.
size_t DataLength(const uint8_t* bytes, size_t n);

// What a stream holds after a place in it.
struct DataAfter {
  enum Kind {
    kZeros,  ///< nothing but zeros (or nothing at all)
    kTail,   ///< data within the stream's last kStrayTail bytes alone, not a tar header
    kData,   ///< data before those, or a whole tar header there
  };
  Kind kind = kZeros;
  /// kTail: from the first of its bytes that is not zero to the last
  uint64_t bytes = 0;
  /// kTail: every byte of it that is not zero is a newline, as ar pads
  bool newlines = false;

  bool operator==(const DataAfter&) const = default;
};

// The stream's last bytes that may hold a stray tail: one tar block.
constexpr size_t kStrayTail = kTarBlockSize;

class DataExtent {
 public:
  // The stream's next n bytes.
  void Feed(const uint8_t* bytes, size_t n);
  // The stream's next n bytes, not looked at: bytes a reader skipped
  // (before any place asked about) or a file's hole, which reads as zeros.
  void Pass(uint64_t n);
  // The stream goes on at `at` (a seek): what came before is forgotten.
  void Restart(uint64_t at);

  // What the bytes fed hold after the stream's byte at `from`, taking them
  // for the whole stream.
  DataAfter After(uint64_t from) const;

  // How long the stream is, as far as it was fed and passed.
  uint64_t Length() const { return fed_; }

  // Where the last byte that is not zero ends, as far as the stream was
  // fed; 0 when every byte was zero.
  uint64_t DataEnd() const;

 private:
  // Notes the n bytes at `at` of the stream, which leave the tail.
  void Retire(const uint8_t* bytes, size_t n, uint64_t at);
  // Keeps the tail to its last kStrayTail bytes.
  void Trim();

  uint64_t fed_ = 0;          ///< where the stream's next byte goes
  uint64_t retired_end_ = 0;  ///< where the last data before the tail ends; 0 when none
  std::vector<uint8_t> tail_;  ///< the stream's last bytes, up to kStrayTail of them
};

}  // namespace kzel
