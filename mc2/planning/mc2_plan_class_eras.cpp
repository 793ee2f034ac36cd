// \file
// \brief Denominator eras, chain codes and grids of the class planner.
//
// Chainable float columns are ratios k / m printed with d decimals.  The
// per-row denominator m is chosen by a shortest-path search over the
// window quanta (kept as the latent "den" when it varies), every chainable
// column whose codes reproduce nine rows in ten becomes chained, and each
// era of equal denominators gets the grid (a divisor of its denominator)
// that makes its codes cheapest, kept as the latent "g" when not 1.
#include <algorithm>
#include <bit>
#include <cmath>
#include <set>

#include "mc2/mc2_costs.hpp"
#include "mc2/mc2_int_math.hpp"
#include "mc2/planning/mc2_plan_class_state.hpp"

namespace mc2 {

namespace {

using I128 = __int128;

// Caps the rows priced per divisor and slot, so a very long era costs no more to plan than one of
// 2048 rows.
constexpr int64_t kEraPiece = 2048;

double Cost(Sand& sand, const CheckedVector<long>& v) { return StreamCost(sand.encoder.costs, v.data(), v.size()); }

// Stops at 10^18, the largest power of ten an int64 holds: d = 20 also gives 10^18, and a negative
// d gives 1.
int64_t Pow10Of(int32_t d) {
  int64_t p = 1;
  for (int32_t k = 0; k < d && k < 18; ++k) p *= 10;
  return p;
}

// rint(m x v) as an integer; magnitudes of 2^63 and more (and NaN) give the
// smallest int64.
int64_t NearestCode(double m, double v) {
  const double f = std::rint(m * v);
  return std::fabs(f) < 9223372036854775808.0 ? static_cast<int64_t>(f) : INT64_MIN;
}

// Whether the decimal ratio of code k over m (half up, or half to even)
// prints back to the stored word.
bool RatioReproduces(I128 k, int64_t m, int32_t decimals, int32_t word_bits, bool even, long word) {
  const int64_t p = Pow10Of(decimals);
  // u / w is k * p / m + 1/2, so its floor rounds half up. For k = 1, m = 8 and 2 decimals, u =
  // 208 and w = 16 give 13 for the tie 12.5; m must not be zero.
  const I128 u = 2 * k * p + m, w = 2 * I128(m);
  I128 q = u / w;
  // Integer division truncates toward zero, so a negative u with a remainder is lowered to the
  // floor: -1 / 6 gives 0 and becomes -1.
  if (u % w != 0 && u < 0) --q;
  // No remainder means an exact tie, where an odd q steps down to its even neighbour: 12.5 gives
  // 12 instead of 13.
  if (even && u % w == 0 && (q & 1) != 0) --q;
  if (q > I128(INT64_MAX) || q < I128(INT64_MIN)) return false;
  const double x = static_cast<double>(static_cast<int64_t>(q)) / static_cast<double>(p);
  // The 32-bit pattern is sign-extended before the compare, so the column must hold its words
  // sign-extended too.
  if (word_bits == 32) return static_cast<int64_t>(std::bit_cast<int32_t>(static_cast<float>(x))) == word;
  return std::bit_cast<int64_t>(x) == word;
}

// The row costs of the candidate denominators and the cheapest path.
CheckedVector<int32_t> DenominatorPath(const ClassPlanState& st, const CheckedVector<long>& sorted) {
  const size_t n = st.n, k_count = sorted.size();
  CheckedVector<double> row_cost(n * k_count, 0.0);
  for (size_t j = 0; j < k_count; ++j) {
    CheckedVector<long> dens(n);
    for (size_t i = 0; i < n; ++i) dens[i] = Wmul(sorted[j], st.row_step[i]);
    for (int32_t slot : st.chainable_list) {
      const FloatInfo& info = st.float_info.at(slot);
      CheckedVector<long> codes;
      CheckedVector<uint8_t> exact;
      ChainCodesOf(st.Column(slot), dens, info.word_bits, info.decimals, codes, exact);
      for (size_t i = 0; i < n; ++i) {
        // Each slot that cannot reproduce the row under this denominator adds 24 to the row's
        // cost.
        if (!exact[i]) row_cost[i * k_count + j] += 24;
      }
    }
    // A tiny charge by position breaks ties toward the smaller denominator, which relies on the
    // candidates arriving in ascending order.
    for (size_t i = 0; i < n; ++i) row_cost[i * k_count + j] += static_cast<double>(j) * 0.000001;
  }
  // A switch costs 16 and staying is free. One slot missing a single row (24) does not pay for
  // switching away and back (32), but two missed rows (48) do.
  CheckedVector<double> step_cost(k_count * k_count, 16);
  for (size_t j = 0; j < k_count; ++j) step_cost[j * k_count + j] = 0;
  CheckedVector<int32_t> path;
  MinCostPath(row_cost, n, k_count, step_cost, path);
  return path;
}

// The residual sequence of one chained slot over rows [s, e) for grid g,
// under its chain role (mode 0 without one).
CheckedVector<long> RoleSequence(const ClassPlanState& st, int32_t slot, int64_t g, size_t s, size_t e,
                                 const ChainRole* role) {
  auto quotient = [&](int32_t which, size_t i) { return FloorDiv(st.chain_codes.at(which)[i], g); };
  CheckedVector<long> out;
  const int32_t mode = role == nullptr ? 0 : role->mode;
  for (size_t i = s; i < e; ++i) {
    const int64_t q = quotient(slot, i);
    switch (mode) {
      case 1:
        // Predicts the next row from the partner's current row, so the first row of the range
        // yields no value, as in the default mode.
        if (i + 1 < e) out.push_back(Wsub(quotient(slot, i + 1), quotient(role->partner1, i)));
        break;
      case 2:
        out.push_back(Wsub(q, quotient(role->partner1, i)));
        break;
      case 3:
        out.push_back(Wsub(q, std::max(quotient(role->partner1, i), quotient(role->partner2, i))));
        break;
      case 4:
        // The sign is turned round so that a column lying below both partners gives values that
        // are not negative.
        out.push_back(Wsub(std::min(quotient(role->partner1, i), quotient(role->partner2, i)), q));
        break;
      default:
        if (i > s) out.push_back(Wsub(q, quotient(slot, i - 1)));
        break;
    }
  }
  return out;
}

// One divisor per era, priced on the era's first 2048 rows.
CheckedVector<long> ChooseGrid(const ClassPlanState& st, bool with_roles) {
  CheckedVector<long> grid(st.n, 1);
  for (size_t era = 0; era + 1 < st.era_starts.size(); ++era) {
    const size_t s = static_cast<size_t>(st.era_starts[era]);
    const size_t next = static_cast<size_t>(st.era_starts[era + 1]);
    const size_t e = std::min<size_t>(next, s + kEraPiece);
    double best_cost = 0.0;
    int64_t best = 1;
    bool first = true;
    // The denominator is equal throughout an era, so the divisors of its first row's value serve
    // every row of it.
    for (long g : SmallDivisors(st.full_den[s])) {
      double c = 0.0;
      for (int32_t slot : st.chained) {
        const ChainRole* role = with_roles ? &st.roles.at(slot) : nullptr;
        c += Cost(st.sand, RoleSequence(st, slot, g, s, e, role));
        // A quotient alone loses information, so the remainders are priced as well: code 23 under
        // g = 5 splits into 4 and 3. For g = 1 they would all be zero.
        if (g > 1) {
          CheckedVector<long> remainders;
          for (size_t i = s; i < e; ++i) remainders.push_back(FloorMod(st.chain_codes.at(slot)[i], g));
          c += Cost(st.sand, remainders);
        }
      }
      // A later divisor must win by more than rounding noise, so near-equal costs keep the one
      // tried earlier.
      if (first || best_cost - 0.000000001 > c) {
        best_cost = c;
        best = g;
        first = false;
      }
    }
    std::fill(grid.begin() + static_cast<ptrdiff_t>(s), grid.begin() + static_cast<ptrdiff_t>(next), best);
  }
  return grid;
}

}  // namespace

// Installs a grid and rebuilds what depends on it for each chained slot: leading stages, residual
// and hint. It can run twice, from PlanEraGrid and again from RefineEraGrid, so it first drops the
// earlier grid's key, sign and latent plan.
void CommitGrid(ClassPlanState& st, const CheckedVector<long>& grid) {
  st.last_grid = grid;
  st.latent_keys.resize(st.base_key_count);
  st.key_signs.resize(st.base_key_count);
  auto& latents = st.plan.latents;
  latents.erase(std::remove_if(latents.begin(), latents.end(), [](const LatentPlan& l) { return l.index == 2; }),
                latents.end());
  const bool has_grid = std::any_of(grid.begin(), grid.end(), [](long g) { return g > 1; });
  if (has_grid) {
    LatentPlan latent;
    latent.index = 2;
    latent.values = grid;
    latent.name = "g";
    latents.push_back(std::move(latent));
    st.LatentColumn(2) = grid;
    // Keys and signs are parallel lists and must grow together. The grid's entry goes after the
    // base keys, where the resize above can cut it off again.
    st.latent_keys.push_back(st.LatentKey(2));
    st.key_signs.push_back(-1);
  }
  for (int32_t slot : st.chained) {
    const FloatInfo& info = st.float_info.at(slot);
    TStage ratio;
    ratio.type = static_cast<uint32_t>(StageType::decgrid);
    ratio.width_bits = info.word_bits;
    ratio.decimals = info.decimals;
    ratio.ties_even = static_cast<uint32_t>(info.even);
    ratio.a = st.constant_den;
    // Only the base keys belong to the ratio stage; the grid key, possibly just appended, is used
    // by the division stage instead.
    ratio.keys =
        CheckedVector<Key>(st.latent_keys.begin(), st.latent_keys.begin() + static_cast<ptrdiff_t>(st.base_key_count));
    // Just the last leading stage has this set to 1: the ratio when there is no grid, otherwise
    // the division.
    ratio.latent = has_grid ? 0 : 1;
    CheckedVector<TStage> leading{ratio};
    const CheckedVector<long>& codes = st.chain_codes.at(slot);
    CheckedVector<long> residual = codes;
    if (has_grid) {
      TStage divide;
      divide.type = static_cast<uint32_t>(StageType::keydiv);
      divide.latent = 1;
      divide.keys = {st.LatentKey(2)};
      leading.push_back(divide);
      for (size_t i = 0; i < st.n; ++i) residual[i] = FloorDiv(codes[i], grid[i]);
    }
    st.leading[slot] = std::move(leading);
    st.SetResidual(slot, std::move(residual));
    // -1 marks a chained float column, as opposed to the decimal count of a plain decimal slot.
    // PlanChainOrder then always takes its chain plan, even where the generic one is cheaper.
    st.hints[slot] = -1;
  }
}

// Settles the denominator of every row and the base keys. It must run before PlanChainCodes, which
// reads full_den, and before CommitGrid, which relies on base_key_count.
void PlanDenominators(ClassPlanState& st) {
  st.full_den.assign(st.n, 1);
  if (!st.chainable_list.empty()) {
    CheckedVector<long> candidates = st.era_candidates;
    if (!st.f_adopted) {
      const CheckedVector<long> ones(st.window_quanta.size(), 1);
      std::map<int64_t, int64_t> scratch;
      UnitCandidates(st.window_quanta, ones, 1, {1}, candidates, scratch);
    }
    if (!candidates.empty()) {
      // DenominatorPath charges by position, so this order is what makes it prefer small
      // denominators.
      std::sort(candidates.begin(), candidates.end());
      const CheckedVector<int32_t> path = DenominatorPath(st, candidates);
      CheckedVector<long> dens(st.n);
      for (size_t i = 0; i < st.n; ++i) dens[i] = candidates[static_cast<size_t>(path[i])];
      // One denominator for all rows is kept as a constant in the ratio stage, which saves a
      // latent column.
      if (std::all_of(dens.begin(), dens.end(), [&](long d) { return d == dens[0]; })) {
        st.constant_den = dens[0];
      } else {
        st.per_row_den = true;
        st.row_den = dens;
        LatentPlan latent;
        latent.index = 1;
        latent.values = dens;
        latent.name = "den";
        st.plan.latents.push_back(std::move(latent));
        st.LatentColumn(1) = std::move(dens);
      }
    }
  }
  if (st.per_row_den) {
    st.latent_keys.push_back(st.LatentKey(1));
    st.key_signs.push_back(1);
  }
  if (st.f_adopted) {
    st.latent_keys.push_back(st.LatentKey(0));
    st.key_signs.push_back(1);
  }
  // Fixed once the denominator and step keys are in; CommitGrid cuts the lists back to this
  // length.
  st.base_key_count = st.latent_keys.size();
  // The full denominator is the product of the parts in use: constant 1, row denominator 60 and
  // step 5 give 300.
  for (size_t i = 0; i < st.n; ++i) {
    int64_t d = st.constant_den;
    if (st.per_row_den) d = Wmul(d, st.row_den[i]);
    if (st.f_adopted) d = Wmul(d, st.row_step[i]);
    st.full_den[i] = d;
  }
}

// Computes each chainable slot's codes under both tie rules, keeps the rule that fits better, and
// chains the slot if enough rows reproduce. Rows that do not reproduce still keep a code.
void PlanChainCodes(ClassPlanState& st) {
  for (int32_t slot : st.chainable_list) {
    FloatInfo& info = st.float_info.at(slot);
    const CheckedVector<long>& col = st.Column(slot);
    CheckedVector<long> up_codes, even_codes(st.n);
    CheckedVector<uint8_t> up_exact, even_exact(st.n, 0);
    ChainCodesOf(col, st.full_den, info.word_bits, info.decimals, up_codes, up_exact);
    size_t up_hits = 0, even_hits = 0;
    for (size_t i = 0; i < st.n; ++i) {
      const int64_t m = st.full_den[i];
      const int64_t k0 = NearestCode(static_cast<double>(m), StoredFloat(col[i], info.word_bits));
      even_codes[i] = k0;
      // The products in full_den can wrap, and RatioReproduces divides by m, so rows without a
      // positive denominator count as not exact.
      if (m >= 1) {
        // The nearest code is tried first, then its neighbours, since the printed value was itself
        // rounded. The 128-bit type keeps k0 - 1 from overflowing when k0 is INT64_MIN.
        for (const I128 k : {I128(k0), I128(k0) - 1, I128(k0) + 1}) {
          if (RatioReproduces(k, m, info.decimals, info.word_bits, true, col[i])) {
            even_codes[i] = static_cast<int64_t>(k);
            even_exact[i] = 1;
            break;
          }
        }
        // Both rules are scored on the same code k0, so the counts differ only through the
        // treatment of ties; equal counts keep half up.
        up_hits += RatioReproduces(k0, m, info.decimals, info.word_bits, false, col[i]);
        even_hits += RatioReproduces(k0, m, info.decimals, info.word_bits, true, col[i]);
      }
    }
    const bool even = even_hits > up_hits;
    info.even = even ? 1 : 0;
    const CheckedVector<uint8_t>& exact = even ? even_exact : up_exact;
    const size_t exact_rows = static_cast<size_t>(std::count(exact.begin(), exact.end(), 1));
    if (static_cast<double>(exact_rows) / static_cast<double>(st.n) >= 0.9) {
      st.chained.push_back(slot);
      st.chain_codes[slot] = even ? std::move(even_codes) : std::move(up_codes);
    }
  }
}

// Cuts the rows into eras and adds n as a closing bound: full denominators 60, 60, 90 give the
// starts 0, 2, 3. Roles are not known yet, so grids are priced on each column's own deltas.
void PlanEraGrid(ClassPlanState& st) {
  if (st.chained.empty()) return;
  st.era_starts = {0};
  for (size_t i = 1; i < st.n; ++i) {
    if (st.full_den[i] != st.full_den[i - 1]) st.era_starts.push_back(static_cast<long>(i));
  }
  st.era_starts.push_back(static_cast<long>(st.n));
  CommitGrid(st, ChooseGrid(st, false));
}

// Chooses the grids again now that PlanChainOrder has assigned roles. Each chained slot needs a
// role, because ChooseGrid looks one up for all of them; without an order search there are none
// and the first grid stays.
void RefineEraGrid(ClassPlanState& st) {
  if (st.chained.empty() || st.roles.empty()) return;
  for (int32_t slot : st.chained) {
    if (st.roles.count(slot) == 0) return;
  }
  const CheckedVector<long> grid = ChooseGrid(st, true);
  if (grid == st.last_grid) return;
  CommitGrid(st, grid);
  // PlanChainOrder filled these columns from the residuals of the earlier grid, so they are copied
  // again to match the new quotients before the final plans are made.
  for (int32_t c : st.chain_order) st.sand.keys.stage_latent[static_cast<size_t>(st.cls)][static_cast<size_t>(c)] = st.residuals.at(c);
}

}  // namespace mc2
