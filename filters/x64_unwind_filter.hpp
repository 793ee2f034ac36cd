// \file
// \brief FilterKind::kX64Unwind, x64+unwind: the exception tables of a whole
// PE32+ AMD64 image rewritten in place into a form that compresses better,
// and rebuilt exactly on extraction.  Every operation may run on any thread
// on bytes it owns; none reports errors: an image that is not transformed
// passes through unchanged, and a transformed one carries the stamp 'U' 'W'
// v 1 in its Win32VersionValue.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kzel {

// Asked about the first min(size, 4096) bytes of a file of at least 64
// bytes: 1 for a PE32+ AMD64 image whose headers parse, that is not
// stamped and has an exception table; 0 for anything else; -1 when the PE
// header lies beyond the bytes given or the image is already stamped.
int IsX64UnwindCandidate(const uint8_t* head, size_t n);
// Transforms a candidate image (judged on its first 4096 bytes) in place
// when the transform's own inverse gives it back; leaves anything else
// unchanged.
void FilterX64Unwind(uint8_t* image, size_t n);
// Undoes it in place; a file that does not show the stamp is left
// unchanged.  Damaged data stops the restoration where it is found,
// within the image and in bounded time.
void UnfilterX64Unwind(uint8_t* data, size_t n);
// The transform with its check: kept (true) only when the inverse writes
// nothing outside the ranges the transform changed and gives back every
// one of them byte for byte; otherwise the image is put back as it was.
bool ApplyX64UnwindSafely(uint8_t* image, size_t n);

}  // namespace kzel
