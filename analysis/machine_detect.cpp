// \file
// \brief Executable machine detection over PE, ELF and Mach-O headers.
//
// Header fields are untrusted: every offset built from them is computed in
// 64 bits and checked against the bytes given before it is read.  Reads of
// the CLR header and of ARM code go through the caller's reader; a missing
// reader or a failed read is never an error, only less knowledge.
#include <algorithm>

#include "analysis/machine_detect.hpp"
#include "base/byte_order.hpp"
#include "base/checked_math.hpp"

namespace kzel {
namespace {


Machine CoffMachine(uint16_t machine) {
  switch (machine) {
    case 0x014C: return Machine::kX86;
    case 0x8664: return Machine::kX64;
    case 0xAA64: case 0xA641: case 0xA64E: return Machine::kArm64;
    case 0x01C2: case 0x01C4: return Machine::kArmThumb;
    case 0x01C0: return Machine::kArm;
    case 0x5032: case 0x5064: case 0x5128: return Machine::kRiscV;
    default: return Machine::kOther;
  }
}

// The file offset of rva through the section table at table (count headers
// of 40 bytes), or false when no section that lies in the bytes holds it.
bool SectionOffset(const uint8_t* b, uint64_t n, uint64_t table, uint64_t count, uint32_t rva,
                   uint64_t* offset) {
  for (uint64_t i = 0; i < count; ++i) {
    const uint64_t at = table + 40 * i;
    if (!RangeInside(at, 40, n)) return false;
    const uint32_t va = LoadLe32(b + at + 12);
    const uint32_t span = std::max(LoadLe32(b + at + 8), LoadLe32(b + at + 16));
    if (va <= rva && rva - va < span) {
      *offset = uint64_t{LoadLe32(b + at + 20)} + (rva - va);
      return true;
    }
  }
  return false;
}

// Decides between the COFF answer and .NET from the CLR header (directory 14).
Machine DotNetTest(const uint8_t* b, uint64_t n, uint64_t h, Machine coff, const ContentReader& reader) {
  const uint64_t o = h + 24;
  if (n < o + 2) return coff;
  const uint16_t magic = LoadLe16(b + o);
  const uint16_t optional_size = LoadLe16(b + h + 20);
  uint64_t dirs;
  if (magic == 0x010B && optional_size >= 216) {
    dirs = o + 96;
  } else if (magic == 0x020B && optional_size >= 232) {
    dirs = o + 112;
  } else {
    return coff;
  }
  if (!RangeInside(dirs, 120, n) || LoadLe32(b + dirs - 4) < 15) return coff;
  const uint32_t clr_rva = LoadLe32(b + dirs + 112);
  if (clr_rva == 0 || LoadLe32(b + dirs + 116) < 72) return coff;

  // From here on the answer is .NET unless the CLR header proves otherwise.
  const uint64_t table = o + optional_size;
  const uint64_t sections = LoadLe16(b + h + 6);
  uint64_t at = 0;
  if (sections == 0 || !SectionOffset(b, n, table, sections, clr_rva, &at)) return Machine::kDotNet;
  uint8_t clr[72];
  if (RangeInside(at, 72, n)) {
    std::copy(b + at, b + at + 72, clr);
  } else if (!reader || !reader(at, clr, 72)) {
    return Machine::kDotNet;
  }
  if ((LoadLe32(clr + 16) & 1) == 0) return coff;              // not IL only
  return LoadLe32(clr + 64) == 0 ? Machine::kDotNet : coff;    // native header: compiled ahead
}

Machine DetectPe(const uint8_t* b, uint64_t n, const ContentReader& reader) {
  if (n < 64) return Machine::kUnknown;
  const uint64_t h = LoadLe32(b + 60);
  if (h > n || n - h < 24) return Machine::kUnknown;
  if ((b[h] == 'N' && b[h + 1] == 'E') || (b[h] == 'L' && b[h + 1] == 'E') ||
      (b[h] == 'L' && b[h + 1] == 'X')) {
    return Machine::kOther;
  }
  if (b[h] != 'P' || b[h + 1] != 'E' || b[h + 2] != 0 || b[h + 3] != 0) return Machine::kOther;
  return DotNetTest(b, n, h, CoffMachine(LoadLe16(b + h + 4)), reader);
}

Machine DetectElf(const uint8_t* b, uint64_t n, const ContentReader& reader) {
  if (n < 20) return Machine::kUnknown;
  const bool big = b[5] == 2;
  const uint16_t type = big ? LoadBe16(b + 16) : LoadLe16(b + 16);
  const uint16_t machine = big ? LoadBe16(b + 18) : LoadLe16(b + 18);
  if (machine == 3) return Machine::kX86;
  if (machine == 62) return Machine::kX64;
  if (type == 1 || big) return Machine::kOther;
  switch (machine) {
    case 183: return Machine::kArm64;
    case 40: return DetectElfArmMode(b, n, reader);
    case 243: return Machine::kRiscV;
    default: return Machine::kOther;
  }
}

Machine DetectMachO(const uint8_t* b, uint64_t n) {
  if (n < 16) return Machine::kUnknown;
  const uint32_t cpu = LoadLe32(b + 4);
  if (cpu == 7) return Machine::kX86;
  if (cpu == 0x01000007) return Machine::kX64;
  if (LoadLe32(b + 12) == 1) return Machine::kOther;  // an object file
  if (cpu == 0x0100000C || cpu == 0x0200000C) return Machine::kArm64;
  if (cpu == 0x0000000C) return Machine::kArmThumb;
  return Machine::kOther;
}

// Counts calls in four windows spread over the code segment; false when the
// program headers give no usable code segment.
bool CountCodeSegment(const uint8_t* b, uint64_t n, const ContentReader& reader, uint64_t* thumb,
                      uint64_t* arm) {
  const uint64_t phoff = LoadLe32(b + 28);
  const uint64_t phentsize = LoadLe16(b + 42);
  const uint64_t phnum = LoadLe16(b + 44);
  if (phnum == 0 || phoff + phentsize > n || phentsize < 32) return false;
  const uint8_t* code = nullptr;
  for (uint64_t i = 0; i < phnum && RangeInside(phoff + i * phentsize, phentsize, n); ++i) {
    const uint8_t* ph = b + phoff + i * phentsize;
    if (LoadLe32(ph) == 1 && (LoadLe32(ph + 24) & 1)) {
      code = ph;
      break;
    }
  }
  if (code == nullptr) return false;
  const uint64_t offset = LoadLe32(code + 4);
  const uint64_t size = LoadLe32(code + 16);
  if (size < 64) return false;
  uint8_t scratch[4096];
  const uint64_t end = offset + size;
  for (uint64_t k = 1; k <= 4; ++k) {
    const uint64_t start = (offset + k * size / 8) & ~uint64_t{3};
    if (start >= end) continue;
    const uint64_t len = std::min<uint64_t>(end - start, sizeof scratch);
    if (RangeInside(start, len, n)) {
      CountArmThumbCalls(b + start, len, thumb, arm);
    } else if (reader && reader(start, scratch, len)) {
      CountArmThumbCalls(scratch, len, thumb, arm);
    }
  }
  return true;
}

}  // namespace

void CountArmThumbCalls(const uint8_t* p, uint64_t len, uint64_t* thumb, uint64_t* arm) {
  for (uint64_t o = 0; o + 4 <= len; o += 4) {
    const uint32_t w = LoadLe32(p + o);
    const uint32_t near = (w >> 16) & 0xFF;
    *arm += (w >> 24) == 0xEB && (w & 0xFFFFFF) != 0 && (near == 0x00 || near == 0xFF);
  }
  for (uint64_t o = 0; o + 4 <= len; o += 2) {
    const uint8_t b0 = p[o], b1 = p[o + 1], b2 = p[o + 2], b3 = p[o + 3];
    const bool pair = b3 >= 0xF8 && ((b1 == 0xF0 && b0 <= 0x3F) || (b1 == 0xF7 && b0 >= 0xC0));
    const bool zero_call = b0 == 0x00 && b1 == 0xF0 && b2 == 0x00 && b3 == 0xF8;
    *thumb += pair && !zero_call;
  }
}

Machine DetectElfArmMode(const uint8_t* b, uint64_t n, const ContentReader& reader) {
  if (n < 52 || b[4] != 1 || (LoadLe32(b + 24) & 1)) return Machine::kArmThumb;
  uint64_t thumb = 0;
  uint64_t arm = 0;
  if (!CountCodeSegment(b, n, reader, &thumb, &arm)) CountArmThumbCalls(b, n, &thumb, &arm);
  return arm > std::max<uint64_t>(2 * thumb, 7) ? Machine::kArm : Machine::kArmThumb;
}

Machine DetectMachine(const uint8_t* b, uint64_t n, const ContentReader& reader) {
  if (n < 2) return Machine::kUnknown;
  if (b[0] == 'M' && b[1] == 'Z') return DetectPe(b, n, reader);
  if (n < 4) return Machine::kUnknown;
  const uint32_t magic = LoadLe32(b);
  if (magic == 0x464C457F) return DetectElf(b, n, reader);
  if (magic == 0xFEEDFACE || magic == 0xFEEDFACF) return DetectMachO(b, n);
  if (magic == 0xCEFAEDFE || magic == 0xCFFAEDFE) return Machine::kOther;
  return Machine::kUnknown;
}

}  // namespace kzel
