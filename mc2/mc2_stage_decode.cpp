// \file
// \brief DecodeColumnStages: undoing one transform stage of a value column.
//
// Each stage reads exactly its own streams, in the order its forward wrote
// them, from the region's StreamReader.  Every index, row and count taken
// from a stream or program is checked before use; a damaged program that
// would divide by zero fails with an error instead of trapping, and every
// size is bounded by the streams actually read before anything is sized.
#include <algorithm>

#include "mc2/mc2_column_stages.hpp"
#include "mc2/mc2_float_print.hpp"
#include "mc2/mc2_int_math.hpp"
#include "mc2/mc2_keys.hpp"
#include "mc2/mc2_softfloat.hpp"
#include "mc2/mc2_stage_rules.hpp"
#include "mc2/mc2_stages.hpp"
#include "mc2/mc2_stream_reader.hpp"

namespace mc2 {

namespace {

// Loads the whole named stream from ctx.reader into a fresh vector. Stages with no streams of
// their own, such as delta or keysub, do not come through here, so the missing-reader error
// concerns only stages that need stream data.
CheckedVector<long> Read(TokenContext& ctx, std::string_view name) {
  if (ctx.reader == nullptr) RaiseRuntimeError("no stream reader");
  CheckedVector<long> stream;
  DecodeStreams(stream, *ctx.reader, name);
  return stream;
}

const CheckedVector<long>& KeyValues(TokenContext& ctx, const TStage& stage, size_t k) {
  return ResolveKey(ctx, stage.keys[k]);
}

// Rows given as a first row and then gaps to the previous one.
template <typename F>
void ForEachGapRow(const CheckedVector<long>& gaps, F&& visit) {
  // The sum starts at 0, so the first gap is itself a row: gaps 3, 2, 4 visit rows 3, 5 and 9.
  int64_t row = 0;
  for (size_t j = 0; j < gaps.size(); ++j) {
    row = Wadd(row, gaps[j]);
    visit(j, row);
  }
}

// The dictionary arrives as differences and is summed up in place before any lookup. Stored
// entries 10, 5, 5 become 10, 15, 20, so a cell holding 2 turns into 20.
void UndoPool(TokenContext& ctx, CheckedVector<long>& v) {
  CheckedVector<long> dict = Read(ctx, "dict");
  for (size_t i = 1; i < dict.size(); ++i) dict[i] = Wadd(dict[i], dict[i - 1]);
  for (long& x : v) x = dict[static_cast<uint64_t>(x)];
}

// Adds to each difference the restored value of the row it refers to. Rows are rebuilt from the
// top, so a reference must name an earlier row for its value to be ready. With references -1, -1,
// 0 the cells 5, 2, 3 become 5, 7, 8.
void UndoRefdelta(TokenContext& ctx, const TStage& stage, CheckedVector<long>& v) {
  const CheckedVector<long>& refs = KeyValues(ctx, stage, 0);
  CheckedVector<long> out(v.size(), 0);
  for (size_t i = 0; i < v.size(); ++i) {
    int64_t r = refs[i];
    // A negative reference stands for the row just above. On row 0 that is still negative, and the
    // base is then 0.
    if (r < 0) r = static_cast<int64_t>(i) - 1;
    const int64_t base = r < 0 ? 0 : out[static_cast<uint64_t>(r)];
    out[i] = Wadd(v[i], base);
  }
  v = std::move(out);
}

// Rebuilds the column from one stream per group. The forward pass leaves v empty, so the row count
// comes from the key, and the key alone decides which group's stream supplies a row.
void UndoSplit(TokenContext& ctx, const TStage& stage, CheckedVector<long>& v) {
  const CheckedVector<long>& k0 = KeyValues(ctx, stage, 0);
  const CheckedVector<long>& list = stage.values;
  // Without a group list no row has a group (the forward never writes one).
  if (list.empty() && !k0.empty()) RaiseIndexOutOfRange();
  CheckedVector<size_t> group(k0.size());
  // One slot more than the list has entries, because group numbers run up to and including
  // list.size().
  CheckedVector<uint64_t> rows_in_group(list.size() + 1, 0);
  for (size_t i = 0; i < k0.size(); ++i) {
    group[i] = SplitGroup(list, k0[i]);
    ++rows_in_group[group[i]];
  }
  v.assign(k0.size(), 0);
  for (size_t g = 0; g <= list.size(); ++g) {
    // The encoder writes no stream for a group without rows, so asking for one here would put the
    // reader out of step.
    if (rows_in_group[g] == 0) continue;
    const CheckedVector<long> s = Read(ctx, Numbered("g", g));
    size_t j = 0;
    for (size_t i = 0; i < k0.size(); ++i) {
      // Within a group the stream keeps row order, so one running index is enough.
      if (group[i] == g) v[i] = s[j++];
    }
  }
}

// Multiplies the quotients back and then adds the remainders, which are stored in one stream per
// distinct divisor, in the order DistinctSorted gives. Quotient 3 with divisor 7 and remainder 2
// gives 23.
void UndoKeydiv(TokenContext& ctx, const TStage& stage, CheckedVector<long>& v) {
  const CheckedVector<long>& k0 = KeyValues(ctx, stage, 0);
  for (size_t i = 0; i < v.size(); ++i) v[i] = Wmul(v[i], k0[i]);
  for (long d : DistinctSorted(k0)) {
    // The encoder skips the same divisors, so no stream exists for them. Both tests must change
    // together.
    if (d <= 1) continue;
    const CheckedVector<long> rem = Read(ctx, Numbered("rem", static_cast<uint64_t>(d)));
    size_t j = 0;
    for (size_t i = 0; i < v.size(); ++i) {
      if (k0[i] == d) v[i] = Wadd(v[i], rem[j++]);
    }
  }
}

// Works downwards because the prediction for row i uses v[i - 1] after it has been restored. With
// keys, that value first goes through RatioRescaled with the key products of both rows.
void UndoRatedelta(TokenContext& ctx, const TStage& stage, CheckedVector<long>& v) {
  if (stage.keys.empty()) {
    for (size_t i = 1; i < v.size(); ++i) v[i] = Wadd(v[i], v[i - 1]);
    return;
  }
  CheckedVector<long> num, den;
  KeyProductsSplit(ctx, stage, 0, v.size(), num, den);
  for (size_t i = 1; i < v.size(); ++i) {
    v[i] = Wadd(v[i], RatioRescaled(v[i - 1], num[i - 1], den[i - 1], num[i], den[i]));
  }
}

// The prediction comes from the key's previous row, not from v, so restored cells do not feed
// later ones. Row 0 has no previous row and stays as stored. Keys from index 1 onwards only supply
// the rescaling products.
void UndoKeylag(TokenContext& ctx, const TStage& stage, CheckedVector<long>& v) {
  const CheckedVector<long>& k0 = KeyValues(ctx, stage, 0);
  if (stage.keys.size() == 1) {
    for (size_t i = 1; i < v.size(); ++i) v[i] = Wadd(v[i], k0[i - 1]);
    return;
  }
  CheckedVector<long> num, den;
  KeyProductsSplit(ctx, stage, 1, v.size(), num, den);
  for (size_t i = 1; i < v.size(); ++i) {
    v[i] = Wadd(v[i], LagRescaled(k0[i - 1], num[i - 1], den[i - 1], num[i], den[i]));
  }
}

// A packed cell is week * kept + slot, where kept is the number of weekdays in stage.values. With
// values 0 to 4, cell 12 splits into week 2 and slot 2, giving 2 * 7 + 2 + 1 = 17.
void UndoWeekday(TokenContext& ctx, const TStage& stage, CheckedVector<long>& v) {
  const CheckedVector<long> rows = Read(ctx, "exc.rows");
  const CheckedVector<long> days = Read(ctx, "exc.days");
  const int64_t kept = static_cast<int64_t>(stage.values.size());
  for (long& x : v) {
    x = Wadd(Wadd(Wmul(FloorDiv(x, kept), 7), stage.values[static_cast<size_t>(FloorMod(x, kept))]), 1);
  }
  // Must come after the unpacking loop: exception rows hold only filler, and their real values
  // replace what the loop made of it.
  ForEachGapRow(rows, [&](size_t j, int64_t row) { v[static_cast<uint64_t>(row)] = days[j]; });
}

void UndoProduct(TokenContext& ctx, const TStage& stage, CheckedVector<long>& v) {
  const CheckedVector<long>& k0 = KeyValues(ctx, stage, 0);
  const CheckedVector<unsigned long>& k1 = LatentValues(ctx, stage.keys[1]);
  for (size_t i = 0; i < v.size(); ++i) v[i] = Wadd(v[i], ProductPrediction(stage, k0[i], k1[i]));
}

// The extra bits of bitlen, least significant bit of each byte first.
class BitSupply {
 public:
  explicit BitSupply(const CheckedVector<long>& bytes) : bytes_(bytes) {}
  // Takes `count` bits (lowest first); bits past bit 63 are consumed and
  // dropped.
  uint64_t Take(uint32_t count) {
    uint64_t b = 0;
    for (uint32_t k = 0; k < count; ++k, ++position_) {
      // Position 10 is bit 2 of byte 1.
      const uint64_t bit = (static_cast<uint64_t>(bytes_[position_ / 8]) >> (position_ % 8)) & 1;
      // Shifting a 64-bit value by 64 or more is undefined, hence the test. The position still
      // advances, so the next call starts at the right bit.
      if (k < 64) b |= bit << k;
    }
    return b;
  }

 private:
  // Held by reference, so the byte vector must outlive this object.
  const CheckedVector<long>& bytes_;
  uint64_t position_ = 0;
};

// Works in two passes: the symbols first, since each one's context follows from the class before
// it, then the extra bits from raw. The forward pass empties v, so its length comes from
// stage.count.
void UndoBitlen(TokenContext& ctx, const TStage& stage, CheckedVector<long>& v) {
  CheckedVector<CheckedVector<long>> contexts(64);
  uint64_t symbols = 0;
  for (uint32_t c = 0; c < 64; ++c) {
    // The mask tells which context streams were written. A bit that disagrees with the streams
    // would shift all later reads.
    if ((stage.ctx_mask >> c) & 1) {
      contexts[c] = Read(ctx, Numbered("c", c));
      symbols += contexts[c].size();
    }
  }
  // Every row takes one symbol: a count beyond the symbols present cannot
  // decode, so refuse it before sizing anything by it.
  if (stage.count > symbols) RaiseIndexOutOfRange();
  const size_t n = stage.count;
  CheckedVector<uint64_t> classes(n);
  CheckedVector<int8_t> signs(n);
  CheckedVector<size_t> cursor(64, 0);
  uint64_t previous = 0;
  for (size_t p = 0; p < n; ++p) {
    // The first row uses the context of class 0. The encoder starts from the same class, and both
    // must step through the contexts identically.
    const uint32_t c = BitlenContext(previous);
    const int64_t s = contexts[c][cursor[c]++];
    if (s == INT64_MIN) RaiseIndexOutOfRange();  // no class has this magnitude
    classes[p] = Uabs(s);
    signs[p] = s > 0 ? 1 : s < 0 ? -1 : 0;
    previous = classes[p];
  }
  const CheckedVector<long> raw = Read(ctx, "raw");
  BitSupply bits(raw);
  v.resize(n);
  for (size_t p = 0; p < n; ++p) {
    const uint64_t k = classes[p];
    uint64_t value = k;
    // Classes up to 15 are the magnitude itself. Class 21 has 4 extra bits on top of 16, so extra
    // bits worth 4 give 20.
    if (k > 15) {
      // Classes 16..20 and above 80 never come from an encoder; they still
      // give a defined value: 2^((k - 17) mod 64) plus k - 17 bits.
      const int32_t extra = static_cast<int32_t>(static_cast<uint32_t>(k - 17));
      const uint64_t b = extra > 0 ? bits.Take(static_cast<uint32_t>(extra)) : 0;
      value = (uint64_t{1} << (static_cast<uint32_t>(extra) % 64)) + b;
    }
    v[p] = static_cast<int64_t>(value);
    // The sign was kept apart from the class, and is applied only when the stage says that symbols
    // carry one.
    if (stage.negative) v[p] = Wmul(v[p], signs[p]);
  }
}

// Recomputes the prediction for the whole column and then corrects only the listed rows. The
// expression result also sets the column's length, as the forward pass leaves v empty.
void UndoExprpred(TokenContext& ctx, const TStage& stage, CheckedVector<long>& v) {
  CheckedVector<double> x;
  EvalExpression(x, stage.expr, stage.expr.size() - 1, ExpressionInputs(ctx, stage));
  v.assign(x.size(), 0);
  for (size_t i = 0; i < x.size(); ++i) {
    int64_t p;
    // A row whose prediction is refused keeps the 0 from assign, the same fallback the encoder
    // subtracts.
    if (MulPow10Exact(F64Bits(x[i]), stage.pow10, stage.half_up == 1, &p)) v[i] = p;
  }
  const CheckedVector<long> rows = Read(ctx, "rows");
  const CheckedVector<long> res = Read(ctx, "res");
  ForEachGapRow(rows, [&](size_t j, int64_t row) {
    long& cell = v[static_cast<uint64_t>(row)];
    cell = Wadd(cell, res[j]);
  });
}

// Repacks each cell from base b to base a. With a = 100 and b = 10, cell 57 splits into 5 and 7
// and becomes 507. Exception rows are overwritten afterwards, since their cells hold filler.
void UndoRadix(TokenContext& ctx, const TStage& stage, CheckedVector<long>& v) {
  const CheckedVector<long> rows = Read(ctx, "exc.rows");
  const CheckedVector<long> values = Read(ctx, "exc.val");
  for (long& x : v) x = Wadd(FloorMod(x, stage.b), Wmul(FloorDiv(x, stage.b), stage.a));
  int64_t row = 0;
  for (size_t j = 0; j < rows.size() && j < values.size(); ++j) {
    row = Wadd(row, rows[j]);
    // Gaps are signed, so a running sum may fall below zero as well as pass the end; both are
    // refused.
    if (row < 0 || static_cast<uint64_t>(row) >= v.size()) RaiseRuntimeError("radix exception row");
    v[static_cast<size_t>(row)] = values[j];
  }
}

// Replays the encoder's move-to-front lists, where the key selects the list. A cell above 0 is a
// rank plus one, and 0 takes the next entry of miss. The lists must see the same moves in the same
// order as in encoding, or later ranks name other items.
void UndoKeyrank(TokenContext& ctx, const TStage& stage, CheckedVector<long>& v) {
  const CheckedVector<long> miss = Read(ctx, "miss");
  const CheckedVector<long>& k0 = KeyValues(ctx, stage, 0);
  const CheckedVector<long>* k1 = stage.keys.size() >= 2 ? &KeyValues(ctx, stage, 1) : nullptr;
  // A key may be longer than the column but not shorter.
  if (v.size() > k0.size() || (k1 != nullptr && v.size() > k1->size())) RaiseRuntimeError("keyrank key");
  KeyrankLists lists(stage.count);
  size_t next_miss = 0;
  int64_t next_id = 0;
  for (size_t i = 0; i < v.size(); ++i) {
    const size_t list = lists.ListOf(KeyrankKey(k0, k1, i));
    const int64_t c = v[i];
    if (c > 0) {
      const uint64_t rank = static_cast<uint64_t>(c - 1);
      if (rank >= lists.size(list)) RaiseRuntimeError("keyrank rank");
      const int64_t item = lists.Item(list, rank);
      lists.MoveToFront(list, rank);
      // In mode 1 the lists hold ids counted from 0 while cells hold id + 1, so item 4 comes back
      // as 5.
      v[i] = Wadd(item, stage.mode == 1 ? 1 : 0);
    } else if (c == 0) {
      if (next_miss >= miss.size()) RaiseRuntimeError("keyrank misses");
      const int64_t m = miss[next_miss++];
      int64_t item = m;
      if (stage.mode == 1) {
        // The unsigned comparison also refuses negative entries. The largest entry allowed is
        // next_id, which names the last id handed out.
        if (static_cast<uint64_t>(m) > static_cast<uint64_t>(next_id)) RaiseRuntimeError("keyrank index");
        // An entry of 0 introduces a new id, and a positive one names id m - 1, already introduced
        // but absent from this list.
        item = m == 0 ? next_id++ : m - 1;
      }
      lists.InsertFront(list, item);
      v[i] = m;
    } else {
      RaiseRuntimeError("keyrank rank");
    }
  }
}

}  // namespace

// Replaces v by the column as it was before this stage. Most cases work on the n cells present at
// entry, while split, bitlen and exprpred set the length themselves. An unlisted type leaves v as
// it is.
void DecodeColumnStages(TokenContext& ctx, const TStage& stage, CheckedVector<long>& v) {
  const size_t n = v.size();
  switch (static_cast<StageType>(stage.type)) {
    case StageType::delta:
      for (size_t i = 1; i < n; ++i) v[i] = Wadd(v[i], v[i - 1]);
      return;
    case StageType::pool:
      return UndoPool(ctx, v);
    case StageType::intgrid: {
      const CheckedVector<long> rem = Read(ctx, "rem");
      // With a = 10 and b = 3, quotient 4 and remainder 2 give 45.
      for (size_t i = 0; i < n; ++i) v[i] = Wadd(Wadd(Wmul(stage.a, v[i]), rem[i]), stage.b);
      return;
    }
    case StageType::ratgrid: {
      const CheckedVector<long> rem = Read(ctx, "rem");
      // The remainder was taken against this same rounded expression, so any change to the
      // rounding must be made in the encoder too.
      for (size_t i = 0; i < n; ++i) v[i] = Wadd(rem[i], RoundedQuotient(Wmul(stage.a, v[i]), stage.b));
      return;
    }
    case StageType::keysub: {
      const CheckedVector<long>& k0 = KeyValues(ctx, stage, 0);
      for (size_t i = 0; i < n; ++i) v[i] = Wadd(v[i], k0[i]);
      return;
    }
    case StageType::minus1:
      for (long& x : v) x = Wadd(x, 1);
      return;
    case StageType::refdelta:
      return UndoRefdelta(ctx, stage, v);
    case StageType::split:
      return UndoSplit(ctx, stage, v);
    case StageType::decgrid: {
      CheckedVector<long> prod;
      KeyProduct(ctx, stage, n, prod, stage.a);
      const CheckedVector<long> exc = Read(ctx, "exc");
      // The exception is an integer difference between the stored pattern and the rebuilt one, and
      // is 0 where the rebuild was exact.
      for (size_t i = 0; i < n; ++i) v[i] = Wadd(exc[i], DecgridRebuild(stage, v[i], prod[i]));
      return;
    }
    case StageType::keymod: {
      CheckedVector<long> prod;
      KeyProduct(ctx, stage, n, prod, stage.a);
      const CheckedVector<long> rem = Read(ctx, "rem");
      for (size_t i = 0; i < n; ++i) v[i] = Wadd(rem[i], Wmul(v[i], prod[i]));
      return;
    }
    case StageType::keydiv:
      return UndoKeydiv(ctx, stage, v);
    case StageType::ratedelta:
      return UndoRatedelta(ctx, stage, v);
    case StageType::keylag:
      return UndoKeylag(ctx, stage, v);
    case StageType::extreme:
      for (size_t i = 0; i < n; ++i) {
        const int64_t m = ExtremeOf(ctx, stage, i);
        // Mode 1 stored the distance below the extreme, so subtracting it from the extreme again
        // gives the value.
        v[i] = stage.mode == 1 ? Wsub(m, v[i]) : Wadd(v[i], m);
      }
      return;
    case StageType::weekday:
      return UndoWeekday(ctx, stage, v);
    case StageType::product:
      return UndoProduct(ctx, stage, v);
    case StageType::bitlen:
      return UndoBitlen(ctx, stage, v);
    case StageType::exprpred:
      return UndoExprpred(ctx, stage, v);
    case StageType::srcagg:
    case StageType::srcref:
      // No return follows, so this call has to throw; otherwise control would run on into the bits
      // case.
      RaiseSourceTable(stage.src_table);
    case StageType::bits:
      return ReconstructFloats(stage.slot, v, nullptr);
    case StageType::grid: {
      const CheckedVector<long> ulp = Read(ctx, "ulp");
      return ReconstructFloats(stage.slot, v, &ulp);
    }
    case StageType::conveq: {
      CheckedVector<long> s;
      stage.ScaledValues(KeyValues(ctx, stage, 0), s);
      for (size_t i = 0; i < n; ++i) {
        v[i] = Wadd(v[i], s[i]);
        // Keeps the low 32 bits as an unsigned number, which is how the column held them: a sum of
        // -1 comes back as 4294967295.
        if (stage.width_bits == 32) v[i] = static_cast<uint32_t>(v[i]);
      }
      return;
    }
    case StageType::linpred: {
      const CheckedVector<long>& k0 = KeyValues(ctx, stage, 0);
      if (n > k0.size()) RaiseRuntimeError("linpred key");
      for (size_t i = 0; i < n; ++i) v[i] = Wadd(v[i], RoundedQuotient(Wmul(stage.a, k0[i]), stage.b));
      return;
    }
    case StageType::ratio: {
      const CheckedVector<long>& k0 = KeyValues(ctx, stage, 0);
      const CheckedVector<long>& k1 = KeyValues(ctx, stage, 1);
      if (n > k0.size() || n > k1.size()) RaiseRuntimeError("ratio key");
      for (size_t i = 0; i < n; ++i) v[i] = Wadd(v[i], RatioPrediction(stage.a, k0[i], k1[i]));
      return;
    }
    case StageType::radix:
      return UndoRadix(ctx, stage, v);
    case StageType::keyrank:
      return UndoKeyrank(ctx, stage, v);
    default: return;
  }
}

}  // namespace mc2
