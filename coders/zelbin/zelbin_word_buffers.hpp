// \file
// \brief The 32-bit word stream of the binary range coders: a growable byte
// buffer with a word writer (carry propagation, final flush) and a word
// reader that supplies zero words once the data is used up.
//
// Stream format: 32-bit words, each stored least significant byte first, in
// the order the coder emits them; no header, length or terminator.  A writer
// always produces whole words; the reader also accepts a trailing partial
// word (0 to 3 bytes), read as the low bytes of one more word.
//
// Positions are byte pointers: a writer may start at any byte offset of its
// buffer (it appends after data already there) and a reader may sit on any
// address, so words are loaded and stored with memcpy.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "base/byte_order.hpp"

namespace zelbin {

/// Growable byte buffer (malloc/realloc/free).  Owned by the caller unless a
/// writer is opened on it with `owns` set, in which case the record itself
/// must have been created with `new`.
struct CoderBuffer {
  uint8_t* data = nullptr;  ///< the bytes; null while capacity is 0
  size_t length = 0;        ///< bytes that hold data
  size_t capacity = 0;      ///< allocated size of data
};

/// Word writer over a CoderBuffer.  The write position is kept by the coder
/// in a local pointer and handed to the functions below.
struct CoderBufferWriter {
  uint8_t* begin = nullptr;       ///< first byte of this writer's region; carries stop here
  uint8_t* end = nullptr;         ///< one past the last whole word that fits
  CoderBuffer* buffer = nullptr;  ///< the buffer written into
  size_t start = 0;               ///< byte offset of the region (buffer length at opening)
  bool owns = false;              ///< close also frees the data and the record
};

/// Makes sure at least `reserve` bytes are free after the buffer's length (0
/// means 65,536; 1 to 3 mean 4) and opens a writer there.  Throws
/// std::bad_alloc (the buffer keeps its old data).
CoderBufferWriter* coder_buffer_open(CoderBuffer* buffer, size_t reserve, bool owns);

/// Called when `pos` has reached the writer's end: enlarges the buffer and
/// returns `pos` moved into the new data.  Throws std::bad_alloc.
uint8_t* coder_buffer_grow(CoderBufferWriter* w, uint8_t* pos);

/// Adds 1 to the number formed by the words from `begin` up to `pos` (the
/// last word least significant); never touches bytes before `begin`.
void coder_buffer_carry(uint8_t* begin, uint8_t* pos);

/// Writes the final one or two words of a 64-bit range coder in state
/// (`low`, `range`), `shifted_low` being low right after the last emitted
/// word (0 when none was), and sets the buffer's length after the last word.
/// Returns the final position.
uint8_t* coder_buffer_flush(CoderBufferWriter* w, uint64_t low, uint64_t range,
                            uint64_t shifted_low, uint8_t* pos);

/// The buffer's length becomes the distance from its data to `pos`.
void coder_buffer_set_length(CoderBuffer* buffer, const uint8_t* pos);

/// Frees the writer; when it owns its buffer, frees the data and the record.
void coder_buffer_close(CoderBufferWriter* w);

/// One word of the calling pattern: carry first when `low` wrapped since the
/// previous word (low < shifted_low), store the word, advance, and grow at
/// once when the region is full.  `limit` is reloaded from the writer.
inline uint8_t* coder_buffer_emit(CoderBufferWriter* w, uint8_t* pos, uint8_t*& limit,
                                  uint32_t word, bool wrapped) {
  if (wrapped) [[unlikely]]
    coder_buffer_carry(w->begin, pos);
  kzel::StoreLe32(pos, word);
  pos += 4;
  if (pos == limit) [[unlikely]] {
    pos = coder_buffer_grow(w, pos);
    limit = w->end;
  }
  return pos;
}



/// Reader of a word stream; past the end it reads zero words without end.
struct WordReader {
  const uint8_t* cur = nullptr;  ///< next whole word
  const uint8_t* end = nullptr;  ///< end of the whole words
  uint64_t code = 0;             ///< first two words, the first in the high half
  size_t tail = 0;               ///< bytes after the last whole word (0..3)

  /// A new reader over n bytes with `code` holding the first two words.
  static WordReader* Create(const uint8_t* data, size_t n);
  /// Called when cur == end (`pos` is that position): returns the tail as a
  /// word (0 when none is left) and sets cur and end to pos.
  uint32_t Refill(const uint8_t* pos);
  /// Deletes the reader; null is fine.
  static void Free(WordReader* r);

  /// Next word of the stream (the calling pattern of every reading coder,
  /// for callers that do not keep cur and end in locals).
  uint32_t Next() {
    if (cur == end) [[unlikely]]
      return Refill(cur);
    const uint32_t w = kzel::LoadLe32(cur);
    cur += 4;
    return w;
  }
};

}  // namespace zelbin
