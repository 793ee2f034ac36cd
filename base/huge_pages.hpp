// \file
// \brief Memory for large coder tables and buffers, backed by huge pages
// where the kernel allows: one fresh anonymous mapping (already zero,
// committed only where touched) with huge-page advice, and the advice alone
// for memory that came from elsewhere.  Callers choose from what size they
// map and how they align; the mapping and the advice exist only here.
#pragma once

#include <cstddef>

namespace kzel {

inline constexpr size_t kHugePageBytes = size_t{2} << 20;

// Advises the kernel to back the whole huge pages inside [p, p + bytes)
// with huge pages.  A hint: failure changes nothing.
void AdviseHugePages(void* p, size_t bytes);

// `bytes` of zeroed anonymous memory advised for huge pages; with
// `huge_aligned` its start is on a huge-page boundary.  Null when the
// system refuses.  Free it with UnmapHugePages(p, bytes).
void* MapHugePages(size_t bytes, bool huge_aligned);
void UnmapHugePages(void* p, size_t bytes);

}  // namespace kzel
