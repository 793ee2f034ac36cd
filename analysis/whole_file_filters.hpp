// \file
// \brief The filters that work on a whole file at once: the .NET filter
// (kind 3), the x64 unwind-table transform (kind 14), and the size-changing
// buffer filters of kinds 12 (worksheets) and 13 (JPEG).
//
// Each member of a kind-12 or kind-13 stream is stored as a flag byte (1
// transformed, 0 as is) and its bytes.  Every operation may run on any
// thread on bytes it owns.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace kzel {

// Applies the .NET filter in place, undoes it on a copy and keeps the
// result only when the copy equals the input; otherwise puts the input
// back and returns false.
bool FilterEmbeddedExecutablesChecked(uint8_t* buf, size_t n);
// Undoes the .NET filter in place over one whole file.
void UnfilterEmbeddedExecutables(uint8_t* data, size_t n);

// 1 for a PE32+ AMD64 image whose tables parse and that is not marked as
// transformed, 0 for no PE image, -1 when truncated or marked.
int IsX64UnwindCandidate(const uint8_t* head, size_t n);
// Applies the unwind-table transform in place when the image qualifies;
// leaves anything else unchanged.
void FilterX64Unwind(uint8_t* image, size_t n);
// Undoes it in place; a file that does not show the transform is left
// unchanged.
void UnfilterX64Unwind(uint8_t* data, size_t n);

// A size-changing filter of kind 12 or 13.
struct BufferFilter {
  // out becomes the flag byte 1 and the transformed bytes when the inverse
  // restores the input exactly, else the byte 0 and the input.
  void (*Encode)(const uint8_t* data, size_t n, std::vector<uint8_t>* out);
  // The forward transform alone, without the flag byte.
  bool (*Transform)(const uint8_t* data, size_t n, std::vector<uint8_t>* out);
  // src begins with the flag byte; out becomes exactly `expected` bytes:
  // the stored bytes (flag 0) or their inverse transform (flag 1).  False
  // for any other flag, an empty src, a failed inverse or another size.
  bool (*Decode)(const uint8_t* src, size_t n, uint64_t expected, std::vector<uint8_t>* out);
};

extern const BufferFilter XlsxBufferFilter;  ///< kind 12
extern const BufferFilter JpegBufferFilter;  ///< kind 13

bool WorksheetForward(const uint8_t* data, size_t n, std::vector<uint8_t>* out);
bool JpegTransform(const uint8_t* data, size_t n, std::vector<uint8_t>* out);

}  // namespace kzel
