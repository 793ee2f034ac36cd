// \file
// \brief The table kind's writing side: the table body writer and the
// second half of the forward (a parsed region's classes as streams), which
// table discovery calls too.
#pragma once

#include <cstddef>
#include <cstdint>

#include "mc2/kinds/mc2_table_parse.hpp"
#include "mc2/mc2_table_program.hpp"
#include "mc2/mc2_vec.hpp"

namespace mc2 {

// Appends the table body: delimiter, quote and flags bytes, the row and
// column counts, then the class program bytes as given (written before by
// WriteClassProgram).  No version byte.
void WriteTableBody(CheckedVector<uint8_t>& out, const TableProgram& table,
                    const CheckedVector<uint8_t>& class_program);

// Appends the streams of every class of a parsed region, in decode order:
// the row class (row kinds and state flags), the states class, the raw
// class and the column classes, each for as many rows as it occurs.  The
// parse's class columns are used up.  With `refresh_bitlen` the bit-length
// stages, planned on a sample, are refitted to the region's columns (and
// the program's stages updated).
void TableClassColumns(EncoderContext& encoder, const TableProgram& table, TableParse& parse,
                       CheckedVector<CheckedVector<long>>& streams, size_t length, bool refresh_bitlen);

}  // namespace mc2
