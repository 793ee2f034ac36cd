// \file
// \brief zstd literals tables over the library's internal Huffman
// functions: see zstd_huffman.hpp.
#include "rebuild/zstd/zstd_huffman.hpp"

#define HUF_STATIC_LINKING_ONLY
extern "C" {
#include "common/huf.h"
}

namespace kzel {

// Turns a Huffman tree description into table cells and codes literals with them through the
// library. Read fills the cells, Covers then tells whether each literal has a code, and Code
// relies on that answer because it makes no such check itself.
static_assert(sizeof(HUF_CElt) == sizeof(size_t));
// The library needs 257 cells here, one header and 256 symbols, and writes them straight into
// cells_.
static_assert(HUF_CTABLE_SIZE_ST(HUF_SYMBOLVALUE_MAX) <= 258);

size_t ZstdLiteralsTable::Read(const uint8_t* bytes, size_t n) {
  unsigned max_symbol = HUF_SYMBOLVALUE_MAX;
  unsigned zero_weights = 0;
  const size_t used = HUF_readCTable(cells_.data(), &max_symbol, bytes, n, &zero_weights);
  return HUF_isError(used) ? 0 : used;
}

bool ZstdLiteralsTable::Covers(const std::vector<uint8_t>& literals) const {
  const unsigned max_symbol = HUF_readCTableHeader(cells_.data()).maxSymbolValue;
  bool seen[256] = {};
  for (const uint8_t b : literals) seen[b] = true;
  for (unsigned s = 0; s < 256; ++s) {
    // A symbol past the table's last one is refused before its cell is looked up; zero bits means
    // no code.
    if (seen[s] && (s > max_symbol || HUF_getNbBitsFromCTable(cells_.data(), s) == 0)) return false;
  }
  return true;
}

bool ZstdLiteralsTable::Code(const std::vector<uint8_t>& literals, bool singleStream,
                             std::vector<uint8_t>* coded) const {
  // The worst-case size is reserved first and cut to the coded length on success.
  coded->resize(HUF_compressBound(literals.size()));
  const size_t n = singleStream ? HUF_compress1X_usingCTable(coded->data(), coded->size(), literals.data(),
                                                             literals.size(), cells_.data(), 0)
                                : HUF_compress4X_usingCTable(coded->data(), coded->size(), literals.data(),
                                                             literals.size(), cells_.data(), 0);
  if (HUF_isError(n) || n == 0) return false;
  coded->resize(n);
  return true;
}

}  // namespace kzel
