// Test-support archive builder: see archive_builder.hpp.
#include "support/archive_builder.hpp"

#include <stdexcept>

#include "engine/archive/archive_layout.hpp"
#include "engine/archive/crc32c.hpp"
#include "engine/archive/varint.hpp"
#include "engine/codecs/codec.hpp"

namespace kzel::test {
namespace {

void PutString(std::vector<uint8_t>* out, const std::string& s) {
  PutVarint(out, s.size());
  out->insert(out->end(), s.begin(), s.end());
}

uint8_t EntryFlags(const Entry& e) {
  uint8_t flags = 0;
  if (e.is_folder) flags |= kEntryFolder;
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
  PutVarint(out, ZigZagEncode(e.mtime));
  if (flags & kEntryMode) PutVarint(out, static_cast<uint64_t>(e.mode));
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
  if (kind == kSegmentDeflate || kind == kSegmentPreflate || kind == kSegmentOtherStream) {
    PutVarint(out, s.part);
  }
  if (kind == kSegmentDeflate) {
    PutByte(out, static_cast<uint8_t>((s.deflate.level & 0x0F) | (s.deflate.mem_level << 4)));
    PutByte(out, static_cast<uint8_t>((s.deflate.window_bits & 0x7F) |
                                      (s.deflate.zlib_wrapper ? kZlibWrapperBit : 0)));
  }
  if (kind == kSegmentMultiPart) {
    PutVarint(out, s.parts.size());
    for (const uint32_t part : s.parts) PutVarint(out, part);
  }
  if (kind == kSegmentPreflate || kind == kSegmentOtherStream || kind == kSegmentMultiPart) {
    PutVarint(out, s.diff_size);
  }
  PutVarint(out, s.size);
}

std::vector<uint8_t> Encode(uint8_t codec_id, const std::vector<uint8_t>& raw) {
  const Codec* codec = CodecForId(codec_id);
  std::vector<uint8_t> out;
  EncodeHints hints;
  if (!codec || !codec->Encode(raw.data(), raw.size(), &hints, &out)) {
    throw std::runtime_error("archive builder: cannot encode with codec " +
                             std::to_string(codec_id));
  }
  return out;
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
    PutU32(&out, r.crc);
    PutVarint(&out, r.segments.size());
    for (const Segment& s : r.segments) PutSegment(&out, s);
  }
  PutVarint(&out, tables.streams.size());
  for (const StreamRecord& s : tables.streams) {
    PutByte(&out, s.content_class);
    PutByte(&out, s.filter);
    PutVarint(&out, s.members.size());
    for (const uint32_t m : s.members) PutVarint(&out, m);
    if (FilterStoresMemberSizes(s.filter)) {
      for (const uint64_t size : s.member_sizes) PutVarint(&out, size);
    }
  }
  return out;
}

std::vector<uint8_t> ArchiveBuilder::PlainTables() const {
  return raw_tables ? *raw_tables : SerializePlainTables(tables);
}

std::vector<uint8_t> ArchiveBuilder::DecodedCopy(uint32_t header_crc,
                                                 const std::vector<uint8_t>& rows) const {
  std::vector<uint8_t> copy(kArchiveMagic, kArchiveMagic + kMagicSize);
  copy.push_back(version);
  copy.push_back(static_cast<uint8_t>(flags | (packed_codec ? kFlagPackedTables : 0)));
  copy.push_back(tier);
  const std::vector<uint8_t> plain = PlainTables();
  copy.insert(copy.end(), plain.begin(), plain.end());
  PutU32(&copy, header_crc);
  PutVarint(&copy, blocks.size());
  copy.insert(copy.end(), rows.begin(), rows.end());
  return copy;
}

BuiltArchive ArchiveBuilder::Build() const {
  BuiltArchive built;
  std::vector<uint8_t>& out = built.bytes;
  out.assign(kArchiveMagic, kArchiveMagic + kMagicSize);
  out.push_back(version);
  out.push_back(static_cast<uint8_t>(flags | (packed_codec ? kFlagPackedTables : 0)));
  out.push_back(tier);
  built.tables_offset = out.size();
  const std::vector<uint8_t> plain = PlainTables();
  if (packed_codec) {
    const std::vector<uint8_t> packed = packed_bytes ? *packed_bytes : Encode(*packed_codec, plain);
    PutByte(&out, *packed_codec);
    PutVarint(&out, packed_raw_size ? *packed_raw_size : plain.size());
    PutVarint(&out, packed.size());
    out.insert(out.end(), packed.begin(), packed.end());
  } else {
    out.insert(out.end(), plain.begin(), plain.end());
  }
  built.header_crc_offset = out.size();
  const uint32_t header_crc = Crc32c(out.data(), out.size());
  PutU32(&out, header_crc);

  std::vector<uint8_t> rows;  // the copy's block rows
  for (const BuilderBlock& b : blocks) {
    const std::vector<uint8_t> packed = b.packed ? *b.packed : Encode(b.codec, b.raw);
    const uint64_t raw_size = b.raw_size ? *b.raw_size : b.raw.size();
    const uint32_t crc = b.crc ? *b.crc : Crc32c(b.raw.data(), b.raw.size());
    PutByte(&out, b.codec);
    PutVarint(&out, b.stream);
    PutVarint(&out, raw_size);
    if (b.padded_size) {
      PutPaddedVarint(&out, packed.size());
    } else {
      PutVarint(&out, packed.size());
    }
    PutU32(&out, crc);
    const uint64_t data_offset = out.size();
    out.insert(out.end(), packed.begin(), packed.end());
    PutByte(&rows, b.codec);
    PutVarint(&rows, b.stream);
    PutVarint(&rows, raw_size);
    PutVarint(&rows, packed.size());
    PutU32(&rows, crc);
    PutVarint(&rows, data_offset);
  }
  built.end_byte_offset = out.size();
  PutByte(&out, kBlockListEnd);

  if (write_copy) {
    built.copy_offset = out.size();
    const std::vector<uint8_t> decoded = DecodedCopy(header_crc, rows);
    const std::vector<uint8_t> coded =
        copy_payload ? *copy_payload : (copy_codec == kCodecStore ? decoded : Encode(copy_codec, decoded));
    PutByte(&out, copy_codec);
    PutVarint(&out, decoded.size());
    out.insert(out.end(), coded.begin(), coded.end());
  }
  if (write_trailer) {
    const uint32_t copy_crc = Crc32c(out.data() + built.copy_offset, out.size() - built.copy_offset);
    PutU64(&out, built.copy_offset);
    PutU32(&out, write_copy ? copy_crc : 0);
    out.insert(out.end(), kTrailerMagic, kTrailerMagic + 4);
  }
  return built;
}

ArchiveBuilder SmallArchive() {
  ArchiveBuilder b;
  Entry folder;
  folder.name = "docs";
  folder.is_folder = 1;
  folder.mode = 0755;
  Entry a;
  a.name = "docs/a.txt";
  a.size = 5;
  a.mtime = 1700000000000000000;
  a.content_class = 0;
  Entry c;
  c.name = "docs/c.bin";
  c.size = 7;
  c.mtime = -1;
  Entry dup;
  dup.name = "docs/copy-of-a.txt";
  dup.size = 5;
  dup.duplicate_of = 1;
  b.tables.entries = {folder, a, c, dup};
  StreamRecord stream;
  stream.members = {1, 2};
  b.tables.streams = {stream};
  b.blocks.push_back(MakeBlock(kCodecZstd, 0, {'h', 'e', 'l', 'l', 'o', 'b', 'y'}));
  b.blocks.push_back(MakeBlock(kCodecStore, 0, {'t', 'e', 's', '!', '!'}));
  return b;
}

}  // namespace kzel::test
