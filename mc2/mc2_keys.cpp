// \file
// \brief Resolving value keys inside a region's TokenContext, and the key
// products of the ratio stages.
//
// Stored keys (types 0, 1, 4, 6) are the context's own vectors; derived keys
// are computed once per region and cached.  A derived vector enters the cache
// only when complete, so a failure leaves the cache as it was.
#include "mc2/mc2_keys.hpp"

#include <algorithm>
#include <bit>

#include "mc2/mc2_int_math.hpp"

namespace mc2 {

namespace {

size_t CheckedIndex(int32_t i) { return static_cast<size_t>(static_cast<int64_t>(i)); }

template <typename T>
const T& At2(const CheckedVector<CheckedVector<T>>& table, int32_t a, int32_t b) {
  return table[CheckedIndex(a)][CheckedIndex(b)];
}

// Size class of a stored value: |s| up to 15, else 16 + its bit length,
// capped at 40.
long SizeClass(long s) {
  uint64_t u = Uabs(s);
  if (u > 15) u = 16 + static_cast<uint64_t>(64 - std::countl_zero(u));
  return static_cast<long>(std::min<uint64_t>(u, 40));
}

CheckedVector<long> SizeClasses(const TokenContext& ctx, const Key& key) {
  const CheckedVector<long>& stored = At2(ctx.stored, key.i0, key.i1);
  CheckedVector<long> out(stored.size());
  for (size_t j = 0; j < stored.size(); ++j) out[j] = SizeClass(stored[j]);
  return out;
}

CheckedVector<long> ShiftedSizeClasses(const TokenContext& ctx, const Key& key) {
  const CheckedVector<long> classes = SizeClasses(ctx, key);
  CheckedVector<long> out(classes.size(), 0);
  for (size_t j = 1; j < classes.size(); ++j) out[j] = classes[j - 1];
  return out;
}

// The number of changes of the class's integer latents so far.
CheckedVector<long> LatentRuns(const TokenContext& ctx, const Key& key) {
  const size_t cls = CheckedIndex(key.i0);
  const TokenClass& program_class = ctx.class_program->classes[cls];
  CheckedVector<const CheckedVector<long>*> columns;
  for (size_t j = 0; j < program_class.latent_kinds.size(); ++j) {
    if (program_class.latent_kinds[j] == kLatentIntegers) columns.push_back(&ctx.int_latents[cls][j]);
  }
  const size_t n = columns.empty() ? 0 : columns[0]->size();
  CheckedVector<long> out(n, 0);
  for (size_t j = 1; j < n; ++j) {
    bool changed = false;
    for (const CheckedVector<long>* column : columns) {
      if ((*column)[j] != (*column)[j - 1]) changed = true;  // every column is checked at j
    }
    out[j] = out[j - 1] + (changed ? 1 : 0);
  }
  return out;
}

// Each row of class i0 gets the earliest row of class i0 on the same line
// that a row of class i1 pairs it with (through columns i2 and i3), or -1.
CheckedVector<long> RowLinks(const TokenContext& ctx, const Key& key) {
  const CheckedVector<long>& lines = ctx.row_lines[CheckedIndex(key.i0)];
  const size_t t = lines.size();
  const uint64_t line_count = static_cast<uint64_t>(std::max<int64_t>(ctx.line_count, 0));
  CheckedVector<long> per_line(line_count, 0);
  for (long line : lines) ++per_line[static_cast<uint64_t>(line)];
  CheckedVector<long> first(line_count, 0);
  for (size_t k = 1; k < line_count; ++k) first[k] = first[k - 1] + per_line[k - 1];
  CheckedVector<long> out(t, static_cast<long>(t + 1));
  const CheckedVector<long>& other_lines = ctx.row_lines[CheckedIndex(key.i1)];
  const CheckedVector<long>& p_values = At2(ctx.values, key.i1, key.i2);
  const CheckedVector<long>& q_values = At2(ctx.values, key.i1, key.i3);
  for (size_t r = 0; r < other_lines.size(); ++r) {
    const uint64_t line = static_cast<uint64_t>(other_lines[r]);
    const long p = p_values[r], q = q_values[r];
    // 1-based positions; wrapping keeps the test false for absurd ones.
    const long lo = Wsub(std::min(p, q), 1), hi = Wsub(std::max(p, q), 1);
    if (lo >= 0 && lo < hi && hi < per_line[line]) {
      long& slot = out[static_cast<size_t>(first[line] + hi)];
      slot = std::min(slot, first[line] + lo);
    }
  }
  for (long& v : out) {
    if (v > static_cast<long>(t)) v = -1;
  }
  return out;
}

bool Flagged(const TokenContext& ctx, int32_t cls) {
  return static_cast<uint64_t>(static_cast<int64_t>(cls)) < ctx.uses_common_lines.size() &&
         ctx.uses_common_lines[CheckedIndex(cls)] != 0;
}

// Values of column (i0, i1) carried to the rows of class i2.
CheckedVector<long> AlignedValues(const TokenContext& ctx, const Key& key) {
  const CheckedVector<long>& v = At2(ctx.values, key.i0, key.i1);
  const CheckedVector<long>& a = ColumnValuesAt(ctx, CheckedIndex(key.i0));
  const CheckedVector<long>& b = ColumnValuesAt(ctx, CheckedIndex(key.i2));
  const CheckedVector<long>& map = ctx.line_rows[CheckedIndex(key.i0)];
  CheckedVector<long> out(b.size(), 0);
  if (map.empty()) {
    size_t k = 0;
    for (size_t j = 0; j < b.size(); ++j) {
      while (k < a.size() && a[k] < b[j]) ++k;
      if (k < a.size() && a[k] == b[j] && k < v.size()) out[j] = v[k];
    }
  } else {
    for (size_t j = 0; j < b.size(); ++j) {
      const uint64_t line = static_cast<uint64_t>(b[j]);
      if (line >= map.size()) continue;
      const uint64_t k = static_cast<uint64_t>(map[line]);
      if (k < a.size() && a[k] == b[j] && k < v.size()) out[j] = v[k];
    }
  }
  return out;
}

// Type 8 without any work: the rows of i0 and i2 already align.
const CheckedVector<long>* AlignedInPlace(const TokenContext& ctx, const Key& key) {
  const uint64_t classes = ctx.row_lines.size();
  const uint64_t i0 = static_cast<uint64_t>(static_cast<int64_t>(key.i0));
  const uint64_t i2 = static_cast<uint64_t>(static_cast<int64_t>(key.i2));
  if (i0 >= classes || i2 >= classes || i0 >= ctx.line_rows.size() || !ctx.line_rows[i0].empty()) {
    return nullptr;
  }
  const CheckedVector<long>& v = At2(ctx.values, key.i0, key.i1);
  if (Flagged(ctx, key.i0) && Flagged(ctx, key.i2)) {
    return ctx.common_lines.size() == v.size() ? &v : nullptr;
  }
  const CheckedVector<long>& a = ColumnValuesAt(ctx, i0);
  const CheckedVector<long>& b = ColumnValuesAt(ctx, i2);
  if (a.size() == b.size() && v.size() == a.size() && (i0 == i2 || a == b)) return &v;
  return nullptr;
}

}  // namespace

const CheckedVector<long>& ResolveKey(TokenContext& ctx, const Key& key) {
  switch (key.type) {
    case 0:
      return At2(ctx.values, key.i0, key.i1);
    case 1:
      return At2(ctx.stored, key.i0, key.i1);
    case 4:
      return At2(ctx.int_latents, key.i0, key.i1);
    case 6:
      return At2(ctx.stage_latent, key.i0, key.i1);
    case 8:
      if (const CheckedVector<long>* same = AlignedInPlace(ctx, key)) return *same;
      break;
    case 2:
    case 3:
    case 5:
    case 7: break;
    default:
      RaiseRuntimeError("bad key resolve");
  }
  if (auto hit = ctx.key_cache.find(key); hit != ctx.key_cache.end()) return hit->second;
  CheckedVector<long> computed;
  switch (key.type) {
    case 2:
      computed = SizeClasses(ctx, key);
      break;
    case 3:
      computed = ShiftedSizeClasses(ctx, key);
      break;
    case 5:
      computed = LatentRuns(ctx, key);
      break;
    case 7:
      computed = RowLinks(ctx, key);
      break;
    default:
      computed = AlignedValues(ctx, key);
      break;
  }
  return ctx.key_cache.emplace(key, std::move(computed)).first->second;
}

const CheckedVector<long>& ColumnValuesAt(const TokenContext& ctx, size_t cls) {
  if (cls < ctx.uses_common_lines.size() && ctx.uses_common_lines[cls] != 0) return ctx.common_lines;
  return ctx.row_lines[cls];
}

const CheckedVector<unsigned long>& LatentValues(const TokenContext& ctx, const Key& key) {
  if (key.type != 4) RaiseRuntimeError("real key must be a latent");
  return At2(ctx.real_latents, key.i0, key.i1);
}

void KeyProductsSplit(TokenContext& ctx, const TStage& stage, size_t first, uint64_t n, CheckedVector<long>& num,
                      CheckedVector<long>& den) {
  num.assign(n, 1);
  den.assign(n, 1);
  for (size_t k = first; k < stage.keys.size(); ++k) {
    const CheckedVector<long>& values = ResolveKey(ctx, stage.keys[k]);
    if (values.size() < n) RaiseIndexOutOfRange();
    CheckedVector<long>& target = stage.exponents[k - first] >= 1 ? num : den;
    for (uint64_t i = 0; i < n; ++i) target[i] = Wmul(target[i], values[i]);
  }
}

void KeyProduct(TokenContext& ctx, const TStage& stage, uint64_t n, CheckedVector<long>& out, int64_t initial) {
  out.assign(n, initial);
  for (const Key& key : stage.keys) {
    const CheckedVector<long>& values = ResolveKey(ctx, key);
    if (values.size() < n) RaiseIndexOutOfRange();
    for (uint64_t i = 0; i < n; ++i) out[i] = Wmul(out[i], values[i]);
  }
}

}  // namespace mc2
