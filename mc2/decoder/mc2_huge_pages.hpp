// \file
// \brief Large decode buffers on huge pages: a buffer of many megabytes is
// touched once, page by page, and each small page costs a fault; the advice
// lets the kernel map it in 2 MiB pages instead.  Advice only: without it
// the pages are just small.
#pragma once

#include <cstddef>

#include "base/huge_pages.hpp"
#include "mc2/mc2_vec.hpp"

namespace mc2 {

// Sizes `v` to n values, advising huge pages for the fresh storage of a
// large one before it is first touched.
template <typename T>
void ResizeLarge(CheckedVector<T>& v, size_t n) {
  constexpr size_t kLarge = size_t{4} << 20;
  if (n * sizeof(T) >= kLarge && v.capacity() < n) {
    v.clear();
    v.reserve(n);
    kzel::AdviseHugePages(v.data(), n * sizeof(T));
  }
  v.resize(n);
}

}  // namespace mc2
