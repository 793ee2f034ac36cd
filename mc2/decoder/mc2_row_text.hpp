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

namespace mc2 {

class RowText {
 public:
  size_t size() const { return used_; }
  const uint8_t* data() const { return bytes_.data(); }
  uint8_t* data() { return bytes_.data(); }
  void clear() { used_ = 0; }
  void reserve(size_t n) { Ensure(n); }

  void Append(const void* p, size_t n) {
    Ensure(n);
    if (n > 0) std::memcpy(bytes_.data() + used_, p, n);
    used_ += n;
  }
  void Append(std::string_view s) { Append(s.data(), s.size()); }
  void Push(uint8_t b) {
    Ensure(1);
    bytes_.data()[used_++] = b;
  }
  void Spaces(size_t n) {
    Ensure(n);
    std::memset(bytes_.data() + used_, ' ', n);
    used_ += n;
  }
  // A number through the slot's printers (each writes at most 64 bytes).
  void Number(const Slot& slot, int64_t value, bool negative_zero) {
    Ensure(kMaxNumberText);
    used_ = static_cast<size_t>(slot.PrintNumber(value, negative_zero, Tail()) - Head());
  }
  void Fixed(const Slot& slot, int64_t value, bool negative_zero) {
    Ensure(kMaxNumberText);
    used_ = static_cast<size_t>(slot.PrintFixed(value, negative_zero, Tail()) - Head());
  }
  void ByMode(const Slot& slot, int64_t value, int32_t mode, int64_t fine) {
    Ensure(kMaxNumberText);
    used_ = static_cast<size_t>(slot.PrintByMode(value, mode, fine, Tail()) - Head());
  }

 private:
  char* Head() { return reinterpret_cast<char*>(bytes_.data()); }
  char* Tail() { return Head() + used_; }
  void Ensure(size_t n) {
    if (bytes_.size() - used_ >= n) [[likely]] return;
    bytes_.resize(std::max<size_t>(2 * bytes_.size(), used_ + n + 4096));
  }

  CheckedVector<uint8_t> bytes_;
  size_t used_ = 0;
};

// Row `row` of a token column.  A row past the column's rows gives "index
// out of range"; with `strict`, a row whose offset or length falls outside
// the text gives `message` (an empty row just past the text included),
// otherwise only a row that would read outside the text does.
inline std::string_view TokenRow(const TokenColumn& column, size_t row, bool strict, const char* message) {
  const uint64_t o = column.offsets[row];
  const uint64_t m = column.lengths[row];
  const uint64_t size = column.bytes.size();
  if ((strict || m > 0) && (o > size || m > size - o)) RaiseRuntimeError(message);
  return {reinterpret_cast<const char*>(column.bytes.data()) + o, static_cast<size_t>(m)};
}

// Pads a token written at `start` to `width` with spaces, before it or
// after it; a token of the width or longer is left whole.
inline void PadToken(RowText& out, size_t start, size_t width, bool before) {
  const size_t m = out.size() - start;
  if (width <= m) return;
  const size_t fill = width - m;
  out.Spaces(fill);
  if (before) {
    uint8_t* p = out.data() + start;
    std::memmove(p + fill, p, m);
    std::memset(p, ' ', fill);
  }
}

}  // namespace mc2
