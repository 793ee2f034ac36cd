// Fuzz target over the look after an LHA archive's end byte: the bytes fed
// whole, and in pieces whose sizes the first byte gives, with a hole of
// zeros passed in place of a run of zeros, find the same header and count
// the same data.
#include <algorithm>
#include <cstdint>
#include <cstdlib>

#include "io/foreign/lha_header_search.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  if (size < 1) return 0;
  const size_t piece = 1 + bytes[0] % 64;
  const uint8_t* after = bytes + 1;
  const size_t n = size - 1;
  kzel::LhaHeaderSearch whole(7);
  whole.Feed(after, n);
  whole.Finish();
  kzel::LhaHeaderSearch pieces(7);
  for (size_t at = 0; at < n;) {
    // A run of 8 zeros or more is passed as a hole.
    size_t zeros = 0;
    while (at + zeros < n && after[at + zeros] == 0) ++zeros;
    if (zeros >= 8) {
      pieces.Pass(zeros);
      at += zeros;
      continue;
    }
    const size_t take = std::min(piece, n - at);
    pieces.Feed(after + at, take);
    at += take;
  }
  pieces.Finish();
  if (whole.header() != pieces.header()) std::abort();
  if (!whole.header() && whole.DataLength() != pieces.DataLength()) std::abort();
  if (whole.header() && (*whole.header() < 7 || *whole.header() + kzel::kLhaHeaderLeast > 7 + n)) std::abort();
  return 0;
}
