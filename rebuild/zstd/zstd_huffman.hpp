// \file
// \brief The Huffman table of zstd's literals, over the library's own
// internal functions: a table is read from a block's tree description and
// the literals are coded with it as one stream or as four, exactly as the
// library's encoder codes them.  Reading a description is the one step
// that sees untrusted bytes; the library bounds it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace kzel {

class ZstdLiteralsTable {
 public:
  // An empty table: no symbol has a code.
  ZstdLiteralsTable() { cells_.fill(0); }

  // Reads the tree description at bytes[0, n) into the table; the bytes the
  // description took, or 0 when it is not a valid description.
  size_t Read(const uint8_t* bytes, size_t n);

  // Every byte of the literals has a code in the table.
  bool Covers(const std::vector<uint8_t>& literals) const;

  // Replaces coded with the literals coded with the table: one stream, or
  // four behind a six-byte jump table.  False when the library codes
  // nothing (four streams need at least 12 bytes) or fails.
  bool Code(const std::vector<uint8_t>& literals, bool singleStream, std::vector<uint8_t>* coded) const;

 private:
  // The library's compression table for 256 symbols (a header cell, then
  // one cell per symbol, as HUF_CElt values).
  std::array<size_t, 258> cells_;
};

}  // namespace kzel
