// Test-support archive builder: writes archives byte by byte from records so
// tests and fixtures can make good, damaged and hostile archives.
//
// It writes the header, the plain tables (or a packed envelope), the header
// CRC, block records (minimal or padded packed sizes), the end byte, the
// header copy and the trailer.  Every part can be overridden or left out.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "engine/archive/archive_records.hpp"
#include "engine/archive/archive_tables_writer.hpp"

namespace kzel::test {

using kzel::SerializePlainTables;

// One block record to write.
struct BuilderBlock {
  uint8_t codec = 0;                  ///< CodecId (0 store)
  uint64_t stream = 0;
  std::vector<uint8_t> raw;           ///< the block's raw bytes
  std::optional<std::vector<uint8_t>> packed;  ///< coded bytes; encoded from raw when unset
  std::optional<uint64_t> raw_size;   ///< stored raw size; raw.size() when unset
  std::optional<uint32_t> crc;        ///< stored CRC; CRC of raw when unset
  bool padded_size = false;           ///< packed size in the 9-byte padded form
};

inline BuilderBlock MakeBlock(uint8_t codec, uint64_t stream, std::vector<uint8_t> raw) {
  BuilderBlock block;
  block.codec = codec;
  block.stream = stream;
  block.raw = std::move(raw);
  return block;
}

// Where the parts of a built archive lie.
struct BuiltArchive {
  std::vector<uint8_t> bytes;
  uint64_t tables_offset = 0;      ///< first byte after the 7-byte header
  uint64_t header_crc_offset = 0;  ///< the stored header CRC
  uint64_t end_byte_offset = 0;
  uint64_t copy_offset = 0;        ///< 0 when no copy was written
};

struct ArchiveBuilder {
  uint8_t version = 1;
  uint8_t flags = 0;  ///< extra header flag bits (the packed bit is set from packed_codec)
  uint8_t tier = 1;
  ArchiveTables tables;  ///< entries, recipes and streams to write
  std::optional<std::vector<uint8_t>> raw_tables;  ///< plain tables bytes instead of `tables`
  std::optional<uint8_t> packed_codec;             ///< write the tables packed with this codec
  std::optional<std::vector<uint8_t>> packed_bytes;  ///< packed payload instead of encoding
  std::optional<uint64_t> packed_raw_size;         ///< stored raw size of the envelope
  std::vector<BuilderBlock> blocks;
  bool write_copy = true;
  uint8_t copy_codec = 0;  ///< 0 stored, or a codec to encode the decoded copy with
  std::optional<std::vector<uint8_t>> copy_payload;  ///< coded copy bytes instead of encoding
  bool write_trailer = true;

  // The plain tables this builder writes (raw_tables or the serialised
  // tables).
  std::vector<uint8_t> PlainTables() const;
  // The decoded header copy for the given header CRC and block rows.
  std::vector<uint8_t> DecodedCopy(uint32_t header_crc, const std::vector<uint8_t>& rows) const;
  BuiltArchive Build() const;
};

// A small valid archive: a folder, two files in one zstd stream (two blocks)
// and a duplicate, with a stored header copy.
ArchiveBuilder SmallArchive();

}  // namespace kzel::test
