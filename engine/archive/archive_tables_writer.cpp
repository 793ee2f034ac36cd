// \file
// \brief Plain tables from records: see archive_tables_writer.hpp.
#include "engine/archive/archive_tables_writer.hpp"

#include <cassert>
#include <string>

#include "engine/layout/archive_layout.hpp"
#include "base/varint.hpp"

namespace kzel {
namespace {

// Turns an archive's entries, recipes and streams into one byte vector, each section led by its
// record count. The helpers append to that same vector, and the flags or kind byte written first
// decides which later fields exist, so a reader has to take the fields in exactly this order.
// Strings and lists carry their length in front, since nothing marks their end.
void PutString(std::vector<uint8_t>* out, const std::string& s) {
  PutVarint(out, s.size());
  out->insert(out->end(), s.begin(), s.end());
}

uint8_t EntryFlags(const Entry& e) {
  uint8_t flags = 0;
  if (e.is_folder) flags |= kEntryFolder;
  // Zero counts as present here and for mode; only a negative value leaves the flag off.
  if (e.duplicate_of >= 0) flags |= kEntryDuplicate;
  if (e.is_part) flags |= kEntryPart;
  if (e.has_parts) flags |= kEntryHasParts;
  if (e.mode >= 0) flags |= kEntryMode;
  if (!e.link.empty()) flags |= kEntryLink;
  return flags;
}

void PutEntry(std::vector<uint8_t>* out, const Entry& e) {
  const uint8_t flags = EntryFlags(e);
  PutByte(out, flags);
  PutString(out, e.name);
  // ZigZag folds the sign into the lowest bit: -1 becomes 1 and 1 becomes 2, so a small negative
  // time stays a small number.
  PutVarint(out, ZigZagEncode(e.mtime));
  if (flags & kEntryMode) PutVarint(out, static_cast<uint64_t>(e.mode));
  // A link ends here, before the folder test: its size, class and duplicate index are not written,
  // even if those flags are set.
  if (flags & kEntryLink) {
    PutString(out, e.link);
    return;
  }
  if (flags & kEntryFolder) return;
  PutVarint(out, e.size);
  PutByte(out, e.content_class);
  if (flags & kEntryDuplicate) PutVarint(out, static_cast<uint64_t>(e.duplicate_of));
}

void PutSegment(std::vector<uint8_t>* out, const Segment& s) {
  const uint8_t kind = SegmentKind(s);
  PutByte(out, kind);
  if (kind == kSegmentDeflate || kind == kSegmentKitRecipe || kind == kSegmentOtherStream) {
    PutVarint(out, s.part);
  }
  if (kind == kSegmentDeflate) {
    PutDeflateParams(out, s.deflate);
  }
  if (kind == kSegmentMultiPart) {
    PutVarint(out, s.parts.size());
    for (const uint32_t part : s.parts) PutVarint(out, part);
  }
  // A deflate segment has no diff size; its parameters stand in this place. Kinds named in none of
  // these tests consist of the kind byte and the size.
  if (kind == kSegmentKitRecipe || kind == kSegmentOtherStream || kind == kSegmentMultiPart) {
    PutVarint(out, s.diff_size);
  }
  PutVarint(out, s.size);
}

}  // namespace

std::vector<uint8_t> SerializePlainTables(const ArchiveTables& tables) {
  std::vector<uint8_t> out;
  PutVarint(&out, tables.entries.size());
  for (const Entry& e : tables.entries) PutEntry(&out, e);
  PutVarint(&out, tables.recipes.size());
  for (const Recipe& r : tables.recipes) {
    PutVarint(&out, r.entry);
    PutVarint(&out, r.skeleton);
    AppendLe32(&out, r.crc);
    PutVarint(&out, r.segments.size());
    for (const Segment& s : r.segments) PutSegment(&out, s);
  }
  PutVarint(&out, tables.streams.size());
  for (const StreamRecord& s : tables.streams) {
    PutByte(&out, s.content_class);
    PutByte(&out, s.filter);
    PutVarint(&out, s.members.size());
    for (const uint32_t m : s.members) PutVarint(&out, m);
    // The size list has no count of its own: its length follows from the member count above, so a
    // different length would shift everything after it.
    if (FilterStoresMemberSizes(s.filter)) {
      // Readers take one size per member.
      assert(s.member_sizes.size() == s.members.size());
      for (const uint64_t size : s.member_sizes) PutVarint(&out, size);
    }
  }
  return out;
}

}  // namespace kzel
