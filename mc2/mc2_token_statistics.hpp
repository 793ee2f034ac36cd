// \file
// \brief TokenStatistics: the forward split of a context-coded token
// column (token mode 3) into its index codes and its per-context literal
// streams.
//
// A row whose token is new gets the index code 0 and spells the token: each
// byte goes to the stream of the context group that the slot's context map
// gives the byte before it (entry 256 for the first byte), and the slot's
// terminator byte follows in the group of the last byte (entry 256 for an
// empty token).  A repeated token gets 1 + its id, ids counting the
// distinct tokens in order of first occurrence.  The token planner prices
// the same sequences this split produces.
#pragma once

#include <string>

#include "mc2/mc2_records.hpp"
#include "mc2/mc2_vec.hpp"

namespace mc2 {

// Appends the index codes to `columns`, then one literal stream per context
// group (the slot's context count), group 0 first, empty or not; appends the
// id of every row's token to `token_ids` when given.  A context map that does
// not fit the context count throws "index out of range".
void TokenStatistics(const Slot& slot, const CheckedVector<std::string>& tokens,
                     CheckedVector<CheckedVector<long>>& columns, CheckedVector<long>* token_ids);

}  // namespace mc2
