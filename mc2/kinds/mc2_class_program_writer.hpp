// \file
// \brief WriteClassProgram: the class program body of the text, nlmap,
// table and fields kinds.
//
// The exact twin of ReadClassProgram: what it reads back is the program
// written, the derived fields (slot element lists, slot counts, class
// names) derived again.  Discovery writes these bodies once; the kinds keep
// the bytes in the region.
#pragma once

#include <cstdint>

#include "mc2/mc2_class_program.hpp"
#include "mc2/mc2_vec.hpp"

namespace mc2 {

// The serialised class program: the header varints, every class (with its
// layout, latent columns and ops when structured), the skeletons, count
// links, relations and class order.
CheckedVector<uint8_t> WriteClassProgram(const TokenProgram& program);

// A layout of literals and slots: the item count, then per item a tag
// byte (0 a literal, then its length and bytes; 1 a slot, then the slot as
// `write_slot` writes it: the full form in class programs, the record
// programs' form in tuple programs).
void WriteLayoutItems(CheckedVector<uint8_t>& out, const CheckedVector<Segment>& items,
                      void (*write_slot)(CheckedVector<uint8_t>&, const Slot&));

}  // namespace mc2
