// \file
// \brief Embedded-executable filter: scans a buffer for PE images, and in
// each image whose CLI metadata parses it delta-codes 13 sorted metadata
// columns and the method body addresses, and in AMD64 images runs the x64
// filter over the bytes likely to be native code (positions counted from
// the image start, so an image is restored wherever it stands).  Bit 31 of
// the CLI header Flags marks a transformed image.  Each forward result is
// checked by undoing it on a copy; an image that does not come back exactly
// is left as it was.  All reads and writes stay inside the image.
#include "filters/dotnet_transform.hpp"

#include <algorithm>
#include <cstring>
#include <vector>

#include "filters/code_filter.hpp"
#include "filters/dotnet_metadata.hpp"

namespace kzel {
namespace dotnet {
namespace {

constexpr int kMethodDef = 0x06;
constexpr uint16_t kMachineAmd64 = 0x8664;
constexpr uint32_t kTransformedFlag = 0x80000000u;

// The delta-coded columns, in processing order: (table, column).
constexpr int kDeltaColumns[13][2] = {
    {0x06, 5}, {0x0C, 0}, {0x18, 1}, {0x18, 2}, {0x0B, 1}, {0x02, 4}, {0x02, 5},
    {0x09, 0}, {0x29, 0}, {0x2A, 2}, {0x19, 0}, {0x1D, 1}, {0x10, 1},
};

// bytes is not owned. The parsed layout stays valid during the transform, which rewrites column
// values, code and the Flags word but no row count, column width or section header.
struct Image {
  uint8_t* bytes;
  uint64_t length;
  PeImage pe;
  ClrMetadata md;
};

uint32_t Flags(const Image& im) { return LoadLe32(im.bytes + im.md.cli_header + 16); }
void SetFlags(Image& im, uint32_t flags) { StoreLe32(im.bytes + im.md.cli_header + 16, flags); }

// Whether a method keeps its address: abstract, P/Invoke, internal call or
// runtime-implemented methods have no IL body.
bool MethodWithoutBody(const Image& im, uint32_t row) {
  // Neither of these two columns is delta-coded, so the forward and the inverse pass make the same
  // choice for a row.
  const uint32_t impl = read_column(im.bytes, im.md, kMethodDef, row, 1);
  const uint32_t flags = read_column(im.bytes, im.md, kMethodDef, row, 2);
  return (flags & 0x2400) != 0 || (impl & 0x1000) != 0 || (impl & 3) == 3;
}

uint64_t BodyOffset(const Image& im, uint32_t rva) {
  const uint64_t off = map_rva(im.pe, rva);
  return off < im.length ? off : kNoOffset;
}

void ClearRange(std::vector<uint8_t>& mask, uint64_t offset, uint64_t size) {
  if (offset >= mask.size()) return;
  const uint64_t end = std::min<uint64_t>(mask.size(), size > mask.size() - offset ? mask.size() : offset + size);
  std::fill(mask.begin() + offset, mask.begin() + end, 0);
}

void ClearMapped(const Image& im, std::vector<uint8_t>& mask, uint32_t rva, uint32_t size) {
  const uint64_t off = map_rva(im.pe, rva);
  if (off < im.length && size != 0) ClearRange(mask, off, size);
}

void ClearDebugData(const Image& im, std::vector<uint8_t>& mask) {
  if (im.pe.dir_rva[6] == 0) return;
  const uint64_t dir = map_rva(im.pe, im.pe.dir_rva[6]);
  if (dir >= im.length) return;
  const uint64_t dir_size = im.pe.dir_size[6];
  ClearRange(mask, dir, dir_size);
  for (uint64_t e = 0; 28 * (e + 1) <= dir_size && dir + 28 * (e + 1) <= im.length; ++e) {
    const uint8_t* entry = im.bytes + dir + 28 * e;
    // A 28-byte entry holds the size of its data at 16 and the file offset at 24, so no address is
    // mapped. A directory of 60 bytes gives two entries and the rest is ignored.
    const uint32_t size = LoadLe32(entry + 16);
    if (size != 0) ClearRange(mask, LoadLe32(entry + 24), size);
  }
}

}  // namespace

// offset must be below length. The result is 0 for an unknown header format or a cut-off 12-byte
// header, and is otherwise capped at the end of the image.
uint64_t method_body_size(const uint8_t* image, uint64_t length, uint64_t offset) {
  const uint8_t first = image[offset];
  uint64_t size = 0;
  if ((first & 3) == 2) {
    // The upper six bits are the code size and the header is this one byte: 0x2A means 10 bytes of
    // code and a body of 11.
    size = (first >> 2) + 1;
  } else if ((first & 3) == 3) {
    if (offset + 12 > length) return 0;
    const uint32_t flags = LoadLe16(image + offset);
    // The top four bits of flags give the header size in units of 4 bytes. Flags 0x3013 mean 12,
    // so 100 bytes of code make 112.
    size = std::max<uint64_t>(12, 4 * (flags >> 12)) + LoadLe32(image + offset + 4);
    if (flags & 0x8) {
      // Extra data sections, each at the next multiple of 4; every walk
      // step moves on by at least 4 bytes.
      uint64_t pos = (offset + size + 3) & ~uint64_t{3};
      while (pos < length && length - pos >= 4) {
        const uint8_t kind = image[pos];
        const uint64_t data_size = (kind & 0x40) ? (LoadLe32(image + pos) >> 8) : image[pos + 1];
        // Such a size does not even cover the section's own 4-byte header, so 4 bytes are counted
        // and the walk ends.
        if (data_size <= 3) {
          size = pos + 4 - offset;
          break;
        }
        size = pos + data_size - offset;
        if (!(kind & 0x80)) break;
        pos = (pos + data_size + 3) & ~uint64_t{3};
      }
    }
  }
  return std::min(size, length - offset);
}

// Each address is stored as its distance from a prediction: the end of the previous body, rounded
// up to 4. After a body of 11 bytes at 0x2050 the prediction is 0x205C, and a method that starts
// there is stored as 0. Both directions predict from the real address, so differences that wrap
// modulo 2^32 cancel out.
void code_method_rvas(Image& im, bool forward) {
  uint32_t predicted = 0;
  for (uint32_t row = 0; row < im.md.rows[kMethodDef]; ++row) {
    const uint32_t stored = read_column(im.bytes, im.md, kMethodDef, row, 0);
    uint32_t rva = stored;
    if (!MethodWithoutBody(im, row)) {
      rva = forward ? stored : stored + predicted;
      write_column(im.bytes, im.md, kMethodDef, row, 0, forward ? stored - predicted : rva);
    }
    if (rva != 0) {
      const uint64_t off = BodyOffset(im, rva);
      const uint64_t size = off == kNoOffset ? 0 : method_body_size(im.bytes, im.length, off);
      predicted = uint32_t((rva + size + 3) & ~uint64_t{3});
    }
  }
}

void code_columns(Image& im, bool forward) {
  for (const auto& [table, column] : kDeltaColumns) {
    const uint32_t rows = im.md.rows[table];
    const uint32_t width = im.md.tables[table].column_width[column];
    const uint32_t mask = width == 4 ? 0xFFFFFFFFu : (1u << (8 * width)) - 1;
    uint32_t previous = 0;
    for (uint32_t row = 0; row < rows; ++row) {
      const uint32_t stored = read_column(im.bytes, im.md, table, row, column);
      const uint32_t value = forward ? stored : (previous + stored) & mask;
      // The values 5, 5, 7 are stored as 5, 0, 2. A falling value wraps within the column: 3 after
      // 5 becomes 0xFFFE in 2 bytes, and adding 5 under the mask gives 3 again.
      write_column(im.bytes, im.md, table, row, column, forward ? (stored - previous) & mask : value);
      previous = value;
    }
  }
}

// Marks the raw data of all sections, then clears what is known to be something else. It reads the
// method addresses as real ones, so it must run before code_method_rvas in the forward direction
// and after it in the inverse.
std::vector<uint8_t> build_code_mask(const Image& im) {
  std::vector<uint8_t> mask(im.length, 0);
  for (const PeSection& s : im.pe.sections) {
    if (s.raw_size == 0) continue;
    const uint64_t end = std::min<uint64_t>(im.length, uint64_t(s.raw_pointer) + s.raw_size);
    if (s.raw_pointer < end) std::fill(mask.begin() + s.raw_pointer, mask.begin() + end, 1);
  }
  ClearRange(mask, 0, std::max(im.pe.headers_end, im.pe.first_raw));
  ClearRange(mask, im.md.cli_header, kCliHeaderBytes);
  ClearRange(mask, im.md.metadata, im.md.metadata_size);
  const uint8_t* cli = im.bytes + im.md.cli_header;
  // The CLI header holds the address and size of the managed resources at 24 and of the strong
  // name signature at 32.
  ClearMapped(im, mask, LoadLe32(cli + 24), LoadLe32(cli + 28));
  ClearMapped(im, mask, LoadLe32(cli + 32), LoadLe32(cli + 36));
  for (int dir : {1, 2, 5, 12}) {
    if (im.pe.dir_rva[dir] != 0) ClearMapped(im, mask, im.pe.dir_rva[dir], im.pe.dir_size[dir]);
  }
  ClearDebugData(im, mask);
  for (uint32_t row = 0; row < im.md.rows[kMethodDef]; ++row) {
    const uint32_t rva = read_column(im.bytes, im.md, kMethodDef, row, 0);
    const uint64_t off = rva == 0 ? kNoOffset : BodyOffset(im, rva);
    if (off != kNoOffset) ClearRange(mask, off, method_body_size(im.bytes, im.length, off));
  }
  return mask;
}

void filter_native_code(Image& im, const std::vector<uint8_t>& mask, bool forward) {
  for (uint64_t i = 0; i < mask.size();) {
    if (mask[i] == 0) {
      ++i;
      continue;
    }
    uint64_t j = i;
    while (j < mask.size() && mask[j] != 0) ++j;
    // Positions count from the image start.
    CodeFilterState state = MakeCodeFilterState(FilterKind::kX64, forward);
    state.stream_offset = static_cast<uint32_t>(i);
    // Each run is a complete stream with a fresh state, and last is set so that nothing is held
    // back for the next run.
    RunCodeFilter(state, im.bytes + i, j - i, true);
    i = j;
  }
}

bool undo_image(uint8_t* bytes, uint64_t length, const PeImage& pe) {
  Image im{bytes, length, pe, {}};
  if (!parse_clr_metadata(bytes, length, pe, im.md) || !(Flags(im) & kTransformedFlag)) return false;
  SetFlags(im, Flags(im) & ~kTransformedFlag);
  // The addresses come first because build_code_mask needs them to find the method bodies.
  if (im.md.rows[kMethodDef] != 0) code_method_rvas(im, false);
  code_columns(im, false);
  if (pe.machine == kMachineAmd64) filter_native_code(im, build_code_mask(im), false);
  return true;
}

void transform_image(uint8_t* bytes, uint64_t length, const PeImage& pe) {
  Image im{bytes, length, pe, {}};
  if (!parse_clr_metadata(bytes, length, pe, im.md) || (Flags(im) & kTransformedFlag)) return;
  const std::vector<uint8_t> kept(bytes, bytes + length);
  std::vector<uint8_t> mask;
  if (pe.machine == kMachineAmd64) mask = build_code_mask(im);
  if (im.md.rows[kMethodDef] != 0) code_method_rvas(im, true);
  code_columns(im, true);
  if (pe.machine == kMachineAmd64) filter_native_code(im, mask, true);
  SetFlags(im, Flags(im) | kTransformedFlag);
  std::vector<uint8_t> check(bytes, bytes + length);
  // The undo works on the copy and can reuse pe, as the headers have not changed. Restoring kept
  // also clears the flag, so the inverse later passes over this image.
  if (!undo_image(check.data(), length, pe) || check != kept) {
    std::memcpy(bytes, kept.data(), length);
  }
}

void dotnet_filter_run(uint8_t* data, size_t n, bool forward) {
  if (n < kMinImage) return;
  size_t w = 0;
  while (w + kMinImage <= n) {
    // The last byte is left out of the search, since an M there has no Z after it.
    const void* m = std::memchr(data + w, 'M', n - 1 - w);
    if (m == nullptr) return;
    const size_t f = size_t(static_cast<const uint8_t*>(m) - data);
    PeImage pe;
    if (!read_pe_image(data + f, n - f, pe)) {
      w = f + 1;
      continue;
    }
    if (forward) {
      transform_image(data + f, pe.length, pe);
    } else {
      undo_image(data + f, pe.length, pe);
    }
    // Skips the whole image, even one without metadata, so an image nested inside it is not
    // handled separately. Both directions find the same images because the headers they read are
    // left unchanged.
    w = f + size_t(pe.length);
  }
}

}  // namespace dotnet

void dotnet_filter_forward(uint8_t* data, size_t n) { dotnet::dotnet_filter_run(data, n, true); }
void dotnet_filter_inverse(uint8_t* data, size_t n) { dotnet::dotnet_filter_run(data, n, false); }

}  // namespace kzel
