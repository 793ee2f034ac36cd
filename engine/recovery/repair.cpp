// \file
// \brief The repair pass: choose a sound checksum table, then per group
// check every data and recovery piece, rebuild lost data with the kit and
// write the archive's bytes in order.
//
// One group at a time is in memory: its data (at most 16384 pieces), its
// recovery pieces and, only when something must be rebuilt, the decode work
// area.  Every offset comes from the record's plan and every read is clipped
// to the source's size.
#include "engine/recovery/repair.hpp"

#include <algorithm>
#include <cassert>
#include <cstring>
#include <new>
#include <vector>

#include "base/crc32c.hpp"
#include "base/error.hpp"
#include "engine/recovery/recovery_buffers.hpp"
#include "engine/recovery/recovery_record_format.hpp"
#include "engine/recovery/rs_kit.hpp"

namespace kzel {
namespace {

constexpr char kCannotRead[] = "cannot read the archive";

// Reads what of [offset, offset + n) lies below the source's size into dst;
// *got = the bytes read (the rest of dst is left as it is).
bool ReadClipped(ArchiveSource& source, uint64_t offset, uint64_t n, uint8_t* dst, uint64_t* got) {
  const uint64_t size = source.Size();
  *got = offset >= size ? 0 : std::min(n, size - offset);
  return *got == 0 || source.ReadAt(offset, dst, static_cast<size_t>(*got));
}

// Table A, else table B: the first copy that is whole and matches the
// record's table CRC.
bool ChooseTable(ArchiveSource& source, const RecoveryRecord& record, std::vector<uint8_t>* table,
                 RepairReport* report, std::string* error) {
  const uint64_t bytes = record.table_bytes();
  for (const uint64_t offset : {record.archive_size + kRecoveryHeaderBytes, record.table_b_offset()}) {
    const uint64_t available = offset >= source.Size() ? 0 : source.Size() - offset;
    uint64_t got = 0;
    if (available >= bytes) {
      table->assign(bytes, 0);
      if (ReadClipped(source, offset, bytes, table->data(), &got) && got == bytes &&
          Crc32c(table->data(), bytes) == record.table_crc) {
        return true;
      }
    }
    report->table_damaged = true;
  }
  return Fail(error, "the recovery record is damaged (both copies of its table)");
}

struct GroupPieces {
  AlignedPieces data;       ///< the group's data, zero past what was read
  AlignedPieces recovery;   ///< the group's recovery pieces
  AlignedPieces work;       ///< the decode work area, made when first needed
  unsigned work_count = 0;  ///< pieces in `work`
};

// Rebuilds the lost data pieces of a group in place and checks each against
// its table entry.
bool RebuildGroup(const RecoveryRecord& record, unsigned k, unsigned r, std::vector<const void*>& data,
                  std::vector<const void*>& recovery, GroupPieces& group, const uint8_t* data_crcs,
                  std::string* error) {
  const uint64_t p = record.piece_size;
  const unsigned w = rs::DecodeWorkCount(k, r);
  if (group.work_count < w) {
    group.work.Reset(w, p);
    group.work_count = w;
  }
  AlignedPieces& work = group.work;
  if (rs::Decode(p, k, r, w, data.data(), recovery.data(), work.addresses()) != rs::kKitOk) {
    return Fail(error, "the repair failed");
  }
  for (unsigned i = 0; i < k; ++i) {
    if (data[i] != nullptr) continue;
    if (Crc32c(work.piece(i), p) != LoadLe32(data_crcs + 4 * i))
      return Fail(error, "the repair failed its check");
    std::memcpy(group.data.piece(i), work.piece(i), p);
  }
  return true;
}

// Checks (and with a sink repairs and writes) group g.
bool PassGroup(ArchiveSource& source, const RecoveryRecord& record, const std::vector<uint8_t>& table,
               uint64_t g, GroupPieces& group, ByteSink* sink, RepairReport* report,
               std::string* error) {
  const uint64_t p = record.piece_size;
  const uint64_t first = record.group_starts[g];
  const unsigned k = static_cast<unsigned>(record.group_starts[g + 1] - first);
  const uint64_t recovery_first = record.recovery_starts[g];
  const unsigned r = static_cast<unsigned>(record.recovery_starts[g + 1] - recovery_first);

  // Data pieces: sound when wholly read and matching their checksums.
  assert(first * p < record.archive_size);
  const uint64_t span = std::min(k * p, record.archive_size - first * p);
  uint64_t got = 0;
  if (!ReadClipped(source, first * p, span, group.data.data(), &got)) return Fail(error, kCannotRead);
  std::memset(group.data.data() + got, 0, k * p - got);  // padding, and what the file lacks
  std::vector<const void*> data(k), recovery(r);
  unsigned lost = 0, sound_recovery = 0;
  for (unsigned i = 0; i < k; ++i) {
    const bool sound = std::min(span, (i + 1) * p) <= got &&
                       Crc32c(group.data.piece(i), p) == LoadLe32(&table[4 * (first + i)]);
    data[i] = sound ? group.data.piece(i) : nullptr;
    lost += !sound;
  }
  // Recovery pieces: sound when matching their checksums (missing bytes
  // read as zeros and fail).
  if (!ReadClipped(source, record.recovery_offset() + recovery_first * p, r * p, group.recovery.data(),
                   &got)) {
    return Fail(error, kCannotRead);
  }
  std::memset(group.recovery.data() + got, 0, r * p - got);
  const uint8_t* recovery_crcs = &table[4 * (record.piece_count + recovery_first)];
  for (unsigned j = 0; j < r; ++j) {
    const bool sound = Crc32c(group.recovery.piece(j), p) == LoadLe32(recovery_crcs + 4 * j);
    recovery[j] = sound ? group.recovery.piece(j) : nullptr;
    sound_recovery += sound;
  }
  report->damaged_pieces += lost;
  report->damaged_recovery_pieces += r - sound_recovery;
  if (lost > sound_recovery) {
    report->repairable = false;
    if (sink != nullptr) return Fail(error, "too much of the archive is damaged to repair");
    return true;
  }
  if (sink == nullptr) return true;
  if (lost > 0 && !RebuildGroup(record, k, r, data, recovery, group, &table[4 * first], error))
    return false;
  if (!sink->Write(group.data.data(), static_cast<size_t>(span)))
    return Fail(error, "cannot write the repaired archive");
  return true;
}

bool RunPass(ArchiveSource& source, const RecoveryRecord& record, ByteSink* sink, RepairReport* report,
             std::string* error) {
  if (!RecoveryKitUsable()) return Fail(error, "the Reed-Solomon coder does not run on this processor");
  std::vector<uint8_t> table;
  if (!ChooseTable(source, record, &table, report, error)) return false;
  uint64_t largest_k = 0, largest_r = 0;
  for (uint64_t g = 0; g < record.group_count(); ++g) {
    largest_k = std::max(largest_k, record.group_starts[g + 1] - record.group_starts[g]);
    largest_r = std::max(largest_r, record.recovery_starts[g + 1] - record.recovery_starts[g]);
  }
  GroupPieces group;
  group.data.Reset(largest_k, record.piece_size);
  group.recovery.Reset(largest_r, record.piece_size);
  for (uint64_t g = 0; g < record.group_count(); ++g) {
    if (!PassGroup(source, record, table, g, group, sink, report, error)) return false;
  }
  return true;
}

}  // namespace

bool RepairWithRecord(ArchiveSource& source, const RecoveryRecord& record, ByteSink* sink,
                      RepairReport* report, std::string* error) {
  *report = RepairReport{};
  try {
    return RunPass(source, record, sink, report, error);
  } catch (const std::bad_alloc&) {
    return Fail(error, "the repair failed");  // no memory for a group
  }
}

bool CheckRecoverable(ArchiveSource& source, const RecoveryRecord& record, RepairReport* report,
                      std::string* error) {
  return RepairWithRecord(source, record, nullptr, report, error);
}

}  // namespace kzel
