// \file
// \brief mcvec, the checked array every MC2 record is built from, and the
// two functions through which MC2 reports every failure.
//
// MC2 reads programs and value streams from untrusted archive bytes, so every
// indexed access is bounds-checked: an index at or past the size throws
// std::runtime_error("index out of range").  Every other MC2 failure is a
// std::runtime_error carrying a short lower-case message, thrown through
// RaiseRuntimeError.  Only the codec entry points and the encoder's
// candidate loops catch.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

static_assert(sizeof(long) == 8, "MC2 value columns are mcvec<long>: 64-bit long (LP64) is assumed");
#ifdef __FAST_MATH__
#error "MC2 needs exact IEEE arithmetic: never build it with -ffast-math"
#endif

namespace mc2 {

// Throws std::runtime_error("index out of range").  Out of line and cold, so
// a passing check costs one compare and a jump.
[[noreturn]] void RaiseIndexOutOfRange();

// Throws std::runtime_error(message).
[[noreturn]] void RaiseRuntimeError(const std::string& message);

// The standard vector with checked element access: operator[], at(),
// front() and back() throw "index out of range" instead of reading outside.
// Iterators, data() and the algorithms stay unchecked, as in std::vector.
template <typename T>
class CheckedVector : public std::vector<T> {
  using Base = std::vector<T>;

 public:
  using Base::Base;
  CheckedVector() = default;
  CheckedVector(const Base& other) : Base(other) {}
  CheckedVector(Base&& other) noexcept : Base(std::move(other)) {}

  typename Base::reference operator[](size_t i) {
    if (i >= this->size()) [[unlikely]]
      RaiseIndexOutOfRange();
    return Base::operator[](i);
  }
  typename Base::const_reference operator[](size_t i) const {
    if (i >= this->size()) [[unlikely]]
      RaiseIndexOutOfRange();
    return Base::operator[](i);
  }
  typename Base::reference at(size_t i) { return (*this)[i]; }
  typename Base::const_reference at(size_t i) const { return (*this)[i]; }
  typename Base::reference front() { return (*this)[0]; }
  typename Base::const_reference front() const { return (*this)[0]; }
  typename Base::reference back() { return (*this)[this->size() - 1]; }
  typename Base::const_reference back() const { return (*this)[this->size() - 1]; }
};

}  // namespace mc2
