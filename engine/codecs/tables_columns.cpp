// \file
// \brief The column parse of the tables encoder: see tables_columns.hpp.
//
// Walks the plain tables once.  Names become a shared-prefix value and a
// suffix; times a token into a recent list of 64, a new value (difference
// to the last new one, later divided by their common divisor) or a distance
// back into the distinct times; classes a "same as this extension's last
// class" marker; indices zigzag deltas.
#include "engine/codecs/tables_columns.hpp"

#include <array>
#include <cstring>
#include <numeric>
#include <unordered_map>

#include "engine/layout/archive_layout.hpp"
#include "base/varint.hpp"

namespace kzel::tables {
namespace {

// Read errors collect in in_.ok, so a method may run on for a few fields after a failure; the
// loops and the final return test the flag. A parser serves one Run, since its lists and previous
// values are not reset.
class Parser {
 public:
  Parser(const uint8_t* src, size_t n, Columns* out)
      : start_(src), n_(n), c_(*out) {
    in_.pos = src;
    in_.end = src + n;
  }

  bool Run(bool with_header);

 private:
  uint64_t Varint() { return in_.ReadVarint(true); }
  // Each counted item takes at least one byte, so a count above the input size cannot be met. The
  // limit also bounds the per-entry lists that Run sizes from it. The value is returned even when
  // refused, so callers test in_.ok.
  uint64_t Count() {
    const uint64_t v = Varint();
    if (v > n_) in_.ok = false;
    return v;
  }
  void Bytes(int column, size_t count) {
    const uint8_t* p = nullptr;
    if (in_.Take(count, &p)) c_.bytes[column].insert(c_.bytes[column].end(), p, p + count);
  }
  void Value(int column, uint64_t v) { c_.values[column].push_back(v); }
  // The difference wraps as unsigned and is then read as signed, so falling values work: 7 after
  // 10 gives -3, which zigzags to 5.
  void Delta(int column, uint64_t v, uint64_t* previous) {
    Value(column, ZigZagEncode(static_cast<int64_t>(v - *previous)));
    *previous = v;
  }
  bool ReadEntry(uint64_t index);
  bool ReadName(const uint8_t** name, size_t* length);
  void AddName(const uint8_t* name, size_t length);
  void AddTime(uint64_t m);
  void ReadRecipe();
  void ReadSegment();
  void ReadStream();
  void ReadBlockRow();
  void FinishTimes();

  const uint8_t* start_;
  size_t n_;
  Columns& c_;
  Cursor in_;
  // Names: the previous name and, in component mode, its component starts.
  std::vector<uint8_t> previous_name_;
  std::vector<size_t> previous_starts_, current_starts_;
  // Times.
  std::array<uint64_t, kRecentTimes> recent_{};
  size_t recent_count_ = 0;
  // New times in order of first sight; distinct_index_ maps a time to its place here.
  std::vector<uint64_t> distinct_;
  std::unordered_map<uint64_t, size_t> distinct_index_;
  uint64_t last_new_ = 0;
  // Entries and classes.
  std::vector<uint64_t> sizes_;
  // Set only for entries with a content size, so a duplicate cannot point at a link or folder.
  std::vector<uint8_t> has_size_;
  std::vector<uint8_t> slots_ = std::vector<uint8_t>(kClassSlots, kEmptySlot);
  // Running previous values of delta-coded fields.
  uint64_t recipe_entry_ = 0, recipe_skeleton_ = 0, part_ = 0, member_ = 0;
  uint64_t block_stream_ = 0, block_offset_ = 0, block_packed_ = 0;
};

// For a/bc the starts are 0 and 2. Even an empty name has one component.
void ComponentStarts(const uint8_t* name, size_t n, std::vector<size_t>* starts) {
  starts->clear();
  starts->push_back(0);
  for (size_t i = 0; i < n; ++i) {
    if (name[i] == '/') starts->push_back(i + 1);
  }
}

// Length of component k of a name whose component starts are given.
size_t ComponentLength(const std::vector<size_t>& starts, size_t k, size_t name_length) {
  // The - 1 leaves out the slash: with starts 0 and 2 and length 4, component 0 is 1 long and
  // component 1 is 2.
  const size_t end = k + 1 < starts.size() ? starts[k + 1] - 1 : name_length;
  return end - starts[k];
}

void Parser::AddName(const uint8_t* name, size_t length) {
  std::vector<uint8_t>& suffix = c_.bytes[kNameSuffix];
  if (c_.component_names) {
    ComponentStarts(name, length, &current_starts_);
    const size_t own = current_starts_.size();
    const size_t p = previous_starts_.size();
    size_t k = 0;
    while (k < own && k < p) {
      const size_t a = ComponentLength(current_starts_, k, length);
      const size_t b = ComponentLength(previous_starts_, k, previous_name_.size());
      if (a != b || std::memcmp(name + current_starts_[k],
                                previous_name_.data() + previous_starts_[k], a) != 0) {
        break;
      }
      ++k;
    }
    if (k == own) {
      // The whole name equals the leading components of the previous one, so no suffix is written.
      // Here k is 1 to p, which puts the value in p + 1 to 2p, clear of the 0 to p used below: a/b
      // after a/b/c has p = 3 and k = 2 and gives 5.
      Value(kNamePrefix, 2 * p + 1 - k);
    } else {
      // Counts the components to drop from the previous name: a/b/d after a/b/c gives 1 and the
      // suffix d. The first name finds p = 0 and is stored whole.
      Value(kNamePrefix, p - k);
      suffix.insert(suffix.end(), name + current_starts_[k], name + length);
      suffix.push_back(0);
    }
    previous_starts_.swap(current_starts_);
  } else {
    size_t common = 0;
    while (common < length && common < previous_name_.size() &&
           name[common] == previous_name_[common]) {
      ++common;
    }
    Value(kNamePrefix, common);
    suffix.insert(suffix.end(), name + common, name + length);
    // ReadName refuses names holding a zero byte, so this one marks the suffix's end, even for an
    // empty suffix.
    suffix.push_back(0);
  }
  previous_name_.assign(name, name + length);
}

void Parser::AddTime(uint64_t m) {
  for (size_t t = 0; t < recent_count_; ++t) {
    if (recent_[t] == m) {
      c_.bytes[kMtimeToken].push_back(static_cast<uint8_t>(t));
      // Moves the hit to the front by shifting entries 0 to t - 1 over slot t: a hit at t = 2
      // turns A B C into C A B.
      std::memmove(&recent_[1], &recent_[0], t * sizeof(uint64_t));
      recent_[0] = m;
      return;
    }
  }
  const auto found = distinct_index_.find(m);
  if (found != distinct_index_.end()) {
    c_.bytes[kMtimeToken].push_back(kTimeFar);
    // Counts back from the newest distinct time: with 5 of them and a match at index 1 this stores
    // 3.
    Value(kMtimeFar, distinct_.size() - 1 - found->second);
  } else {
    c_.bytes[kMtimeToken].push_back(kTimeNew);
    Value(kMtimeNew, m - last_new_);  // a signed difference, kept as its bits
    last_new_ = m;
    distinct_index_.emplace(m, distinct_.size());
    distinct_.push_back(m);
  }
  // A full list drops its least recently used time: of 64 entries 63 are kept, and the count stays
  // 64.
  const size_t keep = recent_count_ < kRecentTimes ? recent_count_ : kRecentTimes - 1;
  std::memmove(&recent_[1], &recent_[0], keep * sizeof(uint64_t));
  recent_[0] = m;
  recent_count_ = keep + 1;
}

bool Parser::ReadName(const uint8_t** name, size_t* length) {
  const uint64_t n = Varint();
  if (!in_.ok || n > n_ || !in_.Take(n, name)) return false;
  *length = n;
  return std::memchr(*name, 0, n) == nullptr;
}

bool Parser::ReadEntry(uint64_t index) {
  const uint8_t flags = in_.ReadByte();
  if (flags >= 64) return false;
  c_.bytes[kFlags].push_back(flags);
  const uint8_t* name = nullptr;
  size_t length = 0;
  if (!ReadName(&name, &length)) return false;
  AddName(name, length);
  AddTime(Varint());
  if (flags & kEntryMode) Value(kMode, Varint());
  if (flags & kEntryLink) {
    const uint8_t* target = nullptr;
    size_t target_length = 0;
    if (!ReadName(&target, &target_length)) return false;
    std::vector<uint8_t>& link = c_.bytes[kLink];
    link.insert(link.end(), target, target + target_length);
    link.push_back(0);
    return in_.ok;
  }
  if (flags & kEntryFolder) return in_.ok;
  const uint64_t size = Varint();
  const uint8_t content_class = in_.ReadByte();
  // This value is the repeat marker written below, so a real class equal to it could not be told
  // apart.
  if (content_class == kSameClass) return false;
  if (flags & kEntryDuplicate) {
    const uint64_t d = Varint();
    // The tests run in this order so that d is known to be below index before it indexes the
    // lists. Entry 9 repeating entry 4 stores 5 and no size, since entry 4 supplies it.
    if (d >= index || !has_size_[d] || sizes_[d] != size) return false;
    Value(kDup, index - d);
  } else {
    Value(kSize, size);
  }
  sizes_[index] = size;
  has_size_[index] = 1;
  uint8_t& slot = slots_[ClassSlot(name, length)];
  c_.bytes[kClass].push_back(slot == content_class ? kSameClass : content_class);
  slot = content_class;
  return in_.ok;
}

void Parser::ReadSegment() {
  const uint8_t kind = in_.ReadByte();
  if (kind > kLastSegmentKind) {
    in_.ok = false;
    return;
  }
  c_.bytes[kSegKind].push_back(kind);
  switch (kind) {
    case kSegmentLiteral:
    case kSegmentContinuation:
      Value(kSegLiteral, Varint());
      return;
    case kSegmentDeflate:
      Delta(kSegPart, Varint(), &part_);
      Bytes(kSegLevels, 1);
      Bytes(kSegWindow, 1);
      Value(kSegDeflated, Varint());
      return;
    case kSegmentMultiPart: {
      const uint64_t count = Count();
      Value(kSegCount, count);
      for (uint64_t q = 0; q < count && in_.ok; ++q) Delta(kSegPart, Varint(), &part_);
      break;
    }
    default:  // kinds 2 and 4
      Delta(kSegPart, Varint(), &part_);
      break;
  }
  // Shared tail of the kinds that break out of the switch; the literal, continuation and deflate
  // cases have already returned.
  Value(kSegDiff, Varint());
  Value(kSegDeflated, Varint());
}

void Parser::ReadRecipe() {
  const uint64_t entry = Varint();
  const uint64_t skeleton = Varint();
  Delta(kRecipeEntry, entry, &recipe_entry_);
  Delta(kRecipeSkeleton, skeleton, &recipe_skeleton_);
  Bytes(kRecipeCrc, 4);
  const uint64_t segments = Count();
  Value(kRecipeSegments, segments);
  for (uint64_t g = 0; g < segments && in_.ok; ++g) ReadSegment();
}

void Parser::ReadStream() {
  Bytes(kStreamClass, 1);
  // Peeked before the next line moves the cursor past it; it decides whether member sizes follow.
  const uint8_t filter = in_.ok && in_.Left() ? *in_.pos : 0;
  Bytes(kStreamFilter, 1);
  const uint64_t members = Count();
  Value(kStreamMembers, members);
  for (uint64_t m = 0; m < members && in_.ok; ++m) Delta(kMemberDelta, Varint(), &member_);
  if (!FilterStoresMemberSizes(filter)) return;
  for (uint64_t m = 0; m < members && in_.ok; ++m) Value(kFiltered, Varint());
}

void Parser::ReadBlockRow() {
  Bytes(kBlockCodec, 1);
  const uint64_t stream = Varint();
  const uint64_t raw = Varint();
  const uint64_t packed = Varint();
  Bytes(kBlockCrc, 4);
  const uint64_t offset = Varint();
  Delta(kBlockStream, stream, &block_stream_);
  Value(kBlockRaw, raw);
  Value(kBlockSize, packed);
  // Rows that follow the expected spacing give 0. After offset 100 and packed 50, a row with
  // stream 3, raw 200 and packed 90 predicts 100 + 50 + 5 + 1 + 2 + 1 = 159.
  const uint64_t predicted = block_offset_ + block_packed_ + 5 + VarintLength(stream) +
                             VarintLength(raw) + VarintLength(packed);
  Value(kBlockPos, ZigZagEncode(static_cast<int64_t>(offset - predicted)));
  block_offset_ = offset;
  block_packed_ = packed;
}

void Parser::FinishTimes() {
  // D: the greatest common divisor of the new-time differences' magnitudes.
  uint64_t d = 0;
  for (const uint64_t diff : c_.values[kMtimeNew]) {
    const int64_t s = static_cast<int64_t>(diff);
    // Negating the unsigned bits gives the magnitude even of the smallest int64, where signed
    // negation would overflow.
    d = std::gcd(d, s < 0 ? 0 - diff : diff);
  }
  // d is 0 when there are no new times or the only one is 0; 1 keeps the division below valid.
  if (d == 0) d = 1;
  c_.divisor = d;
  for (uint64_t& diff : c_.values[kMtimeNew]) {
    const bool negative = static_cast<int64_t>(diff) < 0;
    const uint64_t quotient = (negative ? 0 - diff : diff) / d;
    // Differences 1000 and -400 have the divisor 200, become 5 and -2, and are stored as 10 and 3.
    diff = ZigZagEncode(static_cast<int64_t>(negative ? 0 - quotient : quotient));
  }
}

bool Parser::Run(bool with_header) {
  if (with_header) {
    if (n_ < kHeaderSize || std::memcmp(start_, kArchiveMagic, kMagicSize) != 0) return false;
    std::memcpy(c_.header, start_ + kMagicSize, 3);
    in_.pos += kHeaderSize;
  }
  c_.entries = Count();
  if (!in_.ok) return false;
  sizes_.assign(c_.entries, 0);
  has_size_.assign(c_.entries, 0);
  for (uint64_t i = 0; i < c_.entries; ++i) {
    if (!ReadEntry(i)) return false;
  }
  c_.recipes = Count();
  for (uint64_t r = 0; r < c_.recipes && in_.ok; ++r) ReadRecipe();
  c_.streams = Count();
  for (uint64_t s = 0; s < c_.streams && in_.ok; ++s) ReadStream();
  if (!in_.ok) return false;
  // Measured from the input's first byte, so it includes the header when there is one.
  c_.tables_end = in_.pos - start_;
  // Must wait until the entries are read, as the divisor depends on every new time.
  FinishTimes();
  if (with_header) {
    Bytes(kTablesCrc, 4);
    c_.blocks = Count();
    for (uint64_t b = 0; b < c_.blocks && in_.ok; ++b) ReadBlockRow();
  }
  // Bytes left over after the last table also make the parse fail.
  return in_.ok && in_.pos == in_.end;
}

}  // namespace

// Appends to out's columns without clearing them, so out should be fresh. After false it holds
// what was parsed up to the failure.
bool ParseTables(const uint8_t* src, size_t n, bool with_header, bool component_names,
                 Columns* out) {
  out->with_header = with_header;
  out->component_names = component_names;
  return Parser(src, n, out).Run(with_header);
}

}  // namespace kzel::tables
