// \file
// \brief The tables decoder: see tables_decoder.hpp.
//
// Every count (E, R, S, B, a segment's part count, a stream's member count)
// is compared with the plain size (divided by the smallest size of its
// record, for the four table counts of the head, before any column is read)
// before it is used; no column may claim a raw length above the plain size
// plus 8, and all columns together no more than 4 times the plain size plus
// 4 KiB (a valid payload never comes near either); a column coded by zstd
// or block-sorting no more than the ratio to its packed length that tables
// packed by those codecs keep to (PackedRawSizeAllowed).  Each value comes
// from a varint of the plain tables, so all value columns together hold no
// more values than the plain size; and each stands for part of a record the
// reader holds (kRecordBytesPerValue), so no more than the records' pool
// allows either: 8 bytes a value, the plain size alone would let a few
// bytes of payload claim eight times the pool.
//
// A column holds one element per record field, so each is bounded before
// anything is allocated for it by the counts of the head or of an earlier
// column: flags, name prefix and time tokens hold E, the other entry
// columns at most E; the recipe columns R, the stream columns S, the block
// columns B (the CRC columns four bytes each); the segment columns at most
// the segments the recipes count, their parts one a segment unless one of
// them is multi-part, and never more than E (each part entry is used
// once); the member columns at most the members the streams count, no
// more than E in all (each entry is in one stream at most); link targets
// at most E of the longest a link may have, each with its end byte.  Name
// suffixes (when there are entries) are bounded by the plain size alone.
// A few bytes of payload can claim a column that long (a constant column
// costs three), and the plain size, bounded by the reader's records' pool,
// can be long, so the decode also counts what it holds (columns, their
// values, the working memory of their coders, the rebuilt tables, the
// longest name) against the memory it is given before allocating it.
#include "engine/codecs/tables_decoder.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <string_view>

#include "engine/layout/archive_layout.hpp"
#include "base/checked_math.hpp"
#include "base/varint.hpp"
#include "engine/codecs/codec.hpp"
#include "engine/codecs/tables_column_coder.hpp"

namespace kzel::tables {

bool HeldMemory::Take(uint64_t n) {
  if (n > limit_ - held_) {
    uint64_t need = 0;
    refused_need_ = CheckedAdd(held_, n, &need) ? need : ~0ull;
    return false;
  }
  held_ += n;
  return true;
}

ColumnReader::ColumnReader(const uint8_t* pos, const uint8_t* end, uint64_t limit,
                           uint64_t records, HeldMemory* memory)
    : limit_(limit + 8),
      budget_(4 * limit + 4096),
      values_left_(limit),
      values_in_pool_(records / kRecordBytesPerValue),
      memory_(memory) {
  cursor_.pos = pos;
  cursor_.end = end;
}

namespace {

// The memory a column's coder works in while it decodes `length` bytes
// from `packed` bytes coded in `mode`: the rANS decoding tables, or what
// the shared codec says.
uint64_t CoderMemory(ColumnMode mode, const Codec* codec, const uint8_t* packed,
                     uint64_t packed_size, uint64_t length) {
  if (codec) return codec->DecodeMemory(packed, packed_size, length);
  return RansDecodeMemory(packed, packed_size, mode == ColumnMode::kRansOrder1);
}

}  // namespace

bool ColumnReader::ReadColumn(std::vector<uint8_t>* out, uint64_t most) {
  return ReadColumn(out, most, ~0ull);
}

bool ColumnReader::ReadColumn(std::vector<uint8_t>* out, uint64_t most, uint64_t in_pool) {
  const uint8_t mode_byte = cursor_.ReadByte();
  const uint64_t length = cursor_.ReadVarint(false);
  if (!cursor_.ok || length > limit_ || length > budget_ || length > most) return false;
  if (length > in_pool) {
    // Both at most the plain size (2^32) and 8: the product cannot overflow.
    records_need_ = (values_read_ + length) * kRecordBytesPerValue;
    return false;
  }
  const ColumnMode mode = static_cast<ColumnMode>(mode_byte);
  // The whole stored column is found before its content is allocated.
  const uint8_t* p = nullptr;
  uint64_t packed = 0;
  uint8_t fill = 0;
  const Codec* codec = nullptr;
  switch (mode) {
    case ColumnMode::kRaw:
      if (!cursor_.Take(length, &p)) return false;
      break;
    case ColumnMode::kConstant:
      fill = cursor_.ReadByte();
      if (!cursor_.ok || length == 0) return false;
      break;
    case ColumnMode::kBsc:
    case ColumnMode::kZstd:
      codec = CodecForId(mode == ColumnMode::kBsc ? kCodecBsc : kCodecZstd);
      if (!codec) return false;
      [[fallthrough]];
    case ColumnMode::kRansOrder0:
    case ColumnMode::kRansOrder1:
      packed = cursor_.ReadVarint(false);
      if (!cursor_.ok || !cursor_.Take(packed, &p)) return false;
      // zstd and block-sorting may take seconds over a few hundred bytes
      // that claim hundreds of MiB: their columns are held to the ratio
      // tables packed by them are, and writers code no column beyond it.
      if (codec && !PackedRawSizeAllowed(length, packed, true)) return false;
      break;
    default:
      return false;
  }
  const uint64_t working = mode == ColumnMode::kRaw || mode == ColumnMode::kConstant
                               ? 0
                               : CoderMemory(mode, codec, p, packed, length);
  if (!memory_->Take(length)) return false;
  budget_ -= length;
  out->assign(length, 0);
  if (mode == ColumnMode::kRaw) {
    if (length) std::memcpy(out->data(), p, length);
    return true;
  }
  if (mode == ColumnMode::kConstant) {
    std::fill(out->begin(), out->end(), fill);
    return true;
  }
  if (!memory_->Take(working)) return false;
  const bool ok = codec ? codec->Decode(p, packed, out->data(), length)
                        : RansDecode(p, packed, mode == ColumnMode::kRansOrder1, out->data(), length);
  memory_->Give(working);
  return ok;
}

bool ColumnReader::ReadValues(std::vector<uint64_t>* out, uint64_t most) {
  std::vector<uint8_t> tokens;
  if (!ReadColumn(&tokens, std::min(most, values_left_), values_in_pool_)) return false;
  values_left_ -= tokens.size();
  values_in_pool_ -= tokens.size();
  values_read_ += tokens.size();
  uint64_t extra = 0;
  for (const uint8_t t : tokens) extra += TokenExtraBits(t);
  std::vector<uint8_t> bits;
  const uint64_t bit_bytes = (extra + 7) / 8;
  if (extra > 0 && (!ReadColumn(&bits, bit_bytes) || bits.size() != bit_bytes)) return false;
  if (!memory_->Take(tokens.size() * sizeof(uint64_t))) return false;
  JoinValues(tokens, bits, out);
  memory_->Give(tokens.size() + bits.size());  // both are freed on return
  return true;
}

bool CountsFit(const Columns& c, uint64_t plain_size) {
  return c.entries <= plain_size / kMinEntryBytes && c.recipes <= plain_size / kMinRecipeBytes &&
         c.streams <= plain_size / kMinStreamBytes && c.blocks <= plain_size / kMinBlockRowBytes;
}

namespace {

// What the columns read so far tell of the later ones: the segments the
// recipes count, the parts those segments take (known only without
// multi-part segments, whose part counts come after the parts), and the
// members the streams count.
struct LaterCounts {
  uint64_t segments = 0;
  uint64_t parts = 0;
  uint64_t members = 0;
};

// The most elements (values, or bytes) column c holds in tables of the
// head's counts and what earlier columns counted; all ones where only the
// plain size bounds it.
uint64_t MostIn(int c, const Columns& k, const LaterCounts& later) {
  switch (c) {
    case kFlags: case kNamePrefix: case kMtimeToken: case kMtimeNew: case kMtimeFar: case kMode:
    case kSize: case kDup: case kClass:
      return k.entries;
    case kNameSuffix:
      return k.entries ? ~0ull : 0;
    case kLink:
      // Each link's target and its end byte; entries are at most the
      // plain size (2^32), so the product cannot overflow.
      return k.entries * (kMaxLinkLength + 1);
    case kRecipeEntry: case kRecipeSkeleton: case kRecipeSegments:
      return k.recipes;
    case kRecipeCrc:
      return 4 * k.recipes;
    case kSegKind: case kSegLevels: case kSegWindow: case kSegCount: case kSegDiff:
    case kSegLiteral: case kSegDeflated:
      return later.segments;
    case kSegPart:
      return later.parts;
    case kStreamClass: case kStreamFilter: case kStreamMembers:
      return k.streams;
    case kMemberDelta: case kFiltered:
      return later.members;
    case kTablesCrc:
      return 4;
    case kBlockCodec: case kBlockStream: case kBlockRaw: case kBlockSize: case kBlockPos:
      return k.blocks;
    case kBlockCrc:
      return 4 * k.blocks;
    default:
      return ~0ull;
  }
}

// The sum of counts, or all ones when it passes most.
uint64_t SumWithin(const std::vector<uint64_t>& counts, uint64_t most) {
  uint64_t total = 0;
  for (const uint64_t n : counts) {
    if (!CheckedAdd(total, n, &total) || total > most) return ~0ull;
  }
  return total;
}

// The parts the segments of these kinds take: one each for kinds 1, 2 and
// 4, all ones (unknown) once a multi-part segment is among them.
uint64_t PartsOf(const std::vector<uint8_t>& kinds) {
  uint64_t parts = 0;
  for (const uint8_t kind : kinds) {
    if (kind == kSegmentMultiPart) return ~0ull;
    parts += kind == kSegmentDeflate || kind == kSegmentKitRecipe || kind == kSegmentOtherStream;
  }
  return parts;
}

}  // namespace

bool ReadColumns(ColumnReader* reader, Columns* columns) {
  const int count = columns->with_header ? kColumnCount : kColumnsWithoutHeader;
  const uint64_t plain = reader->plain_size();
  LaterCounts later;
  for (int c = 0; c < count; ++c) {
    const uint64_t most = MostIn(c, *columns, later);
    const bool ok = kColumnInfo[c].values ? reader->ReadValues(&columns->values[c], most)
                                          : reader->ReadColumn(&columns->bytes[c], most);
    if (!ok) return false;
    if (c == kRecipeSegments) {
      later.segments = SumWithin(columns->values[c], plain / kMinSegmentBytes);
      if (later.segments == ~0ull) return false;
    } else if (c == kSegKind) {
      later.parts = std::min(PartsOf(columns->bytes[c]), columns->entries);
    } else if (c == kStreamMembers) {
      later.members = SumWithin(columns->values[c], columns->entries);
      if (later.members == ~0ull) return false;
    }
  }
  return true;
}

namespace {

// Bytes held per byte of the longest name: the name being rebuilt and the
// previous one, each reserved to its length.
constexpr uint64_t kHeldPerNameByte = 2;

// Rebuilds the plain tables from decoded columns.
class Rebuilder {
 public:
  // What a Rebuilder holds from the start: the output, reserved whole, the
  // size and has-size of every entry, the distinct times, the class slots.
  static uint64_t FixedMemory(const Columns& c, size_t plain_size) {
    return plain_size + c.entries * (sizeof(uint64_t) + 1) +
           c.values[kMtimeNew].size() * sizeof(uint64_t) + kClassSlots;
  }
  // Names longer than any before take kHeldPerNameByte a byte from memory.
  Rebuilder(const Columns& c, size_t plain_size, HeldMemory* memory)
      : c_(c), out_(plain_size), plain_(plain_size), memory_(memory) {
    distinct_.reserve(c.values[kMtimeNew].size());
  }

  bool Run();
  const BoundedBytes& output() const { return out_; }

 private:
  // Next byte / value of a column; a used-up column clears ok_ (0 returned).
  uint8_t NextByte(int column) {
    if (at_[column] >= c_.bytes[column].size()) return ok_ = false;
    return c_.bytes[column][at_[column]++];
  }
  uint64_t NextValue(int column) {
    if (at_[column] >= c_.values[column].size()) return ok_ = false;
    return c_.values[column][at_[column]++];
  }
  bool NextString(int column, std::string_view* s);
  size_t KeptLength(uint64_t keep) const;
  bool RebuildName(uint64_t v, std::string* name);
  bool RebuildTime(uint8_t token, uint64_t* m);
  bool RebuildEntry(uint64_t i);
  bool RebuildSegment();
  bool RebuildEntries();
  bool RebuildRecipes();
  bool RebuildStreams();
  bool RebuildBlocks();

  const Columns& c_;
  BoundedBytes out_;
  size_t plain_;
  std::array<size_t, kColumnCount> at_{};  ///< read position per column
  bool ok_ = true;                          ///< no counted-later column ran out
  HeldMemory* memory_;                      ///< what the decode holds (not owned)
  uint64_t longest_name_ = 0;               ///< taken from memory_ for names
  std::string previous_name_;
  uint64_t previous_components_ = 0;        ///< of previous_name_ (component mode)
  std::array<uint64_t, kRecentTimes> recent_{};
  size_t recent_count_ = 0;
  std::vector<uint64_t> distinct_;
  uint64_t last_new_ = 0;
  std::vector<uint8_t> slots_ = std::vector<uint8_t>(kClassSlots, kEmptySlot);
  std::vector<uint64_t> sizes_;
  std::vector<uint8_t> has_size_;
  uint64_t recipe_entry_ = 0, recipe_skeleton_ = 0, part_ = 0, member_ = 0;
};

bool Rebuilder::NextString(int column, std::string_view* s) {
  const std::vector<uint8_t>& bytes = c_.bytes[column];
  const void* zero = at_[column] < bytes.size()
                         ? std::memchr(bytes.data() + at_[column], 0, bytes.size() - at_[column])
                         : nullptr;
  if (!zero) return false;
  const size_t end = static_cast<const uint8_t*>(zero) - bytes.data();
  *s = std::string_view(reinterpret_cast<const char*>(bytes.data() + at_[column]), end - at_[column]);
  at_[column] = end + 1;
  return true;
}

// The length of the previous name's first `keep` components joined by "/".
size_t Rebuilder::KeptLength(uint64_t keep) const {
  if (keep >= previous_components_) return previous_name_.size();
  size_t end = 0;  // just after the keep-th "/"
  for (uint64_t k = 0; k < keep; ++k) end = previous_name_.find('/', end) + 1;
  return keep == 0 ? 0 : end - 1;
}

bool Rebuilder::RebuildName(uint64_t v, std::string* name) {
  size_t kept = 0;
  bool slash = false, suffix = true;
  if (!c_.component_names) {
    if (v > previous_name_.size()) return false;
    kept = v;
  } else {
    const uint64_t p = previous_components_;
    if (v <= p) {
      kept = KeptLength(p - v);
      slash = p - v > 0;
    } else if (v <= 2 * p) {
      kept = KeptLength(2 * p + 1 - v);
      suffix = false;
    } else {
      return false;
    }
  }
  std::string_view tail;
  if (suffix && !NextString(kNameSuffix, &tail)) return false;
  const uint64_t length = kept + slash + tail.size();
  if (length > longest_name_) {
    if (!memory_->Take(kHeldPerNameByte * (length - longest_name_))) return false;
    longest_name_ = length;
  }
  name->reserve(length);
  name->assign(previous_name_, 0, kept);
  if (slash) name->push_back('/');
  name->append(tail);
  if (c_.component_names) {
    previous_components_ = 1 + static_cast<uint64_t>(std::count(name->begin(), name->end(), '/'));
  }
  return true;
}

bool Rebuilder::RebuildTime(uint8_t token, uint64_t* m) {
  size_t move_from = recent_count_ < kRecentTimes ? recent_count_ : kRecentTimes - 1;
  if (token < recent_count_) {
    *m = recent_[token];
    move_from = token;
  } else if (token == kTimeNew) {
    if (at_[kMtimeNew] >= c_.values[kMtimeNew].size()) return false;
    last_new_ += static_cast<uint64_t>(ZigZagDecode(NextValue(kMtimeNew))) * c_.divisor;
    *m = last_new_;
    distinct_.push_back(*m);
  } else if (token == kTimeFar) {
    if (at_[kMtimeFar] >= c_.values[kMtimeFar].size()) return false;
    const uint64_t j = NextValue(kMtimeFar);
    if (j >= distinct_.size()) return false;
    *m = distinct_[distinct_.size() - 1 - j];
  } else {
    return false;
  }
  std::memmove(&recent_[1], &recent_[0], move_from * sizeof(uint64_t));
  recent_[0] = *m;
  if (token >= recent_count_) recent_count_ = move_from + 1;
  return true;
}

bool Rebuilder::RebuildEntry(uint64_t i) {
  const uint8_t flags = NextByte(kFlags);
  if (flags & kEntryReservedBits) return false;
  out_.PutByte(flags);
  std::string name;
  if (!RebuildName(NextValue(kNamePrefix), &name)) return false;
  out_.PutVarint(name.size());
  out_.PutBytes(reinterpret_cast<const uint8_t*>(name.data()), name.size());
  uint64_t m = 0;
  if (!RebuildTime(NextByte(kMtimeToken), &m)) return false;
  out_.PutVarint(m);
  previous_name_.swap(name);
  if (flags & kEntryMode) out_.PutVarint(NextValue(kMode));
  if (flags & kEntryLink) {
    std::string_view target;
    if (!NextString(kLink, &target)) return false;
    out_.PutVarint(target.size());
    out_.PutBytes(reinterpret_cast<const uint8_t*>(target.data()), target.size());
    return true;
  }
  if (flags & kEntryFolder) return true;
  uint64_t size = 0, d = 0;
  if (flags & kEntryDuplicate) {
    if (at_[kDup] >= c_.values[kDup].size()) return false;
    d = NextValue(kDup);
    if (d < 1 || d > i || !has_size_[i - d]) return false;
    size = sizes_[i - d];
  } else {
    size = NextValue(kSize);
  }
  if (at_[kClass] >= c_.bytes[kClass].size()) return false;
  uint8_t content_class = NextByte(kClass);
  uint8_t& slot = slots_[ClassSlot(reinterpret_cast<const uint8_t*>(previous_name_.data()),
                                   previous_name_.size())];
  if (content_class == kSameClass) {
    if (slot == kEmptySlot) return false;
    content_class = slot;
  }
  slot = content_class;
  out_.PutVarint(size);
  out_.PutByte(content_class);
  if (flags & kEntryDuplicate) out_.PutVarint(i - d);
  sizes_[i] = size;
  has_size_[i] = 1;
  return true;
}

bool Rebuilder::RebuildEntries() {
  const uint64_t e = c_.entries;
  out_.PutVarint(e);
  if (c_.bytes[kFlags].size() != e || c_.bytes[kMtimeToken].size() != e ||
      c_.values[kNamePrefix].size() != e) {
    return false;
  }
  sizes_.assign(e, 0);
  has_size_.assign(e, 0);
  for (uint64_t i = 0; i < e; ++i) {
    if (!RebuildEntry(i) || !out_.ok()) return false;
  }
  return ok_;  // a mode or size column that ran out
}

bool Rebuilder::RebuildSegment() {
  const std::vector<uint8_t>& kinds = c_.bytes[kSegKind];
  if (at_[kSegKind] >= kinds.size()) return false;
  const uint8_t kind = NextByte(kSegKind);
  out_.PutByte(kind);
  auto put_part = [&] { out_.PutVarint(NextDelta(c_.values[kSegPart], &at_[kSegPart], &ok_, &part_)); };
  switch (kind) {
    case kSegmentLiteral:
    case kSegmentContinuation:
      out_.PutVarint(NextValue(kSegLiteral));
      return ok_;
    case kSegmentDeflate:
      put_part();
      if (at_[kSegLevels] >= c_.bytes[kSegLevels].size() ||
          at_[kSegWindow] >= c_.bytes[kSegWindow].size()) {
        return false;
      }
      out_.PutByte(NextByte(kSegLevels));
      out_.PutByte(NextByte(kSegWindow));
      out_.PutVarint(NextValue(kSegDeflated));
      return ok_;
    case kSegmentKitRecipe:
    case kSegmentOtherStream:
      put_part();
      break;
    case kSegmentMultiPart: {
      if (at_[kSegCount] >= c_.values[kSegCount].size()) return false;
      const uint64_t q = NextValue(kSegCount);
      if (q > plain_) return false;
      out_.PutVarint(q);
      for (uint64_t k = 0; k < q && ok_ && out_.ok(); ++k) put_part();
      break;
    }
    default:
      return false;
  }
  out_.PutVarint(NextValue(kSegDiff));
  out_.PutVarint(NextValue(kSegDeflated));
  return ok_;
}

bool Rebuilder::RebuildRecipes() {
  const uint64_t r = c_.recipes;
  out_.PutVarint(r);
  if (c_.values[kRecipeEntry].size() != r || c_.values[kRecipeSkeleton].size() != r ||
      c_.values[kRecipeSegments].size() != r || c_.bytes[kRecipeCrc].size() != 4 * r) {
    return false;
  }
  for (uint64_t k = 0; k < r; ++k) {
    out_.PutVarint(NextDelta(c_.values[kRecipeEntry], &at_[kRecipeEntry], &ok_, &recipe_entry_));
    out_.PutVarint(
        NextDelta(c_.values[kRecipeSkeleton], &at_[kRecipeSkeleton], &ok_, &recipe_skeleton_));
    out_.PutBytes(&c_.bytes[kRecipeCrc][4 * k], 4);
    const uint64_t g = NextValue(kRecipeSegments);
    out_.PutVarint(g);
    for (uint64_t s = 0; s < g; ++s) {
      if (!RebuildSegment() || !out_.ok()) return false;
    }
  }
  return ok_ && out_.ok();
}

bool Rebuilder::RebuildStreams() {
  const uint64_t s = c_.streams;
  out_.PutVarint(s);
  if (c_.bytes[kStreamClass].size() != s || c_.bytes[kStreamFilter].size() != s ||
      c_.values[kStreamMembers].size() != s) {
    return false;
  }
  for (uint64_t k = 0; k < s; ++k) {
    out_.PutByte(c_.bytes[kStreamClass][k]);
    const uint8_t filter = c_.bytes[kStreamFilter][k];
    out_.PutByte(filter);
    const uint64_t members = c_.values[kStreamMembers][k];
    if (members > plain_) return false;
    out_.PutVarint(members);
    for (uint64_t m = 0; m < members && ok_ && out_.ok(); ++m) {
      out_.PutVarint(NextDelta(c_.values[kMemberDelta], &at_[kMemberDelta], &ok_, &member_));
    }
    if (FilterStoresMemberSizes(filter)) {
      for (uint64_t m = 0; m < members && ok_ && out_.ok(); ++m) out_.PutVarint(NextValue(kFiltered));
    }
    if (!ok_ || !out_.ok()) return false;
  }
  return true;
}

bool Rebuilder::RebuildBlocks() {
  if (c_.bytes[kTablesCrc].size() != 4) return false;
  out_.PutBytes(c_.bytes[kTablesCrc].data(), 4);
  const uint64_t b = c_.blocks;
  out_.PutVarint(b);
  if (c_.bytes[kBlockCodec].size() != b || c_.bytes[kBlockCrc].size() != 4 * b) {
    return false;
  }
  for (const int column : {kBlockStream, kBlockRaw, kBlockSize, kBlockPos}) {
    if (c_.values[column].size() != b) return false;
  }
  uint64_t stream = 0, position = 0, packed = 0;
  for (uint64_t k = 0; k < b && out_.ok(); ++k) {
    stream += static_cast<uint64_t>(ZigZagDecode(c_.values[kBlockStream][k]));
    const uint64_t raw = c_.values[kBlockRaw][k];
    const uint64_t predicted = position + packed + 5 + VarintLength(stream) + VarintLength(raw) +
                               VarintLength(c_.values[kBlockSize][k]);
    packed = c_.values[kBlockSize][k];
    position = predicted + static_cast<uint64_t>(ZigZagDecode(c_.values[kBlockPos][k]));
    out_.PutByte(c_.bytes[kBlockCodec][k]);
    out_.PutVarint(stream);
    out_.PutVarint(raw);
    out_.PutVarint(packed);
    out_.PutBytes(&c_.bytes[kBlockCrc][4 * k], 4);
    out_.PutVarint(position);
  }
  return out_.ok();
}

bool Rebuilder::Run() {
  if (c_.with_header) {
    out_.PutBytes(kArchiveMagic, kMagicSize);
    out_.PutBytes(c_.header, 3);
  }
  if (!RebuildEntries() || !RebuildRecipes() || !RebuildStreams()) return false;
  if (c_.with_header && !RebuildBlocks()) return false;
  return out_.ok() && out_.bytes().size() == plain_;
}

}  // namespace

bool ReadPayloadHead(Cursor* in, Columns* columns) {
  const uint8_t version = in->ReadByte();
  const uint8_t flags = in->ReadByte();
  if (!in->ok || version != kPayloadVersion || flags > 3) return false;
  columns->with_header = (flags & kPayloadWithHeader) != 0;
  columns->component_names = (flags & kPayloadComponentNames) != 0;
  if (columns->with_header) {
    const uint8_t* header = nullptr;
    if (!in->Take(3, &header)) return false;
    std::memcpy(columns->header, header, 3);
  }
  columns->entries = in->ReadVarint(false);
  columns->recipes = in->ReadVarint(false);
  columns->streams = in->ReadVarint(false);
  columns->divisor = in->ReadVarint(false);
  if (columns->with_header) columns->blocks = in->ReadVarint(false);
  return in->ok && columns->divisor != 0;
}

namespace {

bool Decode(const uint8_t* payload, size_t n, uint8_t* dst, size_t plain_size, uint64_t records,
            HeldMemory* held, uint64_t* records_need) {
  Cursor in{payload, payload + n};
  Columns columns;
  if (!ReadPayloadHead(&in, &columns) || !CountsFit(columns, plain_size)) return false;

  ColumnReader reader(in.pos, in.end, plain_size, records, held);
  const bool read = ReadColumns(&reader, &columns);
  *records_need = reader.records_need();
  if (!read || !reader.AtEnd()) return false;
  if (!held->Take(Rebuilder::FixedMemory(columns, plain_size))) return false;
  Rebuilder rebuilder(columns, plain_size, held);
  if (!rebuilder.Run()) return false;
  if (plain_size) std::memcpy(dst, rebuilder.output().bytes().data(), plain_size);
  return true;
}

}  // namespace

bool DecodeTables(const uint8_t* payload, size_t n, uint8_t* dst, size_t plain_size,
                  const DecodeLimits& limits, DecodeNeeds* needs) {
  HeldMemory held(limits.memory);
  uint64_t records_need = 0;
  const bool ok = Decode(payload, n, dst, plain_size, limits.records, &held, &records_need);
  if (needs) *needs = ok ? DecodeNeeds() : DecodeNeeds{held.refused_need(), records_need};
  return ok;
}

}  // namespace kzel::tables
