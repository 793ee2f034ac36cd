// \file
// \brief The steps of fields discovery: the run of key/value records of a
// segment, its structure (wrappers, fields, templates, column classes), the
// derived-column stages of a class, and the planning of every column.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "mc2/kinds/mc2_fields_lexer.hpp"
#include "mc2/mc2_fields_program.hpp"
#include "mc2/mc2_records.hpp"
#include "mc2/mc2_vec.hpp"
#include "mc2/planning/mc2_plan_sand.hpp"

namespace mc2 {

// The records discovery codes: data[start, end) is record, separator,
// record, ... (modes 0 and 1) or record, gap, record, gap, ... (mode 2).
struct FieldsRun {
  size_t start = 0;
  size_t end = 0;
  std::string separator;
  uint32_t mode = 0;  ///< 0 separators between records, 1 also after the last, 2 gaps
  CheckedVector<FieldsRecord> records;
  CheckedVector<std::string_view> gaps;  ///< mode 2 only
};

// Finds the run: the first two records back to back (in the first 64 KiB)
// fix the separator; a run covering 90 % of the segment is taken, else the
// records with gaps between them.  False when neither covers enough.
bool FindFieldsRun(const uint8_t* data, size_t n, FieldsRun& run);

// The value texts of the run by column class: per class (class 0 unused),
// per column, one text per record of the class.
using ClassTexts = CheckedVector<CheckedVector<CheckedVector<std::string_view>>>;

// Fills the program's record count, separator, mode, wrappers, fields and
// templates, gives every record its template and every non-constant group of
// fields a column of a class.  False when the records have a single shape
// or one shape holds 95 % of them.
bool BuildFieldsStructure(const FieldsRun& run, FieldsProgram& program, CheckedVector<long>& template_ids,
                          ClassTexts& texts);

// The stages a class's numeric columns start from: a radix stage for
// scaled decimals whose last digits take few values, a product-ratio stage
// for a column that is another times a third over a constant.
struct DerivedStages {
  std::map<int, TStage> radix;                      ///< by column
  CheckedVector<CheckedVector<long>> radix_values;  ///< per column: after its radix stage (empty without)
  std::map<int, TStage> ratio;                      ///< by column N
  std::map<int, std::pair<int, int>> depends;       ///< N -> (Y, Z)
};

// Radix stages of the class's scaled-decimal columns (`values` per column,
// `slots` their formats).
void FindRadixStages(Sand& sand, const CheckedVector<CheckedVector<long>>& values,
                     const CheckedVector<const Slot*>& slots, DerivedStages& out);
// Product-ratio stages of class `cls` (at least 32 rows).
void FindRatioStages(int cls, const CheckedVector<CheckedVector<long>>& values, const CheckedVector<const Slot*>& slots,
                     DerivedStages& out);

// The statistics of a key column the keyed builder correlates with.
struct KeyStats {
  Key key;
  const CheckedVector<long>* values = nullptr;
  double sum = 0, sum_squares = 0, mean = 0;
  double centred = -1;  ///< -1 when the key is not n values long
  bool negative = false;
};

KeyStats MeasureKeyStats(Sand& sand, const Key& key, size_t n);

// The keyed builder: the bit-length stage, then for the six best
// correlated keys a key stage and, for a simple slope, a linear stage.
StageBuilder KeyedBuilder(size_t n, const CheckedVector<KeyStats>& keys);

// The continued-fraction approximation p/q (q at most 64) of a slope; q is
// 0 when there is none.
std::pair<int64_t, int64_t> SlopeFraction(double w);

// Plans every column of the sandbox's fields classes (template index, gaps,
// then class after class) and fixes the coding order.  False when the
// classes or their columns cannot be ordered.
bool PlanFieldsColumns(Sand& sand, bool gap_mode, const CheckedVector<std::string>& gaps,
                       const CheckedVector<CheckedVector<CheckedVector<std::string>>>& token_texts);

}  // namespace mc2
