// Test-support archive builder: see archive_builder.hpp.
#include "support/archive_builder.hpp"

#include <stdexcept>

#include "engine/layout/archive_layout.hpp"
#include "base/crc32c.hpp"
#include "base/varint.hpp"
#include "engine/codecs/codec.hpp"
#include "engine/codecs/tables_encoder.hpp"

namespace kzel::test {
namespace {

// Throws when the codec is unknown or refuses the bytes, so that a fixture is never built from
// half-coded data.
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

std::vector<uint8_t> ArchiveBuilder::PlainTables() const {
  return raw_tables ? *raw_tables : SerializePlainTables(tables);
}

// Repeats the header with the tables always plain, even when the archive packs them; the flags
// byte still carries the packed bit, as in the header itself. The block count comes from blocks,
// so rows must hold one row for each of them.
std::vector<uint8_t> ArchiveBuilder::DecodedCopy(uint32_t header_crc,
                                                 const std::vector<uint8_t>& rows) const {
  std::vector<uint8_t> copy(kArchiveMagic, kArchiveMagic + kMagicSize);
  copy.push_back(version);
  copy.push_back(static_cast<uint8_t>(flags | (packed_codec ? kFlagPackedTables : 0)));
  copy.push_back(tier);
  const std::vector<uint8_t> plain = PlainTables();
  copy.insert(copy.end(), plain.begin(), plain.end());
  AppendLe32(&copy, header_crc);
  PutVarint(&copy, blocks.size());
  copy.insert(copy.end(), rows.begin(), rows.end());
  return copy;
}

// Writes the parts front to back and notes each offset as it is reached. Overrides replace single
// fields and nothing else is adjusted to match, so a test can make one field disagree with the
// rest.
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
    // The raw size can be overridden, but the packed size is that of the bytes really written, so
    // a reader can still find the end of the envelope.
    PutVarint(&out, packed_raw_size ? *packed_raw_size : plain.size());
    PutVarint(&out, packed.size());
    out.insert(out.end(), packed.begin(), packed.end());
  } else {
    out.insert(out.end(), plain.begin(), plain.end());
  }
  built.header_crc_offset = out.size();
  // Covers everything from the magic to the end of the tables, in their packed form if packed. It
  // must be taken before the CRC itself is appended.
  const uint32_t header_crc = Crc32c(out.data(), out.size());
  AppendLe32(&out, header_crc);

  std::vector<uint8_t> rows;  // the copy's block rows
  for (const BuilderBlock& b : blocks) {
    const std::vector<uint8_t> packed = b.packed ? *b.packed : Encode(b.codec, b.raw);
    const uint64_t raw_size = b.raw_size ? *b.raw_size : b.raw.size();
    // The CRC is over the raw bytes, not the coded ones, so a block given its own packed bytes
    // still carries the CRC of raw unless crc is set too.
    const uint32_t crc = b.crc ? *b.crc : Crc32c(b.raw.data(), b.raw.size());
    PutByte(&out, b.codec);
    PutVarint(&out, b.stream);
    PutVarint(&out, raw_size);
    // Padding changes only the block record; the row for the copy below has the minimal form of
    // the same number.
    if (b.padded_size) {
      PutPaddedVarint(&out, packed.size());
    } else {
      PutVarint(&out, packed.size());
    }
    AppendLe32(&out, crc);
    // Taken after the record's fields are written, so it points at the first coded byte. The row
    // stores it as its last field, which the record itself does not have.
    const uint64_t data_offset = out.size();
    out.insert(out.end(), packed.begin(), packed.end());
    PutByte(&rows, b.codec);
    PutVarint(&rows, b.stream);
    PutVarint(&rows, raw_size);
    PutVarint(&rows, packed.size());
    AppendLe32(&rows, crc);
    PutVarint(&rows, data_offset);
  }
  built.end_byte_offset = out.size();
  PutByte(&out, kBlockListEnd);

  if (write_copy) {
    built.copy_offset = out.size();
    const std::vector<uint8_t> decoded = DecodedCopy(header_crc, rows);
    std::vector<uint8_t> coded;
    if (copy_payload) {
      coded = *copy_payload;
    } else if (copy_codec == kCodecStore) {
      coded = decoded;
    } else if (copy_codec == kCodecTables) {
      if (!tables::EncodeTables(decoded.data(), decoded.size(), true, false, &coded, nullptr)) {
        throw std::runtime_error("archive builder: the header copy does not pack");
      }
    } else {
      coded = Encode(copy_codec, decoded);
    }
    PutByte(&out, copy_codec);
    // This is the size of the copy built here, even when copy_payload replaces the coded bytes.
    PutVarint(&out, decoded.size());
    out.insert(out.end(), coded.begin(), coded.end());
  }
  if (write_trailer) {
    // Runs from the copy's codec byte to its last coded byte, so it must be computed before the
    // trailer is appended. With no copy, copy_offset is 0 and the sum over the whole archive is
    // dropped for a stored 0.
    const uint32_t copy_crc = Crc32c(out.data() + built.copy_offset, out.size() - built.copy_offset);
    AppendLe64(&out, built.copy_offset);
    AppendLe32(&out, write_copy ? copy_crc : 0);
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
  // An index into entries, as the stream's members are: 1 is docs/a.txt, whose size of 5 this
  // entry shares.
  dup.duplicate_of = 1;
  b.tables.entries = {folder, a, c, dup};
  StreamRecord stream;
  stream.members = {1, 2};
  b.tables.streams = {stream};
  // The blocks hold 7 and 5 raw bytes, together the 5 + 7 of the two members. The border falls
  // inside the second file: "hello" and "by" lie in the first block, "tes!!" in the next.
  b.blocks.push_back(MakeBlock(kCodecZstd, 0, {'h', 'e', 'l', 'l', 'o', 'b', 'y'}));
  b.blocks.push_back(MakeBlock(kCodecStore, 0, {'t', 'e', 's', '!', '!'}));
  return b;
}

}  // namespace kzel::test
