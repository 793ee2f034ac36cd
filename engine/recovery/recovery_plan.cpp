// \file
// \brief The recovery plan (piece size, groups, recovery pieces per group)
// and the 64-byte record header.
//
// Header: "KZELRR" 00 01, S (u64), P (u32), percent (u8), 3 zero bytes,
// record size (u64), table CRC (u32), 24 zero bytes, CRC-32C of bytes 0-59
// (u32); all little-endian.  A header is planned arithmetically (n, G, R and
// the record size with overflow checks) before any vector is built, so a
// crafted S can neither overflow the sizes nor force a huge allocation.
#include <cassert>
#include <cstring>

#include "base/crc32c.hpp"
#include "base/checked_math.hpp"
#include "engine/recovery/recovery_record.hpp"
#include "engine/recovery/recovery_record_format.hpp"
#include "engine/recovery/rs_kit.hpp"

namespace kzel {
namespace {

uint32_t PieceSizeFor(uint64_t archive_size) {
  if (archive_size < 8192) return 64;
  if (archive_size < 16384) return 128;
  if (archive_size < 32768) return 256;
  if (archive_size < 65536) return 512;
  if (archive_size < 131072) return 1024;
  if (archive_size < 262144) return 2048;
  return 4096;
}

uint64_t RecoveryPiecesFor(uint64_t k, int percent) {
  const int64_t scaled = static_cast<int64_t>(k) * percent + 99;
  const uint64_t r = scaled < 200 ? 1 : static_cast<uint64_t>(scaled / 100);
  return r < k ? r : k;
}

// n, G and R from S and the percent without building the groups; false when
// the record size does not fit 64 bits.
bool PlanSizes(uint64_t archive_size, int percent, uint32_t* piece_size, uint64_t* record_size) {
  const uint64_t p = PieceSizeFor(archive_size);
  const uint64_t n = archive_size / p + (archive_size % p != 0);
  const uint64_t groups = n / kRecoveryGroupPieces + (n % kRecoveryGroupPieces != 0);
  uint64_t recovery = 0;
  if (groups > 0) {
    // Group sizes are n / G or one more; n mod G groups are the larger.
    const uint64_t small = n / groups, larger = n % groups;
    uint64_t a, b;
    if (!CheckedMul(groups - larger, RecoveryPiecesFor(small, percent), &a) ||
        !CheckedMul(larger, RecoveryPiecesFor(small + 1, percent), &b) ||
        !CheckedAdd(a, b, &recovery)) {
      return false;
    }
  }
  uint64_t entries, tables, pieces, total;
  if (!CheckedAdd(n, recovery, &entries) || !CheckedMul(entries, uint64_t{8}, &tables) ||
      !CheckedMul(recovery, p, &pieces) || !CheckedAdd(tables, pieces, &total) ||
      !CheckedAdd(total, uint64_t{2 * kRecoveryHeaderBytes}, &total)) {
    return false;
  }
  *piece_size = static_cast<uint32_t>(p);
  *record_size = total;
  return true;
}

}  // namespace

RecoveryRecord::~RecoveryRecord() = default;

bool PlanRecovery(uint64_t archive_size, int percent, RecoveryRecord* out) {
  out->group_starts.clear();
  out->recovery_starts.clear();
  out->archive_size = archive_size;
  out->piece_size = PieceSizeFor(archive_size);
  out->percent = percent;
  out->piece_count = archive_size / out->piece_size + (archive_size % out->piece_size != 0);
  out->table_crc = 0;
  const uint64_t n = out->piece_count;
  const uint64_t groups = n / kRecoveryGroupPieces + (n % kRecoveryGroupPieces != 0);
  out->group_starts.reserve(groups + 1);
  out->recovery_starts.reserve(groups + 1);
  out->recovery_starts.push_back(0);
  uint64_t total = 0;
  for (uint64_t g = 0; g <= groups; ++g) {
    // floor(n g / G), exact even where n g would pass 64 bits.
    const uint64_t start =
        groups == 0 ? 0 : static_cast<uint64_t>(static_cast<unsigned __int128>(n) * g / groups);
    out->group_starts.push_back(start);
    if (g > 0) {
      const uint64_t k = start - out->group_starts[g - 1];
      const uint64_t r = RecoveryPiecesFor(k, percent);
      // The erasure kit takes 1 to 16384 data pieces and at most as many
      // recovery pieces.
      assert(k >= 1 && k <= kRecoveryGroupPieces && r >= 1 && r <= k);
      total += r;
      out->recovery_starts.push_back(total);
    }
  }
  assert(out->group_starts.back() == n);
  out->recovery_count = total;
  return true;
}

bool PlanRecoveryChecked(uint64_t archive_size, unsigned percent, RecoveryRecord* out) {
  if (percent < 1 || percent > 100 || archive_size == 0) return false;
  return PlanRecovery(archive_size, static_cast<int>(percent), out);
}

void FormatRecoveryHeader(const RecoveryRecord& record, uint8_t* header) {
  std::memset(header, 0, kRecoveryHeaderBytes);
  std::memcpy(header, kRecoveryTag, sizeof(kRecoveryTag));
  StoreLe64(header + kHeaderArchiveSize, record.archive_size);
  StoreLe32(header + kHeaderPieceSize, record.piece_size);
  header[kHeaderPercent] = static_cast<uint8_t>(record.percent);
  StoreLe64(header + kHeaderRecordSize, record.record_size());
  StoreLe32(header + kHeaderTableCrc, record.table_crc);
  StoreLe32(header + kHeaderCrc, Crc32c(header, kHeaderCrc));
}

bool ParseRecoveryHeader(const uint8_t* header, uint64_t header_offset, RecoveryRecord* out) {
  if (std::memcmp(header, kRecoveryTag, sizeof(kRecoveryTag)) != 0) return false;
#if !defined(FUZZING_BUILD_MODE_UNSAFE_FOR_PRODUCTION)
  if (Crc32c(header, kHeaderCrc) != LoadLe32(header + kHeaderCrc)) return false;
#endif
  const unsigned percent = header[kHeaderPercent];
  const uint64_t archive_size = LoadLe64(header + kHeaderArchiveSize);
  if (percent < 1 || percent > 100 || archive_size == 0) return false;
  uint32_t piece_size;
  uint64_t record_size;
  if (!PlanSizes(archive_size, static_cast<int>(percent), &piece_size, &record_size)) return false;
  if (LoadLe32(header + kHeaderPieceSize) != piece_size ||
      LoadLe64(header + kHeaderRecordSize) != record_size) {
    return false;
  }
  // Header A sits at S; header B is the record's last 64 bytes.
  uint64_t record_end;
  const bool is_a = header_offset == archive_size;
  const bool is_b = CheckedAdd(archive_size, record_size, &record_end) &&
                    header_offset == record_end - kRecoveryHeaderBytes;
  if (!is_a && !is_b) return false;
  PlanRecovery(archive_size, static_cast<int>(percent), out);
  // The sizes checked above and the full plan are two reckonings of one
  // layout: the writer puts down the plan's, readers compare the header
  // with these.
  assert(out->piece_size == piece_size && out->record_size() == record_size);
  out->table_crc = LoadLe32(header + kHeaderTableCrc);
  return true;
}

bool RecoveryKitUsable() {
  static const bool usable = rs::leo_init(rs::kKitVersion) == rs::kKitOk;
  return usable;
}

}  // namespace kzel
