// \file
// \brief Whether an archive's file ends as a finished one does: see
// written_end.hpp.
#include "engine/recovery/written_end.hpp"

#include <cstring>
#include <vector>

#include "base/byte_order.hpp"
#include "engine/crypt/decrypting_source.hpp"
#include "engine/layout/archive_layout.hpp"
#include "engine/recovery/recovery_record.hpp"

namespace kzel {

bool EndsAsWritten(ArchiveSource& file) {
  const uint64_t size = file.Size();
  RecoveryRecord record;
  if (ReadRecoveryTrailer(file, size, &record)) return true;
  std::vector<uint8_t> copy;
  uint64_t tail = 0;
  if (ReadEncryptionTrailer(file, &copy, &tail)) return true;
  uint8_t trailer[kTrailerSize];
  return size > kTrailerSize && file.ReadAt(size - kTrailerSize, trailer, kTrailerSize) &&
         std::memcmp(trailer + kTrailerMagicOffset, kTrailerMagic, 4) == 0 &&
         LoadLe64(trailer + kTrailerCopyOffset) < size - kTrailerSize;
}

}  // namespace kzel
