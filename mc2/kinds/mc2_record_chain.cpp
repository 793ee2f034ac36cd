// \file
// \brief WalkRecordChain (see mc2_record_chain.hpp).
#include "mc2/kinds/mc2_record_chain.hpp"

#include <string>

namespace mc2 {

// Reads records from position 0, each one's aligned end being the start of the next, and stops at
// the first that is empty, cut short or too long, so the listed records are contiguous and `end`
// marks where the uncovered bytes begin.
void WalkRecordChain(const TupleProgram& layout, const uint8_t* bytes, size_t n, CheckedVector<ChainRecord>& records,
                     uint64_t& end) {
  records.clear();
  end = 0;
  const uint64_t key_width = layout.header_len;
  const uint64_t length_width = layout.len_width;
  const uint64_t align = layout.align;
  uint64_t pos = 0;
  while (pos + key_width + length_width <= n) {
    uint64_t length = 0;
    for (uint64_t b = 0; b < length_width; ++b) {
      // Field bytes 01 02 give 258 in big-endian order and 513 in little-endian order.
      const uint64_t shift = 8 * (layout.len_big_endian ? length_width - 1 - b : b);
      length |= uint64_t{bytes[pos + key_width + b]} << shift;
    }
    if (length == 0) break;
    uint64_t extra = 0;
    if (!layout.ext_counts.empty()) {
      const std::string key(reinterpret_cast<const char*>(bytes + pos), static_cast<size_t>(key_width));
      const auto found = layout.ext_counts.find(key);
      if (found != layout.ext_counts.end()) extra = static_cast<uint32_t>(found->second);
    }
    // At most pos + 8 + 2 + 65535 + 2^32 + 63: no 64-bit wrap.
    uint64_t record_end = pos + key_width + length_width + length + extra;
    // With an alignment of 4, an end of 13 becomes 16 and 16 stays; padding that passes n rejects
    // the record.
    if (align > 1) record_end = (record_end + align - 1) / align * align;
    if (record_end > n) break;
    records.push_back({pos, record_end, length, extra});
    pos = record_end;
  }
  end = pos;
}

}  // namespace mc2
