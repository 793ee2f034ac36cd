// \file
// \brief Reads the archive header and the plain tables (entries, recipes,
// streams) into ArchiveTables, checking every invariant of the tables.
//
// Counts are compared with the caller's limit (the length of what is being
// read) and with what the bytes left can hold at the smallest size of a
// record, and the memory the records will take is taken from the read's
// budget, and from the records' pool (kTablesMemory), before their vectors
// are reserved, so a crafted count cannot cause a large allocation.  Names
// and link targets are bounded by the bytes left in the source, and taken
// from the same pool before they are read.  Sums of sizes use checked
// arithmetic.
#include <algorithm>
#include <cstring>
#include <limits>

#include "engine/layout/archive_layout.hpp"
#include "engine/archive/archive_messages.hpp"
#include "engine/archive/archive_reader.hpp"
#include "base/checked_math.hpp"
#include "base/error.hpp"
#include "base/message_text.hpp"
#include "engine/archive/name_rules.hpp"
#include "engine/codecs/tables_decoder.hpp"

namespace kzel {
namespace {

// Per-entry bookkeeping of the recipe and stream checks.
struct EntryUse {
  uint8_t has_recipe = 0;  ///< an entry with has_parts whose recipe was read
  uint8_t part_used = 0;   ///< a part named by some recipe
  uint8_t in_stream = 0;   ///< a member of some stream
};

// What one entry takes in memory while the tables are read, besides its
// name and link target.
constexpr uint64_t kEntryRecordBytes = sizeof(Entry) + sizeof(EntryUse);

// Decoded tables are refused before they are decoded when they are longer
// than their records could take (kDecodedTablesSlack); that holds while
// each record is held in no fewer bytes than its largest written form, with
// varints of ten bytes.  An entry: flags, name length, time, mode, size,
// class and duplicate index, and the references to it from one stream
// (index and transformed size) and from one recipe (as skeleton or part),
// each entry being used at most once by each.  A recipe: entry, CRC and
// count of segments (its skeleton counts as an entry's).  A segment: kind,
// the deflate parameters, a count of parts, the re-creation data's size and
// its own size.  A stream: class, filter, count of members.
constexpr uint64_t kVarintMost = 10;
static_assert(kEntryRecordBytes >= 2 + 5 * kVarintMost + 3 * kVarintMost);
static_assert(sizeof(Recipe) >= 2 * kVarintMost + 4);
static_assert(sizeof(Segment) >= 1 + 2 + 3 * kVarintMost);
static_assert(sizeof(StreamRecord) >= 2 + kVarintMost);

// Values of the tables codec's payload are held to the records' pool at
// kRecordBytesPerValue each (tables_decoder.hpp), which holds while each
// record takes from the pool at least that for every value it is packed
// into.  An entry: its name prefix, time, mode, and size or duplicate, and
// its uses, each at most once, as a stream member (index and transformed
// size) and as a part of a segment (whose own records take less for
// them).  A recipe: entry, skeleton and count of segments.  A segment,
// besides its parts: count of parts, re-creation size and size.  A stream:
// count of members.  A block row: stream, raw size, packed size, offset.
static_assert(kEntryRecordBytes >= (4 + 2 + 1) * tables::kRecordBytesPerValue);
static_assert(sizeof(Recipe) >= 3 * tables::kRecordBytesPerValue);
static_assert(sizeof(Segment) >= 3 * tables::kRecordBytesPerValue);
static_assert(sizeof(StreamRecord) >= tables::kRecordBytesPerValue);
static_assert(sizeof(BlockRecord) >= 4 * tables::kRecordBytesPerValue);

bool IsStoredFile(const Entry& e) {
  return !e.is_folder && e.size != 0 && e.duplicate_of < 0 && !e.has_parts;
}

bool CheckEntryFlags(uint8_t flags, bool after_part, std::string* error) {
  if (flags & kEntryReservedBits) return Fail(error, kMsgNewerVersion);
  const bool link_clash = (flags & kEntryLink) &&
                          (flags & (kEntryFolder | kEntryDuplicate | kEntryPart | kEntryHasParts));
  const bool part_clash = (flags & kEntryPart) && (flags & (kEntryFolder | kEntryHasParts));
  const bool parts_clash = (flags & kEntryHasParts) && (flags & (kEntryFolder | kEntryDuplicate));
  if (link_clash || part_clash || parts_clash) return Fail(error, kMsgBadEntryFlags);
  if (after_part && !(flags & kEntryPart)) return Fail(error, kMsgBadEntryFlags);
  return true;
}

// The size, class and duplicate index of a file entry.
bool ReadFileFields(ArchiveReader& reader, uint8_t flags, ArchiveTables* tables, Entry* entry,
                    std::string* error) {
  entry->size = reader.ReadVarint();
  entry->content_class = reader.ReadByte();
  if (!entry->is_part) {
    // Saturates instead of wrapping: the total is for display only.
    if (!CheckedAdd(tables->total_size, entry->size, &tables->total_size)) {
      tables->total_size = std::numeric_limits<uint64_t>::max();
    }
  }
  if (!(flags & kEntryDuplicate)) return true;
  const uint64_t index = reader.ReadVarint();
  const std::vector<Entry>& entries = tables->entries;
  if (!reader.ok() || index >= entries.size() || entries[index].is_folder ||
      entries[index].duplicate_of >= 0 || entries[index].size != entry->size || entry->size == 0) {
    return Fail(error, kMsgBadDuplicate);
  }
  entry->duplicate_of = static_cast<int32_t>(index);
  return true;
}

bool ReadEntry(ArchiveReader& reader, ArchiveTables* tables, bool after_part, Entry* entry,
               std::string* error) {
  const uint8_t flags = reader.ReadByte();
  if (!CheckEntryFlags(flags, after_part, error)) return false;
  entry->is_part = (flags & kEntryPart) != 0;
  entry->has_parts = (flags & kEntryHasParts) != 0;

  const uint64_t name_length = reader.ReadVarint();
  if (!reader.ok() || name_length > reader.Remaining()) return Fail(error, kMsgTruncated);
  // Names are held as long as the tables: they come out of the same pool.
  if (!reader.HoldRecords(1, name_length, error)) return false;
  reader.ReadBytes(name_length, &entry->name);
  if (!reader.ok()) return Fail(error, kMsgTruncated);
  if (!IsSafeRelativeName(entry->name)) return Fail(error, kMsgUnsafeName + EscapedForMessage(entry->name));

  entry->is_folder = (flags & kEntryFolder) != 0;
  entry->mtime = ZigZagDecode(reader.ReadVarint());
  if (flags & kEntryMode) {
    const uint64_t mode = reader.ReadVarint();
    if (mode > kMaxMode) return Fail(error, kMsgBadPermissions);
    entry->mode = static_cast<int32_t>(mode);
  }
  if (flags & kEntryLink) {
    const uint64_t length = reader.ReadVarint();
    if (!reader.ok() || length < 1 || length > kMaxLinkLength) return Fail(error, kMsgBadLink);
    if (!reader.HoldRecords(1, length, error)) return false;
    reader.ReadBytes(length, &entry->link);
    // A 0 byte would cut the target short on the way to the file system.
    if (!reader.ok() || entry->link.find('\0') != std::string::npos) {
      return Fail(error, kMsgBadLink);
    }
    return true;
  }
  if (!entry->is_folder) {
    if (!ReadFileFields(reader, flags, tables, entry, error)) return false;
    if (flags & kEntryDuplicate) return true;
  }
  if (!reader.ok()) return Fail(error, kMsgTruncated);
  return true;
}

bool ReadEntries(ArchiveReader& reader, uint64_t limit, ArchiveTables* tables, std::string* error) {
  const uint64_t count = reader.ReadVarint();
  // Indices are stored as 32-bit values in memory.
  if (!reader.ok() || count > limit || count > std::numeric_limits<int32_t>::max() ||
      count > reader.Remaining() / kMinEntryBytes) {
    return Fail(error, kMsgTruncated);
  }
  if (!reader.HoldRecords(count, kEntryRecordBytes, error)) return false;
  tables->entries.reserve(count);
  bool after_part = false;
  for (uint64_t i = 0; i < count; ++i) {
    Entry entry;
    if (!ReadEntry(reader, tables, after_part, &entry, error)) return false;
    after_part = after_part || entry.is_part;
    tables->entries.push_back(std::move(entry));
  }
  return true;
}

// Recipe reading state: the running totals of one recipe.
struct RecipeTotals {
  uint64_t output = 0;    ///< bytes of the entry produced so far
  uint64_t skeleton = 0;  ///< skeleton bytes consumed so far
};

class RecipeReader {
 public:
  RecipeReader(ArchiveReader& reader, uint64_t limit, const std::vector<Entry>& entries,
               std::vector<EntryUse>* use)
      : reader_(reader), limit_(limit), entries_(entries), use_(*use) {}

  bool Read(Recipe* recipe, std::string* error);

 private:
  bool ReadSegment(const Recipe& recipe, bool* seen_stream, Segment* segment, std::string* error);
  // Reads one part index and marks the part used.
  bool TakePart(uint32_t* part);
  bool Consume(uint64_t* total, uint64_t n, uint64_t available) const {
    if (*total > available || n > available - *total) return false;
    *total += n;
    return true;
  }

  ArchiveReader& reader_;
  uint64_t limit_;
  const std::vector<Entry>& entries_;
  std::vector<EntryUse>& use_;
  RecipeTotals totals_;
};

bool RecipeReader::TakePart(uint32_t* part) {
  const uint64_t index = reader_.ReadVarint();
  if (!reader_.ok() || index >= entries_.size() || !entries_[index].is_part ||
      use_[index].part_used) {
    return false;
  }
  use_[index].part_used = 1;
  *part = static_cast<uint32_t>(index);
  return true;
}

bool RecipeReader::ReadSegment(const Recipe& recipe, bool* seen_stream, Segment* segment,
                               std::string* error) {
  const uint8_t kind = reader_.ReadByte();
  if (!reader_.ok()) return Fail(error, kMsgTruncated);
  if (kind > kLastSegmentKind) return Fail(error, kMsgNewerVersion);
  if (kind == kSegmentContinuation && !*seen_stream) return Fail(error, kMsgBadRecipe);
  *segment = SegmentOfKind(kind);
  if (kind == kSegmentDeflate || kind == kSegmentKitRecipe || kind == kSegmentOtherStream) {
    if (!TakePart(&segment->part)) return Fail(error, kMsgBadRecipe);
  }
  if (kind == kSegmentDeflate) {
    const uint8_t levels = reader_.ReadByte();
    const uint8_t window = reader_.ReadByte();
    if (!ParseDeflateParams(levels, window, &segment->deflate)) return Fail(error, kMsgBadRecipe);
  }
  if (kind == kSegmentMultiPart) {
    const uint64_t count = reader_.ReadVarint();
    if (!reader_.ok() || count < 2 || count > entries_.size() || count > limit_ ||
        count > reader_.Remaining()) {
      return Fail(error, kMsgBadRecipe);
    }
    if (!reader_.HoldRecords(count, sizeof(uint32_t), error)) return false;
    segment->parts.reserve(count);
    uint64_t joined = 0;
    for (uint64_t k = 0; k < count; ++k) {
      uint32_t part = 0;
      if (!TakePart(&part) || !Consume(&joined, entries_[part].size, kMaxMultiPartBytes)) {
        return Fail(error, kMsgBadRecipe);
      }
      segment->parts.push_back(part);
    }
    segment->part = segment->parts[0];
  }
  const uint64_t skeleton_size = entries_[recipe.skeleton].size;
  if (kind == kSegmentKitRecipe || kind == kSegmentOtherStream || kind == kSegmentMultiPart) {
    segment->diff_size = reader_.ReadVarint();
    if (!reader_.ok() || !Consume(&totals_.skeleton, segment->diff_size, skeleton_size)) {
      return Fail(error, kMsgBadRecipe);
    }
  }
  segment->size = reader_.ReadVarint();
  if (!reader_.ok() || segment->size == 0 ||
      !Consume(&totals_.output, segment->size, entries_[recipe.entry].size)) {
    return Fail(error, kMsgBadRecipe);
  }
  if (kind == kSegmentLiteral && !Consume(&totals_.skeleton, segment->size, skeleton_size)) {
    return Fail(error, kMsgBadRecipe);
  }
  *seen_stream = *seen_stream || (kind != kSegmentLiteral && kind != kSegmentContinuation);
  return true;
}

bool RecipeReader::Read(Recipe* recipe, std::string* error) {
  const uint64_t entry = reader_.ReadVarint();
  const uint64_t skeleton = reader_.ReadVarint();
  recipe->crc = reader_.ReadU32();
  const uint64_t segments = reader_.ReadVarint();
  if (!reader_.ok() || segments > limit_ || segments > reader_.Remaining() / kMinSegmentBytes) {
    return Fail(error, kMsgTruncated);
  }
  if (!reader_.HoldRecords(segments, sizeof(Segment), error)) return false;
  recipe->segments.reserve(segments);
  const size_t n = entries_.size();
  if (entry >= n || !entries_[entry].has_parts || use_[entry].has_recipe || skeleton >= n ||
      !entries_[skeleton].is_part || use_[skeleton].part_used) {
    return Fail(error, kMsgBadRecipe);
  }
  use_[entry].has_recipe = 1;
  use_[skeleton].part_used = 1;
  recipe->entry = static_cast<uint32_t>(entry);
  recipe->skeleton = static_cast<uint32_t>(skeleton);
  totals_ = RecipeTotals();
  bool seen_stream = false;
  for (uint64_t s = 0; s < segments; ++s) {
    Segment segment;
    if (!ReadSegment(*recipe, &seen_stream, &segment, error)) return false;
    recipe->segments.push_back(std::move(segment));
  }
  if (totals_.output != entries_[entry].size || totals_.skeleton != entries_[skeleton].size) {
    return Fail(error, kMsgBadRecipe);
  }
  return true;
}

bool ReadRecipes(ArchiveReader& reader, uint64_t limit, ArchiveTables* tables,
                 std::vector<EntryUse>* use, std::string* error) {
  const uint64_t count = reader.ReadVarint();
  if (!reader.ok() || count > tables->entries.size() ||
      count > reader.Remaining() / kMinRecipeBytes) {
    return Fail(error, kMsgTruncated);
  }
  if (!reader.HoldRecords(count, sizeof(Recipe), error)) return false;
  tables->recipes.reserve(count);
  RecipeReader recipes(reader, limit, tables->entries, use);
  for (uint64_t r = 0; r < count; ++r) {
    Recipe recipe;
    if (!recipes.Read(&recipe, error)) return false;
    tables->recipes.push_back(std::move(recipe));
  }
  for (size_t i = 0; i < tables->entries.size(); ++i) {
    const Entry& e = tables->entries[i];
    if ((e.has_parts && !(*use)[i].has_recipe) || (e.is_part && !(*use)[i].part_used)) {
      return Fail(error, kMsgBadRecipe);
    }
  }
  return true;
}

// Largest transformed size a member of the given size may have: 4 x size +
// 4096, saturating.
uint64_t MaxMemberSize(uint64_t size) {
  uint64_t bound = 0;
  if (!CheckedMul<uint64_t>(size, 4, &bound) || !CheckedAdd<uint64_t>(bound, 4096, &bound)) {
    return std::numeric_limits<uint64_t>::max();
  }
  return bound;
}

bool ReadStream(ArchiveReader& reader, const std::vector<Entry>& entries,
                std::vector<EntryUse>* use, StreamRecord* stream, std::string* error) {
  stream->content_class = reader.ReadByte();
  stream->filter = reader.ReadByte();
  if (!reader.ok()) return Fail(error, kMsgTruncated);
  if (stream->filter > kLastFilter) return Fail(error, kMsgNewerVersion);
  const uint64_t members = reader.ReadVarint();
  if (!reader.ok() || members > entries.size() || members > reader.Remaining()) {
    return Fail(error, kMsgTruncated);
  }
  const bool sized = FilterStoresMemberSizes(stream->filter);
  if (!reader.HoldRecords(members, sizeof(uint32_t) + (sized ? sizeof(uint64_t) : 0), error)) {
    return false;
  }
  stream->members.reserve(members);
  if (sized) stream->member_sizes.reserve(members);
  for (uint64_t m = 0; m < members; ++m) {
    const uint64_t index = reader.ReadVarint();
    if (!reader.ok()) return Fail(error, kMsgTruncated);
    if (index >= entries.size() || !IsStoredFile(entries[index]) || (*use)[index].in_stream) {
      return Fail(error, kMsgBadStreamTable);
    }
    (*use)[index].in_stream = 1;
    stream->members.push_back(static_cast<uint32_t>(index));
    if (!CheckedAdd(stream->size, entries[index].size, &stream->size)) {
      return Fail(error, kMsgBadStreamTable);
    }
  }
  if (!sized) return true;
  stream->size = 0;
  for (const uint32_t member : stream->members) {
    const uint64_t size = reader.ReadVarint();
    if (!reader.ok()) return Fail(error, kMsgTruncated);
    if (size == 0 || size > MaxMemberSize(entries[member].size) ||
        !CheckedAdd(stream->size, size, &stream->size)) {
      return Fail(error, kMsgBadStreamTable);
    }
    stream->member_sizes.push_back(size);
  }
  return true;
}

bool ReadStreams(ArchiveReader& reader, uint64_t limit, ArchiveTables* tables,
                 std::vector<EntryUse>* use, std::string* error) {
  const uint64_t count = reader.ReadVarint();
  if (!reader.ok() || count > limit || count > reader.Remaining() / kMinStreamBytes) {
    return Fail(error, kMsgTruncated);
  }
  if (!reader.HoldRecords(count, sizeof(StreamRecord), error)) return false;
  tables->streams.reserve(count);
  for (uint64_t s = 0; s < count; ++s) {
    StreamRecord stream;
    if (!ReadStream(reader, tables->entries, use, &stream, error)) return false;
    tables->streams.push_back(std::move(stream));
  }
  for (size_t i = 0; i < tables->entries.size(); ++i) {
    if (IsStoredFile(tables->entries[i]) && !(*use)[i].in_stream) {
      return Fail(error, kMsgFileInNoStream);
    }
  }
  return true;
}

// count x each, or all ones when that does not fit in 64 bits.
uint64_t SaturatedProduct(uint64_t count, uint64_t each) {
  uint64_t product = 0;
  return CheckedMul(count, each, &product) ? product : std::numeric_limits<uint64_t>::max();
}

}  // namespace

uint64_t EntryTablesBytes(uint64_t name_length, uint64_t link_length) {
  return kEntryRecordBytes + name_length + link_length;
}

uint64_t TableRecordBytes(const TableCounts& counts) {
  uint64_t total = 0;
  for (const uint64_t bytes :
       {SaturatedProduct(counts.entries, kEntryRecordBytes),
        SaturatedProduct(counts.recipes, sizeof(Recipe)),
        SaturatedProduct(counts.streams, sizeof(StreamRecord)),
        SaturatedProduct(counts.blocks, sizeof(BlockRecord))}) {
    if (!CheckedAdd(total, bytes, &total)) return std::numeric_limits<uint64_t>::max();
  }
  return total;
}

bool ReadHeader(ArchiveReader& reader, uint64_t limit, ArchiveTables* tables, std::string* error,
                bool* packed) {
  uint8_t magic[kMagicSize];
  for (uint8_t& b : magic) b = reader.ReadByte();
  if (!reader.ok() || std::memcmp(magic, kArchiveMagic, kMagicSize) != 0) {
    return Fail(error, kMsgNotAnArchive);
  }
  const uint8_t version = reader.ReadByte();
  if (!reader.ok()) return Fail(error, kMsgTruncated);
  if (version >= kFirstTestVersion && version <= kLastTestVersion) {
    return Fail(error, kMsgTestVersion);
  }
  if (version != kArchiveVersion) return Fail(error, kMsgNewerVersion);
  const uint8_t flags = reader.ReadByte();
  if (!reader.ok()) return Fail(error, kMsgTruncated);
  if (flags & ~kFlagPackedTables) return Fail(error, kMsgNewerVersion);
  tables->tier = reader.ReadByte();
  if (!reader.ok()) return Fail(error, kMsgTruncated);
  if (packed && (flags & kFlagPackedTables)) {
    *packed = true;
    return true;
  }
  return ReadPlainTables(reader, limit, tables, error);
}

bool ReadPlainTables(ArchiveReader& reader, uint64_t limit, ArchiveTables* tables,
                     std::string* error) {
  if (!ReadEntries(reader, limit, tables, error)) return false;
  // Allocated only now: one small record per entry actually read.
  std::vector<EntryUse> use(tables->entries.size());
  if (!ReadRecipes(reader, limit, tables, &use, error)) return false;
  return ReadStreams(reader, limit, tables, &use, error);
}

}  // namespace kzel
