// \file
// \brief The archive header written before the blocks (prefix, entry,
// recipe and stream tables and their CRC-32C, plain or packed by the
// tables codec or the block-sorting codec) and the end written after them
// (the end-of-blocks byte, the header copy with one row per block, and the
// 16-byte trailer pointing at the copy).
//
// Before the header and before the copy are written, the bytes about to be
// written are read back with the archive reader's own code (packed tables
// decoded, the copy decoded and its rows checked), within the memory a
// reader on this machine gets: what it would refuse is never written, and
// the job fails in words instead.  Modes are
// written masked to 0xfff.  The plain_tables knob keeps the front tables plain
// and skips the tables codec for the copy.
#include <cstdlib>

#include "engine/layout/archive_layout.hpp"
#include "engine/archive/archive_reader.hpp"
#include "engine/archive/archive_tables_writer.hpp"
#include "base/crc32c.hpp"
#include "base/varint.hpp"
#include "base/error.hpp"
#include "base/parallel_work.hpp"
#include "engine/compress/compress_run.hpp"
#include "engine/codecs/tables_encoder.hpp"

namespace kzel {
namespace {

constexpr uint64_t kBothPackersUpTo = 65535;

bool TierByte(const CompressRun& run, uint8_t* tier) {
  if (!run.settings.codec.empty()) {
    *tier = kTierExplicitCodec;
    return true;
  }
  const std::vector<Tier>& rows = Tiers();
  for (size_t i = 0; i < rows.size(); ++i) {
    if (&rows[i] == run.settings.tier || rows[i].name == run.settings.tier->name) {
      *tier = static_cast<uint8_t>(i);
      return true;
    }
  }
  return Fail(run.error, "unknown tier " + run.settings.tier->name);
}

// The entry, recipe and stream tables as the reader expects them.
std::vector<uint8_t> PlainTables(const CompressRun& run) {
  ArchiveTables tables;
  tables.entries = run.entries;
  for (Entry& e : tables.entries) {
    if (e.mode >= 0) e.mode &= static_cast<int32_t>(kMaxMode);
  }
  tables.recipes = run.recipes;
  tables.streams.reserve(run.streams.size());
  for (const StreamRecord& s : run.streams) {
    StreamRecord copy;
    copy.content_class = s.content_class;
    copy.filter = s.filter;
    copy.members = s.members;
    copy.member_sizes = s.member_sizes;
    tables.streams.push_back(std::move(copy));
  }
  return SerializePlainTables(tables);
}

// The memory budget a reader of the archive gets for a pass.
uint64_t ReaderMemory(const Settings& settings) {
  return settings.reader_memory ? settings.reader_memory : DefaultMemoryBudget();
}

// The reader's refusal of what the writer was about to write, in words.
bool FailReadBack(const char* what, const std::string& why, std::string* error) {
  return Fail(error, std::string("cannot store these files: ") + what + " would not read back (" +
                         why + ")");
}

// Reads the header and tables about to be written back with the reader, as
// every reader of the archive will: within the memory a reader gets, and
// in the records' pool the tables may take (the rest is room for the block
// rows).  Packed tables are read back as packed: what is called done must
// read.
bool StartReadsBack(MemoryArchive& start, const Settings& settings, std::string* error) {
  ReadBudget budget = ReadBudget::ForTablesToWrite(ReaderMemory(settings), ReaderTablesMemory(settings));
  ArchiveTables tables;
  std::string why;
  uint64_t end = 0;
  if (!ReadArchiveStart(start, &budget, &tables, &why, &end)) {
    return FailReadBack("the tables", why, error);
  }
  if (end != start.Size()) return FailReadBack("the tables", "they end before the header does", error);
  return true;
}

// Reads the header copy and trailer about to be written (end holds them
// from their offset on) back with the reader, as a reader of an archive
// whose start is damaged will, within the memory a reader gets and in the
// whole records' pool.
bool CopyReadsBack(MemoryArchive& end, const Settings& settings, std::string* error) {
  ReadBudget budget(ReaderMemory(settings), ReaderTablesMemory(settings));
  ArchiveTables tables;
  std::string why;
  if (!ReadArchiveCopy(end, &budget, &tables, &why)) {
    return FailReadBack("the copy of the header", why, error);
  }
  return true;
}

struct Packed {
  uint8_t id = 0;
  std::vector<uint8_t> bytes;
  bool found = false;
};

// Block-sorting encode of plain bytes as text; false when it fails, there
// is no codec, or its packed form is smaller than readers take from any
// codec but the tables codec (PackedRawSizeAllowed): the tables codec or
// the plain bytes are written instead.
bool BscPack(const uint8_t* src, uint64_t n, std::vector<uint8_t>* out, uint8_t* id) {
  const std::unique_ptr<Codec> bsc = MakeCodec("bsc-e2");
  if (!bsc) return false;
  EncodeHints hints;
  hints.text_like = 1;
  if (!bsc->Encode(src, n, &hints, out) || !PackedRawSizeAllowed(n, out->size(), true)) return false;
  *id = bsc->Id();
  return true;
}

Packed PackFrontTables(const uint8_t* src, uint64_t n, bool plain) {
  Packed p;
  if (plain) return p;
  if (tables::EncodeTables(src, n, false, true, &p.bytes, nullptr) && !p.bytes.empty()) {
    p.found = true;
    p.id = kCodecTables;
  }
  if (n <= kBothPackersUpTo || !p.found) {
    std::vector<uint8_t> bsc;
    uint8_t id = 0;
    if (BscPack(src, n, &bsc, &id) && (!p.found || bsc.size() < p.bytes.size())) {
      p = {id, std::move(bsc), true};
    }
  }
  return p;
}

}  // namespace

bool WriteArchiveHeader(CompressRun& run) {
  // The plain header, kept for the header copy; it or its packed form is
  // written.
  MemoryArchive plain;
  std::vector<uint8_t>& header = plain.bytes();
  header.assign(kArchiveMagic, kArchiveMagic + kMagicSize);
  header.push_back(kArchiveVersion);
  header.push_back(0);
  uint8_t tier = 0;
  if (!TierByte(run, &tier)) return false;
  header.push_back(tier);
  const std::vector<uint8_t> tables = PlainTables(run);
  header.insert(header.end(), tables.begin(), tables.end());
  AppendLe32(&header, Crc32c(header.data(), header.size()));

  const uint64_t n = header.size() - kHeaderSize - 4;
  const Packed p = PackFrontTables(header.data() + kHeaderSize, n, run.settings.knobs.plain_tables);
  const uint64_t packed_total = 1 + VarintLength(n) + VarintLength(p.bytes.size()) + p.bytes.size();
  MemoryArchive packed;
  if (p.found && packed_total < n) {
    std::vector<uint8_t>& out = packed.bytes();
    out.assign(header.begin(), header.begin() + kHeaderSize);
    out[kFlagsOffset] = kFlagPackedTables;
    PutByte(&out, p.id);
    PutVarint(&out, n);
    PutVarint(&out, p.bytes.size());
    out.insert(out.end(), p.bytes.begin(), p.bytes.end());
    AppendLe32(&out, Crc32c(out.data(), out.size()));
    header[kFlagsOffset] = kFlagPackedTables;  // its CRC stays as computed with flags 0
  }
  MemoryArchive& start = packed.Size() ? packed : plain;
  if (!StartReadsBack(start, run.settings, run.error)) return false;
  if (!run.sink.Write(start.bytes().data(), start.bytes().size())) {
    return Fail(run.error, "cannot write the archive");
  }
  run.plain_header = std::move(header);
  return true;
}

namespace {

std::vector<uint8_t> PlainCopy(const CompressRun& run) {
  std::vector<uint8_t> copy = run.plain_header;
  PutVarint(&copy, run.rows.size());
  for (const BlockInfo& row : run.rows) {
    PutByte(&copy, static_cast<uint8_t>(row.codec));
    PutVarint(&copy, row.stream);
    PutVarint(&copy, row.raw_size);
    PutVarint(&copy, row.packed_size);
    AppendLe32(&copy, row.crc);
    PutVarint(&copy, row.data_offset);
  }
  return copy;
}

Packed PackCopy(const std::vector<uint8_t>& copy, bool plain) {
  Packed by_tables;
  if (!plain &&
      tables::EncodeTables(copy.data(), copy.size(), true, false, &by_tables.bytes, nullptr) &&
      by_tables.bytes.size() < copy.size()) {
    by_tables.found = true;
    by_tables.id = kCodecTables;
    if (copy.size() > kBothPackersUpTo) return by_tables;
  }
  Packed bsc;
  if (BscPack(copy.data(), copy.size(), &bsc.bytes, &bsc.id) && bsc.bytes.size() < copy.size()) {
    bsc.found = true;
  }
  if (by_tables.found && (!bsc.found || by_tables.bytes.size() < bsc.bytes.size())) {
    return by_tables;
  }
  return bsc;
}

}  // namespace

bool WriteArchiveEnd(CompressRun& run) {
  const uint8_t end = kBlockListEnd;
  if (!run.sink.Write(&end, 1)) return Fail(run.error, "cannot write the archive");
  const uint64_t copy_offset = run.sink.Size();
  const std::vector<uint8_t> copy = PlainCopy(run);
  const Packed p = PackCopy(copy, run.settings.knobs.plain_tables);
  MemoryArchive tail({}, copy_offset);
  std::vector<uint8_t>& out = tail.bytes();
  PutByte(&out, p.found ? p.id : kCodecStore);
  PutVarint(&out, copy.size());
  const std::vector<uint8_t>& data = p.found ? p.bytes : copy;
  out.insert(out.end(), data.begin(), data.end());
  const uint32_t crc = Crc32c(out.data(), out.size());
  AppendLe64(&out, copy_offset);
  AppendLe32(&out, crc);
  out.insert(out.end(), kTrailerMagic, kTrailerMagic + 4);
  if (!CopyReadsBack(tail, run.settings, run.error)) return false;
  if (!run.sink.Write(out.data(), out.size())) return Fail(run.error, "cannot write the archive");
  return true;
}

}  // namespace kzel
