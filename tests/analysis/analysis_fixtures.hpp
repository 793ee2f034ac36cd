// Small synthetic executables and helpers shared by the content-analysis
// tests.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "analysis/content_ids.hpp"
#include "support/test_support.hpp"

namespace kzel::test {

inline void Put16(std::vector<uint8_t>* b, size_t at, uint32_t v) {
  if (b->size() < at + 2) b->resize(at + 2);
  (*b)[at] = v & 0xFF;
  (*b)[at + 1] = (v >> 8) & 0xFF;
}

inline void Put32(std::vector<uint8_t>* b, size_t at, uint32_t v) {
  Put16(b, at, v & 0xFFFF);
  Put16(b, at + 2, v >> 16);
}

// A PE image: "MZ", header at 0x80, COFF machine, and for magic 0x10B or
// 0x20B an optional header with 16 directories.  When clr_rva is not 0 the
// CLR directory points at it and one section maps RVA 0x2000 to file 0x400,
// where a 72-byte CLR header with the given flags and native header lies.
struct PeLayout {
  uint16_t machine = 0x8664;
  uint16_t magic = 0x20B;
  uint32_t clr_rva = 0;
  uint32_t clr_flags = 1;
  uint32_t native_header = 0;
  uint32_t rva_count = 16;
  bool clr_inside = true;  // the CLR header lies in the bytes returned
};

inline std::vector<uint8_t> MakePe(const PeLayout& layout) {
  std::vector<uint8_t> b(0x600, 0);
  b[0] = 'M';
  b[1] = 'Z';
  const size_t h = 0x80;
  Put32(&b, 60, h);
  std::memcpy(b.data() + h, "PE\0\0", 4);
  Put16(&b, h + 4, layout.machine);
  Put16(&b, h + 6, 1);  // one section
  const bool plus = layout.magic == 0x20B;
  const uint16_t optional_size = plus ? 240 : 224;
  Put16(&b, h + 20, optional_size);
  const size_t o = h + 24;
  Put16(&b, o, layout.magic);
  const size_t dirs = o + (plus ? 112 : 96);
  Put32(&b, dirs - 4, layout.rva_count);
  Put32(&b, dirs + 112, layout.clr_rva);
  Put32(&b, dirs + 116, 72);
  const size_t section = o + optional_size;
  Put32(&b, section + 8, 0x1000);   // VirtualSize
  Put32(&b, section + 12, 0x2000);  // VirtualAddress
  Put32(&b, section + 16, 0x200);   // SizeOfRawData
  Put32(&b, section + 20, 0x400);   // PointerToRawData
  const size_t clr = 0x400 + (layout.clr_rva >= 0x2000 ? layout.clr_rva - 0x2000 : 0);
  Put32(&b, clr, 72);
  Put32(&b, clr + 16, layout.clr_flags);
  Put32(&b, clr + 64, layout.native_header);
  if (!layout.clr_inside) b.resize(0x400);
  return b;
}

// An ELF header: class (1 or 2), data encoding (1 little, 2 big), type and
// machine, with no program headers.
inline std::vector<uint8_t> MakeElf(uint8_t elf_class, uint8_t encoding, uint16_t type, uint16_t machine) {
  std::vector<uint8_t> b(64, 0);
  std::memcpy(b.data(), "\x7F" "ELF", 4);
  b[4] = elf_class;
  b[5] = encoding;
  b[6] = 1;
  if (encoding == 2) {
    b[16] = type >> 8; b[17] = type & 0xFF;
    b[18] = machine >> 8; b[19] = machine & 0xFF;
  } else {
    Put16(&b, 16, type);
    Put16(&b, 18, machine);
  }
  return b;
}

// A 32-bit ARM ELF executable whose one loadable code segment (at file
// offset 0x100, code_size bytes) holds arm_calls ARM BL words and
// thumb_calls Thumb BL pairs spread over the four sampled windows.
inline std::vector<uint8_t> MakeArmElf(uint32_t arm_calls, uint32_t thumb_calls, uint32_t entry = 0x8000) {
  std::vector<uint8_t> b = MakeElf(1, 1, 2, 40);
  const uint32_t code_at = 0x100, code_size = 0x8000;
  b.resize(code_at + code_size, 0);
  Put32(&b, 24, entry);
  Put32(&b, 28, 52);  // program headers right after the ELF header
  Put16(&b, 42, 32);
  Put16(&b, 44, 1);
  Put32(&b, 52, 1);             // PT_LOAD
  Put32(&b, 52 + 4, code_at);   // p_offset
  Put32(&b, 52 + 16, code_size);
  Put32(&b, 52 + 24, 5);        // read + execute
  // Window k covers [code_at + k*code_size/8, +4096) for k = 1..4.
  uint32_t placed_arm = 0, placed_thumb = 0;
  for (uint32_t k = 1; k <= 4; ++k) {
    const uint32_t start = code_at + k * code_size / 8;
    uint32_t at = start;
    for (; placed_arm < arm_calls * k / 4; ++placed_arm, at += 4) Put32(&b, at, 0xEB000010);
    for (; placed_thumb < thumb_calls * k / 4; ++placed_thumb, at += 4) Put32(&b, at, 0xF800F010);
  }
  return b;
}

inline ContentReader ReaderOver(const std::vector<uint8_t>& file) {
  return [&file](uint64_t off, uint8_t* dst, uint64_t n) {
    if (off > file.size() || n > file.size() - off) return false;
    std::memcpy(dst, file.data() + off, n);
    return true;
  };
}

}  // namespace kzel::test
