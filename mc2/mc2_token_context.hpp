// \file
// \brief TokenContext: the decoded (or encoded) columns of one class-program
// region.
//
// The text, nlmap, table, fields and tuple kinds make one context per region.
// The column decoders fill it class by class in the program's decode order,
// the stage inverses read other columns from it through keys, and the
// region's row printers print from it.  The encoder's column coding uses the
// same record to resolve the keys of its stages (reader left null).  A
// context belongs to one region on one thread.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "mc2/mc2_class_program.hpp"
#include "mc2/mc2_records.hpp"
#include "mc2/mc2_vec.hpp"

namespace mc2 {

class StreamReader;

// The row texts of one token column: per row an offset and a length into
// `bytes`.  Rows may share bytes.  Decoding does not promise that a row lies
// inside `bytes` (damaged length streams); consumers check before reading.
struct TokenColumn {
  CheckedVector<uint8_t> bytes;
  CheckedVector<uint32_t> offsets;
  CheckedVector<uint32_t> lengths;
};

// What a numeric column carries besides its values.
struct ColumnPrint {
  CheckedVector<uint8_t> row_flags;      ///< per row: 1 prints a minus sign on a non-negative value
  CheckedVector<int32_t> exc_rows;       ///< rows printed verbatim, in decoding order
  CheckedVector<std::string> exc_texts;  ///< their texts, parallel to exc_rows
  uint8_t has_exc = 0;
  uint8_t has_row_flags = 0;
  CheckedVector<long> modes;  ///< per row: float print mode
  CheckedVector<long> fine;   ///< per row whose mode has fine digits: the fine part
  uint8_t float_print = 0;
};

// Per class, per column (or per latent): one vector each.
template <typename T>
using PerColumn = CheckedVector<CheckedVector<T>>;

struct TokenContext {
  const TokenProgram* class_program = nullptr;
  StreamReader* reader = nullptr;           ///< null on the encoding side
  // Encoding only: stage coding refits bit-length stages to the column (a
  // whole table region coded with stages planned on a sample).
  bool refresh_bitlen = false;

  PerColumn<CheckedVector<long>> values;                 ///< decoded values (key type 0)
  PerColumn<CheckedVector<long>> stored;                 ///< first stream as read (key types 1-3)
  PerColumn<CheckedVector<long>> stage_latent;           ///< values at the latent stage (key type 6)
  PerColumn<TokenColumn> tokens;                         ///< token columns
  PerColumn<ColumnPrint> prints;                         ///< numeric columns
  PerColumn<CheckedVector<long>> int_latents;            ///< per class, per latent (key type 4)
  PerColumn<CheckedVector<unsigned long>> real_latents;  ///< binary64 patterns (LatentValues)

  PerColumn<uint8_t> stored_needed;        ///< set by Prepare()
  PerColumn<uint8_t> stage_latent_needed;  ///< set by Prepare()
  uint8_t prepared = 0;

  // Row structure, filled by the region kind before any key is resolved.
  CheckedVector<CheckedVector<long>> row_lines;  ///< per class: the line of each row, ascending
  CheckedVector<CheckedVector<long>> line_rows;  ///< per class: line -> row of the class, or empty
  CheckedVector<uint8_t> uses_common_lines;      ///< per class: take common_lines as the line list
  CheckedVector<long> common_lines;
  CheckedVector<uint64_t> class_rows;  ///< per class: rows (table kind)
  int64_t line_count = 0;

  std::map<Key, CheckedVector<long>> key_cache;  ///< computed keys, kept for the region

  // Sizes every per-column table for the program's classes (columns and
  // latents), empty.  The kinds call it before the first column.
  void SizeForProgram(const TokenProgram& program);
  // Marks, from every key of every stage of every slot, the columns whose
  // stored values (key types 1-3) or stage-latent values (type 6) are needed.
  void Prepare();
};

}  // namespace mc2
