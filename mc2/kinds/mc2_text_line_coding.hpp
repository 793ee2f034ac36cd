// \file
// \brief EncodeTextLines: the line coding of the text and nlmap kinds,
// the forward twin of DecodeTextLines.
//
// The text is cut into lines (each ended by a line feed) and a tail.  Every
// line has a class (from discovery's hints); lines form groups (all lines
// one group, or a group ended by every line of the group-end class), and
// each group is described by its skeleton: per run of lines of one class,
// the class and how its line count is found (a count link, a literal count,
// or the next value of the class's "runs" stream).  Structured classes are
// parsed into value columns; the lines of unstructured classes travel as
// bytes.
#pragma once

#include <cstddef>
#include <cstdint>

#include "mc2/mc2_class_program.hpp"
#include "mc2/encoder/mc2_encoder_context.hpp"
#include "mc2/mc2_vec.hpp"

namespace mc2 {

// Appends the streams of the text under the class program, in the order
// DecodeTextLines takes them.  `hints` gives the class of every line, the
// literal line counts of every class and the latent columns' runs.
void EncodeTextLines(const TokenProgram& program, const ColumnScratch& hints, const uint8_t* text, size_t length,
                     CheckedVector<CheckedVector<long>>& streams);

// Moves the streams left in a hint store to `streams` and empties it; the
// forwards of the class kinds take precomputed streams this way.
void TakeHintStreams(HintStreams& store, CheckedVector<CheckedVector<long>>& streams);

}  // namespace mc2
