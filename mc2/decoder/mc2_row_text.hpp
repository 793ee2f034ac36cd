// \file
// \brief RowText: the growable byte buffer that the text, table, fields and
// tuple inverses print lines, cells and records into, and the checked
// access to a token column's rows.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "mc2/mc2_records.hpp"
#include "mc2/mc2_token_context.hpp"
#include "mc2/mc2_vec.hpp"

namespace m2 {

class RowText {
 public:
  size_t size() const { return used_; }
  const uint8_t* data() const { return bytes_.data(); }
  uint8_t* data() { return bytes_.data(); }
  void clear() { used_ = 0; }
  void reserve(size_t n) { ensure(n); }

  void append(const void* p, size_t n) {
    ensure(n);
    if (n > 0) std::memcpy(bytes_.data() + used_, p, n);
    used_ += n;
  }
  void append(std::string_view s) { append(s.data(), s.size()); }
  void push(uint8_t b) {
    ensure(1);
    bytes_.data()[used_++] = b;
  }
  void spaces(size_t n) {
    ensure(n);
    std::memset(bytes_.data() + used_, ' ', n);
    used_ += n;
  }
  // A number through the slot's printers (each writes at most 64 bytes).
  void number(const tv::Slot& slot, int64_t value, bool negative_zero) {
    ensure(tv::kMaxNumberText);
    used_ = static_cast<size_t>(slot.print_number(value, negative_zero, tail()) - head());
  }
  void fixed(const tv::Slot& slot, int64_t value, bool negative_zero) {
    ensure(tv::kMaxNumberText);
    used_ = static_cast<size_t>(slot.print_fixed(value, negative_zero, tail()) - head());
  }
  void by_mode(const tv::Slot& slot, int64_t value, int32_t mode, int64_t fine) {
    ensure(tv::kMaxNumberText);
    used_ = static_cast<size_t>(slot.print_by_mode(value, mode, fine, tail()) - head());
  }

 private:
  char* head() { return reinterpret_cast<char*>(bytes_.data()); }
  char* tail() { return head() + used_; }
  void ensure(size_t n) {
    if (bytes_.size() - used_ >= n) [[likely]] return;
    bytes_.resize(std::max<size_t>(2 * bytes_.size(), used_ + n + 4096));
  }

  mcvec<uint8_t> bytes_;
  size_t used_ = 0;
};

// Row `row` of a token column.  A row past the column's rows gives "index
// out of range"; with `strict`, a row whose offset or length falls outside
// the text gives `message` (an empty row just past the text included),
// otherwise only a row that would read outside the text does.
inline std::string_view token_row(const TokenColumn& column, size_t row, bool strict, const char* message) {
  const uint64_t o = column.offsets[row];
  const uint64_t m = column.lengths[row];
  const uint64_t size = column.bytes.size();
  if ((strict || m > 0) && (o > size || m > size - o)) raise_runtime_error(message);
  return {reinterpret_cast<const char*>(column.bytes.data()) + o, static_cast<size_t>(m)};
}

// Pads a token written at `start` to `width` with spaces, before it or
// after it; a token of the width or longer is left whole.
inline void pad_token(RowText& out, size_t start, size_t width, bool before) {
  const size_t m = out.size() - start;
  if (width <= m) return;
  const size_t fill = width - m;
  out.spaces(fill);
  if (before) {
    uint8_t* p = out.data() + start;
    std::memmove(p + fill, p, m);
    std::memset(p, ' ', fill);
  }
}

}  // namespace m2
