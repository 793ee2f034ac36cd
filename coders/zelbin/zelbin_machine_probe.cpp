// \file
// \brief Machine probe of the container's context choice: ELF e_machine,
// PE COFF Machine (a CLI header directory makes it .NET), Mach-O CPU type;
// and the x86 code density test.
#include "coders/zelbin/zelbin_machine_probe.hpp"

namespace zelbin {
namespace {

// Built byte by byte, so p needs no alignment.
uint32_t Le16(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8; }
uint32_t Le32(const uint8_t* p) { return Le16(p) | Le16(p + 2) << 16; }

uint8_t ElfMachine(uint32_t e_machine) {
  switch (e_machine) {
    case 3: return kMachineX86;
    case 62: return kMachineX64;
    case 183: return kMachineArm64;
    case 40: return kMachineArm;
    case 243: return kMachineRiscv;
    default: return kMachineOther;
  }
}

uint8_t PeMachine(const uint8_t* head, size_t n, const MachineReader& read) {
  if (n < 64) return kMachineUnknown;
  // Offset 60 of the DOS header holds the PE header's position. It is widened to 64 bits so that
  // the additions below cannot wrap, and `read` refuses a position outside the buffer.
  const uint64_t pe = Le32(head + 60);
  // Holds the 4-byte signature and the 20-byte COFF header; the optional header follows at pe +
  // 24.
  uint8_t coff[24];
  if (!read(pe, coff, sizeof coff) || Le32(coff) != 0x00004550) return kMachineUnknown;
  const uint32_t machine = Le16(coff + 4);
  const uint32_t optional_size = Le16(coff + 20);
  // The CLI header is data directory 14 (offset 208 in PE32, 224 in PE32+).
  uint8_t magic[2];
  if (optional_size >= 232 && read(pe + 24, magic, 2)) {
    const uint64_t dir14 = pe + 24 + (Le16(magic) == 0x20B ? 224 : 208);
    uint8_t entry[8];
    if (read(dir14, entry, 8) && Le32(entry) != 0 && Le32(entry + 4) != 0) return kMachineDotnet;
  }
  switch (machine) {
    case 0x14C: return kMachineX86;
    case 0x8664: return kMachineX64;
    case 0xAA64: return kMachineArm64;
    case 0x1C2: case 0x1C4: return kMachineArmThumb;
    case 0x1C0: return kMachineArm;
    case 0x5032: case 0x5064: case 0x5128: return kMachineRiscv;
    default: return kMachineOther;
  }
}

// 0x01000000 marks the 64-bit form of a CPU type: 7 is x86 and 0x01000007 is x64.
uint8_t MachOMachine(uint32_t cpu) {
  switch (cpu) {
    case 7: return kMachineX86;
    case 0x01000007: return kMachineX64;
    case 0x0100000C: return kMachineArm64;
    case 12: return kMachineArm;
    default: return kMachineOther;
  }
}

}  // namespace

uint8_t detect_machine(const uint8_t* head, size_t n, const MachineReader& read) {
  if (n < 2) return kMachineUnknown;
  if (n >= 20 && head[0] == 0x7F && head[1] == 'E' && head[2] == 'L' && head[3] == 'F') {
    // Byte 5 gives the byte order, 1 for little-endian; with another value e_machine is not read.
    return head[5] == 1 ? ElfMachine(Le16(head + 18)) : uint8_t{kMachineOther};
  }
  if (head[0] == 'M' && head[1] == 'Z') return PeMachine(head, n, read);
  if (n >= 8) {
    // Loaded as little-endian, so big-endian Mach-O headers and universal files match neither
    // magic and end as unknown.
    const uint32_t magic = Le32(head);
    if (magic == 0xFEEDFACE || magic == 0xFEEDFACF) return MachOMachine(Le32(head + 4));
  }
  return kMachineUnknown;
}

bool looks_like_x86_code(const uint8_t* p, size_t n) {
  // Without this an empty buffer would pass the final test, as 0 >= 0.
  if (n <= 4) return false;
  uint64_t count = 0;
  for (size_t i = 0; i + 5 <= n; ++i) {
    if ((p[i] == 0xE8 || p[i] == 0xE9) && (p[i + 4] == 0x00 || p[i + 4] == 0xFF)) ++count;
  }
  // Cross-multiplied to avoid a division: a buffer of 65,536 bytes needs 125 hits.
  return (count << 20) >= uint64_t(n) * 2000;
}

}  // namespace zelbin
