// \file
// \brief What follows an LHA archive's end byte: a member header, or bytes
// that hold none.
//
// An LHA archive ends at a header whose size byte is zero, and libarchive
// reads no further.  Writers leave what they like after that byte (DOS's
// end of file, 0x1A, a record's padding), and text is at times appended:
// none of it is a member, and every reader of the format reads the archive
// whole.  A member header after the end byte is another matter: the end
// byte may be a header's size byte zeroed (its method follows two bytes
// on), or a sector read back as zeros may hide the headers before, and the
// members from there on are lost; or another archive follows this one,
// which no reader of the format goes on to.  A header is known as the
// format's reader knows one (its method, its level, and at levels 1 to 3
// its attribute byte), and where its size byte stands, by that size too:
// at levels 0 and 1 the checksum it covers, which no text or padding holds
// by chance.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace kzel {

// The fewest bytes an LHA header has: libarchive's reader looks at no
// header in fewer.
constexpr size_t kLhaHeaderLeast = 22;

// True when the n bytes at p begin an LHA member header.  With
// size_known false, its first byte (the size byte, zero at the archive's
// end byte) is not looked at.
bool BeginsLhaHeader(const uint8_t* p, size_t n, bool size_known);

class LhaHeaderSearch {
 public:
  // The search begins at the archive's end byte, at `end` of its stream.
  explicit LhaHeaderSearch(uint64_t end) : end_(end), window_at_(end) {}

  // The stream's next n bytes: the first fed is the end byte.
  void Feed(const uint8_t* bytes, size_t n);
  // The stream's next n bytes are zeros, not read (a file's hole).
  void Pass(uint64_t n);
  // The stream ended: headers that begin in its last bytes are looked at.
  void Finish();

  // Where the first member header found begins; none while none is.
  std::optional<uint64_t> header() const { return header_; }
  // While no header is found: how many of the bytes after the end byte
  // run from the first that is not zero to the last, as far as fed; 0
  // when all are zeros.
  uint64_t DataLength() const { return last_data_ ? *last_data_ - *first_data_ + 1 : 0; }

 private:
  // Looks for a header at each place of the window that has the bytes a
  // header there needs (any place, at the stream's end), and forgets the
  // places looked at.
  void Look(bool at_end);

  uint64_t end_;                     ///< where the end byte lies
  uint64_t window_at_;               ///< where window_'s first byte lies
  std::vector<uint8_t> window_;      ///< the bytes from the first place not looked at yet
  std::optional<uint64_t> header_;   ///< where the first header found begins
  std::optional<uint64_t> first_data_;  ///< the first byte after the end byte that is not zero
  std::optional<uint64_t> last_data_;   ///< the last such byte
};

}  // namespace kzel
