// \file
// \brief Appending a recovery record after an archive written to a sink.
//
// The archive is read back from the sink group by group (at most 16384
// pieces, 64 MiB, in memory with the kit's work area), so the record
// protects the bytes actually stored.  Room for header A and table A is
// appended first and filled last, after table B and header B, so a record
// cut short by a failure never looks complete.
#include <algorithm>
#include <cassert>
#include <cstring>
#include <new>
#include <vector>

#include "base/crc32c.hpp"
#include "base/error.hpp"
#include "engine/recovery/recovery_buffers.hpp"
#include "engine/recovery/recovery_record.hpp"
#include "engine/recovery/recovery_record_format.hpp"
#include "engine/recovery/rs_kit.hpp"

namespace kzel {
namespace {

constexpr char kCannotWrite[] = "cannot write the recovery record";

// Reads group g back, fills its data checksums, encodes it and appends its
// recovery pieces with their checksums.
bool AppendGroup(ArchiveSink& sink, const RecoveryRecord& plan, uint64_t g, AlignedPieces& data,
                 AlignedPieces& work, std::vector<uint8_t>& table, std::string* error) {
  const uint64_t p = plan.piece_size;
  const uint64_t first = plan.group_starts[g];
  const unsigned k = static_cast<unsigned>(plan.group_starts[g + 1] - first);
  const unsigned r = static_cast<unsigned>(plan.recovery_starts[g + 1] - plan.recovery_starts[g]);
  assert(first * p < plan.archive_size);
  const uint64_t bytes = std::min(k * p, plan.archive_size - first * p);
  if (!sink.ReadAt(first * p, data.data(), static_cast<size_t>(bytes))) {
    return Fail(error, "cannot read the archive back");
  }
  std::memset(data.data() + bytes, 0, k * p - bytes);  // the last piece's padding
  for (unsigned i = 0; i < k; ++i) StoreLe32(&table[4 * (first + i)], Crc32c(data.piece(i), p));

  const unsigned w = rs::EncodeWorkCount(k, r);
  std::vector<const void*> pieces(k);
  for (unsigned i = 0; i < k; ++i) pieces[i] = data.piece(i);
  if (rs::Encode(p, k, r, w, pieces.data(), work.addresses()) != rs::kKitOk) {
    return Fail(error, "the recovery record could not be made");
  }
  const uint64_t entry = plan.piece_count + plan.recovery_starts[g];
  // Recovery pieces go down in plan order, straight after the ones before.
  assert(sink.Size() == plan.recovery_offset() + plan.recovery_starts[g] * p);
  for (unsigned j = 0; j < r; ++j) {
    StoreLe32(&table[4 * (entry + j)], Crc32c(work.piece(j), p));
    if (!sink.Write(work.piece(j), p)) return Fail(error, kCannotWrite);
  }
  return true;
}

bool AppendRecord(ArchiveSink& sink, unsigned percent, std::string* error) {
  RecoveryRecord plan;
  const uint64_t archive_size = sink.Size();
  if (!PlanRecoveryChecked(archive_size, percent, &plan)) return Fail(error, "nothing to protect");
  if (!RecoveryKitUsable()) return Fail(error, "the Reed-Solomon coder does not run on this processor");

  std::vector<uint8_t> table(plan.table_bytes(), 0);
  const std::vector<uint8_t> room(kRecoveryHeaderBytes, 0);
  if (!sink.Write(room.data(), room.size()) || !sink.Write(table.data(), table.size())) {
    return Fail(error, kCannotWrite);
  }
  // One data buffer and one work area, sized for the largest group.
  uint64_t largest = 0;
  unsigned work_count = 0;
  for (uint64_t g = 0; g < plan.group_count(); ++g) {
    const uint64_t k = plan.group_starts[g + 1] - plan.group_starts[g];
    const uint64_t r = plan.recovery_starts[g + 1] - plan.recovery_starts[g];
    largest = std::max(largest, k);
    work_count =
        std::max(work_count, rs::EncodeWorkCount(static_cast<unsigned>(k), static_cast<unsigned>(r)));
  }
  AlignedPieces data(largest, plan.piece_size), work(work_count, plan.piece_size);
  for (uint64_t g = 0; g < plan.group_count(); ++g) {
    if (!AppendGroup(sink, plan, g, data, work, table, error)) return false;
  }

  assert(sink.Size() == plan.table_b_offset());
  plan.table_crc = Crc32c(table.data(), table.size());
  uint8_t header[kRecoveryHeaderBytes];
  FormatRecoveryHeader(plan, header);
  if (!sink.Write(table.data(), table.size()) || !sink.Write(header, sizeof(header)) ||
      !sink.WriteAt(archive_size, header, sizeof(header)) ||
      !sink.WriteAt(archive_size + kRecoveryHeaderBytes, table.data(), table.size())) {
    return Fail(error, kCannotWrite);
  }
  return true;
}

}  // namespace

bool AppendRecoveryRecord(ArchiveSink& sink, unsigned percent, std::string* error) {
  try {
    return AppendRecord(sink, percent, error);
  } catch (const std::bad_alloc&) {
    return Fail(error, "the recovery record could not be made");  // no memory for a group
  }
}

}  // namespace kzel
