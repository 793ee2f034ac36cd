// \file
// \brief The fields kind's writing side that fields discovery shares: one
// class's value texts checked into columns.
#pragma once

#include <cstdint>
#include <string_view>

#include "mc2/kinds/mc2_class_columns.hpp"
#include "mc2/mc2_fields_program.hpp"
#include "mc2/mc2_vec.hpp"

namespace mc2 {

// Fills `out` from the value texts of a class's columns (one list per
// column, n texts each; "fields: a class has missing values" otherwise):
// token columns keep the texts; a number column keeps each text's value
// when the column's printer gives the text back, else the text as an
// exception ("fields: a value does not parse" when the column has none).
void CheckFieldsRecords(const TokenClass& cls, const CheckedVector<CheckedVector<std::string_view>>& texts, uint64_t n,
                        ClassColumns& out);

}  // namespace mc2
