// \file
// \brief Readers of the shared pieces of program bodies: stage lists, slot
// formats and the class program of the text, nlmap, table and fields kinds.
//
// The stage reader keeps the source fields of the last source-table stage it
// read in the reader (ProgReader::last_source; tags 20 and 21 copy them), and
// every class program starts that memory afresh.
#pragma once

#include <cstdint>

#include "mc2/decoder/mc2_prog_reader.hpp"
#include "mc2/mc2_class_program.hpp"
#include "mc2/mc2_records.hpp"

namespace mc2 {

// A count, then that many stages appended to `stages` (not cleared first).
void ReadStageProgram(ProgReader& reader, CheckedVector<TStage>& stages);

// Resets `slot` to a new slot's values and reads one slot format into it.
void ReadSlotFormat(ProgReader& reader, Slot& slot);

// Fills `program` from the reader; `length` is the text length the program
// describes (0 for table and fields).  Messages carry the prefix "text: ".
void ReadClassProgram(ProgReader& reader, TokenProgram& program, uint64_t length);

// The entries of a class layout as a class program stores them: a count,
// then per entry a byte (0 literal: a varint length and the bytes; any other
// value: a slot format).  Appends to the class's items and column_items;
// `literal_message` names a literal running past the program.
void ReadClassItems(ProgReader& reader, TokenClass& cls, const char* literal_message);

// Checks of the table and fields readers: every decode step names an
// existing value or latent column; every slot format is one the row
// printers serve (decimals and fraction digits at most 18, width at most 64).
bool ClassOpsInRange(const TokenClass& cls);
bool ClassFormatsInRange(const TokenClass& cls);

}  // namespace mc2
