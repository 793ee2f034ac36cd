// \file
// \brief TableProgram, the program of a table region: delimited rows cut into
// cells, some rows raw, modelled as classes of a class program.
//
// Classes: 0 the row kinds (two number slots: raw flag, state flag), 1 the
// cell states (one number slot per column: 0 empty, 1 plain, 2 quoted,
// 3 raw), 2 the raw texts (one token slot), 3 + m the cells of column m.
#pragma once

#include <cstdint>

#include "mc2/mc2_class_program.hpp"
#include "mc2/mc2_objects.hpp"
#include "mc2/mc2_vec.hpp"

namespace mc2 {

class ProgReader;  // mc2/decoder/mc2_prog_reader.hpp

struct TableProgram : RegionProgram {
  uint32_t version = 1;               ///< 0: body in the program; 1: body in the stream "prog"
  uint8_t parsed = 0;                 ///< 1 once a body was read from the program
  CheckedVector<uint8_t> prog_bytes;  ///< the body as the writing side keeps it (never filled by decoding)
  uint32_t delim = ',';               ///< cell delimiter byte
  uint32_t quote = '"';               ///< quote byte
  uint32_t flags = 0;                 ///< bit 0 rows end in CR LF; bit 1 no line end after the last row
  uint64_t rows = 0;                  ///< rows R, raw rows included
  uint64_t columns = 0;               ///< cells per row d, 1..100000
  TokenProgram program;               ///< columns + 3 classes
};


// Reads a table body (delimiter onwards) into `table` and checks the class
// shapes the inverse needs; messages "table: ...".
void ReadTableBody(ProgReader& reader, TableProgram& table);

}  // namespace mc2
