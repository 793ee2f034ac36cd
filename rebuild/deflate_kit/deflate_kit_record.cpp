// \file
// \brief Code tables and header expansion shared by the deflate kit's
// reader, writer and predictor.
#include "rebuild/deflate_kit/deflate_kit_record.hpp"

namespace kzel::deflate_kit {

// Derives the length and distance tables from running sums of their extra-bit ranges, once, on the
// first call to Tables(); later calls return the same constant object. DistanceSymbol searches
// that object, while ExpandHeaderItems works without it, unpacking a recorded header into plain
// code lengths.
const CodeTables& Tables() {
  static const CodeTables tables = [] {
    CodeTables t{};
    unsigned base = 3;
    for (unsigned i = 0; i < 28; ++i) {
      const unsigned extra = i < 8 ? 0 : (i - 4) / 4;
      t.length_base[i] = static_cast<uint16_t>(base);
      t.length_extra[i] = static_cast<uint8_t>(extra);
      for (unsigned l = base; l < base + (1u << extra) && l <= 258; ++l) t.length_symbol[l] = static_cast<uint16_t>(257 + i);
      base += 1u << extra;
    }
    t.length_base[28] = 258;
    t.length_extra[28] = 0;
    // Must follow the loop, which gave 258 to code 284 as the top of its range 227 to 258.
    t.length_symbol[258] = 285;
    unsigned dist = 1;
    for (unsigned i = 0; i < 30; ++i) {
      const unsigned extra = i < 4 ? 0 : (i - 2) / 2;
      t.distance_base[i] = static_cast<uint16_t>(dist);
      t.distance_extra[i] = static_cast<uint8_t>(extra);
      dist += 1u << extra;
    }
    return t;
  }();
  return tables;
}

unsigned DistanceSymbol(unsigned distance) {
  const CodeTables& t = Tables();
  unsigned lo = 0, hi = 29;
  while (lo < hi) {  // last code whose base is <= distance
    // Rounds up so that lo = mid always advances; with lo = 4 and hi = 5, rounding down would loop
    // forever.
    const unsigned mid = (lo + hi + 1) / 2;
    if (t.distance_base[mid] <= distance) lo = mid; else hi = mid - 1;
  }
  return lo;
}

bool ExpandHeaderItems(const DynamicHeader& header, uint8_t* lengths) {
  const unsigned total = header.literal_count + header.distance_count;
  unsigned n = 0;
  for (const uint16_t item : header.items) {
    const unsigned symbol = item & 31, extra = item >> 5;
    unsigned repeat = 1, value = symbol;
    if (symbol == 16) {
      if (n == 0) return false;
      value = lengths[n - 1];
      repeat = 3 + extra;
    } else if (symbol == 17) {
      value = 0;
      repeat = 3 + extra;
    } else if (symbol == 18) {
      value = 0;
      repeat = 11 + extra;
    }
    // Checked before writing, so lengths needs room for total entries and no more.
    if (repeat > total - n) return false;
    for (unsigned i = 0; i < repeat; ++i) lengths[n++] = static_cast<uint8_t>(value);
  }
  return n == total;
}

}  // namespace kzel::deflate_kit
