// \file
// \brief The value records of MC2: keys, expression trees, transform stages,
// value slots and line layouts.
//
// These are plain records with value semantics: they copy, compare and own
// their vectors.  The program readers fill them (they enforce the ranges
// noted below), the planners and discovery build them, the column coders
// read them.  What each stage type does with its fields is in
// mc2_column_stages.hpp; how a slot prints and parses is in
// mc2_number_text.hpp and mc2_float_print.hpp.
#pragma once

#include <array>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "mc2/mc2_vec.hpp"

namespace mc2 {

// A reference of a stage to another value column of the same region.
// `type` (0..8) says what it names and which indices it uses:
//   0 (i0 class, i1 column)  the column's decoded values
//   1 (i0, i1)               its stored values (first stream, stages not undone)
//   2 (i0, i1)               the size class of each stored value
//   3 (i0, i1)               type 2 moved down one row
//   4 (i0 class, i1 latent)  the class's integer latent (real values: LatentValues)
//   5 (i0)                   the run number of the class's integer latents
//   6 (i0, i1)               the column's stage-latent values
//   7 (i0, i1 classes, i2, i3 columns of i1)  links between rows on one line
//   8 (i0 class, i1 column, i2 class)  column of i0 aligned to the rows of i2
// Unused indices stay 0.  Keys order lexicographically (type, i0 .. i3),
// which is the order of the key cache.
struct Key {
  uint32_t type = 0;
  int32_t i0 = 0;
  int32_t i1 = 0;
  int32_t i2 = 0;
  int32_t i3 = 0;
  auto operator<=>(const Key&) const = default;
};

// One node of a derived series' expression tree.  A tree is an
// CheckedVector<ExprNode> with every child before its parent and the root last.
// node_kind: 0 input, 1 lag, 2 relative change, 3 difference, 4 window
// function, 5 division, 6 modulus (evaluation: EvalExpression).
struct ExprNode {
  uint32_t node_kind = 0;
  int32_t left = -1;     ///< first operand node, -1 for none
  int32_t right = -1;    ///< second operand node (kind 5), -1 for none
  int32_t window_fn = 0; ///< kind 4: 0 mean, 1 sum, 2 rms, 3 sd, 4 sample sd, 5 min, else max
  int32_t input = 0;     ///< kind 0: index into the stage's input vectors
  uint64_t param = 0;    ///< lag (1), window length (4) or modulus (6)
  int64_t offset = 0;    ///< kind 6: added before the modulus
  bool operator==(const ExprNode&) const = default;
};

// One input of an expression stage (type 17).
// kind: 0 decimal integer column, 1 latent real values, 2 float column,
// 3 source-table lookup (never available: no source tables exist).
struct ExprTerm {
  int32_t kind = 0;
  int32_t key_index = 0;  ///< index into the stage's keys
  int32_t param = 0;      ///< kind 0: decimals; kind 2: 32 for binary32 patterns
  int32_t src_table = 0;  ///< kind 3 only
  int32_t src_column = 0; ///< kind 3 only
  int32_t mode = 0;       ///< kind 3 only
  int64_t factor = 1;     ///< kind 3 only
  bool operator==(const ExprTerm&) const = default;
};

// The per-slot stage of record frames, and the float step of the `bits` and
// `grid` stage types.  Doubles hold the exact bit patterns the program
// carries; arithmetic on them goes through the soft-float routines only.
enum SlotStageKind : int32_t {
  kSlotBits = 0,
  kSlotDelta = 1,
  kSlotPool = 2,
  kSlotGrid = 3,
  kSlotIntgrid = 4,
};

struct SlotStage {
  int32_t kind = kSlotBits;
  int32_t width = 0;     ///< bits, grid: float width in bytes, 4 or 8
  double step = 0.0;     ///< grid: step
  double centre = 0.0;   ///< grid: centre (added when not zero)
  double divisor = 0.0;  ///< grid: rebuild divides by it when not zero
  int64_t istep = 1;     ///< intgrid: step
  int64_t ioffset = 0;   ///< intgrid: offset
  bool operator==(const SlotStage&) const = default;
};

// The stage types of a value column.  Tags 20 and 21 of a program are read
// as srcagg and srcref with the source fields of the last such stage read on
// the thread; they never appear in memory.
enum class StageType : uint32_t {
  delta = 0,
  pool = 1,
  intgrid = 2,
  ratgrid = 3,
  keysub = 4,
  minus1 = 5,
  refdelta = 6,
  split = 7,
  decgrid = 8,
  keymod = 9,
  keydiv = 10,
  ratedelta = 11,
  keylag = 12,
  extreme = 13,
  weekday = 14,
  product = 15,
  bitlen = 16,
  exprpred = 17,
  srcagg = 18,
  srcref = 19,
  bits = 22,
  grid = 23,
  conveq = 24,
  linpred = 25,
  ratio = 26,
  radix = 27,
  keyrank = 28,
};
constexpr uint32_t kMaxStageType = 28;

// One transform stage of a value column.  The defaults are those of a new
// stage; three integer pairs start at one and zero (bucket_width/offset,
// key_factor/a, slot.istep/ioffset), everything else at zero.
struct TStage {
  uint32_t type = 0;              ///< StageType
  uint8_t latent = 0;             ///< keep the values after this stage (key type 6)
  CheckedVector<ExprNode> expr;   ///< 17: expression tree, root last
  CheckedVector<ExprTerm> terms;  ///< 17: the expression's inputs
  int32_t pow10 = 0;              ///< 17: power of ten of the prediction; 18: decimals
  int32_t half_up = 0;            ///< 17: 1 rounds halves up, else to even
  int32_t src_table = 0;          ///< 18, 19: external source table
  int32_t src_column = 0;         ///< 18
  uint32_t agg_mode = 0;          ///< 18
  int64_t bucket_width = 1;       ///< 18, 19
  int64_t bucket_offset = 0;      ///< 18, 19
  int64_t key_factor = 1;         ///< 18, 19
  int64_t a = 0;                  ///< 2, 3, 8, 9, 25, 26, 27: first parameter
  int64_t b = 0;                  ///< 2, 3, 25, 27: second parameter
  int32_t width_bits = 0;         ///< 8, 15, 24: 32 (binary32) or 64
  int32_t decimals = 0;           ///< 8: decimals of the grid
  uint32_t ties_even = 0;         ///< 8: rounding of QuantiseOnGrid
  int32_t mode = 0;               ///< 13: 0 max, 1 min; 28: 0 plain, 1 index mode
  uint32_t count = 0;             ///< 16: value count; 28: rank depth 1..255
  uint8_t negative = 0;           ///< 16: values carry signs
  uint64_t ctx_mask = 0;          ///< 16: bit j when context j has a stream
  SlotStage slot;                 ///< 22, 23: the embedded float step
  int32_t conv_decimals = 0;      ///< 24
  CheckedVector<Key> keys;        ///< the columns the stage refers to
  CheckedVector<long> exponents;  ///< 11, 12: >= 1 numerator, else denominator
  CheckedVector<long> values;     ///< 7: ascending group values; 14: kept weekdays

  bool operator==(const TStage&) const = default;

  // Bits the stage's parameters cost in a program (the planners add it to
  // the stage's stream costs).
  double ParamBits() const;
  // conveq: the key's values as the float patterns the column is compared
  // with (key / 10^conv_decimals as binary64, or binary32 sign-extended).
  void ScaledValues(const CheckedVector<long>& key, CheckedVector<long>& out) const;
};

constexpr size_t kMaxPrintModes = 64;
constexpr size_t kContextMapSize = 257;

// The value format and coding of one slot column.  A new slot is all zero
// except word_bits 32, context_count 1 and a context map of 257 zeros.  The
// slot-format reader guarantees: kind 0..7, align 0..3, width <= 64,
// decimals <= 18 (<= 15 with float_print), min_decimals <= 20, word_bits 32
// or 64, float_print only with kind 5 and then 1..64 modes (mode kind <= 5,
// precision <= 17, fine digits <= 15, ulp offset -4..4), token_mode <= 3,
// token_flags <= 1, context_count 1..257, context map entries below it.
struct Slot {
  uint32_t kind = 0;            ///< 0 int, 1 fixed, 2 token, 3 hex, 4 float, 5 decimal, 6 date, 7 timestamp
  uint32_t width = 0;           ///< field width, 0 none
  uint32_t align = 0;           ///< numbers: 0 right, else left; tokens: 1 after, 2 none, 0/3 before
  bool zero_pad = false;        ///< kind 0: zeros up to the width
  uint32_t decimals = 0;        ///< kinds 1 and 5: scale 10^decimals
  bool plus_sign = false;       ///< kinds 0 and 1
  bool lead_zero = false;       ///< kind 1: "0" before the point
  bool negative_zeros = false;  ///< the column carries negative-zero flags ("nz")
  uint32_t word_bits = 32;      ///< kind 4: binary32 or binary64
  uint32_t min_decimals = 0;    ///< kind 5: fraction digits printed at least
  bool exceptions = false;      ///< cells that do not print back travel verbatim
  uint32_t variant = 0;         ///< kind 3: 1 upper case; 6: 1 MM/DD/YYYY; 7: timestamp form
  uint32_t float_print = 0;     ///< 1: float print modes (kind 5 only)
  uint32_t mode_count = 0;      ///< 1..64 modes
  std::array<uint8_t, kMaxPrintModes> mode_kind{};         ///< 0..5
  std::array<uint8_t, kMaxPrintModes> mode_precision{};    ///< 0..17
  std::array<uint8_t, kMaxPrintModes> mode_fine_digits{};  ///< 0..15
  std::array<int8_t, kMaxPrintModes> mode_ulp_offset{};    ///< -4..4
  uint32_t token_mode = 0;                                 ///< kind 2: 0 plain, 1 pool, 2 lines, 3 dictionary
  CheckedVector<TStage> main_stages;                       ///< stages of the values (token mode 3: of the index)
  uint32_t context_byte = 0;                               ///< token mode 3: the byte that ends every dictionary entry
  uint32_t context_count = 1;                              ///< token mode 3: 1..257 contexts
  CheckedVector<int32_t> context_map =
      CheckedVector<int32_t>(kContextMapSize, 0);  ///< next-byte contexts, [256] first byte
  uint32_t token_flags = 0;                        ///< bit 0: pad values follow (token mode 3)
  CheckedVector<TStage> second_stages;             ///< stages of the print modes or of the pads

  bool operator==(const Slot&) const = default;

  // Number text (mc2_number_text.cpp).  ParseNumber clears the flag first;
  // on false the value is unspecified.  PrintNumber and PrintFixed write at
  // most 64 bytes and return the end; PrintFixed gives the same bytes.
  bool ParseNumber(const char* text, size_t length, int64_t* value, bool* negative_zero) const;
  char* PrintNumber(int64_t value, bool negative_zero, char* out) const;
  char* PrintFixed(int64_t value, bool negative_zero, char* out) const;
  bool RoundTrips(size_t length, const char* text) const;
  bool CountRoundTrips(std::span<const std::string_view> cells) const;

  // Float print modes (mc2_float_print.cpp).  print_by_mode writes at most
  // 64 bytes; EncodeCell answers true only when print_by_mode gives the
  // cell back byte for byte.
  char* PrintByMode(int64_t value, int32_t mode, int64_t fine, char* out) const;
  bool EncodeCell(const char* text, size_t length, int64_t* value, int32_t* mode, int64_t* fine, int32_t hint) const;
};

// Bytes a number printer may write.
constexpr size_t kMaxNumberText = 64;

// One element of a line layout: literal bytes, or a value slot.  A layout is
// a vector of them; its slots are numbered 0, 1, ... in layout order.
struct Segment {
  uint8_t is_literal = 0;
  std::string literal;  ///< the literal's bytes, empty for a slot
  Slot slot;            ///< used when is_literal is 0
  bool operator==(const Segment&) const = default;
};

}  // namespace mc2
