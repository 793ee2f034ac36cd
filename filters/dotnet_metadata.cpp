// \file
// \brief PE headers, address mapping and the metadata table layout of the
// embedded-executable filter.  The schema below is the metadata table
// schema of CLI assemblies: each column is a fixed width, a heap index, a
// simple index into a table, or a coded index of one of 13 kinds.
#include "filters/dotnet_metadata.hpp"

#include <algorithm>
#include <cstring>

namespace kzel::dotnet {
namespace {

// Column kinds: 1, 2 and 4 are fixed widths; the others are indexes.
enum Col : uint8_t {
  kNone = 0, kU8 = 1, kU16 = 2, kU32 = 4,
  kStr = 10, kGuid, kBlob,
  // Simple indexes take the values 20 to 64 for the 45 tables and coded ones start at 100, so the
  // ranges never meet and ColumnWidth can tell the kinds apart by comparing in rising order.
  kIdx = 20,  // + table number (simple index)
  kCoded = 100,  // + coded index kind
};

// The value of each name is its row number in kCodedIndexes, so the two lists must keep the same
// order.
enum CodedKind : uint8_t {
  kTypeDefOrRef, kHasConstant, kHasCustomAttribute, kHasFieldMarshal, kHasDeclSecurity,
  kMemberRefParent, kHasSemantics, kMethodDefOrRef, kMemberForwarded, kImplementation,
  kCustomAttributeType, kResolutionScope, kTypeOrMethodDef,
};

constexpr uint8_t I(int table) { return uint8_t(kIdx + table); }
constexpr uint8_t C(CodedKind kind) { return uint8_t(int(kCoded) + int(kind)); }

struct CodedIndex {
  uint8_t tag_bits;
  uint8_t count;
  // Unlisted places are zero, which is also the number of table 0x00, so count and not a zero has
  // to end a walk over the members.
  int8_t members[22];  // -1: a tag value with no table
};

constexpr CodedIndex kCodedIndexes[13] = {
    {2, 3, {0x02, 0x01, 0x1B}},
    {2, 3, {0x04, 0x08, 0x17}},
    {5, 22, {0x06, 0x04, 0x01, 0x02, 0x08, 0x09, 0x0A, 0x00, 0x0E, 0x17, 0x14,
             0x11, 0x1A, 0x1B, 0x20, 0x23, 0x26, 0x27, 0x28, 0x2A, 0x2C, 0x2B}},
    {1, 2, {0x04, 0x08}},
    {2, 3, {0x02, 0x06, 0x20}},
    {3, 5, {0x02, 0x01, 0x1A, 0x06, 0x1B}},
    {1, 2, {0x14, 0x17}},
    {1, 2, {0x06, 0x0A}},
    {1, 2, {0x04, 0x06}},
    {2, 3, {0x26, 0x23, 0x27}},
    {3, 5, {-1, -1, 0x06, 0x0A, -1}},
    {2, 4, {0x00, 0x1A, 0x23, 0x01}},
    {1, 2, {0x02, 0x06}},
};

// The columns of tables 0x00 to 0x2C in schema order.
constexpr uint8_t kSchema[kTableCount][kMaxColumns] = {
    /* 00 Module */ {kU16, kStr, kGuid, kGuid, kGuid},
    /* 01 TypeRef */ {C(kResolutionScope), kStr, kStr},
    /* 02 TypeDef */ {kU32, kStr, kStr, C(kTypeDefOrRef), I(0x04), I(0x06)},
    /* 03 FieldPtr */ {I(0x04)},
    /* 04 Field */ {kU16, kStr, kBlob},
    /* 05 MethodPtr */ {I(0x06)},
    /* 06 MethodDef */ {kU32, kU16, kU16, kStr, kBlob, I(0x08)},
    /* 07 ParamPtr */ {I(0x08)},
    /* 08 Param */ {kU16, kU16, kStr},
    /* 09 InterfaceImpl */ {I(0x02), C(kTypeDefOrRef)},
    /* 0A MemberRef */ {C(kMemberRefParent), kStr, kBlob},
    /* 0B Constant */ {kU16, C(kHasConstant), kBlob},  // type byte and its padding
    /* 0C CustomAttribute */ {C(kHasCustomAttribute), C(kCustomAttributeType), kBlob},
    /* 0D FieldMarshal */ {C(kHasFieldMarshal), kBlob},
    /* 0E DeclSecurity */ {kU16, C(kHasDeclSecurity), kBlob},
    /* 0F ClassLayout */ {kU16, kU32, I(0x02)},
    /* 10 FieldLayout */ {kU32, I(0x04)},
    /* 11 StandAloneSig */ {kBlob},
    /* 12 EventMap */ {I(0x02), I(0x14)},
    /* 13 EventPtr */ {I(0x14)},
    /* 14 Event */ {kU16, kStr, C(kTypeDefOrRef)},
    /* 15 PropertyMap */ {I(0x02), I(0x17)},
    /* 16 PropertyPtr */ {I(0x17)},
    /* 17 Property */ {kU16, kStr, kBlob},
    /* 18 MethodSemantics */ {kU16, I(0x06), C(kHasSemantics)},
    /* 19 MethodImpl */ {I(0x02), C(kMethodDefOrRef), C(kMethodDefOrRef)},
    /* 1A ModuleRef */ {kStr},
    /* 1B TypeSpec */ {kBlob},
    /* 1C ImplMap */ {kU16, C(kMemberForwarded), kStr, I(0x1A)},
    /* 1D FieldRVA */ {kU32, I(0x04)},
    /* 1E EncLog */ {kU32, kU32},
    /* 1F EncMap */ {kU32},
    /* 20 Assembly */ {kU32, kU16, kU16, kU16, kU16, kU32, kBlob, kStr, kStr},
    /* 21 AssemblyProcessor */ {kU32},
    /* 22 AssemblyOS */ {kU32, kU32, kU32},
    /* 23 AssemblyRef */ {kU16, kU16, kU16, kU16, kU32, kBlob, kStr, kStr, kBlob},
    /* 24 AssemblyRefProcessor */ {kU32, I(0x23)},
    /* 25 AssemblyRefOS */ {kU32, kU32, kU32, I(0x23)},
    /* 26 File */ {kU32, kStr, kBlob},
    /* 27 ExportedType */ {kU32, kU32, kStr, kStr, C(kImplementation)},
    /* 28 ManifestResource */ {kU32, kU32, kStr, C(kImplementation)},
    /* 29 NestedClass */ {I(0x02), I(0x02)},
    /* 2A GenericParam */ {kU16, kU16, C(kTypeOrMethodDef), kStr},
    /* 2B MethodSpec */ {C(kMethodDefOrRef), kBlob},
    /* 2C GenericParamConstraint */ {I(0x2A), C(kTypeDefOrRef)},
};

// A width can depend on the row counts of other tables, so rows must be complete before the first
// call.
uint8_t ColumnWidth(uint8_t col, uint8_t heap_sizes, const uint32_t* rows) {
  if (col <= kU32) return col;
  if (col == kStr) return (heap_sizes & 0x01) ? 4 : 2;
  if (col == kGuid) return (heap_sizes & 0x02) ? 4 : 2;
  if (col == kBlob) return (heap_sizes & 0x04) ? 4 : 2;
  if (col < kCoded) return rows[col - kIdx] < 65536 ? 2 : 4;
  const CodedIndex& ci = kCodedIndexes[col - kCoded];
  uint32_t largest = 0;
  for (int m = 0; m < ci.count; ++m) {
    if (ci.members[m] >= 0) largest = std::max(largest, rows[ci.members[m]]);
  }
  // The largest table that a tag can reach sets the width. With 2 tag bits 14 bits remain, so
  // 16383 rows fit in 2 bytes and 16384 need 4; with 5 tag bits the limit falls to 2047 rows.
  return largest < (uint32_t{1} << (16 - ci.tag_bits)) ? 2 : 4;
}

// The offset of a range inside [0, limit), or false.
bool Inside(uint64_t offset, uint64_t size, uint64_t limit) {
  // Subtracting from limit cannot wrap, because the first test has shown offset to be no larger;
  // offset + size could. An empty range at limit itself passes.
  return offset <= limit && size <= limit - offset;
}

// With plus set, the count and the directories stand 16 bytes later. Entries that are not present
// keep the zeros of a fresh PeImage, and a zero address is later taken as no directory.
bool ReadDirectories(const uint8_t* image, uint64_t opt, uint32_t optional_size, bool plus, PeImage& pe) {
  const uint32_t count_at = plus ? 108 : 92;
  const uint32_t first = plus ? 112 : 96;
  if (optional_size < count_at + 4) return true;
  const uint32_t count = LoadLe32(image + opt + count_at);
  for (uint32_t k = 0; k < 16; ++k) {
    // The array size, the declared count and the header size each limit the walk. A 224-byte
    // header without plus has room for exactly 16 entries, since 96 + 8 * 16 = 224.
    if (k >= count || optional_size < first + 8 * (k + 1)) break;
    pe.dir_rva[k] = LoadLe32(image + opt + first + 8 * k);
    pe.dir_size[k] = LoadLe32(image + opt + first + 8 * k + 4);
  }
  return true;
}

// Reads the stream headers; returns the "#~" stream's offset and size.
bool FindTablesStream(const uint8_t* root, uint64_t size, uint32_t version_length,
                      uint64_t* offset, uint64_t* length) {
  // The root has 16 bytes before the version string and, after it, 2 bytes of flags and this
  // 2-byte count, so the stream headers start at version_length + 20. The caller has checked that
  // 8 more bytes follow there.
  const uint32_t streams = LoadLe16(root + version_length + 18);
  if (streams == 0) return false;
  uint64_t p = uint64_t(version_length) + 20;
  bool found = false;
  for (uint32_t s = 0; s < std::min<uint32_t>(streams, 32); ++s) {
    if (p + 8 >= size) return false;  // the name must start inside
    const uint8_t* name = root + p + 8;
    const uint64_t room = size - (p + 8);
    const void* zero = std::memchr(name, 0, size_t(room));
    if (zero == nullptr) return false;
    const uint64_t name_length = uint64_t(static_cast<const uint8_t*>(zero) - name);
    if (name_length == 2 && name[0] == '#' && name[1] == '~') {
      *offset = LoadLe32(root + p);
      *length = LoadLe32(root + p + 4);
      // The walk goes on after a match: a later "#~" header replaces this one, and a broken header
      // further on still makes the result false.
      found = true;
    }
    // A name and its terminator are padded to a multiple of 4: "#~" takes 4 bytes and "#Strings"
    // 12, which makes their headers 12 and 20 bytes long.
    p += 8 + ((name_length + 1 + 3) & ~uint64_t{3});
  }
  return found;
}

// Row counts are read for the whole stream before a table is placed, because a column's width can
// depend on a table with a higher number. The caller guarantees the 24 fixed bytes. Table offsets
// are stored relative to the image, not to the stream.
bool LayOutTables(const uint8_t* image, uint64_t stream, uint64_t stream_size, ClrMetadata& md) {
  const uint8_t* s = image + stream;
  const uint8_t heap_sizes = s[6];
  uint64_t valid = 0;
  for (int i = 0; i < 8; ++i) valid |= uint64_t(s[8 + i]) << (8 * i);
  uint64_t p = 24;
  for (int t = 0; t < 64; ++t) {
    if (!(valid >> t & 1)) continue;
    // A table above 0x2C has no schema row, so its row size is unknown and the stream is refused.
    if (t >= kTableCount || p + 4 > stream_size) return false;
    md.rows[t] = LoadLe32(s + p);
    p += 4;
  }
  if (heap_sizes & 0x40) p += 4;
  for (int t = 0; t < kTableCount; ++t) {
    MetadataTable& table = md.tables[t];
    uint32_t offset = 0;
    // The schema rows of tables 0x20 and 0x23 fill all nine places and have no kNone to end them,
    // hence the test on c.
    for (int c = 0; c < kMaxColumns && kSchema[t][c] != kNone; ++c) {
      table.column_offset[c] = uint8_t(offset);
      table.column_width[c] = ColumnWidth(kSchema[t][c], heap_sizes, md.rows);
      offset += table.column_width[c];
    }
    table.row_size = offset;
    if (md.rows[t] == 0) continue;
    // The product needs 64 bits. The whole table is checked here once; read_column and
    // write_column rely on that and test nothing themselves.
    const uint64_t bytes = uint64_t(md.rows[t]) * offset;
    if (!Inside(p, bytes, stream_size)) return false;
    table.offset = stream + p;
    p += bytes;
  }
  return true;
}

}  // namespace

bool read_pe_image(const uint8_t* image, uint64_t available, PeImage& pe) {
  pe = PeImage{};
  if (available < kMinImage || image[0] != 'M' || image[1] != 'Z') return false;
  const uint64_t e_lfanew = LoadLe32(image + 60);
  if (e_lfanew < 64 || e_lfanew > 4096 || available < e_lfanew + 120) return false;
  const uint8_t* coff = image + e_lfanew;
  if (coff[0] != 'P' || coff[1] != 'E' || coff[2] != 0 || coff[3] != 0) return false;
  const uint32_t sections = LoadLe16(coff + 6);
  const uint32_t optional_size = LoadLe16(coff + 20);
  if (sections < 1 || sections > 96 || optional_size < 96) return false;
  // An e_lfanew of 128 with a 224-byte optional header and 3 sections gives 128 + 24 + 224 + 120 =
  // 496. The test that follows covers the directory and section header reads below.
  pe.headers_end = e_lfanew + 24 + optional_size + 40ull * sections;
  if (available < pe.headers_end) return false;
  const uint32_t magic = LoadLe16(coff + 24);
  if (magic != 0x10B && magic != 0x20B) return false;
  pe.machine = uint16_t(LoadLe16(coff + 4));
  ReadDirectories(image, e_lfanew + 24, optional_size, magic == 0x20B, pe);
  uint64_t first_raw = ~uint64_t{0};
  for (uint32_t i = 0; i < sections; ++i) {
    const uint8_t* h = image + e_lfanew + 24 + optional_size + 40 * i;
    PeSection s{LoadLe32(h + 12), LoadLe32(h + 8), LoadLe32(h + 20), LoadLe32(h + 16)};
    if (s.raw_size != 0) {
      if (!Inside(s.raw_pointer, s.raw_size, available)) return false;
      // Sections may come in any order, so the furthest end counts. Bytes appended behind it are
      // not part of the image.
      pe.length = std::max<uint64_t>(pe.length, uint64_t(s.raw_pointer) + s.raw_size);
      first_raw = std::min<uint64_t>(first_raw, s.raw_pointer);
    }
    pe.sections.push_back(s);
  }
  pe.first_raw = pe.length == 0 ? 0 : first_raw;
  // True means that length is at least 1, which the buffer scan needs to move forward.
  return pe.length != 0;
}

uint64_t map_rva(const PeImage& pe, uint32_t rva) {
  for (const PeSection& s : pe.sections) {
    // The first matching section wins. The larger of the two sizes counts, so an address beyond
    // the raw data can map past the end of the image, and callers compare the result with the
    // length. With virtual_address 0x2000 and raw_pointer 0x200, rva 0x2050 maps to 0x250.
    if (s.virtual_address <= rva && rva - s.virtual_address < std::max(s.virtual_size, s.raw_size)) {
      return uint64_t(rva - s.virtual_address) + s.raw_pointer;
    }
  }
  return kNoOffset;
}

bool parse_clr_metadata(const uint8_t* image, uint64_t length, const PeImage& pe, ClrMetadata& md) {
  md = ClrMetadata{};
  if (pe.dir_rva[14] == 0 || pe.dir_size[14] < kCliHeaderBytes) return false;
  const uint64_t cli = map_rva(pe, pe.dir_rva[14]);
  md.cli_header = cli == kNoOffset || cli >= length ? kNoOffset : cli;
  if (md.cli_header == kNoOffset || !Inside(cli, kCliHeaderBytes, length)) return false;
  const uint64_t meta = map_rva(pe, LoadLe32(image + cli + 8));
  md.metadata_size = LoadLe32(image + cli + 12);
  md.metadata = meta == kNoOffset || meta >= length ? kNoOffset : meta;
  if (md.metadata == kNoOffset) return false;
  if (md.metadata_size < 64 || md.metadata_size > length - meta) return false;
  const uint8_t* root = image + meta;
  if (LoadLe32(root) != 0x424A5342) return false;
  const uint32_t version_length = LoadLe32(root + 12);
  // The 20 bytes around the version string and one 8-byte stream header make the 28.
  // FindTablesStream reads the stream count without a check of its own because of this test.
  if (version_length > 255 || md.metadata_size < uint64_t(version_length) + 28) return false;
  uint64_t stream = 0, stream_size = 0;
  if (!FindTablesStream(root, md.metadata_size, version_length, &stream, &stream_size)) return false;
  if (stream_size < 24 || !Inside(stream, stream_size, md.metadata_size)) return false;
  return LayOutTables(image, meta + stream, stream_size, md);
}

// Rows count from 0 and must stay below md.rows[table]. An empty table has offset 0, so a read
// from it would return bytes of the image's headers.
uint32_t read_column(const uint8_t* image, const ClrMetadata& md, int table, uint32_t row, int column) {
  const MetadataTable& t = md.tables[table];
  const uint8_t* p = image + t.offset + uint64_t(row) * t.row_size + t.column_offset[column];
  return t.column_width[column] == 4 ? LoadLe32(p) : t.column_width[column] == 2 ? LoadLe16(p) : p[0];
}

void write_column(uint8_t* image, const ClrMetadata& md, int table, uint32_t row, int column,
                  uint32_t value) {
  const MetadataTable& t = md.tables[table];
  uint8_t* p = image + t.offset + uint64_t(row) * t.row_size + t.column_offset[column];
  const int width = t.column_width[column];
  for (int i = 0; i < width; ++i) p[i] = uint8_t(value >> (8 * i));
}

}  // namespace kzel::dotnet
