// \file
// \brief The archive reader: the first pass over header, tables and block
// records, the fallback to the header copy, and the listing report.
//
// The first pass reads front to back once, re-reading only the header bytes
// for their CRC and skipping block data; it then checks the header copy
// against the trailer's CRC (without decoding it) and notes whether it is
// sound.  Any failure there sends the read to the copy of the header named
// by the trailer; when that fails too, the more useful of the two messages
// is kept.  Needs beyond the pass's memory budget fail the pass with the
// shortage in words; other allocation failures (a crafted decoded size
// within the format's bounds that this machine cannot hold) fail it with
// that pass's damage message.  Checksums cover large ranges piece by piece; a
// range is held whole only when it is to be decoded, and then only once
// the budget allows it.
#include "engine/archive/archive_reader.hpp"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <stdexcept>

#include "engine/layout/archive_layout.hpp"
#include "engine/archive/archive_messages.hpp"
#include "base/crc32c.hpp"
#include "engine/archive/tier_table.hpp"
#include "base/varint.hpp"
#include "base/checked_math.hpp"
#include "base/error.hpp"
#include "base/parallel_work.hpp"
#include "engine/codecs/codec.hpp"
#include "engine/codecs/tables_decoder.hpp"

namespace kzel {

// --- ArchiveReader ----------------------------------------------------------

void ReadBudget::Take(uint64_t count, uint64_t each) {
  if (each != 0 && count > left_ / each) {
    uint64_t asked = 0, need = 0;
    if (!CheckedMul(count, each, &asked) || !CheckedAdd(limit_ - left_, asked, &need)) need = ~0ull;
    throw Shortfall(need, limit_);
  }
  left_ -= count * each;
}

ReadBudget ReadBudget::ForTablesToWrite(uint64_t bytes, uint64_t tables_memory) {
  return ReadBudget(bytes, TablesMemoryToWrite(tables_memory));
}

bool ReadBudget::TakeRecords(uint64_t count, uint64_t each, std::string* error) {
  if (each != 0 && count > records_left_ / each) {
    uint64_t asked = 0;
    if (!CheckedMul(count, each, &asked)) asked = ~0ull;
    const uint64_t taken = records_limit_ - records_left_;
    return Fail(error, TablesTooLargeMessage(asked > ~0ull - taken ? ~0ull : taken + asked, true,
                                             records_limit_));
  }
  Take(count, each);
  records_left_ -= count * each;
  return true;
}

bool ReadBudget::RecordsFit(uint64_t bytes, std::string* error) const {
  if (bytes <= records_left_) return true;
  return Fail(error, TablesTooLargeMessage(bytes, true, records_limit_));
}

bool ReadBudget::DecodedTablesFit(uint64_t raw_size, std::string* error) const {
  if (raw_size <= records_left_ || raw_size - records_left_ <= kDecodedTablesSlack) return true;
  return Fail(error, TablesTooLargeMessage(raw_size - kDecodedTablesSlack, true, records_limit_));
}

namespace {

// A size for a message: KiB below 1 MiB, else MiB; rounded up or down.
std::string SizeText(uint64_t bytes, bool up) {
  const bool mib = bytes >= (1ull << 20);
  const unsigned shift = mib ? 20 : 10;
  const uint64_t unit = 1ull << shift;
  const uint64_t n = (bytes >> shift) + (up && (bytes & (unit - 1)) ? 1 : 0);
  return std::to_string(n) + (mib ? " MiB" : " KiB");
}

}  // namespace

std::string TablesNeedText(uint64_t need, bool at_least, uint64_t limit) {
  return std::string("(") + (at_least ? "at least " : "") + SizeText(need, true) + " vs " +
         SizeText(limit, false) + ")";
}

std::string ReadMemoryMessage(uint64_t need, uint64_t limit) {
  return std::string(kMsgTablesNeedMemory) + ": they need at least " + SizeText(need, true) +
         ", more than the " + SizeText(limit, false) + " a reader may take here";
}

std::string TablesTooLargeMessage(uint64_t need, bool at_least, uint64_t limit) {
  return std::string(kMsgTablesTooLarge) +
         ": their entries, names and other records take more memory than a reader gives them " +
         TablesNeedText(need, at_least, limit);
}

ArchiveReader::ArchiveReader(ArchiveSource* source, ReadBudget* budget)
    : source_(source),
      budget_(budget ? budget : &own_budget_),
      size_(source->Size()),
      buffer_(kBufferSize) {}

bool ArchiveReader::Refill() {
  base_ += filled_;
  pos_ = 0;
  filled_ = 0;
  if (!ok_ || base_ >= size_) return ok_ = false;
  const uint64_t n = std::min<uint64_t>(kBufferSize, size_ - base_);
  if (!source_->ReadAt(base_, buffer_.data(), n)) return ok_ = false;
  filled_ = n;
  return true;
}

uint8_t ArchiveReader::ReadByte() {
  if (!ok_ || (pos_ == filled_ && !Refill())) return 0;
  return buffer_[pos_++];
}

uint64_t ArchiveReader::ReadVarint() {
  VarintDecoder decoder;
  while (true) {
    const uint8_t byte = ReadByte();
    if (!ok_) return decoder.value();
    switch (decoder.Feed(byte)) {
      case VarintDecoder::Step::kMore:
        continue;
      case VarintDecoder::Step::kDone:
        return decoder.value();
      case VarintDecoder::Step::kInvalid:
        ok_ = false;
        return 0;
    }
  }
}

uint32_t ArchiveReader::ReadU32() {
  uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v |= static_cast<uint32_t>(ReadByte()) << (8 * i);
  return v;
}

void ArchiveReader::Skip(uint64_t n) {
  if (!ok_ || n > size_ - Position()) {
    ok_ = false;
    return;
  }
  // A skip inside the buffer keeps it: many short records in a row would
  // otherwise each cost a read of a whole buffer.
  if (n <= filled_ - pos_) {
    pos_ += n;
    return;
  }
  base_ = Position() + n;
  pos_ = 0;
  filled_ = 0;
}

void ArchiveReader::ReadBytes(uint64_t n, std::string* out) {
  out->clear();
  if (!ok_ || n > size_ - Position()) {
    ok_ = false;
    return;
  }
  out->reserve(n);
  while (out->size() < n) {
    if (pos_ == filled_ && !Refill()) {
      out->clear();
      return;
    }
    const uint64_t take = std::min<uint64_t>(n - out->size(), filled_ - pos_);
    out->append(reinterpret_cast<const char*>(buffer_.data() + pos_), take);
    pos_ += take;
  }
}

namespace {

// --- Shared pieces of both passes -------------------------------------------

// The message for a codec id that has no decoder here: ids 2, 3 and 6 were
// used by test versions.
bool FailUnknownCodec(uint8_t id, std::string* error) {
  return Fail(error, (id == 2 || id == 3 || id == 6) ? kMsgTestVersion : kMsgNewerVersion);
}

bool CrcMatches(uint32_t crc, uint32_t stored) {
#ifdef FUZZING_BUILD_MODE_UNSAFE_FOR_PRODUCTION
  (void)crc, (void)stored;
  return true;  // let the fuzzer past the checksums
#else
  return crc == stored;
#endif
}

// Decoded tables or header copy.  The buffer is left uninitialised so that
// a claimed size costs memory only once a decoder actually writes it; the
// caller has taken it from the budget.
class DecodedBytes final : public ArchiveSource {
 public:
  uint64_t Size() override { return size_; }
  bool ReadAt(uint64_t offset, void* dst, size_t n) override {
    if (!RangeInside(offset, n, size_)) return false;
    if (n) std::memcpy(dst, bytes_.get() + offset, n);
    return true;
  }
  // Decodes packed bytes with codec into exactly raw_size bytes.
  bool Decode(const Codec& codec, const uint8_t* packed, uint64_t packed_size,
              uint64_t raw_size) {
    return Decode(raw_size, [&] { return codec.Decode(packed, packed_size, bytes_.get(), raw_size); });
  }
  // The same for the tables codec's payload, within limits: *needs
  // receives what it asked for beyond them.
  bool DecodeTables(const uint8_t* packed, uint64_t packed_size, uint64_t raw_size,
                    const tables::DecodeLimits& limits, tables::DecodeNeeds* needs) {
    return Decode(raw_size, [&] {
      return tables::DecodeTables(packed, packed_size, bytes_.get(), raw_size, limits, needs);
    });
  }

 private:
  template <typename Decoder>
  bool Decode(uint64_t raw_size, Decoder decode) {
    bytes_.reset(new uint8_t[raw_size ? raw_size : 1]);
    size_ = raw_size;
    return decode();
  }

  std::unique_ptr<uint8_t[]> bytes_;
  uint64_t size_ = 0;
};

// Checks block records against the stream table as they come and records
// them: streams in non-decreasing order, each filled without gap or excess.
class BlockChecker {
 public:
  explicit BlockChecker(ArchiveTables* tables)
      : tables_(tables), filled_(tables->streams.size(), 0) {}

  // No writer makes a block of no bytes, and a run of them would only
  // cost time and memory.
  bool Add(BlockRecord block, std::string* error) {
    const Codec* codec = CodecForId(block.codec);
    if (!codec) return Fail(error, kMsgNewerVersion);
    if (block.codec == kCodecTables || block.stream >= filled_.size() || block.stream < last_ ||
        block.raw_size == 0) {
      return Fail(error, kMsgBadBlockTable);
    }
    const uint64_t size = tables_->streams[block.stream].size;
    uint64_t& filled = filled_[block.stream];
    if ((codec->MaxBlock() != Codec::kUnlimited && block.raw_size > kMaxLimitedBlock) ||
        block.raw_size > size - filled) {
      return Fail(error, kMsgBadBlockTable);
    }
    block.stream_offset = filled;
    filled += block.raw_size;
    last_ = block.stream;
    tables_->blocks.push_back(block);
    return true;
  }

  bool Finish(std::string* error) const {
    for (size_t s = 0; s < filled_.size(); ++s) {
      if (filled_[s] != tables_->streams[s].size) return Fail(error, kMsgBlocksDoNotAddUp);
    }
    return true;
  }

 private:
  ArchiveTables* tables_;
  std::vector<uint64_t> filled_;  ///< raw bytes of each stream seen so far
  uint64_t last_ = 0;             ///< stream of the previous block
};

// The trailer's fields.
struct Trailer {
  uint64_t copy_offset = 0;
  uint32_t copy_crc = 0;
};

// The trailer in the source's last 16 bytes; false when they are none.
bool ReadTrailer(ArchiveSource& source, Trailer* trailer) {
  const uint64_t size = source.Size();
  uint8_t bytes[kTrailerSize];
  if (size < kTrailerSize || !source.ReadAt(size - kTrailerSize, bytes, kTrailerSize) ||
      std::memcmp(bytes + kTrailerMagicOffset, kTrailerMagic, 4) != 0) {
    return false;
  }
  trailer->copy_offset = LoadLe64(bytes + kTrailerCopyOffset);
  trailer->copy_crc = LoadLe32(bytes + kTrailerCrcOffset);
  return true;
}

// --- First pass ---------------------------------------------------------------

constexpr uint64_t kCrcPiece = 1 << 20;

}  // namespace

bool RangeCrcMatches(ArchiveSource& source, uint64_t offset, uint64_t n, uint32_t stored,
                     bool* read_failed) {
  std::vector<uint8_t> piece(std::min(n, kCrcPiece));
  uint32_t crc = 0;
  for (uint64_t done = 0; done < n;) {
    const size_t k = static_cast<size_t>(std::min(n - done, kCrcPiece));
    if (!source.ReadAt(offset + done, piece.data(), k)) {
      *read_failed = true;
      return false;
    }
#ifndef FUZZING_BUILD_MODE_UNSAFE_FOR_PRODUCTION
    crc = Crc32c(piece.data(), k, crc);  // fuzz builds pass every checksum anyway
#endif
    done += k;
  }
  return CrcMatches(crc, stored);
}

namespace {

// The header CRC over [0, end): "truncated archive" when it cannot be
// read, "the archive's header is damaged" when it differs.
bool CheckHeaderCrc(ArchiveSource& source, uint64_t end, uint32_t stored, std::string* error) {
  bool read_failed = false;
  if (RangeCrcMatches(source, 0, end, stored, &read_failed)) return true;
  return Fail(error, read_failed ? kMsgTruncated : kMsgHeaderDamaged);
}

// Reads [offset, offset + n) into *bytes, n taken from the budget first.
bool ReadRange(ArchiveSource& source, ReadBudget* budget, uint64_t offset, uint64_t n,
               std::vector<uint8_t>* bytes) {
  if (n == 0) return true;
  if (budget) budget->Take(1, n);
  bytes->resize(n);
  return source.ReadAt(offset, bytes->data(), n);
}

// The longest coded tables or header copy a writer makes: tables are packed
// only when that makes them shorter, and a stored copy is its codec byte,
// its length and the plain copy, which may be at most kMaxPackedRawSize
// long.  A longer claim is damage, refused before its checksum is taken.
constexpr uint64_t kMaxCodedTables = 1 + kMaxVarintBytes + kMaxPackedRawSize;

// Whether the records that coded tables at [offset, offset + length) announce
// in the head of their payload fit in the records' pool.  Only that head is
// read: tables too large are refused before anything of their size is read,
// allocated or decoded.  Codecs that announce nothing, and a head that
// cannot be read, pass (the tables' own reading counts them).
bool AnnouncedRecordsFit(ArchiveSource& source, const Codec& codec, const ReadBudget& budget,
                         uint64_t offset, uint64_t length, std::string* error) {
  uint8_t head[Codec::kTableCountsHead];
  const size_t n = static_cast<size_t>(std::min<uint64_t>(length, sizeof head));
  TableCounts counts;
  if (!source.ReadAt(offset, head, n) || !codec.PeekTableCounts(head, n, &counts)) return true;
  return budget.RecordsFit(TableRecordBytes(counts), error);
}

// Whether codec is the tables codec, whose packed form may be any ratio
// smaller than the tables (PackedRawSizeAllowed): its decoder holds to the
// counts at the head of its payload and to the budget.  Every other codec,
// block-sorting included (writers use it for tables only within the
// ratio), could spend seconds decoding a few hundred bytes.
bool PacksTables(CodecId codec) { return codec == kCodecTables; }

// Decodes packed bytes into *decoded after taking the decoded size and the
// codec's working memory from the budget; false with the damage message,
// or the refusal of tables too large, in *error.  What the tables codec's
// decoder holds depends on the columns of its payload more than on the
// decoded size: it is given what the budget has left and counts what it
// holds against that as it goes, and its values may stand for no more
// records than the pool has left.
bool DecodeWithin(const Codec& codec, ReadBudget* budget, const uint8_t* packed,
                  uint64_t packed_size, uint64_t raw_size, DecodedBytes* decoded,
                  const char* damage_message, std::string* error) {
  budget->Take(1, std::max<uint64_t>(raw_size, 1));
  if (codec.Id() != kCodecTables) {
    budget->Take(1, std::max<uint64_t>(codec.DecodeMemory(packed, packed_size, raw_size), 1));
    return decoded->Decode(codec, packed, packed_size, raw_size) || Fail(error, damage_message);
  }
  tables::DecodeNeeds needs;
  if (decoded->DecodeTables(packed, packed_size, raw_size, {budget->left(), budget->records_left()},
                            &needs)) {
    return true;
  }
  if (needs.records && !budget->RecordsFit(needs.records, error)) return false;
  if (needs.memory > budget->left()) budget->Take(1, needs.memory);  // throws the pass's shortfall
  return Fail(error, damage_message);
}

bool ReadPackedTables(ArchiveSource& source, ArchiveReader& reader, ArchiveTables* tables,
                      std::string* error) {
  const uint8_t codec_id = reader.ReadByte();
  const uint64_t raw_size = reader.ReadVarint();
  const uint64_t packed_size = reader.ReadVarint();
  const uint64_t packed_offset = reader.Position();
  reader.Skip(packed_size);
  const uint32_t stored = reader.ReadU32();
  if (!reader.ok()) return Fail(error, kMsgTruncated);
  if (packed_size > kMaxCodedTables) return Fail(error, kMsgHeaderDamaged);
  if (!CheckHeaderCrc(source, packed_offset + packed_size, stored, error)) return false;
  const Codec* codec = CodecForId(codec_id);
  if (!codec) return FailUnknownCodec(codec_id, error);
  if (!PackedRawSizeAllowed(raw_size, packed_size, !PacksTables(codec_id))) {
    return Fail(error, kMsgHeaderDamaged);
  }
  if (!reader.budget()->DecodedTablesFit(raw_size, error) ||
      !AnnouncedRecordsFit(source, *codec, *reader.budget(), packed_offset, packed_size, error)) {
    return false;
  }
  std::vector<uint8_t> packed;
  if (!ReadRange(source, reader.budget(), packed_offset, packed_size, &packed)) {
    return Fail(error, kMsgTruncated);
  }
  DecodedBytes plain;
  if (!DecodeWithin(*codec, reader.budget(), packed.data(), packed_size, raw_size, &plain,
                    kMsgHeaderDamaged, error)) {
    return false;
  }
  packed = {};  // the packed bytes are no longer needed
  // Counts are bounded by the decoded length, as in the header copy, not by
  // the archive's: an archive of empty entries whose names pack well holds
  // more entries than bytes.
  ArchiveReader tables_reader(&plain, reader.budget());
  if (!ReadPlainTables(tables_reader, raw_size, tables, error)) return false;
  if (!tables_reader.ok() || tables_reader.Position() != raw_size) {
    return Fail(error, kMsgHeaderDamaged);
  }
  return true;
}

bool ReadBlockRecords(ArchiveReader& reader, ArchiveTables* tables, std::string* error) {
  BlockChecker checker(tables);
  while (true) {
    BlockRecord block;
    block.codec = reader.ReadByte();
    if (!reader.ok()) return Fail(error, kMsgTruncated);
    if (block.codec == kBlockListEnd) break;
    block.stream = reader.ReadVarint();
    block.raw_size = reader.ReadVarint();
    block.packed_size = reader.ReadVarint();
    block.crc = reader.ReadU32();
    if (!reader.ok() || block.packed_size > reader.Remaining()) return Fail(error, kMsgTruncated);
    block.data_offset = reader.Position();
    reader.Skip(block.packed_size);
    if (!reader.HoldRecords(1, sizeof(BlockRecord), error)) return false;
    if (!checker.Add(block, error)) return false;
  }
  return checker.Finish(error);
}

// Whether the header copy and its trailer follow the end byte: an archive
// cut anywhere after its end byte still reads, but has lost them.
// *trailer receives the trailer when they do.
bool EndFollows(ArchiveSource& source, uint64_t copy_offset, Trailer* trailer) {
  const uint64_t size = source.Size();
  return size >= copy_offset && size - copy_offset > kTrailerSize &&
         ReadTrailer(source, trailer) && trailer->copy_offset == copy_offset;
}

// Whether the header copy named by the trailer EndFollows found still
// matches the trailer's CRC.  The first pass does not need the copy, but it
// is what saves the archive once its start is damaged: a copy gone bad must
// be found while the start is still sound and the archive can be repaired.
bool CopyMatchesTrailer(ArchiveSource& source, const Trailer& trailer) {
  const uint64_t length = source.Size() - kTrailerSize - trailer.copy_offset;
  if (length > kMaxCodedTables) return false;
  bool read_failed = false;
  return RangeCrcMatches(source, trailer.copy_offset, length, trailer.copy_crc, &read_failed);
}

// The header and the tables after it, plain or packed, up to and with
// their CRC.  *checked (when given) is set once nothing more is counted
// against the budget before the CRC is found to match: packed tables are
// counted only after it, plain tables before it.
bool ReadStart(ArchiveSource& source, ArchiveReader& reader, ArchiveTables* tables,
               std::string* error, bool* checked = nullptr) {
  bool packed = false;
  if (!ReadHeader(reader, reader.size(), tables, error, &packed)) return false;
  if (checked) *checked = packed;
  if (packed) return ReadPackedTables(source, reader, tables, error);
  const uint64_t end = reader.Position();
  const uint32_t stored = reader.ReadU32();
  if (!reader.ok()) return Fail(error, kMsgTruncated);
  if (!CheckHeaderCrc(source, end, stored, error)) return false;
  if (checked) *checked = true;
  return true;
}

// *checked: as ReadStart sets it.
bool ReadFirstPass(ArchiveSource& source, ReadBudget* budget, ArchiveTables* tables,
                   std::string* error, bool* checked) {
  ArchiveReader reader(&source, budget);
  if (!ReadStart(source, reader, tables, error, checked)) return false;
  if (!ReadBlockRecords(reader, tables, error)) return false;
  Trailer trailer;
  tables->end_missing = !EndFollows(source, reader.Position(), &trailer);
  tables->copy_damaged = !tables->end_missing && !CopyMatchesTrailer(source, trailer);
  return true;
}

// --- Fallback: the header copy ---------------------------------------------

// Reads and decodes the header copy named by the trailer into *decoded;
// *copy_offset receives its offset.
bool DecodeHeaderCopy(ArchiveSource& source, ReadBudget* budget, uint64_t* copy_offset,
                      DecodedBytes* decoded, std::string* error) {
  const uint64_t size = source.Size();
  Trailer trailer;
  if (!ReadTrailer(source, &trailer)) return Fail(error, kMsgNoCopy);
  const uint64_t offset = trailer.copy_offset;
  if (offset == 0 || offset >= size - kTrailerSize) return Fail(error, kMsgCopyDamaged);
  const uint64_t length = size - kTrailerSize - offset;
  if (length > kMaxCodedTables) return Fail(error, kMsgCopyDamaged);
  bool read_failed = false;
  if (!RangeCrcMatches(source, offset, length, trailer.copy_crc, &read_failed)) {
    return Fail(error, read_failed ? kMsgCannotRead : kMsgCopyDamaged);
  }
  // The codec byte and the raw size come first: a copy that cannot be
  // decoded within the budget is refused before it is read whole.
  uint8_t head[1 + kMaxVarintBytes];
  const size_t head_length = static_cast<size_t>(std::min<uint64_t>(length, sizeof head));
  if (!source.ReadAt(offset, head, head_length)) return Fail(error, kMsgCannotRead);
  const uint8_t* p = head + 1;
  uint64_t raw_size = 0;
  if (!GetVarint(&p, head + head_length, &raw_size)) return Fail(error, kMsgCopyDamaged);
  const size_t skip = static_cast<size_t>(p - head);
  const Codec* codec = CodecForId(head[0]);
  if (!codec) return FailUnknownCodec(head[0], error);
  if (!PackedRawSizeAllowed(raw_size, length - skip, !PacksTables(head[0]))) {
    return Fail(error, kMsgCopyDamaged);
  }
  if (!budget->DecodedTablesFit(raw_size, error) ||
      !AnnouncedRecordsFit(source, *codec, *budget, offset + skip, length - skip, error)) {
    return false;
  }
  std::vector<uint8_t> coded;
  if (!ReadRange(source, budget, offset + skip, length - skip, &coded)) {
    return Fail(error, kMsgCannotRead);
  }
  if (!DecodeWithin(*codec, budget, coded.data(), coded.size(), raw_size, decoded, kMsgCopyDamaged,
                    error)) {
    return false;
  }
  *copy_offset = offset;
  return true;
}

// A block row of the copy (codec, stream, sizes, CRC, offset) is held in
// no fewer bytes than its largest written form: see kDecodedTablesSlack.
static_assert(sizeof(BlockRecord) >= 1 + 4 + 4 * kMaxVarintBytes);

// Reads the block rows of the decoded copy; their data must lie before the
// end byte, in order and without overlap.
bool ReadCopyBlockRows(ArchiveReader& reader, uint64_t archive_size, uint64_t copy_offset,
                       ArchiveTables* tables, std::string* error) {
  reader.Skip(4);  // the stored header CRC: the copy's own CRC covered it
  const uint64_t count = reader.ReadVarint();
  if (!reader.ok() || count > archive_size || count > reader.Remaining() / kMinBlockRowBytes) {
    return Fail(error, kMsgCopyDamaged);
  }
  if (!reader.HoldRecords(count, sizeof(BlockRecord), error)) return false;
  tables->blocks.reserve(count);
  BlockChecker checker(tables);
  uint64_t previous_end = 0;
  for (uint64_t b = 0; b < count; ++b) {
    BlockRecord block;
    block.codec = reader.ReadByte();
    block.stream = reader.ReadVarint();
    block.raw_size = reader.ReadVarint();
    block.packed_size = reader.ReadVarint();
    block.crc = reader.ReadU32();
    block.data_offset = reader.ReadVarint();
    if (!reader.ok() || block.data_offset < previous_end || block.packed_size >= copy_offset ||
        block.data_offset > copy_offset - 1 - block.packed_size) {
      return Fail(error, kMsgCopyDamaged);
    }
    previous_end = block.data_offset + block.packed_size;
    if (!checker.Add(block, error)) return false;
  }
  return checker.Finish(error);
}

bool ReadFromCopy(ArchiveSource& source, ReadBudget* budget, ArchiveTables* tables,
                  std::string* error) {
  uint64_t copy_offset = 0;
  DecodedBytes decoded;
  if (!DecodeHeaderCopy(source, budget, &copy_offset, &decoded, error)) return false;
  ArchiveReader reader(&decoded, budget);
  if (!ReadHeader(reader, decoded.Size(), tables, error, nullptr)) return false;
  return ReadCopyBlockRows(reader, source.Size(), copy_offset, tables, error);
}

// Runs one pass, turning a need beyond its budget into the shortage in
// words and any other allocation failure into that pass's damage message.
template <typename Pass>
bool RunPass(Pass pass, const char* damage_message, std::string* error) {
  try {
    return pass();
  } catch (const ReadBudget::Shortfall& shortfall) {
    return Fail(error, ReadMemoryMessage(shortfall.need, shortfall.limit));
  } catch (const std::bad_alloc&) {
    return Fail(error, damage_message);
  } catch (const std::length_error&) {
    return Fail(error, damage_message);
  }
}

bool IsVersionMessage(const std::string& message) {
  return message == kMsgNewerVersion || message == kMsgTestVersion;
}

}  // namespace

bool ReadArchiveStart(ArchiveSource& source, ReadBudget* budget, ArchiveTables* tables,
                      std::string* error, uint64_t* end) {
  return RunPass(
      [&] {
        ArchiveReader reader(&source, budget);
        if (!ReadStart(source, reader, tables, error)) return false;
        *end = reader.Position();
        return true;
      },
      kMsgHeaderDamaged, error);
}

bool ReadArchiveCopy(ArchiveSource& source, ReadBudget* budget, ArchiveTables* tables,
                     std::string* error) {
  return RunPass([&] { return ReadFromCopy(source, budget, tables, error); }, kMsgCopyDamaged, error);
}

bool ReadArchive(ArchiveSource& source, ArchiveTables* tables, std::string* error) {
  return ReadArchive(source, tables, error, DefaultMemoryBudget());
}

bool ReadArchive(ArchiveSource& source, ArchiveTables* tables, std::string* error,
                 uint64_t memory, uint64_t tables_memory) {
  std::string first_error;
  bool first_checked = false;
  ReadBudget first_budget(memory, tables_memory);
  const auto first_pass = [&] {
    return ReadFirstPass(source, &first_budget, tables, &first_error, &first_checked);
  };
  if (RunPass(first_pass, kMsgHeaderDamaged, &first_error)) {
    tables->from_copy = 0;
    return true;
  }
  *tables = ArchiveTables();  // what the first pass kept is not needed now
  ArchiveTables copy_tables;
  std::string copy_error;
  ReadBudget copy_budget(memory, tables_memory);
  if (ReadArchiveCopy(source, &copy_budget, &copy_tables, &copy_error)) {
    tables->tier = copy_tables.tier;
    tables->entries = std::move(copy_tables.entries);
    tables->recipes = std::move(copy_tables.recipes);
    tables->streams = std::move(copy_tables.streams);
    tables->blocks = std::move(copy_tables.blocks);
    tables->total_size = copy_tables.total_size;
    tables->from_copy = 1;
    tables->end_missing = 0;
    tables->copy_damaged = 0;
    return true;
  }
  if (IsVersionMessage(copy_error)) return Fail(error, copy_error);
  if (first_error == kMsgNewerVersion) return Fail(error, kMsgDamagedOrLater);
  // A first pass short of memory before it could take its checksum may
  // have counted damaged bytes, or sound ones too many for the memory
  // given: with the copy damaged too, nothing tells which, so both are
  // told (damage first: more memory helps only in the second case).
  if (!first_checked && first_error.starts_with(kMsgTablesNeedMemory) &&
      copy_error == kMsgCopyDamaged) {
    return Fail(error, std::string(kMsgHeaderDamaged) + ", or " + first_error);
  }
  return Fail(error, first_error);
}

bool ReadInfo(ArchiveSource& source, ArchiveInfo* info, std::string* error) {
  ArchiveTables tables;
  if (!ReadArchive(source, &tables, error)) return false;
  FillListingInfo(std::move(tables), info);
  return true;
}

void FillListingInfo(ArchiveTables tables, ArchiveInfo* info) {
  info->tier_name = TierName(tables.tier);
  info->from_copy = tables.from_copy;
  info->total_size = tables.total_size;
  info->entries = std::move(tables.entries);
  info->recipes = std::move(tables.recipes);
  info->streams = std::move(tables.streams);
  info->blocks.clear();
  for (const BlockRecord& block : tables.blocks) {
    info->blocks.push_back(BlockInfoOf(block));
  }
  // Each stream is listed with the codec of its first block.
  for (auto it = info->blocks.rbegin(); it != info->blocks.rend(); ++it) {
    info->streams[it->stream].codec_name = it->codec_name;
  }
}

BlockInfo BlockInfoOf(const BlockRecord& block) {
  BlockInfo row;
  row.stream = block.stream;
  row.stream_offset = block.stream_offset;
  row.raw_size = block.raw_size;
  row.packed_size = block.packed_size;
  row.codec_name = CodecName(block.codec);
  return row;
}

}  // namespace kzel
