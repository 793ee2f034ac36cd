// \file
// \brief Built tables of the zelcm model: see zelcm_tables.hpp.
#include "coders/zelcm/zelcm_tables.hpp"

#include <cstring>
#include <memory>

namespace zelcm {
namespace {

// The text family's symbol codes 0..127 in code order (bytes); codes 128 to
// 255 are the bytes 80 to FF.  Frequent classes of bytes get neighbouring
// codes so that the first bits of a code already tell the class.
constexpr uint8_t kTextCodeBytes[128] = {
    0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17, 0x18, 0x19, 0x1A, 0x1B, 0x1C, 0x1D, 0x1E,
    0x1F, 0x20, 0x0A, 0x0D, 0x09, 0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x0B,
    0x0C, 0x0E, 0x2E, 0x2C, 0x3B, 0x3A, 0x21, 0x3F, 0x27, 0x22, 0x28, 0x29, 0x2D, 0x24, 0x25,
    0x26, 0x23, 0x40, 0x2A, 0x2B, 0x2F, 0x3C, 0x3D, 0x3E, 0x5B, 0x5C, 0x5D, 0x5E, 0x5F, 0x60,
    0x7B, 0x7C, 0x7D, 0x7E, 0x41, 0x42, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48, 0x49, 0x4A, 0x4B,
    0x4C, 0x4D, 0x4E, 0x4F, 0x50, 0x30, 0x31, 0x32, 0x33, 0x34, 0x35, 0x36, 0x37, 0x38, 0x39,
    0x51, 0x52, 0x53, 0x54, 0x55, 0x56, 0x57, 0x61, 0x62, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68,
    0x69, 0x6A, 0x6B, 0x6C, 0x6D, 0x6E, 0x6F, 0x70, 0x71, 0x72, 0x73, 0x74, 0x75, 0x76, 0x77,
    0x78, 0x79, 0x7A, 0x58, 0x59, 0x5A, 0x7F, 0x0F};

// Initial refinement probabilities (units of 2^-24) of points 0..15:
// round(2^24 / (1 + e^-(k - 7.5))).
constexpr uint32_t kApmStart[16] = {9274,     25186,    68286,    184330,  491778,   1272689,
                                    3060592,  6334081,  10443135, 13716624, 15504527, 16285438,
                                    16592886, 16708930, 16752030, 16767942};

int TextClass(int b) {
  if (b >= 0x80) return 0;
  if (b >= 'a' && b <= 'z') return 1;
  if ((b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9')) return 2;
  if (b == 0x0A || b == 0x0D) return 3;
  if (b == 0x09 || b == 0x20) return 4;
  if (std::strchr("!\")',.:;?]}", b) && b != 0) return 5;
  if (b > 0x20 && b < 0x7F) return 6;
  return 7;
}

int BinaryClass(int b) {
  static constexpr struct { int last, cls; } kRanges[] = {
      {0x00, 0}, {0x0F, 1}, {0x3F, 2}, {0x4F, 3}, {0x5F, 4}, {0x7F, 5}, {0x83, 6}, {0x87, 7},
      {0x8B, 8}, {0x8F, 9}, {0xBF, 10}, {0xCF, 11}, {0xE7, 12}, {0xE9, 13}, {0xFE, 14}, {0xFF, 15}};
  for (const auto& r : kRanges)
    if (b <= r.last) return r.cls;
  return 15;
}

void BuildNodeTables(Tables* t) {
  for (int v = 1; v < 256; ++v) {
    if (v < 16) {
      t->node_offset[v] = static_cast<uint16_t>(v - 1);
      t->node_index[v] = static_cast<uint16_t>(v - 1);
      continue;
    }
    // v = 16..255: k the first four bits, m the node in the second half's tree.
    int k = 0, m = 0;
    for (int top = 31; top >= 0; --top) {  // find the bit length of v
      if (v >> top) {
        const int below = top - 4;          // bits after the first half-byte
        k = (v >> below) & 15;
        m = (1 << below) | (v & ((1 << below) - 1));
        break;
      }
    }
    t->node_offset[v] = static_cast<uint16_t>(64 + 15 * k + (m - 1));
    t->node_index[v] = static_cast<uint16_t>(15 + 15 * k + (m - 1));
  }
  t->node_offset[0] = 0;
  t->node_index[0] = 0;
  for (int c = 0; c < 256; ++c) t->node_offset[256 + c] = kFlagOffsets[c];
}

std::unique_ptr<Tables> BuildTables() {
  auto t = std::make_unique<Tables>();
  BuildNodeTables(t.get());
  for (int c = 0; c < 256; ++c) {
    const int byte = c < 128 ? kTextCodeBytes[c] : c;
    t->byte_of_code[c] = static_cast<uint8_t>(byte);
    t->code_of_byte[byte] = static_cast<uint8_t>(c);
    t->text_class[c] = static_cast<uint8_t>(TextClass(c));
    t->binary_class[c] = static_cast<uint8_t>(BinaryClass(c));
    t->text_rate[c] = 2500 / (c + 3) + 31;
    t->binary_rate[c] = 3100 / (c + 3) + 60;
  }
  for (int k = 0; k < 16; ++k) t->apm_init[k] = (kApmStart[k] << 8) | 64;
  return t;
}

}  // namespace

const Tables& GetTables() {
  static const std::unique_ptr<Tables> tables = BuildTables();
  return *tables;
}

}  // namespace zelcm
