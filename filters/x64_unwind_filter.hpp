// \file
// \brief FilterKind::kDotNet's sibling for x64 images: the unwind-table transform
// of FilterKind::kX64Unwind, applied and undone in place over one whole PE32+ AMD64
// image.  Every operation may run on any thread on bytes it owns.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kzel {

// 1 for a PE32+ AMD64 image whose tables parse and that is not marked as
// transformed, 0 for no PE image, -1 when truncated or marked.
int IsX64UnwindCandidate(const uint8_t* head, size_t n);
// Applies the transform in place when the image qualifies; leaves anything
// else unchanged.
void FilterX64Unwind(uint8_t* image, size_t n);
// Undoes it in place; a file that does not show the transform is left
// unchanged.
void UnfilterX64Unwind(uint8_t* data, size_t n);

}  // namespace kzel
