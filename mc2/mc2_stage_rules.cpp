// \file
// \brief The arithmetic shared by both directions of the numeric stages.
#include "mc2/mc2_stage_rules.hpp"

#include <algorithm>
#include <bit>

#include "mc2/mc2_float_print.hpp"
#include "mc2/mc2_int_math.hpp"
#include "mc2/mc2_keys.hpp"
#include "mc2/mc2_softfloat.hpp"

namespace mc2 {

namespace {

using I128 = __int128;
using U128 = unsigned __int128;

// The conversion keeps the bit pattern, so products and doublings that overflow are formed in
// unsigned arithmetic and only then read as signed.
I128 Wrap128(U128 v) { return static_cast<I128>(v); }

}  // namespace

int64_t RatioRescaled(int64_t previous, int64_t num_prev, int64_t den_prev, int64_t num_i, int64_t den_i) {
  // The ratios are compared by cross multiplication in wrapped 64-bit arithmetic, so products that
  // agree modulo 2^64 also count as equal. This test comes before the zero check, so two rows with
  // num 0 return `previous` instead of raising.
  if (Wmul(num_i, den_prev) == Wmul(num_prev, den_i)) return previous;
  // N = previous * num_i * den_prev and D = num_prev * den_i in 128-bit two's
  // complement; (D + 2|N|) / 2D truncated, negated for negative N.
  const U128 n = static_cast<U128>(static_cast<I128>(previous) * static_cast<I128>(num_i)) *
                 static_cast<U128>(static_cast<I128>(den_prev));
  const I128 numerator = Wrap128(n);
  const I128 denominator = static_cast<I128>(num_prev) * static_cast<I128>(den_i);
  // Negating in unsigned arithmetic stays defined even for the most negative 128-bit value.
  const U128 magnitude = numerator < 0 ? U128{0} - static_cast<U128>(numerator) : static_cast<U128>(numerator);
  // Adding D to 2|N| before dividing by 2D rounds to nearest. For previous 5 and a ratio falling
  // from 2/1 to 1/1, N = 5 and D = 2, so (2 + 10) / 4 gives 3; previous -5 gives -3.
  const I128 top = Wrap128(static_cast<U128>(denominator) + 2 * magnitude);
  const I128 bottom = Wrap128(2 * static_cast<U128>(denominator));
  // D is a product of two 64-bit values, so doubling it gives zero only when num_prev or den_i is
  // zero.
  if (bottom == 0) RaiseZeroDivisor();
  const I128 q = top / bottom;  // bottom is even: never -1
  return numerator >= 0 ? static_cast<int64_t>(q) : Wneg(static_cast<int64_t>(q));
}

int64_t LagRescaled(int64_t key_prev, int64_t num_prev, int64_t den_prev, int64_t num_i, int64_t den_i) {
  // Unlike RatioRescaled, this keeps only the low 64 bits of each product and has no shortcut for
  // equal ratios. An overflowing product therefore changes the prediction, but identically in both
  // directions.
  return RoundedQuotient(Wmul(Wmul(den_prev, num_i), key_prev), Wmul(num_prev, den_i));
}

int64_t ExtremeOf(TokenContext& ctx, const TStage& stage, size_t row) {
  // The first key is read before the mode is looked at, so the stage must have at least one key.
  int64_t m = ResolveKey(ctx, stage.keys[0])[row];
  if (stage.mode != 0 && stage.mode != 1) return m;
  for (size_t k = 1; k < stage.keys.size(); ++k) {
    const int64_t v = ResolveKey(ctx, stage.keys[k])[row];
    m = stage.mode == 0 ? std::max(m, v) : std::min(m, v);
  }
  return m;
}

int64_t ProductPrediction(const TStage& stage, int64_t k0, uint64_t k1) {
  if (stage.width_bits == 32) {
    // K0 is widened and multiplied in binary64, and the result is rounded to binary32 just once.
    // For example, 0x3fc00000 (1.5) times 2.0 gives 0x40400000 (3.0).
    const uint64_t x = Sf64Mul(Sf32ToF64(static_cast<uint32_t>(k0)), k1);
    return static_cast<int32_t>(Sf64ToF32(x));
  }
  return static_cast<int64_t>(Sf64Mul(static_cast<uint64_t>(k0), k1));
}

int64_t WrappedPow10(int64_t decimals) {
  int64_t p = 1;
  // 10^64 contains the factor 2^64, so the product is already 0 after 64 steps and the cap changes
  // no result. Powers up to 10^18 are exact, and a negative count gives 1.
  for (int64_t k = 0; k < std::min<int64_t>(decimals, 64); ++k) p = Wmul(p, 10);
  return p;
}

int64_t DecgridRebuild(const TStage& stage, int64_t h, int64_t prod) {
  const int64_t p = WrappedPow10(stage.decimals);
  return QuantiseOnGrid(h, prod, stage.width_bits, stage.ties_even != 0, p, p == 0 ? 0 : Int64ToDoubleExact(p));
}

int64_t RatioPrediction(int64_t a, int64_t k0, int64_t k1) {
  if (k1 == 0) return 0;
  // The sign of the divisor moves to the numerator, so 7 * 3 / -2 is passed on as -21 / 2.
  // INT64_MIN is the one divisor that stays negative, because its negation wraps to itself.
  int64_t x = Wmul(a, k0), y = k1;
  if (y < 0) {
    x = Wneg(x);
    y = Wneg(y);
  }
  return RoundedQuotient(x, y);
}

size_t SplitGroup(const CheckedVector<long>& list, long key) {
  // The list must be ascending for the binary search. In {10, 20, 40}, key 20 gives 1, while key
  // 30 lands on 40, fails the equality test and gives 3.
  const auto it = std::lower_bound(list.begin(), list.end(), key);
  return it != list.end() && *it == key ? static_cast<size_t>(it - list.begin()) : list.size();
}

CheckedVector<long> DistinctSorted(const CheckedVector<long>& values) {
  CheckedVector<long> sorted = values;
  std::sort(sorted.begin(), sorted.end());
  // std::unique removes only adjacent duplicates, hence the sort before it.
  sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
  return sorted;
}

void WeekdaySlots(const CheckedVector<long>& kept, int32_t slots[7]) {
  std::fill(slots, slots + 7, -1);
  // Walking backwards lets the earliest position win for a repeated weekday: with {5, 6, 5}, slot
  // 5 is set to 2 and then overwritten with 0.
  for (size_t i = kept.size(); i-- > 0;) {
    if (kept[i] >= 0 && kept[i] <= 6) slots[kept[i]] = static_cast<int32_t>(i);
  }
}

uint32_t BitlenClass(int64_t v) {
  const uint64_t magnitude = Uabs(v);
  if (magnitude < 16) return static_cast<uint32_t>(magnitude);
  // Magnitude 16 has 59 leading zeros and gives 17 + 4 = 21, so classes 16 to 20 never occur. The
  // highest class is 80, for magnitude 2^63.
  return 17 + static_cast<uint32_t>(63 - std::countl_zero(magnitude));
}

// Classes from 63 up, meaning magnitudes of 2^46 or more, share the last context.
uint32_t BitlenContext(uint64_t cls) { return static_cast<uint32_t>(std::min<uint64_t>(cls, 63)); }

std::string Numbered(const char* prefix, uint64_t number) { return prefix + std::to_string(number); }

void RaiseSourceTable(int64_t index) {
  RaiseRuntimeError("source file " + std::to_string(index) + " missing (pass --src files)");
}

// The depth is capped at 255 because fill_ counts items in a uint8_t. The slot count must stay a
// power of two, since the probing masks with size - 1; -1 marks a free slot.
KeyrankLists::KeyrankLists(uint32_t depth) : depth_(std::min<uint32_t>(depth, 255)), slots_(1024, -1), slot_keys_(1024, 0) {}

size_t KeyrankLists::ListOf(int64_t h) {
  const uint64_t mask = slots_.size() - 1;
  // Probing is linear from the hashed slot. It ends because at least half of the slots are free,
  // and since the free mark lives in slots_, any key value, 0 included, can be stored.
  uint64_t s = ((static_cast<uint64_t>(h) * 0x9e3779b97f4a7c15ull) >> 32) & mask;
  while (slots_[s] != -1 && slot_keys_[s] != h) s = (s + 1) & mask;
  if (slots_[s] != -1) return static_cast<size_t>(slots_[s]);
  const size_t list = fill_.size();
  slots_[s] = static_cast<int32_t>(list);
  slot_keys_[s] = h;
  fill_.push_back(0);
  items_.emplace_back();
  // Key number 513 makes a table of 1024 slots grow. List numbers index fill_ and items_, not the
  // table, so they stay valid across the growth.
  if (2 * fill_.size() > slots_.size()) GrowTable();
  return list;
}

void KeyrankLists::GrowTable() {
  CheckedVector<int32_t> old_slots = std::move(slots_);
  CheckedVector<long> old_keys = std::move(slot_keys_);
  slots_.assign(old_slots.size() * 2, -1);
  slot_keys_.assign(old_slots.size() * 2, 0);
  const uint64_t mask = slots_.size() - 1;
  for (size_t i = 0; i < old_slots.size(); ++i) {
    if (old_slots[i] == -1) continue;
    // The hash must match the one in ListOf, or existing keys would no longer be found. Stored
    // keys are distinct, so looking for a free slot is enough.
    uint64_t s = ((static_cast<uint64_t>(old_keys[i]) * 0x9e3779b97f4a7c15ull) >> 32) & mask;
    while (slots_[s] != -1) s = (s + 1) & mask;
    slots_[s] = old_slots[i];
    slot_keys_[s] = old_keys[i];
  }
}

int64_t KeyrankLists::Find(size_t list, int64_t value) const {
  for (size_t r = 0; r < fill_[list]; ++r) {
    if (items_[list][r] == value) return static_cast<int64_t>(r);
  }
  return -1;
}

void KeyrankLists::MoveToFront(size_t list, size_t rank) {
  CheckedVector<long>& items = items_[list];
  // Only the items up to `rank` rotate: rank 2 in {a, b, c, d} gives {c, a, b, d}. The rank must
  // lie inside the list, so a -1 from Find has to be handled before calling this.
  std::rotate(items.begin(), items.begin() + static_cast<ptrdiff_t>(rank),
              items.begin() + static_cast<ptrdiff_t>(rank) + 1);
}

void KeyrankLists::InsertFront(size_t list, int64_t value) {
  CheckedVector<long>& items = items_[list];
  // Depth 0 must leave here, because the full-list branch would otherwise rotate an empty list.
  // Duplicates are not checked: inserting a value already present stores it twice.
  if (depth_ == 0) return;
  if (fill_[list] < depth_) {
    items.insert(items.begin(), value);
    ++fill_[list];
  } else {
    // Rotating brings the oldest item to the front, where it is overwritten, so the length stays
    // at depth_.
    std::rotate(items.begin(), items.end() - 1, items.end());
    items[0] = value;
  }
}

int64_t KeyrankKey(const CheckedVector<long>& k0, const CheckedVector<long>* k1, size_t row) {
  if (k1 == nullptr) return k0[row];
  // The combination wraps, so different key pairs can yield the same value and then share one
  // list. Both directions still agree, because they derive the same value.
  return Wadd(Wmul(k0[row], static_cast<int64_t>(0x9e3779b97f4a7c15ull)), (*k1)[row]);
}

CheckedVector<CheckedVector<double>> ExpressionInputs(TokenContext& ctx, const TStage& stage) {
  CheckedVector<CheckedVector<double>> inputs;
  for (const ExprTerm& term : stage.terms) {
    const Key& k = stage.keys[static_cast<size_t>(static_cast<uint32_t>(term.key_index))];
    CheckedVector<double> in;
    if (term.kind == 1) {
      for (unsigned long bits : LatentValues(ctx, k)) in.push_back(F64Value(bits));
    } else {
      const CheckedVector<long>& values = ResolveKey(ctx, k);
      if (term.kind == 3) RaiseSourceTable(term.src_table);
      // A negative param gives a scale of 1. With param 2 the scale is 100.0, so the integer 1234
      // becomes 12.34.
      const int64_t p = term.param < 0 ? 1 : WrappedPow10(term.param);
      const uint64_t scale = p == 0 ? 0 : Int64ToDoubleExact(p);
      for (long value : values) {
        uint64_t x;
        if (term.kind == 0) {
          x = value == 0 ? 0 : Int64ToDoubleExact(value);
          if (term.param != 0) x = Sf64Div(x, scale);
        } else {
          x = term.param == 32 ? Sf32ToF64(static_cast<uint32_t>(value)) : static_cast<uint64_t>(value);
        }
        in.push_back(F64Value(x));
      }
    }
    inputs.push_back(std::move(in));
  }
  return inputs;
}

}  // namespace mc2
