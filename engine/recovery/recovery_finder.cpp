// \file
// \brief Locating a recovery record in a file: the trailer, else a backward
// scan in 1 MiB windows for any header accepted where it stands.
//
// The windows overlap by 63 bytes, so a header across a window edge is seen
// whole and every position is tested once; the valid header nearest the end
// of the file wins.  Reading and scanning allocate one window of
// 1 MiB + 64 bytes at most.
#include <algorithm>
#include <cstring>
#include <vector>

#include "engine/recovery/recovery_record.hpp"
#include "engine/recovery/recovery_record_format.hpp"

namespace kzel {
namespace {

constexpr uint64_t kScanWindow = uint64_t{1} << 20;

}  // namespace

bool ReadRecoveryTrailer(ArchiveSource& source, uint64_t size, RecoveryRecord* out) {
  if (size < kRecoveryHeaderBytes) return false;
  uint8_t header[kRecoveryHeaderBytes];
  const uint64_t offset = size - kRecoveryHeaderBytes;
  if (!source.ReadAt(offset, header, sizeof(header))) return false;
  RecoveryRecord record;
  if (!ParseRecoveryHeader(header, offset, &record)) return false;
  // Accepted where it stands, it is header A or B; only B ends the file.
  if (record.archive_size + record.record_size() != size) return false;
  *out = std::move(record);
  return true;
}

bool FindRecoveryRecord(ArchiveSource& source, RecoveryRecord* out) {
  const uint64_t size = source.Size();
  if (ReadRecoveryTrailer(source, size, out)) return true;
  if (size < kRecoveryHeaderBytes) return false;
  std::vector<uint8_t> window(std::min<uint64_t>(size, kScanWindow + kRecoveryHeaderBytes));
  for (uint64_t end = size; end >= kRecoveryHeaderBytes;) {
    const uint64_t start = end < kScanWindow ? 0 : end - kScanWindow;
    const uint64_t length = std::min(end + kRecoveryHeaderBytes - 1, size) - start;
    if (!source.ReadAt(start, window.data(), static_cast<size_t>(length))) return false;
    if (length < kRecoveryHeaderBytes) break;
    for (uint64_t pos = length - kRecoveryHeaderBytes + 1; pos-- > 0;) {
      const uint8_t* at = window.data() + pos;
      if (at[0] != kRecoveryTag[0] || std::memcmp(at, kRecoveryTag, sizeof(kRecoveryTag)) != 0)
        continue;
      RecoveryRecord record;
      if (ParseRecoveryHeader(at, start + pos, &record)) {
        *out = std::move(record);
        return true;
      }
    }
    if (start == 0) break;
    end = start;
  }
  return false;
}

}  // namespace kzel
