// \file
// \brief Overflow-checked arithmetic for sizes derived from untrusted input.
//
// Every size computed from archive bytes goes through these: a false result
// means the true value does not fit, and the caller refuses the input.
#pragma once

#include <cstdint>

namespace kzel {

template <typename T>
[[nodiscard]] inline bool CheckedAdd(T a, T b, T* out) {
  return !__builtin_add_overflow(a, b, out);
}

template <typename T>
[[nodiscard]] inline bool CheckedMul(T a, T b, T* out) {
  return !__builtin_mul_overflow(a, b, out);
}

// True when [offset, offset + n) lies inside [0, size), written so that no
// intermediate value can wrap.
[[nodiscard]] constexpr bool RangeInside(uint64_t offset, uint64_t n, uint64_t size) {
  return offset <= size && n <= size - offset;
}

}  // namespace kzel
