// \file
// \brief The table inverse's row-state machine: which rows are raw, which
// carry new cell states, and how many rows every class has; and the
// decoding of a table's class columns in decode order.
#pragma once

#include <cstdint>

#include "mc2/mc2_table_program.hpp"
#include "mc2/mc2_token_context.hpp"

namespace mc2 {

// Sets the context's row maps: the row count R (the flags' length), class
// 0's rows and row index, class_rows of every class, and, for the classes
// that type-8 keys name, their row lists (or, when such a column class has a
// row in every non-raw row, the shared list of non-raw rows).  `states` is
// class 1's value columns, or null for the preliminary call (all rows
// plain).  `len` is the region's length: every row but the last writes at
// least one byte, and so does every cell but those of the last row, so more
// rows or cells than len + 1 fail with "table: output overrun" before any
// list is sized by them.
void TableRowStates(const TableProgram& table, const CheckedVector<long>& raw_flags,
                    const CheckedVector<long>& state_flags, const CheckedVector<CheckedVector<long>>* states,
                    uint64_t len, TokenContext& ctx);

// Decodes every column of the table's classes in decode order (classes 0 and
// 1 first, the row-state machine between them and the rest) into ctx.
void DecodeTableColumns(const TableProgram& table, uint64_t len, TokenContext& ctx);

}  // namespace mc2
