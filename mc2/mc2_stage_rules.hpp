// \file
// \brief The arithmetic shared by the forward and inverse of the numeric
// stage types: predictions, bit-length classes, weekday and group tables,
// and the per-key move-to-front lists of keyrank.
//
// Both directions call the same functions, so what the encoder subtracts is
// exactly what the decoder adds back.  Every product and sum wraps; every
// division goes through the trapping-free quotients of mc2_int_math.hpp.
#pragma once

#include <cstdint>
#include <string>

#include "mc2/mc2_records.hpp"
#include "mc2/mc2_token_context.hpp"
#include "mc2/mc2_vec.hpp"

namespace mc2 {

// ratedelta: the previous value rescaled by the change of the ratio
// num / den between rows i - 1 and i, rounded half away from zero (128-bit
// products).  Equal ratios give `previous` itself.
int64_t RatioRescaled(int64_t previous, int64_t num_prev, int64_t den_prev, int64_t num_i, int64_t den_i);

// keylag with ratio keys: the previous key value rescaled likewise (64-bit).
int64_t LagRescaled(int64_t key_prev, int64_t num_prev, int64_t den_prev, int64_t num_i, int64_t den_i);

// extreme: the first key's value, or the maximum (mode 0) / minimum (mode 1)
// of every key's value at the row.
int64_t ExtremeOf(TokenContext& ctx, const TStage& stage, size_t row);

// product: the float product of K0 and the latent values K1 at a row, as the
// integer the column holds (binary32 sign-extended for width 32).
int64_t ProductPrediction(const TStage& stage, int64_t k0, uint64_t k1);

// decgrid's rebuild of a grid index h at a row whose product is `prod`.
int64_t DecgridRebuild(const TStage& stage, int64_t h, int64_t prod);
// 10^decimals in wrapping 64-bit arithmetic (0 from 10^64 on).
int64_t WrappedPow10(int64_t decimals);

// ratio: the rounded a * k0 / k1 (0 when k1 is 0).
int64_t RatioPrediction(int64_t a, int64_t k0, int64_t k1);

// split: the group of a key value in the ascending list (its position, or
// the list's length when absent).
size_t SplitGroup(const CheckedVector<long>& list, long key);

// The sorted distinct values of a key column (keydiv's divisors).
CheckedVector<long> DistinctSorted(const CheckedVector<long>& values);

// weekday: the position of each weekday (0..6) in the kept list, -1 when not
// kept.
void WeekdaySlots(const CheckedVector<long>& kept, int32_t slots[7]);

// bitlen: the size class of a value (|v| below 16, else 17 + floor(log2 |v|))
// and the context of the next row.
uint32_t BitlenClass(int64_t v);
uint32_t BitlenContext(uint64_t cls);

// A stream name: a prefix and a decimal number ("g3", "rem15", "c63").
std::string Numbered(const char* prefix, uint64_t number);

// The input vectors of an expression stage (exprpred), one per term: integer
// columns made binary64 (and divided by 10^param), latent real values, or
// float columns (binary32 widened for param 32).  Terms of kind 3 name a
// source table, which never exists.
CheckedVector<CheckedVector<double>> ExpressionInputs(TokenContext& ctx, const TStage& stage);

// The thrown failure of a source-table stage or term (none is ever
// available).
[[noreturn]] void RaiseSourceTable(int64_t index);

// keyrank's lists: for every distinct key value, up to `depth` recent items,
// most recent first.  An open-addressing table from key value to list (load
// at most one half), lists grown only as items arrive.
class KeyrankLists {
 public:
  explicit KeyrankLists(uint32_t depth);
  // The list of key value h, made empty on first use.
  size_t ListOf(int64_t h);
  size_t size(size_t list) const { return fill_[list]; }
  int64_t Item(size_t list, size_t rank) const { return items_[list][rank]; }
  // Position of item in the list, or -1.
  int64_t Find(size_t list, int64_t value) const;
  // Moves the item at `rank` to the front.
  void MoveToFront(size_t list, size_t rank);
  // Inserts at the front, dropping the last item when the list is full.
  void InsertFront(size_t list, int64_t value);

 private:
  void GrowTable();
  uint32_t depth_;
  CheckedVector<int32_t> slots_;
  CheckedVector<long> slot_keys_;
  CheckedVector<uint8_t> fill_;
  CheckedVector<CheckedVector<long>> items_;
};

// The key value of a keyrank row: K0, or K0 * 0x9e3779b97f4a7c15 + K1.
int64_t KeyrankKey(const CheckedVector<long>& k0, const CheckedVector<long>* k1, size_t row);

}  // namespace mc2
