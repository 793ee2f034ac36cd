// \file
// \brief The class list of a table program, and the entropy measures table
// discovery prices columns with.
//
// A table of n columns has n + 3 classes: 0 the row kinds (two integer
// slots), 1 the cell states (n integer slots), 2 the raw lines (one token
// slot), 3 + c the layout of column c's cells.  The measures are exact
// integers in 1/65536 bits (Log2Q16) turned into doubles at the end, so
// they agree on every machine.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "mc2/discovery/mc2_segment_list.hpp"
#include "mc2/encoder/mc2_encoder_context.hpp"
#include "mc2/mc2_table_program.hpp"
#include "mc2/mc2_vec.hpp"

namespace mc2 {

// A class of a class program made from a layout: structured, unlinked,
// named "L" + index.
TokenClass MakeLayoutClass(const SegmentList& layout, size_t index);

// Replaces the table program's class program by the n + 3 classes of its
// n columns, column c's class from layouts[c].
void BuildTableClasses(TableProgram& table, const CheckedVector<SegmentList>& layouts);

// n log2 n - sum c log2 c over the symbols' counts, in bits; every symbol at
// most max_symbol ("index out of range" otherwise).
double TableColumnStats(const CheckedVector<uint64_t>& symbols, uint64_t max_symbol);

// A column of symbols at some rows of a table, with its alphabet size.
struct SymbolColumn {
  CheckedVector<uint64_t> symbols;
  CheckedVector<uint32_t> rows;  ///< the row of each symbol
  uint64_t symbol_count = 0; ///< K, the alphabet size
};

// Bits of coding the column given one context column (and a second, when
// not null) at the same rows: the conditional entropy plus
// log2(K + 1) + 1 bits for every distinct (context, symbol) pair.
double HashTableColumns(EncoderContext& encoder, const SymbolColumn& column, const CheckedVector<uint64_t>& context,
                        const CheckedVector<uint64_t>* second);

// The cheapest cut of byte positions [start, end) of equally long cells
// into sub-fields: `splits` gets the cut positions relative to start (0 ..
// end - start), `one_field_cost` the cost of no cut; returns the best cost.
double SplitFixedCells(const CheckedVector<std::string_view>& cells, size_t start, size_t end,
                       CheckedVector<int64_t>& splits, double& one_field_cost);

}  // namespace mc2
