// \file
// \brief Reading PE/COFF images with CLI metadata for the embedded-
// executable filter: the image's section table and data directories, the
// mapping of addresses to file offsets, and the placement and column layout
// of the metadata tables (all 45 tables of the "#~" stream, with heap,
// simple and coded index widths).
//
// Every offset is checked against the image before it is used; all
// arithmetic is in 64 bits.  Only "#~" tables streams are read ("#-" is
// not recognised).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "base/byte_order.hpp"

namespace kzel::dotnet {

constexpr size_t kMinImage = 512;
constexpr int kTableCount = 45;
constexpr int kMaxColumns = 9;
constexpr uint32_t kCliHeaderBytes = 72;
constexpr uint64_t kNoOffset = ~uint64_t{0};

struct PeSection {
  uint32_t virtual_address = 0, virtual_size = 0, raw_pointer = 0, raw_size = 0;
};

struct PeImage {
  uint64_t length = 0;       ///< end of the last section's raw data
  uint64_t headers_end = 0;  ///< end of the section table
  uint64_t first_raw = 0;    ///< smallest raw data pointer
  uint16_t machine = 0;
  std::vector<PeSection> sections;
  uint32_t dir_rva[16] = {};
  uint32_t dir_size[16] = {};
};

struct MetadataTable {
  uint64_t offset = 0;  ///< file offset of the first row
  uint32_t row_size = 0;
  uint8_t column_offset[kMaxColumns] = {};
  uint8_t column_width[kMaxColumns] = {};
};

struct ClrMetadata {
  uint64_t cli_header = 0;
  uint64_t metadata = 0;
  uint64_t metadata_size = 0;
  uint32_t rows[kTableCount] = {};
  MetadataTable tables[kTableCount];
};

/// Reads the PE headers of a candidate at `image` with `available` bytes to
/// the end of the buffer; false when it is no usable image.
bool read_pe_image(const uint8_t* image, uint64_t available, PeImage& pe);

/// File offset of an address, or kNoOffset when no section holds it.
uint64_t map_rva(const PeImage& pe, uint32_t rva);

/// Finds the CLI header and lays out the metadata tables.
bool parse_clr_metadata(const uint8_t* image, uint64_t length, const PeImage& pe, ClrMetadata& md);

/// A column value (2 or 4 bytes) of a row.
uint32_t read_column(const uint8_t* image, const ClrMetadata& md, int table, uint32_t row, int column);
void write_column(uint8_t* image, const ClrMetadata& md, int table, uint32_t row, int column,
                  uint32_t value);


}  // namespace kzel::dotnet
