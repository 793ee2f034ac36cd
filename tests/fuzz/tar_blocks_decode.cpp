// Fuzz target over the tar header blocks of untrusted bytes: the checksum
// test and the continuation a multi-volume tar's volume begins with, which
// is found only behind a header whose checksum holds.
#include <cstdint>
#include <cstdlib>

#include "io/streams/tar_blocks.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  const bool header = size >= kzel::kTarBlockSize && kzel::IsTarHeader(bytes);
  if (kzel::TarContinuationOffset(bytes, size) && !header) std::abort();
  return 0;
}
