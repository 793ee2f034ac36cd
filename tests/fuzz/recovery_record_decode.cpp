// Fuzz target for the recovery record: finding and parsing a record in
// crafted bytes, and checking and repairing against it.
//
// First byte even: the rest is a whole file, searched for a record that is
// then checked and repaired.  First byte odd: byte 1 is a percent, bytes
// 2-3 an archive length; that many following bytes form an archive that
// gets a real record, and the remaining bytes, taken in threes
// (offset lo, offset hi, xor), damage the file; a repair that succeeds must
// give back the archive exactly.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/byte_streams.hpp"
#include "base/stream_wrappers.hpp"
#include "engine/recovery/recovery_record.hpp"
#include "engine/recovery/repair.hpp"

namespace {

void CheckAndRepair(kzel::MemoryArchive& file, const std::vector<uint8_t>* original) {
  kzel::RecoveryRecord record;
  kzel::ReadRecoveryTrailer(file, file.Size(), &record);
  if (!kzel::FindRecoveryRecord(file, &record)) return;
  kzel::RepairReport report;
  std::string error;
  kzel::CheckRecoverable(file, record, &report, &error);
  std::vector<uint8_t> repaired;
  kzel::VectorSink sink(&repaired);
  if (!kzel::RepairWithRecord(file, record, &sink, &report, &error)) return;
  if (repaired.size() != record.archive_size) std::abort();
  if (original != nullptr && record.archive_size == original->size() && repaired != *original)
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  if ((data[0] & 1) == 0) {
    kzel::MemoryArchive file(std::vector<uint8_t>(data + 1, data + size));
    CheckAndRepair(file, nullptr);
    return 0;
  }
  if (size < 4) return 0;
  const unsigned percent = 1 + data[1] % 100;
  const size_t length = std::min<size_t>(data[2] | data[3] << 8, size - 4);
  const std::vector<uint8_t> archive(data + 4, data + 4 + length);
  kzel::MemoryArchive file(archive);
  std::string error;
  if (!kzel::AppendRecoveryRecord(file, percent, &error)) return 0;
  for (size_t i = 4 + length; i + 3 <= size; i += 3) {
    const size_t offset = data[i] | data[i + 1] << 8;
    if (offset < file.bytes().size()) file.bytes()[offset] ^= data[i + 2];
    if (data[i + 2] == 0) file.bytes().resize(std::min(file.bytes().size(), offset));  // cut short
  }
  CheckAndRepair(file, &archive);
  return 0;
}
