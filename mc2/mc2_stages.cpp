// \file
// \brief Slot stages forward (ApplyStages) and inverse
// (ReconstructFloats), their cost, and the parameter costs of the stage
// types.
//
// Float values travel in columns as their bit patterns; the grid stage turns
// a float into the nearest index of a grid plus the exact difference of bit
// patterns, so every machine rebuilds the same bits through the soft float.
#include "mc2/mc2_stages.hpp"

#include <algorithm>

#include "mc2/mc2_costs.hpp"
#include "mc2/mc2_float_print.hpp"
#include "mc2/mc2_int_math.hpp"
#include "mc2/mc2_softfloat.hpp"

namespace mc2 {

namespace {

// The upper 32 bits are dropped first, so a binary32 pattern gives the same result whether it was
// stored zero-extended or sign-extended: 0xbf800000 becomes -1082130432 either way.
int64_t SignExtend32(int64_t v) { return static_cast<int32_t>(static_cast<uint32_t>(v)); }

// The sign bit is masked out, so -0.0 counts as zero too.
bool IsZeroDouble(double x) { return (F64Bits(x) & ~kF64Sign) == 0; }

// The slot's float value as binary64: its 64-bit pattern, or the binary32 in
// its low 32 bits, widened exactly.
uint64_t FloatValue(const SlotStage& stage, int64_t v) {
  return stage.width == 4 ? Sf32ToF64(static_cast<uint32_t>(v)) : static_cast<uint64_t>(v);
}

// The grid point of index k: k / divisor, or k * step, plus the centre.
uint64_t GridPoint(const SlotStage& stage, int64_t k) {
  uint64_t y = k == 0 ? 0 : Int64ToDoubleExact(k);
  // A nonzero divisor takes precedence over the step. Dividing rounds once from exact operands: 3
  // / 10 gives the double nearest 0.3, whereas 3 * 0.1 gives 0.30000000000000004.
  if (!IsZeroDouble(stage.divisor)) {
    y = Sf64Div(y, F64Bits(stage.divisor));
  } else {
    y = Sf64Mul(y, F64Bits(stage.step));
  }
  if (!IsZeroDouble(stage.centre)) y = Sf64Add(y, F64Bits(stage.centre));
  return y;
}

void ApplyPool(CheckedVector<long>& values, CheckedVector<CheckedVector<long>>& streams) {
  // An empty column has to fail here, before front() and back() are used.
  if (values.empty()) RaiseIndexOutOfRange();
  CheckedVector<long> sorted = values;
  std::sort(sorted.begin(), sorted.end());
  sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
  // Subtracting as unsigned gives the true spread even when it exceeds the signed 64-bit range.
  const uint64_t range = static_cast<uint64_t>(sorted.back()) - static_cast<uint64_t>(sorted.front());
  // A direct lookup table is used only while it is small in absolute terms and relative to the
  // distinct count; 3 distinct values allow a spread of up to 16 * 259 = 4144. The binary search
  // in the other branch yields the same indices.
  if (range < 0x400000 && range <= 16 * (sorted.size() + 256)) {
    CheckedVector<uint32_t> index(range + 1, 0);
    for (size_t i = 0; i < sorted.size(); ++i) {
      index[static_cast<uint64_t>(sorted[i]) - static_cast<uint64_t>(sorted.front())] = static_cast<uint32_t>(i);
    }
    for (long& v : values) v = index[static_cast<uint64_t>(v) - static_cast<uint64_t>(sorted.front())];
  } else {
    for (long& v : values) v = std::lower_bound(sorted.begin(), sorted.end(), v) - sorted.begin();
  }
  // Going from the back, each entry subtracts a predecessor that is still unchanged: {10, 13, 20}
  // becomes {10, 3, 7}. The first entry stays absolute, which ReconstructFloats relies on for its
  // running sum.
  for (size_t i = sorted.size() - 1; i >= 1; --i) sorted[i] = Wsub(sorted[i], sorted[i - 1]);
  streams.push_back(std::move(sorted));
}

}  // namespace

int64_t RoundToInteger(uint64_t x) {
  if (F64IsNan(x)) return INT64_MIN;
  return Sf64ToInt64(Sf64RoundEven(x));
}

void ApplyStages(const SlotStage& stage, CheckedVector<long>& values, CheckedVector<CheckedVector<long>>& streams) {
  switch (stage.kind) {
    case kSlotBits:
      if (stage.width == 4) {
        for (long& v : values) v = SignExtend32(v);
      }
      return;
    case kSlotDelta:
      // The backward walk keeps each predecessor original until it has been used: {5, 8, 6}
      // becomes {5, 3, -2}. Columns of length 0 or 1 are left alone.
      for (size_t i = values.size(); i-- > 1;) values[i] = Wsub(values[i], values[i - 1]);
      return;
    case kSlotPool:
      ApplyPool(values, streams);
      return;
    case kSlotGrid: {
      CheckedVector<long> residual(values.size());
      // Flipping the sign bit negates the centre, so the soft-float addition below computes x -
      // centre.
      const uint64_t minus_centre = F64Bits(stage.centre) ^ kF64Sign;
      for (size_t i = 0; i < values.size(); ++i) {
        const uint64_t x = FloatValue(stage, values[i]);
        // The index is always estimated with the step, even when GridPoint uses the divisor. A
        // poor estimate only enlarges the residual and does not affect exactness.
        const uint64_t q = Sf64Div(Sf64Add(x, minus_centre), F64Bits(stage.step));
        const int64_t k = RoundToInteger(q);
        // The residual is taken against the same GridPoint that the inverse calls. Changing that
        // function or its order of operations would make already encoded columns decode to other
        // bits.
        const uint64_t y = GridPoint(stage, k);
        if (stage.width == 4) {
          residual[i] = Wsub(SignExtend32(values[i]), static_cast<int32_t>(Sf64ToF32(y)));
        } else {
          // This subtracts bit patterns, not floats, so neighbouring doubles of the same sign
          // differ by 1. Wrapping makes it reversible for every pattern, NaN included.
          residual[i] = Wsub(values[i], static_cast<int64_t>(y));
        }
        values[i] = k;
      }
      streams.push_back(std::move(residual));
      return;
    }
    case kSlotIntgrid: {
      CheckedVector<long> residual(values.size());
      for (size_t i = 0; i < values.size(); ++i) {
        const int64_t d = Wsub(values[i], stage.ioffset);
        // Step -1 is handled by negation because INT64_MIN / -1 does not fit in 64 bits. In
        // general, with offset 3 and step 10, the value -4 gives d = -7, q = -1 and residual 3.
        const int64_t q = stage.istep == -1 ? Wneg(d) : FloorDiv(d, stage.istep);
        residual[i] = Wsub(d, Wmul(stage.istep, q));
        values[i] = q;
      }
      streams.push_back(std::move(residual));
      return;
    }
    default: return;
  }
}

void ReconstructFloats(const SlotStage& stage, CheckedVector<long>& values, const CheckedVector<long>* side) {
  const CheckedVector<long> none;
  // A missing side stream acts as an empty one, so a non-empty pool, grid or intgrid column raises
  // an error instead of dereferencing null.
  const CheckedVector<long>& aux = side != nullptr ? *side : none;
  switch (stage.kind) {
    case kSlotBits:
      if (stage.width == 4) {
        for (long& v : values) v = static_cast<uint32_t>(v);
      }
      return;
    case kSlotDelta:
      // This must run forwards, since each sum needs the predecessor already restored.
      for (size_t i = 1; i < values.size(); ++i) values[i] = Wadd(values[i], values[i - 1]);
      return;
    case kSlotPool: {
      CheckedVector<long> dictionary = aux;
      for (size_t i = 1; i < dictionary.size(); ++i) dictionary[i] = Wadd(dictionary[i], dictionary[i - 1]);
      for (long& v : values) {
        // The unsigned cast makes negative indices fail the same test as those that are too large.
        if (static_cast<uint64_t>(v) >= dictionary.size()) RaiseRuntimeError("pool index out of range");
        v = dictionary[static_cast<size_t>(v)];
      }
      return;
    }
    case kSlotGrid:
      if (aux.size() != values.size()) RaiseRuntimeError("ulp stream length");
      for (size_t i = 0; i < values.size(); ++i) {
        const uint64_t y = GridPoint(stage, values[i]);
        if (stage.width == 8) {
          values[i] = Wadd(static_cast<int64_t>(y), aux[i]);
        } else {
          // The sum is taken modulo 2^32, which cancels the sign extension used when the residual
          // was formed, and the pattern ends up zero-extended.
          values[i] = static_cast<uint32_t>(Sf64ToF32(y) + static_cast<uint32_t>(aux[i]));
        }
      }
      return;
    case kSlotIntgrid:
      if (aux.size() != values.size()) RaiseRuntimeError("rem stream length");
      for (size_t i = 0; i < values.size(); ++i) {
        // The terms wrap just as in the forward direction. The example with offset 3 and step 10
        // returns 3 + 3 + (-1 * 10) = -4.
        values[i] = Wadd(Wadd(stage.ioffset, aux[i]), Wmul(values[i], stage.istep));
      }
      return;
    default: return;
  }
}

double StageListCost(CostScratch& scratch, const CheckedVector<SlotStage>& stages, const CheckedVector<long>& values) {
  CheckedVector<long> column = values;
  CheckedVector<CheckedVector<long>> extra;
  // The stages run in order on a copy, each transforming the main column left by the one before.
  // Side streams collect in `extra` and are not transformed by later stages.
  for (const SlotStage& stage : stages) ApplyStages(stage, column, extra);
  double cost = 0.0;
  for (const CheckedVector<long>& stream : extra) cost += StreamCost(scratch, stream.data(), stream.size());
  cost += StreamCost(scratch, column.data(), column.size());
  for (const SlotStage& stage : stages) {
    cost += stage.kind == kSlotGrid ? 144 : stage.kind == kSlotIntgrid ? 80 : 16;
  }
  return cost;
}

double TStage::ParamBits() const {
  switch (static_cast<StageType>(type)) {
    case StageType::intgrid: return 64;
    case StageType::ratgrid: return 128;
    case StageType::keysub:
    case StageType::minus1:
    case StageType::refdelta:
    case StageType::ratedelta:
    case StageType::keylag:
    case StageType::extreme:
    case StageType::radix: return 16;
    // The cost grows with the list: three split values count as 96 bits.
    case StageType::split: return 32.0 * static_cast<double>(values.size());
    case StageType::decgrid:
    case StageType::ratio: return 40;
    case StageType::keymod:
    case StageType::keydiv:
    case StageType::product:
    case StageType::conveq:
    case StageType::keyrank: return 24;
    case StageType::weekday: return 8;
    case StageType::bitlen:
    case StageType::linpred: return 32;
    case StageType::exprpred: return 12.0 * static_cast<double>(expr.size()) + 24;
    case StageType::grid:
      // A grid whose centre is zero, of either sign, is charged 65 instead of 128.
      return (F64Bits(slot.centre) & ~kF64Sign) == 0 ? 65 : 128;
    default: return 0;
  }
}

void TStage::ScaledValues(const CheckedVector<long>& key, CheckedVector<long>& out) const {
  uint64_t p = F64Bits(1.0);
  const uint64_t ten = F64Bits(10.0);
  // The power is built by repeated soft-float multiplication. Once it reaches infinity further
  // factors would not change it, so stopping there bounds the loop for a huge conv_decimals.
  for (int32_t d = 0; d < conv_decimals && p != kF64Inf; ++d) p = Sf64Mul(p, ten);
  out.resize(key.size());
  for (size_t i = 0; i < key.size(); ++i) {
    uint64_t x = key[i] == 0 ? 0 : Int64ToDoubleExact(key[i]);
    if (conv_decimals != 0) x = Sf64Div(x, p);
    // The output holds bit patterns, with binary32 ones sign-extended like the columns of the
    // forward bits stage. Key 125 with two decimals and width 32 gives 1.25, stored as 0x3fa00000.
    out[i] = width_bits == 32 ? static_cast<int32_t>(Sf64ToF32(x)) : static_cast<int64_t>(x);
  }
}

}  // namespace mc2
