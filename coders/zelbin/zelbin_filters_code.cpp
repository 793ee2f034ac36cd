// \file
// \brief Code filters of the container: relative branch and call targets
// become absolute (forward) and relative again (inverse).  Addresses are
// modulo 2^32; `start` is added to every position (0 in the container,
// an image offset for the embedded-executable filter).  Both directions run
// the same scan with the same tests on the stored bytes, so the inverse
// always finds what the forward converted.
#include <cstring>

#include "base/byte_order.hpp"
#include "coders/zelbin/zelbin_filters.hpp"

namespace zelbin {
namespace {

// Sign-extends bit 24, so a converted word again has 00 or FF on top.
uint32_t Narrow25(uint32_t v) { return (v & 0x01000000u) ? (v | 0xFE000000u) : (v & 0x01FFFFFFu); }

bool TopByteIsSign(uint8_t b) { return b == 0x00 || b == 0xFF; }

// The sum is taken modulo 2^25, so the stored top byte is again 00 or FF and the inverse passes
// the same test. With next_ip 0x105, displacement 0x20 is stored as 0x125. At the edge, 0x00FFFFFF
// plus 5 becomes 0xFF000004, and subtracting 5 narrows back to 0x00FFFFFF.
void ConvertDisplacement(uint8_t* word, uint32_t next_ip, bool encode) {
  const uint32_t v = kzel::LoadLe32(word);
  kzel::StoreLe32(word, Narrow25(encode ? v + next_ip : v - next_ip));
}

struct RipOpcodes {
  bool flags[256] = {};
  RipOpcodes() {
    static const uint8_t kList[] = {0x8B, 0x89, 0x8D, 0x8A, 0x88, 0x3B, 0x39, 0x3A, 0x38,
                                    0x03, 0x01, 0x2B, 0x29, 0x33, 0x31, 0x0B, 0x09, 0x23,
                                    0x21, 0x85, 0x84, 0x87, 0x63, 0xFF, 0xC7, 0xC6, 0x80,
                                    0x81, 0x83, 0xF6, 0xF7, 0x13, 0x1B};
    for (uint8_t op : kList) flags[op] = true;
  }
};

}  // namespace

bool is_rip_opcode(uint8_t opcode) {
  static const RipOpcodes table;  // built once, thread-safe
  return table.flags[opcode];
}

// The scan depends on the opcode, the ModRM byte and the top displacement byte. The first two are
// not written and the third stays 00 or FF, so both directions stop at the same positions.
void x86_filter(uint8_t* data, size_t n, uint32_t start, bool x64, bool encode) {
  size_t pos = 0;
  while (pos + 6 <= n) {
    const uint8_t op = data[pos];
    if (op == 0xE8 || op == 0xE9) {
      if (TopByteIsSign(data[pos + 4])) {
        ConvertDisplacement(data + pos + 1, start + uint32_t(pos) + 5, encode);
      }
      // The displacement is skipped even when it was not converted; a rescan could meet an E8 that
      // the other direction does not see.
      pos += 5;
    } else if (x64 && is_rip_opcode(op) && (data[pos + 1] & 0xC7) == 0x05) {
      // ModRM mod 00 with rm 101 means a 32-bit RIP-relative displacement. The base is pos + 6
      // even for opcodes that also take an immediate; this inverts because both directions use the
      // same base.
      if (TopByteIsSign(data[pos + 5])) {
        ConvertDisplacement(data + pos + 2, start + uint32_t(pos) + 6, encode);
      }
      pos += 6;
    } else {
      pos += 1;
    }
  }
  // A call or jump that ends exactly at the end of the buffer.
  if (pos + 5 <= n && (data[pos] == 0xE8 || data[pos] == 0xE9) && TopByteIsSign(data[pos + 4])) {
    ConvertDisplacement(data + pos + 1, start + uint32_t(pos) + 5, encode);
  }
}

void arm64_filter(uint8_t* data, size_t n, uint32_t start, bool encode) {
  for (size_t i = 0; i + 4 <= n; i += 4) {
    uint32_t word = kzel::LoadLe32(data + i);
    const uint32_t pc = start + uint32_t(i);
    if ((word >> 26) == 0x25) {  // BL
      const uint32_t delta = encode ? (pc >> 2) : 0u - (pc >> 2);
      // The sum may carry into the opcode bits, so 26 bits are kept and the BL opcode is put back.
      // At pc 0x1000, 0x94000010 becomes 0x94000410.
      word = 0x94000000u | ((word + delta) & 0x03FFFFFFu);
    } else if ((word & 0x9F000000u) == 0x90000000u) {  // ADRP
      const uint32_t imm = ((word >> 29) & 3) | ((word >> 3) & 0x1FFFFCu);
      if (((imm + 0x20000u) & 0x1C0000u) != 0) continue;
      const uint32_t moved = encode ? imm + (pc >> 12) : imm - (pc >> 12);
      // The range test lets through page offsets from -0x20000 to 0x1FFFF. Here the result is cut
      // to 18 bits and its bit 17 copied into the three immediate bits above, so it passes that
      // test again in the inverse.
      word = (word & 0x9000001Fu) | ((moved & 3) << 29) | ((moved & 0x3FFFCu) << 3) |
             ((0u - (moved & 0x20000u)) & 0x00E00000u);
    } else {
      continue;
    }
    kzel::StoreLe32(data + i, word);
  }
}

// A Thumb BL is two little-endian halfwords with 11 offset bits each. Bit 0 of the sum is not
// stored, so the round trip needs an even `start`. At position 0, 00 F0 02 F8 (offset 4) becomes
// 00 F0 04 F8 (target 8).
void armt_filter(uint8_t* data, size_t n, uint32_t start, bool encode) {
  size_t i = 0;
  while (i + 4 <= n) {
    if ((data[i + 1] & 0xF8) != 0xF0 || (data[i + 3] & 0xF8) != 0xF8) {
      i += 2;
      continue;
    }
    const uint32_t off = (uint32_t(data[i + 1] & 7) << 20) | (uint32_t(data[i]) << 12) |
                         (uint32_t(data[i + 3] & 7) << 9) | (uint32_t(data[i + 2]) << 1);
    const uint32_t here = start + uint32_t(i) + 4;
    const uint32_t dest = encode ? off + here : off - here;
    data[i + 1] = uint8_t(0xF0 | ((dest >> 20) & 7));
    data[i] = uint8_t(dest >> 12);
    data[i + 3] = uint8_t(0xF8 | ((dest >> 9) & 7));
    data[i + 2] = uint8_t(dest >> 1);
    i += 4;
  }
}

// Converts BL words with top byte EB, whose 24-bit field counts words from the position plus 8.
// Field 0x10 at 0x100 gives 0x40 + 0x108 = 0x148, stored as 0x52. Two low bits are dropped, so
// `start` must be a multiple of 4.
void arm_filter(uint8_t* data, size_t n, uint32_t start, bool encode) {
  for (size_t i = 0; i + 4 <= n; i += 4) {
    if (data[i + 3] != 0xEB) continue;
    const uint32_t v = ((uint32_t(data[i + 2]) << 16) | (uint32_t(data[i + 1]) << 8) | data[i]) << 2;
    const uint32_t here = start + uint32_t(i) + 8;
    const uint32_t dest = (encode ? v + here : v - here) >> 2;
    data[i] = uint8_t(dest), data[i + 1] = uint8_t(dest >> 8), data[i + 2] = uint8_t(dest >> 16);
  }
}

void riscv_filter_forward(uint8_t* data, size_t n, uint32_t start) {
  // Without this, n - 8 would wrap for short buffers. The loop needs 8 bytes because an AUIPC is
  // read together with the next word.
  if (n < 8) return;
  size_t i = 0;
  while (i <= n - 8) {
    uint8_t* b = data + i;
    const uint32_t pc = start + uint32_t(i);
    if (b[0] == 0xEF) {  // JAL: only rd x1 or x5 is converted
      if ((b[1] & 0x0D) != 0) {
        i += 2;
        continue;
      }
      // Gathers the scattered offset bits; the target is then stored high bits first: 17 to 20 in
      // b[1], 9 to 16 in b[2], 1 to 8 in b[3]. At pc 0x100, EF 00 80 00 (offset 8) becomes EF 00
      // 00 84.
      uint32_t addr = (uint32_t(b[1] & 0xF0) << 8) | (uint32_t(b[2] & 0x0F) << 16) |
                      (uint32_t(b[2] & 0x10) << 7) | (uint32_t(b[2] & 0xE0) >> 4) |
                      (uint32_t(b[3] & 0x7F) << 4) | (uint32_t(b[3] & 0x80) << 13);
      addr += pc;
      b[1] = uint8_t((b[1] & 0x0F) | ((addr >> 13) & 0xF0));
      b[2] = uint8_t(addr >> 9);
      b[3] = uint8_t(addr >> 1);
      i += 4;
    } else if ((b[0] & 0x7F) == 0x17) {  // AUIPC
      const uint32_t inst = kzel::LoadLe32(b);
      const uint32_t inst2 = kzel::LoadLe32(b + 4);
      // True when rd is neither x0 nor x2. Converted pairs are written with rd x2, which is how
      // the inverse recognises them.
      if (inst & 0x0E80) {
        // The second word must end in binary 11 and have this rd as its rs1, so rd can be dropped
        // from the first word and recovered later.
        if ((((inst << 8) ^ (inst2 - 3)) & 0xF8003) != 0) {
          i += 6;
          continue;
        }
        // The low 12 bits are signed, so bit 31 of inst2 takes off 0x1000. Upper part 0x1000 and
        // low part 0xFFC at pc 0x2000 give 0x2FFC.
        const uint32_t addr =
            (inst & 0xFFFFF000u) + (inst2 >> 20) - ((inst2 >> 19) & 0x1000) + pc;
        kzel::StoreLe32(b, 0x17 | (2 << 7) | (inst2 << 12));
        kzel::StoreBe32(b + 4, addr);
      } else {
        // Lets through input that already looks like a converted pair: low 14 bits 0x3117 and a
        // top five-bit field other than 0 or 2. It is rewritten as an ordinary pair without
        // address arithmetic, so the inverse can restore it.
        if (uint32_t((inst - 0x3117) << 18) >= ((inst >> 27) & 0x1D)) {
          i += 4;
          continue;
        }
        const uint32_t r = inst >> 27;
        kzel::StoreLe32(b, 0x17 | (r << 7) | (inst2 & 0xFFFFF000u));
        kzel::StoreLe32(b + 4, (inst >> 12) | (inst2 << 20));
      }
      i += 8;
    } else {
      i += 2;
    }
  }
}

void riscv_filter_inverse(uint8_t* data, size_t n, uint32_t start) {
  if (n < 8) return;
  size_t i = 0;
  while (i <= n - 8) {
    uint8_t* b = data + i;
    const uint32_t pc = start + uint32_t(i);
    if (b[0] == 0xEF) {
      if ((b[1] & 0x0D) != 0) {
        i += 2;
        continue;
      }
      uint32_t addr = (uint32_t(b[1] & 0xF0) << 13) | (uint32_t(b[2]) << 9) | (uint32_t(b[3]) << 1);
      addr -= pc;
      b[1] = uint8_t((b[1] & 0x0F) | ((addr >> 8) & 0xF0));
      b[2] = uint8_t(((addr >> 16) & 0x0F) | ((addr >> 7) & 0x10) | ((addr << 4) & 0xE0));
      b[3] = uint8_t(((addr >> 4) & 0x7F) | ((addr >> 13) & 0x80));
      i += 4;
    } else if ((b[0] & 0x7F) == 0x17) {
      const uint32_t inst = kzel::LoadLe32(b);
      const uint32_t inst2 = kzel::LoadLe32(b + 4);
      if (inst & 0x0E80) {
        if ((((inst << 8) ^ (inst2 - 3)) & 0xF8003) != 0) {
          i += 6;
          continue;
        }
        // Restores a look-alike pair that the forward rewrote; pc plays no part.
        kzel::StoreLe32(b, 0x17 | (2 << 7) | (inst2 << 12));
        kzel::StoreLe32(b + 4, (inst & 0xFFFFF000u) | (inst2 >> 20));
      } else {
        if (uint32_t((inst - 0x3117) << 18) >= ((inst >> 27) & 0x1D)) {
          i += 4;
          continue;
        }
        const uint32_t addr = kzel::LoadBe32(b + 4) - pc;
        const uint32_t r = inst >> 27;
        kzel::StoreLe32(b + 4, (inst >> 12) | (addr << 20));
        // Adding 0x800 makes up for the signed low 12 bits: address 0xFFC splits into upper part
        // 0x1000 and low part -4.
        kzel::StoreLe32(b, 0x17 | (r << 7) | ((addr + 0x800) & 0xFFFFF000u));
      }
      i += 8;
    } else {
      i += 2;
    }
  }
}

// Only the code filters receive `start`; the data filters depend on the buffer alone. Ids 0, 3 and
// those above 11 leave the data unchanged.
void zelbin_filter_forward(uint8_t id, uint8_t* data, size_t n, uint32_t start) {
  switch (id) {
    case kFilterX86: return x86_filter(data, n, start, false, true);
    case kFilterX64: return x86_filter(data, n, start, true, true);
    case kFilterArm64: return arm64_filter(data, n, start, true);
    case kFilterArmThumb: return armt_filter(data, n, start, true);
    case kFilterArm: return arm_filter(data, n, start, true);
    case kFilterWav: return wav_filter_forward(data, n);
    case kFilterBmp: return bmp_filter_forward(data, n);
    case kFilterFloat: return float_filter_forward(data, n);
    case kFilterUtf16: return utf16_filter_forward(data, n);
    case kFilterRiscv: return riscv_filter_forward(data, n, start);
    default: return;
  }
}

void zelbin_filter_inverse(uint8_t id, uint8_t* data, size_t n, uint32_t start) {
  switch (id) {
    case kFilterX86: return x86_filter(data, n, start, false, false);
    case kFilterX64: return x86_filter(data, n, start, true, false);
    case kFilterArm64: return arm64_filter(data, n, start, false);
    case kFilterArmThumb: return armt_filter(data, n, start, false);
    case kFilterArm: return arm_filter(data, n, start, false);
    case kFilterWav: return wav_filter_inverse(data, n);
    case kFilterBmp: return bmp_filter_inverse(data, n);
    case kFilterFloat: return float_filter_inverse(data, n);
    case kFilterUtf16: return utf16_filter_inverse(data, n);
    case kFilterRiscv: return riscv_filter_inverse(data, n, start);
    default: return;
  }
}

}  // namespace zelbin
