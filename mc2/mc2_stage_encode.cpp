// \file
// \brief EncodeColumnStages: running one transform stage forward over a
// value column (the encoder's side; DecodeColumnStages is its inverse).
//
// Each stage appends its own streams in the order its inverse reads them.
// The arithmetic that both sides share lives in mc2_stage_rules.cpp.
#include <algorithm>

#include "mc2/mc2_column_stages.hpp"
#include "mc2/mc2_float_print.hpp"
#include "mc2/mc2_int_math.hpp"
#include "mc2/mc2_keys.hpp"
#include "mc2/mc2_softfloat.hpp"
#include "mc2/mc2_stage_rules.hpp"
#include "mc2/mc2_stages.hpp"

namespace mc2 {

namespace {

const CheckedVector<long>& KeyValues(TokenContext& ctx, const TStage& stage, size_t k) {
  return ResolveKey(ctx, stage.keys[k]);
}

// Row indexes as the first row and then gaps to the previous one.
void PushGapRow(CheckedVector<long>& rows, int64_t& last, size_t row) {
  // Callers start last at 0, so the first entry is the row itself: rows 3, 5, 9 are written as 3,
  // 2, 4.
  rows.push_back(Wsub(static_cast<int64_t>(row), last));
  last = static_cast<int64_t>(row);
}

// Deals the cells out to one stream per group, keeping row order inside a group. The decoder
// repeats the grouping from the key, so no group numbers are written.
void ForwardSplit(TokenContext& ctx, const TStage& stage, CheckedVector<long>& v,
                  CheckedVector<CheckedVector<long>>& streams) {
  const CheckedVector<long>& k0 = KeyValues(ctx, stage, 0);
  CheckedVector<CheckedVector<long>> groups(stage.values.size() + 1);
  for (size_t i = 0; i < v.size(); ++i) groups[SplitGroup(stage.values, k0[i])].push_back(v[i]);
  for (CheckedVector<long>& g : groups) {
    // Empty groups are left out. The decoder counts the rows of each group from the key and skips
    // the same ones.
    if (!g.empty()) streams.push_back(std::move(g));
  }
  // The cells now live in the group streams, and the key gives the row count back.
  v.clear();
}

// Finds an integer h from which DecgridRebuild gives back the cell's floating-point pattern, and
// stores what is left as an exception. A poor h costs a larger exception but loses nothing,
// because the exception is measured against the final h.
void ForwardDecgrid(TokenContext& ctx, const TStage& stage, CheckedVector<long>& v,
                    CheckedVector<CheckedVector<long>>& streams) {
  CheckedVector<long> prod;
  KeyProduct(ctx, stage, v.size(), prod, stage.a);
  CheckedVector<long> exc(v.size());
  for (size_t i = 0; i < v.size(); ++i) {
    // Cells hold bit patterns, not numbers. A 32-bit cell is widened to binary64 so that one
    // multiplication serves both widths.
    const uint64_t x = stage.width_bits == 32 ? Sf32ToF64(static_cast<uint32_t>(v[i])) : static_cast<uint64_t>(v[i]);
    const uint64_t factor = prod[i] == 0 ? 0 : Int64ToDoubleExact(prod[i]);
    int64_t h = RoundToInteger(Sf64Mul(x, factor));
    // The product is rounded, so h can miss by one; both neighbours are tried before settling for
    // a non-zero exception.
    if (DecgridRebuild(stage, h, prod[i]) != v[i]) {
      if (DecgridRebuild(stage, Wsub(h, 1), prod[i]) == v[i]) {
        h = Wsub(h, 1);
      } else if (DecgridRebuild(stage, Wadd(h, 1), prod[i]) == v[i]) {
        h = Wadd(h, 1);
      }
    }
    exc[i] = Wsub(v[i], DecgridRebuild(stage, h, prod[i]));
    v[i] = h;
  }
  streams.push_back(std::move(exc));
}

// Splits each cell into quotient and remainder, then groups the remainders by divisor. With
// divisor 7, cell 23 becomes quotient 3 and remainder 2.
void ForwardKeydiv(TokenContext& ctx, const TStage& stage, CheckedVector<long>& v,
                   CheckedVector<CheckedVector<long>>& streams) {
  const CheckedVector<long>& k0 = KeyValues(ctx, stage, 0);
  CheckedVector<long> remainders(v.size());
  for (size_t i = 0; i < v.size(); ++i) {
    // Must come before the next line, which overwrites the cell.
    remainders[i] = FloorMod(v[i], k0[i]);
    v[i] = FloorDiv(v[i], k0[i]);
  }
  for (long d : DistinctSorted(k0)) {
    // Dividing by 1 leaves remainder 0, so no stream is written. The decoder applies the same test
    // and expects none.
    if (d <= 1) continue;
    CheckedVector<long> stream;
    for (size_t i = 0; i < v.size(); ++i) {
      if (k0[i] == d) stream.push_back(remainders[i]);
    }
    streams.push_back(std::move(stream));
  }
}

// Runs from the last row up, so that v[i - 1] is still the original value when row i is predicted
// from it. A downward pass would subtract differences instead.
void ForwardRatedelta(TokenContext& ctx, const TStage& stage, CheckedVector<long>& v) {
  if (stage.keys.empty()) {
    // The test reads i before decreasing it, so rows n - 1 down to 1 are visited, and an empty or
    // single-row column is left alone.
    for (size_t i = v.size(); i-- > 1;) v[i] = Wsub(v[i], v[i - 1]);
    return;
  }
  CheckedVector<long> num, den;
  KeyProductsSplit(ctx, stage, 0, v.size(), num, den);
  for (size_t i = v.size(); i-- > 1;) {
    v[i] = Wsub(v[i], RatioRescaled(v[i - 1], num[i - 1], den[i - 1], num[i], den[i]));
  }
}

// The prediction reads the key column rather than v, so overwriting cells on the way down does no
// harm. Row 0 has nothing before it and is kept.
void ForwardKeylag(TokenContext& ctx, const TStage& stage, CheckedVector<long>& v) {
  const CheckedVector<long>& k0 = KeyValues(ctx, stage, 0);
  if (stage.keys.size() == 1) {
    for (size_t i = 1; i < v.size(); ++i) v[i] = Wsub(v[i], k0[i - 1]);
    return;
  }
  CheckedVector<long> num, den;
  KeyProductsSplit(ctx, stage, 1, v.size(), num, den);
  for (size_t i = 1; i < v.size(); ++i) {
    v[i] = Wsub(v[i], LagRescaled(k0[i - 1], num[i - 1], den[i - 1], num[i], den[i]));
  }
}

// Squeezes the weekdays missing from stage.values out of a day number. With values 0 to 4, day 17
// gives t = 16, week 2 and slot 2, packed as 2 * 5 + 2 = 12. Days on other weekdays go to the
// exception streams in full.
void ForwardWeekday(const TStage& stage, CheckedVector<long>& v, CheckedVector<CheckedVector<long>>& streams) {
  int32_t slots[7];
  WeekdaySlots(stage.values, slots);
  const int64_t kept = static_cast<int64_t>(stage.values.size());
  CheckedVector<long> rows, days;
  CheckedVector<uint8_t> exception(v.size(), 0);
  int64_t last = 0;
  for (size_t i = 0; i < v.size(); ++i) {
    const int64_t t = Wsub(v[i], 1);
    // FloorMod keeps the index within 0 to 6 even when t is negative.
    const int32_t s = slots[FloorMod(t, 7)];
    if (s < 0) {
      PushGapRow(rows, last, i);
      days.push_back(v[i]);
      exception[i] = 1;
    }
    v[i] = Wadd(std::max(s, 0), Wmul(FloorDiv(t, 7), kept));
  }
  for (size_t i = 0; i < v.size(); ++i) {
    // The decoder overwrites these rows, so the filler is free to be anything. Going downwards, a
    // run of exceptions repeats the last packed value above it, or 0 at the top.
    if (exception[i]) v[i] = i == 0 ? 0 : v[i - 1];
  }
  streams.push_back(std::move(rows));
  streams.push_back(std::move(days));
}

// Writes each cell as a class symbol in the stream chosen by the previous cell's class, with the
// extra bits of larger values packed into raw. With refresh set, the stage's count, sign flag and
// context mask are first recomputed from the column; otherwise they must already fit it.
void ForwardBitlen(TStage& stage, CheckedVector<long>& v, CheckedVector<CheckedVector<long>>& streams, bool refresh) {
  if (refresh) {
    stage.count = static_cast<uint32_t>(v.size());
    stage.negative = std::any_of(v.begin(), v.end(), [](long x) { return x < 0; }) ? 1 : 0;
    stage.ctx_mask = 0;
    uint64_t previous = 0;
    for (long x : v) {
      // Walks the contexts exactly as the loop below does, so the mask marks the streams that will
      // be non-empty, and the decoder reads just those.
      stage.ctx_mask |= uint64_t{1} << BitlenContext(previous);
      previous = BitlenClass(x);
    }
  }
  CheckedVector<CheckedVector<long>> contexts(64);
  CheckedVector<long> raw;
  uint32_t bit = 0;
  uint64_t previous = 0;
  for (long x : v) {
    const uint32_t c = BitlenClass(x);
    // The sign is folded into the symbol only under the stage's flag, since the decoder ignores it
    // otherwise.
    const int64_t symbol = stage.negative && x < 0 ? -static_cast<int64_t>(c) : c;
    contexts[BitlenContext(previous)].push_back(symbol);
    previous = c;
    if (c > 15) {
      // The class already implies the top bit, so only the rest is stored: 20 has class 21, and 20
      // - 16 = 4 goes out in 4 bits, lowest first.
      const uint64_t extra = Uabs(x) - (uint64_t{1} << (c - 17));
      for (uint32_t k = 0; k < c - 17; ++k, ++bit) {
        // The bit count runs on across rows, so codes share bytes, and a new byte is opened after
        // 8 bits.
        if (bit % 8 == 0) raw.push_back(0);
        raw.back() |= static_cast<long>((extra >> k) & 1) << (bit % 8);
      }
    }
  }
  for (CheckedVector<long>& context : contexts) {
    // Contexts go out in ascending order, the order in which the decoder scans the mask.
    if (!context.empty()) streams.push_back(std::move(context));
  }
  // Written even when no cell needed extra bits, because the decoder reads it unconditionally.
  streams.push_back(std::move(raw));
  v.clear();
}

// Stores only the rows where the expression's prediction differs from the cell, as row gaps and
// differences. A column predicted in full leaves two empty streams.
void ForwardExprpred(TokenContext& ctx, const TStage& stage, CheckedVector<long>& v,
                     CheckedVector<CheckedVector<long>>& streams) {
  CheckedVector<double> x;
  EvalExpression(x, stage.expr, stage.expr.size() - 1, ExpressionInputs(ctx, stage));
  CheckedVector<long> rows, residuals;
  int64_t last = 0;
  for (size_t i = 0; i < v.size(); ++i) {
    int64_t p;
    // A refused prediction counts as 0, matching what the decoder leaves in the cell.
    if (!MulPow10Exact(F64Bits(x[i]), stage.pow10, stage.half_up == 1, &p)) p = 0;
    if (v[i] != p) {
      PushGapRow(rows, last, i);
      residuals.push_back(Wsub(v[i], p));
    }
  }
  streams.push_back(std::move(rows));
  streams.push_back(std::move(residuals));
  v.clear();
}

// Packs a cell whose remainder by a is below b into the smaller base. With a = 100 and b = 10, 507
// becomes 5 * 10 + 7 = 57, while 542 has remainder 42 and goes out as an exception.
void ForwardRadix(const TStage& stage, CheckedVector<long>& v, CheckedVector<CheckedVector<long>>& streams) {
  CheckedVector<long> rows, values;
  int64_t last = 0, packed = 0;
  for (size_t i = 0; i < v.size(); ++i) {
    const int64_t d = FloorMod(v[i], stage.a);
    if (d < stage.b) {
      v[i] = Wadd(d, Wmul(FloorDiv(v[i], stage.a), stage.b));
      packed = v[i];
    } else {
      PushGapRow(rows, last, i);
      values.push_back(v[i]);
      // Filler that the decoder overwrites: the last packed value, or 0 before there is one.
      v[i] = packed;
    }
  }
  streams.push_back(std::move(rows));
  streams.push_back(std::move(values));
}

// Codes a cell as its position in a move-to-front list chosen by the key. A hit gives rank + 1; a
// miss gives 0, with the value itself sent to the miss stream. Repeating 8 under one key gives 0
// and then 1.
void ForwardKeyrank(TokenContext& ctx, const TStage& stage, CheckedVector<long>& v,
                    CheckedVector<CheckedVector<long>>& streams) {
  const CheckedVector<long>& k0 = KeyValues(ctx, stage, 0);
  const CheckedVector<long>* k1 = stage.keys.size() >= 2 ? &KeyValues(ctx, stage, 1) : nullptr;
  if (v.size() > k0.size() || (k1 != nullptr && v.size() > k1->size())) RaiseRuntimeError("keyrank key");
  KeyrankLists lists(stage.count);
  CheckedVector<long> miss;
  int64_t next_id = 0;
  for (size_t i = 0; i < v.size(); ++i) {
    const size_t list = lists.ListOf(KeyrankKey(k0, k1, i));
    const int64_t x = v[i];
    int64_t item = x;
    // In mode 1 the value 0 asks for a new id, so it enters the list under the next unused number,
    // and a later cell holding that number plus one can find it.
    if (stage.mode == 1) item = x >= 1 ? x - 1 : next_id++;
    const int64_t rank = lists.Find(list, item);
    if (rank >= 0) {
      lists.MoveToFront(list, static_cast<size_t>(rank));
      v[i] = rank + 1;
    } else {
      // The original value is stored rather than the item, so in mode 1 a 0 still tells the
      // decoder to hand out a new id.
      miss.push_back(x);
      lists.InsertFront(list, item);
      v[i] = 0;
    }
  }
  streams.push_back(std::move(miss));
}

}  // namespace

// Replaces v by what the next step has to code and appends the stage's streams. The stage is not
// const because bitlen may rewrite its own parameters.
void EncodeColumnStages(TokenContext& ctx, TStage& stage, CheckedVector<long>& v,
                        CheckedVector<CheckedVector<long>>& streams) {
  const size_t n = v.size();
  switch (static_cast<StageType>(stage.type)) {
    case StageType::delta:
      // Goes upwards so that the value above is still the original: 5, 7, 6 becomes 5, 2, -1.
      for (size_t i = n; i-- > 1;) v[i] = Wsub(v[i], v[i - 1]);
      return;
    case StageType::pool:
      if (v.empty()) {
        // The decoder reads a dictionary even for an empty column, so an empty stream is still
        // owed.
        streams.emplace_back();
        return;
      }
      return ApplyStages(SlotStage{.kind = kSlotPool}, v, streams);
    case StageType::intgrid: {
      CheckedVector<long> rem(n);
      for (size_t i = 0; i < n; ++i) {
        // With a = 10 and b = 3, cell 45 gives d = 42, quotient 4 and remainder 2.
        const int64_t d = Wsub(v[i], stage.b);
        const int64_t q = FloorDiv(d, stage.a);
        rem[i] = Wsub(d, Wmul(stage.a, q));
        v[i] = q;
      }
      streams.push_back(std::move(rem));
      return;
    }
    case StageType::ratgrid: {
      CheckedVector<long> rem(n);
      for (size_t i = 0; i < n; ++i) {
        // With a = 10 and b = 3, cell 14 gives k = 4, since 42 / 10 rounds to 4. Going back, 40 /
        // 3 rounds to 13, so the remainder is 1.
        const int64_t k = RoundedQuotient(Wmul(v[i], stage.b), stage.a);
        rem[i] = Wsub(v[i], RoundedQuotient(Wmul(stage.a, k), stage.b));
        v[i] = k;
      }
      streams.push_back(std::move(rem));
      return;
    }
    case StageType::keysub: {
      const CheckedVector<long>& k0 = KeyValues(ctx, stage, 0);
      for (size_t i = 0; i < n; ++i) v[i] = Wsub(v[i], k0[i]);
      return;
    }
    case StageType::minus1:
      for (long& x : v) x = Wsub(x, 1);
      return;
    case StageType::refdelta: {
      const CheckedVector<long>& refs = KeyValues(ctx, stage, 0);
      // References need the original cells, so the differences are collected apart and v stays
      // untouched until the end.
      CheckedVector<long> out(n);
      for (size_t i = 0; i < n; ++i) {
        int64_t r = refs[i];
        if (r < 0) r = static_cast<int64_t>(i) - 1;
        out[i] = r < 0 ? v[i] : Wsub(v[i], v[static_cast<uint64_t>(r)]);
      }
      v = std::move(out);
      return;
    }
    case StageType::split:
      return ForwardSplit(ctx, stage, v, streams);
    case StageType::decgrid:
      return ForwardDecgrid(ctx, stage, v, streams);
    case StageType::keymod: {
      CheckedVector<long> prod;
      KeyProduct(ctx, stage, n, prod, stage.a);
      CheckedVector<long> rem(n);
      for (size_t i = 0; i < n; ++i) {
        const int64_t q = FloorDiv(v[i], prod[i]);
        rem[i] = Wsub(v[i], Wmul(q, prod[i]));
        v[i] = q;
      }
      streams.push_back(std::move(rem));
      return;
    }
    case StageType::keydiv:
      return ForwardKeydiv(ctx, stage, v, streams);
    case StageType::ratedelta:
      return ForwardRatedelta(ctx, stage, v);
    case StageType::keylag:
      return ForwardKeylag(ctx, stage, v);
    case StageType::extreme:
      for (size_t i = 0; i < n; ++i) {
        const int64_t m = ExtremeOf(ctx, stage, i);
        v[i] = stage.mode == 1 ? Wsub(m, v[i]) : Wsub(v[i], m);
      }
      return;
    case StageType::weekday:
      return ForwardWeekday(stage, v, streams);
    case StageType::product: {
      const CheckedVector<long>& k0 = KeyValues(ctx, stage, 0);
      const CheckedVector<unsigned long>& k1 = LatentValues(ctx, stage.keys[1]);
      for (size_t i = 0; i < n; ++i) v[i] = Wsub(v[i], ProductPrediction(stage, k0[i], k1[i]));
      return;
    }
    case StageType::bitlen:
      return ForwardBitlen(stage, v, streams, ctx.refresh_bitlen);
    case StageType::exprpred:
      return ForwardExprpred(ctx, stage, v, streams);
    case StageType::srcagg:
    case StageType::srcref:
      // This call must throw, as nothing here stops control from entering the bits case.
      RaiseSourceTable(stage.src_table);
    case StageType::bits:
      return ApplyStages(stage.slot, v, streams);
    case StageType::grid:
      return ApplyStages(stage.slot, v, streams);
    case StageType::conveq: {
      CheckedVector<long> s;
      stage.ScaledValues(KeyValues(ctx, stage, 0), s);
      for (size_t i = 0; i < n; ++i) {
        // Reads a 32-bit cell as signed, so 4294967295 counts as -1 and lies close to a small
        // prediction. The decoder cuts the sum back to 32 bits.
        const int64_t x = stage.width_bits == 32 ? static_cast<int32_t>(static_cast<uint32_t>(v[i])) : v[i];
        v[i] = Wsub(x, s[i]);
      }
      return;
    }
    case StageType::linpred: {
      const CheckedVector<long>& k0 = KeyValues(ctx, stage, 0);
      for (size_t i = 0; i < n; ++i) v[i] = Wsub(v[i], RoundedQuotient(Wmul(stage.a, k0[i]), stage.b));
      return;
    }
    case StageType::ratio: {
      const CheckedVector<long>& k0 = KeyValues(ctx, stage, 0);
      const CheckedVector<long>& k1 = KeyValues(ctx, stage, 1);
      for (size_t i = 0; i < n; ++i) v[i] = Wsub(v[i], RatioPrediction(stage.a, k0[i], k1[i]));
      return;
    }
    case StageType::radix:
      return ForwardRadix(stage, v, streams);
    case StageType::keyrank:
      return ForwardKeyrank(ctx, stage, v, streams);
    default: return;
  }
}

}  // namespace mc2
