// \file
// \brief What a table found by discovery is stored as: the table region's
// value streams (the program body first) built with the table kind's own
// forward pieces, and the trial that keeps a small plain table only when it
// codes smaller than text discovery's lines would.
#pragma once

#include <cstddef>
#include <cstdint>

#include "mc2/discovery/mc2_table_scan.hpp"
#include "mc2/kinds/mc2_table_parse.hpp"
#include "mc2/mc2_objects.hpp"
#include "mc2/mc2_table_program.hpp"
#include "mc2/mc2_vec.hpp"

namespace mc2 {

// Moves the terminator byte of every dictionary-coded token slot off the
// bytes its cells use (to the smallest free byte value); throws "table: a
// token column uses every byte value" when there is none.
void PickEscapeByte(TokenProgram& program, const TableParse& parse);

// The region's streams: the program body bytes (also written into the
// table's prog_bytes), then the class columns.  The parse is used up.
void AssembleTable(EncoderContext& encoder, TableProgram& table, TableParse& parse, const uint8_t* bytes, size_t length,
                   CheckedVector<CheckedVector<long>>& streams);

// Text discovery that answers false instead of throwing.
bool TryDiscoverText(EncoderContext& encoder, const uint8_t* data, size_t size, RegionList& program, bool verbose);

// The leading lines of the sample (at most 1536) that the trial codes.
size_t TrialPrefixLength(const CheckedVector<uint8_t>& sample, const TableDialect& dialect);

// Whether a table of `table_size` payload bytes beats text coding of
// `text_size` bytes (a 0 on either side keeps the table); the header of
// `header_length` bytes is mostly charged to the text side.
bool TableBeatsText(size_t table_size, size_t text_size, size_t header_length);

// The trial: true when the table stays accepted.
bool TableTrial(EncoderContext& encoder, const TableProgram& table, const CheckedVector<uint8_t>& sample,
                const TableDialect& dialect, size_t header_length, const uint8_t* data);

}  // namespace mc2
