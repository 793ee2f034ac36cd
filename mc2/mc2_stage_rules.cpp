// \file
// \brief The arithmetic shared by both directions of the numeric stages.
#include "mc2/mc2_stage_rules.hpp"

#include <algorithm>
#include <bit>

#include "mc2/mc2_float_print.hpp"
#include "mc2/mc2_int_math.hpp"
#include "mc2/mc2_keys.hpp"
#include "mc2/mc2_softfloat.hpp"

namespace m2 {

namespace {

using i128 = __int128;
using u128 = unsigned __int128;

i128 wrap128(u128 v) { return static_cast<i128>(v); }

}  // namespace

int64_t ratio_rescaled(int64_t previous, int64_t num_prev, int64_t den_prev, int64_t num_i, int64_t den_i) {
  if (wmul(num_i, den_prev) == wmul(num_prev, den_i)) return previous;
  // N = previous * num_i * den_prev and D = num_prev * den_i in 128-bit two's
  // complement; (D + 2|N|) / 2D truncated, negated for negative N.
  const u128 n = static_cast<u128>(static_cast<i128>(previous) * static_cast<i128>(num_i)) *
                 static_cast<u128>(static_cast<i128>(den_prev));
  const i128 numerator = wrap128(n);
  const i128 denominator = static_cast<i128>(num_prev) * static_cast<i128>(den_i);
  const u128 magnitude = numerator < 0 ? u128{0} - static_cast<u128>(numerator) : static_cast<u128>(numerator);
  const i128 top = wrap128(static_cast<u128>(denominator) + 2 * magnitude);
  const i128 bottom = wrap128(2 * static_cast<u128>(denominator));
  if (bottom == 0) raise_zero_divisor();
  const i128 q = top / bottom;  // bottom is even: never -1
  return numerator >= 0 ? static_cast<int64_t>(q) : wneg(static_cast<int64_t>(q));
}

int64_t lag_rescaled(int64_t key_prev, int64_t num_prev, int64_t den_prev, int64_t num_i, int64_t den_i) {
  return rounded_quotient(wmul(wmul(den_prev, num_i), key_prev), wmul(num_prev, den_i));
}

int64_t extreme_of(TokenContext& ctx, const tv::TStage& stage, size_t row) {
  int64_t m = resolve_key(ctx, stage.keys[0])[row];
  if (stage.mode != 0 && stage.mode != 1) return m;
  for (size_t k = 1; k < stage.keys.size(); ++k) {
    const int64_t v = resolve_key(ctx, stage.keys[k])[row];
    m = stage.mode == 0 ? std::max(m, v) : std::min(m, v);
  }
  return m;
}

int64_t product_prediction(const tv::TStage& stage, int64_t k0, uint64_t k1) {
  if (stage.width_bits == 32) {
    const uint64_t x = sf64_mul(sf32_to_f64(static_cast<uint32_t>(k0)), k1);
    return static_cast<int32_t>(sf64_to_f32(x));
  }
  return static_cast<int64_t>(sf64_mul(static_cast<uint64_t>(k0), k1));
}

int64_t wrapped_pow10(int64_t decimals) {
  int64_t p = 1;
  for (int64_t k = 0; k < std::min<int64_t>(decimals, 64); ++k) p = wmul(p, 10);
  return p;
}

int64_t decgrid_rebuild(const tv::TStage& stage, int64_t h, int64_t prod) {
  const int64_t p = wrapped_pow10(stage.decimals);
  return quantise_on_grid(h, prod, stage.width_bits, stage.ties_even != 0, p,
                          p == 0 ? 0 : int64_to_double_exact(p));
}

int64_t ratio_prediction(int64_t a, int64_t k0, int64_t k1) {
  if (k1 == 0) return 0;
  int64_t x = wmul(a, k0), y = k1;
  if (y < 0) {
    x = wneg(x);
    y = wneg(y);
  }
  return rounded_quotient(x, y);
}

size_t split_group(const mcvec<long>& list, long key) {
  const auto it = std::lower_bound(list.begin(), list.end(), key);
  return it != list.end() && *it == key ? static_cast<size_t>(it - list.begin()) : list.size();
}

mcvec<long> distinct_sorted(const mcvec<long>& values) {
  mcvec<long> sorted = values;
  std::sort(sorted.begin(), sorted.end());
  sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
  return sorted;
}

void weekday_slots(const mcvec<long>& kept, int32_t slots[7]) {
  std::fill(slots, slots + 7, -1);
  for (size_t i = kept.size(); i-- > 0;) {
    if (kept[i] >= 0 && kept[i] <= 6) slots[kept[i]] = static_cast<int32_t>(i);
  }
}

uint32_t bitlen_class(int64_t v) {
  const uint64_t magnitude = uabs(v);
  if (magnitude < 16) return static_cast<uint32_t>(magnitude);
  return 17 + static_cast<uint32_t>(63 - std::countl_zero(magnitude));
}

uint32_t bitlen_context(uint64_t cls) { return static_cast<uint32_t>(std::min<uint64_t>(cls, 63)); }

std::string numbered(const char* prefix, uint64_t number) { return prefix + std::to_string(number); }

void raise_source_table(int64_t index) {
  raise_runtime_error("source file " + std::to_string(index) + " missing (pass --src files)");
}

KeyrankLists::KeyrankLists(uint32_t depth) : depth_(std::min<uint32_t>(depth, 255)), slots_(1024, -1), slot_keys_(1024, 0) {}

size_t KeyrankLists::list_of(int64_t h) {
  const uint64_t mask = slots_.size() - 1;
  uint64_t s = ((static_cast<uint64_t>(h) * 0x9e3779b97f4a7c15ull) >> 32) & mask;
  while (slots_[s] != -1 && slot_keys_[s] != h) s = (s + 1) & mask;
  if (slots_[s] != -1) return static_cast<size_t>(slots_[s]);
  const size_t list = fill_.size();
  slots_[s] = static_cast<int32_t>(list);
  slot_keys_[s] = h;
  fill_.push_back(0);
  items_.emplace_back();
  if (2 * fill_.size() > slots_.size()) grow_table();
  return list;
}

void KeyrankLists::grow_table() {
  mcvec<int32_t> old_slots = std::move(slots_);
  mcvec<long> old_keys = std::move(slot_keys_);
  slots_.assign(old_slots.size() * 2, -1);
  slot_keys_.assign(old_slots.size() * 2, 0);
  const uint64_t mask = slots_.size() - 1;
  for (size_t i = 0; i < old_slots.size(); ++i) {
    if (old_slots[i] == -1) continue;
    uint64_t s = ((static_cast<uint64_t>(old_keys[i]) * 0x9e3779b97f4a7c15ull) >> 32) & mask;
    while (slots_[s] != -1) s = (s + 1) & mask;
    slots_[s] = old_slots[i];
    slot_keys_[s] = old_keys[i];
  }
}

int64_t KeyrankLists::find(size_t list, int64_t value) const {
  for (size_t r = 0; r < fill_[list]; ++r) {
    if (items_[list][r] == value) return static_cast<int64_t>(r);
  }
  return -1;
}

void KeyrankLists::move_to_front(size_t list, size_t rank) {
  mcvec<long>& items = items_[list];
  std::rotate(items.begin(), items.begin() + static_cast<ptrdiff_t>(rank),
              items.begin() + static_cast<ptrdiff_t>(rank) + 1);
}

void KeyrankLists::insert_front(size_t list, int64_t value) {
  mcvec<long>& items = items_[list];
  if (depth_ == 0) return;
  if (fill_[list] < depth_) {
    items.insert(items.begin(), value);
    ++fill_[list];
  } else {
    std::rotate(items.begin(), items.end() - 1, items.end());
    items[0] = value;
  }
}

int64_t keyrank_key(const mcvec<long>& k0, const mcvec<long>* k1, size_t row) {
  if (k1 == nullptr) return k0[row];
  return wadd(wmul(k0[row], static_cast<int64_t>(0x9e3779b97f4a7c15ull)), (*k1)[row]);
}

mcvec<mcvec<double>> expression_inputs(TokenContext& ctx, const tv::TStage& stage) {
  mcvec<mcvec<double>> inputs;
  for (const tv::ExprTerm& term : stage.terms) {
    const tv::Key& k = stage.keys[static_cast<size_t>(static_cast<uint32_t>(term.key_index))];
    mcvec<double> in;
    if (term.kind == 1) {
      for (unsigned long bits : latent_values(ctx, k)) in.push_back(f64_value(bits));
    } else {
      const mcvec<long>& values = resolve_key(ctx, k);
      if (term.kind == 3) raise_source_table(term.src_table);
      const int64_t p = term.param < 0 ? 1 : wrapped_pow10(term.param);
      const uint64_t scale = p == 0 ? 0 : int64_to_double_exact(p);
      for (long value : values) {
        uint64_t x;
        if (term.kind == 0) {
          x = value == 0 ? 0 : int64_to_double_exact(value);
          if (term.param != 0) x = sf64_div(x, scale);
        } else {
          x = term.param == 32 ? sf32_to_f64(static_cast<uint32_t>(value)) : static_cast<uint64_t>(value);
        }
        in.push_back(f64_value(x));
      }
    }
    inputs.push_back(std::move(in));
  }
  return inputs;
}

}  // namespace m2
