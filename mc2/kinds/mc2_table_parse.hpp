// \file
// \brief ParseTableRegion: a table region's bytes cut into rows, raw
// lines and cells under its program, the first half of the table kind's
// forward (table discovery tests its candidates with it too).
//
// A table row is a line that splits into exactly the program's number of
// cells, ended by the program's line end (LF, or CR LF); a quoted cell may
// hold delimiters, doubled quotes and line feeds.  Every other line is raw
// and kept as text.  Each cell gets a state (0 empty, 1 plain, 2 quoted,
// 3 raw) and, when it matches its column's class, its values.  The table's
// inverse rebuilds exactly the bytes this parser accepts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "mc2/kinds/mc2_class_columns.hpp"
#include "mc2/mc2_table_program.hpp"
#include "mc2/mc2_vec.hpp"

namespace mc2 {

struct TableParse {
  CheckedVector<long> row_kinds;                     ///< per line: 0 a table row, 1 a raw line
  CheckedVector<long> state_flags;                   ///< per line: 1 when the row's cell states changed
  CheckedVector<CheckedVector<long>> column_states;  ///< per column: the state at every row whose flag is 1
  CheckedVector<ClassColumns> class_columns;         ///< per class (those of classes 0 to 2 stay empty here)
  CheckedVector<std::string> raw_texts;              ///< raw lines and raw cells, in order
};

// True when the region parses under the table program; `expected_rows`
// (0: any) must then equal the lines found.
bool ParseTableRegion(const TableProgram& table, const uint8_t* bytes, size_t length, TableParse& out,
                      uint64_t expected_rows);

}  // namespace mc2
