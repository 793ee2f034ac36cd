// \file
// \brief The tables decoder: see tables_decoder.hpp.
//
// Every count (E, R, S, B, a segment's part count, a stream's member count)
// is compared with the plain size (divided by the smallest size of its
// record, for the four table counts) before it is used; no column may claim a
// raw length above the plain size plus 8, and all columns together no more
// than 4 times the plain size plus 4 KiB (a valid payload never comes near
// either), so a damaged payload cannot make the decoder allocate or loop far
// beyond the plain size.  Each value comes from a varint of the plain
// tables, so all value columns together hold no more values than the plain
// size: a payload claiming more is refused before their eight bytes each
// are allocated.  The output grows only as bytes are rebuilt.
#include "engine/codecs/tables_decoder.hpp"

#include <array>
#include <cstring>
#include <string>

#include "engine/layout/archive_layout.hpp"
#include "base/varint.hpp"
#include "engine/codecs/codec.hpp"
#include "engine/codecs/tables_column_coder.hpp"

namespace kzel::tables {

ColumnReader::ColumnReader(const uint8_t* pos, const uint8_t* end, uint64_t limit)
    : limit_(limit + 8), budget_(4 * limit + 4096), values_left_(limit) {
  cursor_.pos = pos;
  cursor_.end = end;
}

bool ColumnReader::ReadColumn(std::vector<uint8_t>* out, uint64_t most) {
  const uint8_t mode = cursor_.ReadByte();
  const uint64_t length = cursor_.ReadVarint(false);
  if (!cursor_.ok || length > limit_ || length > budget_ || length > most) return false;
  budget_ -= length;
  out->assign(length, 0);
  const uint8_t* p = nullptr;
  switch (static_cast<ColumnMode>(mode)) {
    case ColumnMode::kRaw:
      if (!cursor_.Take(length, &p)) return false;
      if (length) std::memcpy(out->data(), p, length);
      return true;
    case ColumnMode::kConstant: {
      const uint8_t fill = cursor_.ReadByte();
      if (!cursor_.ok || length == 0) return false;
      std::fill(out->begin(), out->end(), fill);
      return true;
    }
    case ColumnMode::kRansOrder0:
    case ColumnMode::kRansOrder1:
    case ColumnMode::kBsc:
    case ColumnMode::kZstd:
      break;
    default:
      return false;
  }
  const uint64_t packed = cursor_.ReadVarint(false);
  if (!cursor_.ok || !cursor_.Take(packed, &p)) return false;
  if (mode == static_cast<uint8_t>(ColumnMode::kRansOrder0) ||
      mode == static_cast<uint8_t>(ColumnMode::kRansOrder1)) {
    return RansDecode(p, packed, mode == static_cast<uint8_t>(ColumnMode::kRansOrder1),
                      out->data(), length);
  }
  const Codec* codec = CodecForId(mode == static_cast<uint8_t>(ColumnMode::kBsc) ? kCodecBsc : kCodecZstd);
  return codec && codec->Decode(p, packed, out->data(), length);
}

bool ColumnReader::ReadValues(std::vector<uint64_t>* out) {
  std::vector<uint8_t> tokens;
  if (!ReadColumn(&tokens, values_left_)) return false;
  values_left_ -= tokens.size();
  uint64_t extra = 0;
  for (const uint8_t t : tokens) extra += TokenExtraBits(t);
  std::vector<uint8_t> bits;
  const uint64_t bit_bytes = (extra + 7) / 8;
  if (extra > 0 && (!ReadColumn(&bits, bit_bytes) || bits.size() != bit_bytes)) return false;
  JoinValues(tokens, bits, out);
  return true;
}

bool ReadColumns(ColumnReader* reader, Columns* columns) {
  const int count = columns->with_header ? kColumnCount : kColumnsWithoutHeader;
  for (int c = 0; c < count; ++c) {
    const bool ok = kColumnInfo[c].values ? reader->ReadValues(&columns->values[c])
                                          : reader->ReadColumn(&columns->bytes[c]);
    if (!ok) return false;
  }
  return true;
}

namespace {

// Rebuilds the plain tables from decoded columns.
class Rebuilder {
 public:
  Rebuilder(const Columns& c, size_t plain_size) : c_(c), out_(plain_size), plain_(plain_size) {}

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
  bool NextString(int column, std::string* s);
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
  std::string previous_name_;
  std::vector<size_t> previous_starts_;     ///< component starts (component mode)
  std::array<uint64_t, kRecentTimes> recent_{};
  size_t recent_count_ = 0;
  std::vector<uint64_t> distinct_;
  uint64_t last_new_ = 0;
  std::vector<uint8_t> slots_ = std::vector<uint8_t>(kClassSlots, kEmptySlot);
  std::vector<uint64_t> sizes_;
  std::vector<uint8_t> has_size_;
  uint64_t recipe_entry_ = 0, recipe_skeleton_ = 0, part_ = 0, member_ = 0;
};

bool Rebuilder::NextString(int column, std::string* s) {
  const std::vector<uint8_t>& bytes = c_.bytes[column];
  const void* zero = at_[column] < bytes.size()
                         ? std::memchr(bytes.data() + at_[column], 0, bytes.size() - at_[column])
                         : nullptr;
  if (!zero) return false;
  const size_t end = static_cast<const uint8_t*>(zero) - bytes.data();
  s->append(reinterpret_cast<const char*>(bytes.data() + at_[column]), end - at_[column]);
  at_[column] = end + 1;
  return true;
}

bool Rebuilder::RebuildName(uint64_t v, std::string* name) {
  name->clear();
  if (!c_.component_names) {
    if (v > previous_name_.size()) return false;
    name->assign(previous_name_, 0, v);
    return NextString(kNameSuffix, name);
  }
  const uint64_t p = previous_starts_.size();
  // The first `keep` components of the previous name, joined by "/".
  auto prefix = [&](uint64_t keep) {
    if (keep == 0) return;
    const size_t end = keep < p ? previous_starts_[keep] - 1 : previous_name_.size();
    name->assign(previous_name_, 0, end);
  };
  if (v <= p) {
    prefix(p - v);
    if (p - v > 0) name->push_back('/');
    if (!NextString(kNameSuffix, name)) return false;
  } else if (v <= 2 * p) {
    prefix(2 * p + 1 - v);
  } else {
    return false;
  }
  previous_starts_.clear();
  previous_starts_.push_back(0);
  for (size_t i = 0; i < name->size(); ++i) {
    if ((*name)[i] == '/') previous_starts_.push_back(i + 1);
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
    std::string target;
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
  if (e > plain_ / kMinEntryBytes || c_.bytes[kFlags].size() != e || c_.bytes[kMtimeToken].size() != e ||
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
  if (r > plain_ / kMinRecipeBytes || c_.values[kRecipeEntry].size() != r || c_.values[kRecipeSkeleton].size() != r ||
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
  if (s > plain_ / kMinStreamBytes || c_.bytes[kStreamClass].size() != s || c_.bytes[kStreamFilter].size() != s ||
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
  if (b > plain_ / kMinBlockRowBytes || c_.bytes[kBlockCodec].size() != b || c_.bytes[kBlockCrc].size() != 4 * b) {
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

bool DecodeTables(const uint8_t* payload, size_t n, uint8_t* dst, size_t plain_size) {
  Cursor in{payload, payload + n};
  Columns columns;
  if (!ReadPayloadHead(&in, &columns)) return false;

  ColumnReader reader(in.pos, in.end, plain_size);
  if (!ReadColumns(&reader, &columns) || !reader.AtEnd()) return false;
  Rebuilder rebuilder(columns, plain_size);
  if (!rebuilder.Run()) return false;
  if (plain_size) std::memcpy(dst, rebuilder.output().bytes().data(), plain_size);
  return true;
}

}  // namespace kzel::tables
