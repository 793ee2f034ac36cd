// \file
// \brief The lossless JPEG recompression kit behind FilterKind::kJpeg: an
// encoder and a decoder entry, each taking a length, a pointer, a user
// pointer and an output sink, writing their output through the sink and
// returning 1 on success (0 otherwise).  A sink returns the length it took;
// any other value is a write error that makes the entry fail.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kzel::jpeg {

using OutputSink = size_t (*)(void* user, const uint8_t* chunk, size_t length);

// JPEG bytes in, recompressed bytes out.  Fails for a JPEG that cannot be
// recompressed so that its exact bytes come back.
int EncodeLossless(size_t length, const uint8_t* jpeg, void* user, OutputSink sink);

// Recompressed bytes in, the original JPEG bytes out (at most max_output
// of them).  Refuses images that declare more than pixel_budget pixels.
int DecodeLossless(size_t length, const uint8_t* packed, uint64_t max_output, uint64_t pixel_budget, void* user,
                   OutputSink sink);

}  // namespace kzel::jpeg
