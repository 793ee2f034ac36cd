// Random plain tables of every shape for the tables codec's round trips.
#pragma once

#include <random>
#include <string>
#include <vector>

#include "engine/layout/archive_layout.hpp"
#include "engine/archive/archive_records.hpp"
#include "base/varint.hpp"
#include "support/archive_builder.hpp"

namespace kzel::test {

// State carries over from one Make to the next: names and times already made keep steering new
// ones, while the two budgets start afresh. A test that depends on a seed must therefore also keep
// the same order of calls.
class RandomTables {
 public:
  explicit RandomTables(uint64_t seed) : rng_(seed) {}

  // Entries (folders, links, files, duplicates, files made from parts,
  // parts), recipes with every segment kind, streams of every filter.
  // Stream members and segment parts are no more than the entries, as in
  // every archive (an entry is in one stream at most, a part used once).
  ArchiveTables Make(size_t max_entries) {
    ArchiveTables t;
    const size_t n = Below(max_entries + 1);
    members_left_ = parts_left_ = n;
    // Parts come last and make up at most a quarter: with n = 8, Below(3) is 0 to 2, so parts
    // start at 6, 7 or 8, the last meaning none.
    const size_t first_part = n - Below(n / 4 + 1);
    for (size_t i = 0; i < n; ++i) t.entries.push_back(MakeEntry(t.entries, i >= first_part));
    // Without entries a recipe would have no valid index to name, so there are none. Streams may
    // still occur then, with no members.
    const size_t recipes = n ? Below(std::min<size_t>(n, 6) + 1) : 0;
    for (size_t r = 0; r < recipes; ++r) t.recipes.push_back(MakeRecipe(n));
    const size_t streams = Below(6);
    for (size_t s = 0; s < streams; ++s) t.streams.push_back(MakeStream(n));
    return t;
  }

  // A whole header copy: header, plain tables, CRC, block rows.
  std::vector<uint8_t> MakeHeaderCopy(size_t max_entries) {
    ArchiveBuilder b;
    b.tier = static_cast<uint8_t>(Below(256));
    b.flags = static_cast<uint8_t>(Below(2) * kFlagPackedTables);
    b.tables = Make(max_entries);
    std::vector<uint8_t> rows;
    const size_t blocks = Below(40);
    uint64_t offset = 20 + Below(1000), stream = 0;
    for (size_t i = 0; i < blocks; ++i) {
      stream += Below(3) == 0 ? Below(3) : 0;
      const uint64_t raw = Value(), packed = Below(2) ? Below(70000) : Value();
      PutByte(&rows, static_cast<uint8_t>(Below(12)));
      PutVarint(&rows, Below(10) == 0 ? Value() : stream);
      PutVarint(&rows, raw);
      PutVarint(&rows, packed);
      AppendLe32(&rows, static_cast<uint32_t>(rng_()));
      // Each block is laid out behind its own fields: one byte, a 32-bit word and three varints.
      // Stream 0, raw 300 and packed 100 add 5 + 1 + 2 + 1 = 9, and the offset then points at the
      // packed bytes.
      offset += 5 + VarintLength(stream) + VarintLength(raw) + VarintLength(packed);
      PutVarint(&rows, Below(5) == 0 ? Value() : offset);
      offset += packed;
    }
    // The builder's copy counts its own block list; write rows for exactly
    // `blocks` entries by giving it that many placeholders.
    b.blocks.resize(blocks);
    return b.DecodedCopy(static_cast<uint32_t>(rng_()), rows);
  }

  // Zero gives 0 without a draw, which guards the modulo. Plain modulo also maps a draw to the
  // same value with any standard library, which std::uniform_int_distribution does not promise.
  uint64_t Below(uint64_t n) { return n ? rng_() % n : 0; }

 private:
  // Mostly small values, sometimes up to 64 bits.
  uint64_t Value() {
    switch (Below(4)) {
      case 0: return Below(16);
      case 1: return Below(5000);
      // Shifting by 0 to 63 spreads the values over the bit lengths; unshifted draws would nearly
      // all be close to 64 bits long.
      case 2: return rng_() >> Below(64);
      default: return Below(1u << 20);
    }
  }

  std::string MakeName() {
    static const char* const kParts[] = {"src", "docs", "a", "b", "lib", "x.txt", "y.png",
                                         "Makefile", ".hidden", "z.", "readme.md", ""};
    if (!previous_.empty() && Below(3) == 0) {
      switch (Below(3)) {
        case 0: return previous_;
        // Below(11) leaves out the empty last part, so a child gets a real name; Below(12) further
        // down may pick it, which gives names such as a//b, a trailing slash or an empty name.
        case 1: return previous_ + "/" + kParts[Below(11)];
        default: return previous_.substr(0, previous_.rfind('/') == std::string::npos ? previous_.size() : previous_.rfind('/'));
      }
    }
    std::string name;
    const size_t depth = 1 + Below(4);
    for (size_t d = 0; d < depth; ++d) {
      if (d) name += '/';
      name += kParts[Below(12)];
      if (Below(4) == 0) name += std::to_string(Below(100));
    }
    return name;
  }

  int64_t MakeTime() {
    if (!times_.empty() && Below(3)) return times_[Below(times_.size())];
    int64_t t = 0;
    switch (Below(4)) {
      case 0: t = static_cast<int64_t>(1600000000 + Below(100000000)) * 1000000000; break;
      case 1: t = -static_cast<int64_t>(Below(1000000)); break;
      case 2: t = static_cast<int64_t>(rng_()); break;
      default: t = 0; break;
    }
    times_.push_back(t);
    return t;
  }

  Entry MakeEntry(const std::vector<Entry>& earlier, bool part) {
    Entry e;
    e.name = MakeName();
    previous_ = e.name;
    e.mtime = MakeTime();
    if (Below(3) == 0) e.mode = static_cast<int32_t>(Below(4096));
    // 255 is kept out, as the parse refuses that class; Below(255) ends at 254.
    e.content_class = static_cast<uint8_t>(Below(10) == 0 ? Below(255) : Below(6));
    e.is_part = part;
    const uint64_t kind = part ? 0 : Below(6);
    if (kind == 1) {
      e.is_folder = 1;
    } else if (kind == 2) {
      e.link = std::string(1 + Below(30), 'l');
    } else if (kind == 3 && !earlier.empty()) {
      const size_t d = Below(earlier.size());
      // A duplicate must point back to a file and have its size. If the pick is a folder or a
      // link, the entry goes on as a plain file with a size of its own.
      if (!earlier[d].is_folder && earlier[d].link.empty()) {
        e.size = earlier[d].size;
        e.duplicate_of = static_cast<int32_t>(d);
        return e;
      }
    }
    if (kind == 4) e.has_parts = 1;
    if (!e.is_folder && e.link.empty()) e.size = Value();
    return e;
  }

  Recipe MakeRecipe(size_t n) {
    Recipe r;
    r.entry = static_cast<uint32_t>(Below(n));
    r.skeleton = static_cast<uint32_t>(Below(n));
    r.crc = static_cast<uint32_t>(rng_());
    const size_t segments = Below(8);
    for (size_t s = 0; s < segments; ++s) {
      Segment seg = SegmentOfKind(static_cast<uint8_t>(Below(6)));
      seg.part = static_cast<uint32_t>(Below(n));
      if (SegmentKind(seg) == kSegmentOtherStream && Below(2)) {
        for (size_t q = 2 + Below(3); q > 0; --q) seg.parts.push_back(static_cast<uint32_t>(Below(n)));
      }
      // Read after the parts are in, since the charge to the budget depends on the finished
      // segment: the size of its list, one or none.
      const uint8_t kind = SegmentKind(seg);
      const size_t parts = kind == kSegmentMultiPart ? seg.parts.size()
                           : kind == kSegmentDeflate || kind == kSegmentKitRecipe ||
                                   kind == kSegmentOtherStream
                               ? 1
                               : 0;
      // With 2 parts left, a segment of 3 turns into a literal, which uses none, and the budget
      // stays at 2 for later segments.
      if (parts > parts_left_) {
        seg = SegmentOfKind(kSegmentLiteral);
      } else {
        parts_left_ -= parts;
      }
      // Kept within zlib's limits: both levels 1 to 9, window bits 8 to 15.
      seg.deflate.level = static_cast<uint8_t>(1 + Below(9));
      seg.deflate.mem_level = static_cast<uint8_t>(1 + Below(9));
      seg.deflate.window_bits = static_cast<uint8_t>(8 + Below(8));
      seg.deflate.zlib_wrapper = static_cast<uint8_t>(Below(2));
      seg.diff_size = Value();
      seg.size = Value();
      r.segments.push_back(seg);
    }
    return r;
  }

  StreamRecord MakeStream(size_t n) {
    StreamRecord s;
    static const uint8_t kFilters[] = {0, 3, 11, 12, 13, 14};
    s.filter = kFilters[Below(6)];
    s.content_class = static_cast<uint8_t>(Below(6));
    // At most 20 members and no more than the budget; the same entry can still be drawn twice, as
    // only the count is limited.
    const size_t members = std::min(n ? Below(std::min<size_t>(n, 20) + 1) : 0, members_left_);
    members_left_ -= members;
    for (size_t m = 0; m < members; ++m) {
      s.members.push_back(static_cast<uint32_t>(Below(n)));
      s.member_sizes.push_back(Value());
    }
    return s;
  }

  std::mt19937_64 rng_;
  size_t members_left_ = 0, parts_left_ = 0;  ///< of the tables being made
  std::string previous_;
  std::vector<int64_t> times_;
};

}  // namespace kzel::test
