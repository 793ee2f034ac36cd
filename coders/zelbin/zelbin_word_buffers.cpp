// \file
// \brief Word writer and word reader of the range coders' 32-bit word
// stream: buffer growth by doubling, carry propagation over earlier words,
// the final one- or two-word flush, and a reader that yields zero words
// after the data (including the bytes of a trailing partial word first).
#include "coders/zelbin/zelbin_word_buffers.hpp"

#include <cstdlib>
#include <new>

namespace zelbin {
namespace {

constexpr size_t kDefaultReserve = 65536;

// Points the writer's region at the buffer's current data.
void aim_writer(CoderBufferWriter* w) {
  CoderBuffer* b = w->buffer;
  w->begin = b->data + w->start;
  w->end = w->begin + ((b->capacity - w->start) & ~size_t{3});
}

void reallocate(CoderBuffer* b, size_t capacity) {
  void* p = std::realloc(b->data, capacity);
  if (p == nullptr) throw std::bad_alloc();
  b->data = static_cast<uint8_t*>(p);
  b->capacity = capacity;
}

}  // namespace

CoderBufferWriter* coder_buffer_open(CoderBuffer* buffer, size_t reserve, bool owns) {
  auto* w = new CoderBufferWriter;
  w->buffer = buffer;
  w->start = buffer->length;
  w->owns = owns;
  const size_t room = reserve == 0 ? kDefaultReserve : (reserve < 4 ? 4 : reserve);
  if (buffer->capacity - buffer->length < room) {
    const size_t doubled = buffer->capacity * 2;
    const size_t needed = buffer->length + room;
    try {
      reallocate(buffer, doubled > needed ? doubled : needed);
    } catch (...) {
      delete w;
      throw;
    }
  }
  aim_writer(w);
  return w;
}

uint8_t* coder_buffer_grow(CoderBufferWriter* w, uint8_t* pos) {
  CoderBuffer* b = w->buffer;
  const size_t offset = static_cast<size_t>(pos - b->data);
  const size_t doubled = b->capacity * 2;
  reallocate(b, doubled > b->capacity + 1 ? doubled : b->capacity + 1);
  aim_writer(w);
  return b->data + offset;
}

void coder_buffer_carry(uint8_t* begin, uint8_t* pos) {
  while (pos > begin) {
    pos -= 4;
    const uint32_t old = kzel::LoadLe32(pos);
    kzel::StoreLe32(pos, old + 1);
    if (old != 0xFFFFFFFFu) return;
  }
}

uint8_t* coder_buffer_flush(CoderBufferWriter* w, uint64_t low, uint64_t range,
                            uint64_t shifted_low, uint8_t* pos) {
  uint8_t* limit = w->end;
  if (low < shifted_low) coder_buffer_carry(w->begin, pos);
  // d rounds low up to the next multiple of 2^32.
  const uint64_t d = (uint64_t{1} << 32) - (low & 0xFFFFFFFFu);
  const uint64_t round_up = d & 0xFFFFFFFFu;
  if (range < (uint64_t{1} << 32) + round_up) {
    pos = coder_buffer_emit(w, pos, limit, uint32_t(low >> 32), false);
    pos = coder_buffer_emit(w, pos, limit, uint32_t(low), false);
  } else {
    const uint64_t v = low + round_up;
    pos = coder_buffer_emit(w, pos, limit, uint32_t(v >> 32), v < low);
  }
  coder_buffer_set_length(w->buffer, pos);
  return pos;
}

void coder_buffer_set_length(CoderBuffer* buffer, const uint8_t* pos) {
  buffer->length = static_cast<size_t>(pos - buffer->data);
}

void coder_buffer_close(CoderBufferWriter* w) {
  if (w == nullptr) return;
  if (w->owns && w->buffer != nullptr) {
    std::free(w->buffer->data);
    delete w->buffer;
  }
  delete w;
}



WordReader* WordReader::Create(const uint8_t* data, size_t n) {
  auto* r = new WordReader;
  r->cur = data;
  r->end = data + (n & ~size_t{3});
  r->tail = n & 3;
  const uint64_t first = r->Next();
  const uint64_t second = r->Next();
  r->code = first << 32 | second;
  return r;
}

uint32_t WordReader::Refill(const uint8_t* pos) {
  uint32_t word = 0;
  for (size_t i = 0; i < tail; ++i) word |= uint32_t(pos[i]) << (8 * i);
  tail = 0;
  cur = pos;
  end = pos;
  return word;
}

void WordReader::Free(WordReader* r) { delete r; }

}  // namespace zelbin
