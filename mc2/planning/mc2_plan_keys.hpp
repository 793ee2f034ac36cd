// \file
// \brief Splitting a column by another column's values, and the coding
// order that stages with keys impose on classes and columns.
#pragma once

#include <set>

#include "mc2/mc2_class_program.hpp"
#include "mc2/mc2_records.hpp"
#include "mc2/mc2_vec.hpp"
#include "mc2/planning/mc2_plan_sand.hpp"
#include "mc2/planning/mc2_plan_search.hpp"

namespace mc2 {

// The search result's stages with at most one split stage (type 7)
// appended: with three keys or more, the keys are ranked by how much their
// groups lower the class entropy of the residual and the best two tried.
CheckedVector<TStage> SearchKeySplit(Sand& sand, const SearchResult& search, const CheckedVector<long>& values,
                                     const CheckedVector<Key>& keys);

// Tries a split by every key (at most 32 split values, keys of up to 4000
// distinct values) and appends the cheapest when it saves more than 1 %.
CheckedVector<TStage> TryKeySplit(Sand& sand, const SearchResult& search, const CheckedVector<long>& values,
                                  const CheckedVector<Key>& keys);

// An order of the classes in which every class comes after the classes its
// keys and count links name; false on a cycle (order keeps what was placed).
bool OrderClasses(const TokenProgram& program, CheckedVector<int>& order);

// The columns of class `cls` that the stages of column `column` name.
void CollectSlotDeps(const TokenClass& cls, int class_index, int column, std::set<int>& deps);

// An order of the columns of class `cls` (always the smallest ready column
// next); false on a cycle.
bool OrderClassSlots(const TokenProgram& program, int cls, CheckedVector<int>& order);

}  // namespace mc2
