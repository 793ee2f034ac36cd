// \file
// \brief The in-memory records of an archive: entries, recipes and their
// segments, streams, blocks, the decoded tables and the report given to
// callers.
//
// Plain values: vectors own their elements and copying copies everything.
// Indices (entry, stream, part) are positions in the vectors of the same
// archive; once the reader has accepted tables every index is in range and
// the invariants listed in archive_reader.hpp hold.  Their byte form is in
// engine/layout/archive_layout.hpp.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "analysis/content_ids.hpp"
#include "rebuild/deflate/deflate_params.hpp"

namespace kzel {

// The content class and class source a new record starts with: binary, and
// "decided by the scan" (not yet decided by name).  Stored as bytes.
constexpr uint8_t kDefaultContentClass = static_cast<uint8_t>(ContentClass::kBinary);
constexpr uint8_t kClassSourceScan = static_cast<uint8_t>(ClassSource::kScan);

// One archive member.
struct Entry {
  std::string name;          ///< relative "/"-separated name, always a safe name
  uint8_t is_folder = 0;     ///< a folder
  uint64_t size = 0;         ///< file length; 0 for folders and links
  int64_t mtime = 0;         ///< nanoseconds since the epoch; 0 when none
  int32_t mode = -1;         ///< permission bits 0..4095, -1 when none
  std::string link;          ///< symbolic link target; empty when not a link
  uint8_t content_class = kDefaultContentClass;  ///< ContentClass of the file
  int32_t duplicate_of = -1; ///< earlier entry stored in its place, or -1
  uint8_t is_part = 0;       ///< data that exists to rebuild another file
  uint8_t has_parts = 0;     ///< rebuilt from parts by its recipe
  uint8_t class_source = kClassSourceScan;  ///< how content_class was decided (not stored)
};

// One run of a rebuilt file.  Its kind (the byte stored in the tables) is
// given by the flags: see SegmentKind.
struct Segment {
  uint8_t from_part = 0;       ///< re-created from part data (kinds 1, 2, 4, 5)
  uint8_t kit_recipe = 0;      ///< kind 2
  uint8_t other_stream = 0;    ///< kinds 4 and 5
  uint32_t part = 0;           ///< the part entry (kinds 1, 2, 4; first of parts for 5)
  std::vector<uint32_t> parts; ///< kind 5 only: the parts whose contents are joined
  DeflateParams deflate;       ///< kind 1 only
  uint64_t diff_size = 0;      ///< kinds 2, 4, 5: skeleton bytes of re-creation data
  uint64_t size = 0;           ///< bytes this run adds to the file; never 0
  uint8_t continuation = 0;    ///< kind 3
};

// The stored kind byte of a segment, from its flags.
uint8_t SegmentKind(const Segment& segment);
// A segment with the flags a reader sets for kind (0..5); other fields default.
Segment SegmentOfKind(uint8_t kind);

// How one file is made again from parts.
struct Recipe {
  uint32_t entry = 0;             ///< the entry rebuilt (it has has_parts)
  uint32_t skeleton = 0;          ///< the part entry holding literals and re-creation data
  uint32_t crc = 0;               ///< CRC-32C of the whole rebuilt file
  std::vector<Segment> segments;  ///< the file from first byte to last
};

// One stream: the concatenated contents of its members after its filter.
struct StreamRecord {
  uint8_t content_class = kDefaultContentClass;  ///< ContentClass of the stream
  uint8_t filter = 0;         ///< FilterKind, 0..14
  uint8_t subkind = 0;        ///< compression only, not stored
  uint8_t skip_tests = 0;     ///< compression only
  uint8_t escalate = 0;       ///< compression only
  uint8_t level = 0;          ///< compression only
  std::vector<uint32_t> members;       ///< member entries in stream order
  uint64_t size = 0;                   ///< length before coding (not stored: summed)
  std::vector<uint64_t> member_sizes;  ///< filters 12, 13: transformed member lengths
  std::vector<uint8_t> member_flags;   ///< filters 12, 13, compression only
  std::vector<std::shared_ptr<std::vector<uint8_t>>> member_cache;  ///< compression only
  std::string codec_name;              ///< for listing: codec of the first block
};

// One stored block as the reader found it.
struct BlockRecord {
  uint8_t codec = 0;           ///< CodecId; never the tables codec or 255
  uint64_t stream = 0;         ///< its stream
  uint64_t stream_offset = 0;  ///< position of its first raw byte in the stream
  uint64_t raw_size = 0;       ///< length before coding
  uint32_t crc = 0;            ///< CRC-32C of the raw bytes
  uint64_t data_offset = 0;    ///< position of the coded bytes in the archive
  uint64_t packed_size = 0;    ///< length of the coded bytes
};

// The decoded header and tables of one archive.
struct ArchiveTables {
  uint8_t tier = 0;                   ///< the header's TierId
  std::vector<Entry> entries;         ///< table order
  std::vector<Recipe> recipes;        ///< table order
  std::vector<StreamRecord> streams;  ///< table order
  std::vector<BlockRecord> blocks;    ///< archive order
  uint64_t total_size = 0;  ///< sizes of every entry that is neither folder nor part
  uint8_t from_copy = 0;    ///< the tables came from the header copy
  uint8_t end_missing = 0;  ///< no header copy and trailer follow the end byte (not stored)
  uint8_t copy_damaged = 0; ///< the header copy the trailer names fails the trailer's CRC (not stored)
};

// One row of a report's block list.
struct BlockInfo {
  uint64_t stream = 0;
  uint64_t stream_offset = 0;
  uint64_t raw_size = 0;
  uint64_t packed_size = 0;
  std::string codec_name;    ///< short name when read; full name when written
  double seconds = 0;        ///< coding time; 0 when read
  double started = 0;        ///< seconds from the call's start to the coding's start; 0 when read
  uint32_t codec = 0;        ///< codec id in the low byte; 0 when read
  uint32_t crc = 0;          ///< 0 when read
  uint64_t data_offset = 0;  ///< 0 when read
};

// What reading, compressing or decompressing reports to its caller.
struct ArchiveInfo {
  std::string tier_name;
  uint8_t from_copy = 0;
  uint64_t total_size = 0;
  std::vector<Entry> entries;
  std::vector<StreamRecord> streams;  ///< codec_name filled
  std::vector<BlockInfo> blocks;
  std::vector<Recipe> recipes;
  std::vector<double> stage_times;  ///< compression only: the ten stage times in seconds
};

}  // namespace kzel
