// \file
// \brief Whether an archive's file ends as a finished one does: see
// written_end.hpp.
#include "engine/recovery/written_end.hpp"

#include <cstring>
#include <vector>

#include "base/byte_order.hpp"
#include "engine/crypt/decrypting_source.hpp"
#include "engine/recovery/recovery_record.hpp"

namespace kzel {

// Tells a finished archive by its closing bytes, trying the recovery record first, then the
// encryption trailer and last the plain trailer, which is judged from bytes already read.
bool ReadLastBytes(ArchiveSource& file, uint8_t (&last)[kTrailerSize]) {
  const uint64_t size = file.Size();
  return size > kTrailerSize && file.ReadAt(size - kTrailerSize, last, kTrailerSize);
}

bool EndsAsWritten(ArchiveSource& file) {
  uint8_t last[kTrailerSize];
  return EndsAsWritten(file, ReadLastBytes(file, last) ? last : nullptr);
}

bool EndsAsWritten(ArchiveSource& file, const uint8_t* last_bytes) {
  const uint64_t size = file.Size();
  RecoveryRecord record;
  if (ReadRecoveryTrailer(file, size, &record)) return true;
  std::vector<uint8_t> copy;
  uint64_t tail = 0;
  if (ReadEncryptionTrailer(file, &copy, &tail)) return true;
  // The magic alone is not enough: the 64-bit value stored beside it must also lie below the
  // trailer's start. Null last_bytes ends the test before anything is read through it.
  return last_bytes && std::memcmp(last_bytes + kTrailerMagicOffset, kTrailerMagic, 4) == 0 &&
         LoadLe64(last_bytes + kTrailerCopyOffset) < size - kTrailerSize;
}

}  // namespace kzel
