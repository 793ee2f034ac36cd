// \file
// \brief TokenProgram: the class program of the text, nlmap, table, fields
// and tuple regions.
//
// A region of these kinds is a run of lines (rows, records) sorted into
// classes; each class has a layout of literals and value slots, optional
// latent columns and a decode order.  The class-program reader and writer
// (region kinds) fill and store it; the column decoders read it.
#pragma once

#include <cstdint>
#include <string>

#include "mc2/mc2_records.hpp"

namespace mc2 {

// One decode step of a class: a value column (is_slot not 0; index = column
// number) or a latent column (is_slot 0; index = latent number).
struct ClassOp {
  int32_t is_slot = 0;
  int32_t index = 0;
  bool operator==(const ClassOp&) const = default;
};

// Parameters of a latent column; used by latent kind 2 only: the source
// column (of the same class), its decimals and the half-up flag.
struct LatentParam {
  int32_t source = 0;
  int32_t decimals = 0;
  int32_t param = 0;
  bool operator==(const LatentParam&) const = default;
};

// Latent kinds: run-length integers, run-length truncated doubles, and
// binary32 values rebuilt from a decimal column.  Any kind but 0 and 2 is
// decoded as kind 1.
enum LatentKind : int32_t { kLatentIntegers = 0, kLatentDoubles = 1, kLatentBinary32 = 2 };

struct TokenClass {
  bool structured = false;                   ///< false: the unstructured class ("misc"), raw lines
  bool has_runs = false;                     ///< the class owns a "runs" stream of line counts
  int32_t ref = -1;                          ///< discovery's reference number, -1 none
  CheckedVector<Segment> items;              ///< the layout: literals and value slots
  CheckedVector<int32_t> column_items;       ///< per value column, the index of its item
  CheckedVector<int32_t> latent_kinds;       ///< per latent column, LatentKind
  CheckedVector<LatentParam> latent_params;  ///< parallel to latent_kinds
  CheckedVector<ClassOp> ops;                ///< decode order
  int32_t slot_count = 0;                    ///< number of value columns (= column_items.size())
  std::string name;                          ///< "L" + index for a structured class, else "misc"
  bool operator==(const TokenClass&) const = default;
};

// One item of a line skeleton: the number of lines of class `cls` comes from
// a count link (kind 0), is `k` (kind 1), or is the next "runs" value (2).
struct SkeletonItem {
  int32_t cls = 0;
  int32_t kind = 0;
  int64_t k = 0;
  bool operator==(const SkeletonItem&) const = default;
};

// In a group, the line count of class `cls` is the value of column
// `source_slot` on the first line of class `source_class`.
struct CountLink {
  int32_t cls = 0;
  int32_t source_class = 0;
  int32_t source_slot = 0;
  bool operator==(const CountLink&) const = default;
};

struct ClassRelation {
  int32_t a = 0;
  int32_t b = 0;
  int32_t c = 0;
  int32_t d = 0;
  bool operator==(const ClassRelation&) const = default;
};

struct TokenProgram {
  uint64_t length = 0;              ///< bytes the program describes (not stored)
  uint32_t delimiter = 0;           ///< delimiter byte + 1, 0 none
  int32_t group_end_class = -1;     ///< stored plus one
  int32_t class_count = 0;
  uint32_t structured_count = 0;
  uint32_t source_lines = 0;        ///< always 0 from this system's writers
  CheckedVector<TokenClass> classes;
  CheckedVector<CheckedVector<SkeletonItem>> skeletons;
  CheckedVector<CountLink> count_links;
  CheckedVector<ClassRelation> relations;
  CheckedVector<int32_t> class_order;
  bool operator==(const TokenProgram&) const = default;
};

// The slot of value column `column` of a class (through column_items, then
// items; both checked).
const Slot& ClassSlotAt(const TokenClass& cls, size_t column);

}  // namespace mc2
