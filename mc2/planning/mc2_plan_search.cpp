// \file
// \brief The greedy numeric stage search.
#include "mc2/planning/mc2_plan_search.hpp"

#include "mc2/mc2_costs.hpp"
#include "mc2/mc2_int_math.hpp"
#include "mc2/encoder/mc2_encoder_context.hpp"
#include "mc2/planning/mc2_plan_lattice.hpp"
#include "mc2/planning/mc2_plan_util.hpp"

namespace mc2 {

namespace {

// The price of coding the values as they stand; the search adds it to the stages' own bits to get
// a total.
double ColumnCost(EncoderContext& encoder, const CheckedVector<long>& values) {
  return StreamCost(encoder.costs, values.data(), values.size());
}

// Gcd64(0, d) returns d, so a running divisor can start at 0.
uint64_t Gcd64(uint64_t a, uint64_t b) {
  while (b != 0) {
    const uint64_t t = a % b;
    a = b;
    b = t;
  }
  return a;
}

// The integer grid of a column: the common divisor g of every value's
// distance from the first, and the offset that puts the first on the grid.
bool IntegerGrid(const CheckedVector<long>& column, TStage& stage) {
  if (column.size() < 8) return false;
  const int64_t v0 = column[0];
  uint64_t g = 0;
  for (long v : column) {
    // The distance of two longs can exceed INT64_MAX. Subtracting the smaller from the larger as
    // unsigned keeps it exact.
    const uint64_t d = v >= v0 ? uint64_t(v) - uint64_t(v0) : uint64_t(v0) - uint64_t(v);
    if (d == 0) continue;
    g = Gcd64(g, d);
    if (g == 1) return false;
  }
  // g is still 0 when every value equals the first, and a divisor above INT64_MAX would not fit
  // the signed stage.a.
  if (g < 2 || g > uint64_t(INT64_MAX)) return false;
  stage = StageOf(StageType::intgrid);
  stage.a = static_cast<int64_t>(g);
  // Values such as -7, 5 and 29 lie 12 and 36 from the first, so g is 12 and the offset is 5; the
  // floor modulo keeps it in 0..g-1 for a negative first value.
  stage.b = FloorMod(v0, stage.a);
  return true;
}

// The order of the list breaks ties: the search replaces its winner only on a strictly lower
// total, so the earlier of two equal candidates stays.
CheckedVector<TStage> CandidatesOf(EncoderContext& encoder, const CheckedVector<long>& column,
                                   const CheckedVector<TStage>& tail, const StageBuilder* builder) {
  CheckedVector<TStage> out;
  if (column.size() >= 2) out.push_back(StageOf(StageType::delta));
  TStage grid;
  if (IntegerGrid(column, grid)) out.push_back(grid);
  int64_t num = 0, den = 0;
  if (!encoder.settings.quick_stage_search && CountDistinct(encoder.costs, column) > 15 &&
      ColumnGridPlan(encoder.settings, column, num, den)) {
    TStage ratgrid = StageOf(StageType::ratgrid);
    ratgrid.a = num;
    ratgrid.b = den;
    out.push_back(ratgrid);
  }
  if (builder != nullptr) (*builder)(column, out);
  for (const TStage& stage : tail) out.push_back(stage);
  return out;
}

}  // namespace

SearchResult NumericStageSearch(Sand& sand, CheckedVector<long> column, const CheckedVector<TStage>& starting,
                                const CheckedVector<TStage>& tail, const StageBuilder* builder, int passes) {
  // Throughout the search `applied` is the cost of the stages in `prefix` and `column` is the
  // residual they leave; the three must move together.
  double applied = 0.0;
  for (const TStage& stage : starting) applied += sand.StageCost(stage, column);
  SearchResult best{starting, applied + ColumnCost(sand.encoder, column)};
  if (passes <= 0) return best;
  CheckedVector<TStage> prefix = starting;
  SearchResult chain;
  bool accepted = false;
  // The chain is measured against its own last total, not against best.cost, which a pool may have
  // lowered. With 1000 bits at the start, a pool at 900 and a stage at 950, the chain still goes
  // on from 950.
  double previous = best.cost;
  for (int pass = 0; pass < passes; ++pass) {
    const CheckedVector<TStage> candidates = CandidatesOf(sand.encoder, column, tail, builder);
    // A pool finishes a list on the side; it is never extended.
    if (CountDistinct(sand.encoder.costs, column) > 1) {
      CheckedVector<long> ranks = column;
      const TStage pool = StageOf(StageType::pool);
      const double t = applied + sand.StageCost(pool, ranks) + ColumnCost(sand.encoder, ranks);
      // Only `best` changes here; prefix, column and applied stay as they are, so the candidates
      // below are priced without the pool.
      if (t < best.cost - 0.5) {
        best.stages = prefix;
        best.stages.push_back(pool);
        best.cost = t;
      }
    }
    if (candidates.empty()) break;
    size_t winner = 0;
    double winner_total = 1e300, winner_stage = 0.0;
    CheckedVector<long> winner_residual;
    for (size_t c = 0; c < candidates.size(); ++c) {
      CheckedVector<long> copy = column;
      const double stage = sand.StageCost(candidates[c], copy);
      const double t = applied + stage + ColumnCost(sand.encoder, copy);
      // Taking the first candidate whatever its price ensures that winner_residual belongs to a
      // real candidate.
      if (c == 0 || t < winner_total) {
        winner = c;
        winner_total = t;
        winner_stage = stage;
        winner_residual = std::move(copy);
      }
    }
    if (winner_total >= previous - 0.5) break;
    applied += winner_stage;
    prefix.push_back(candidates[winner]);
    column = std::move(winner_residual);
    chain.stages = prefix;
    chain.cost = winner_total;
    accepted = true;
    // When a pool-ended list is still cheaper, the new stage survives only in `chain`.
    if (winner_total < best.cost - 0.5) {
      best.stages = prefix;
      best.cost = winner_total;
    }
    previous = winner_total;
  }
  // A pool-terminated best gives way to the greedy chain when the chain is
  // nearly as cheap: the chain's stages keep their structure for keys.
  const bool ends_in_pool = !best.stages.empty() && best.stages.back().type == static_cast<uint32_t>(StageType::pool);
  // The chain may cost 0.2 percent plus 64 bits more: against a best of 10000 bits it is returned
  // up to 10084.
  if (accepted && ends_in_pool && chain.cost <= best.cost * 1.002 + 64 && chain.stages.size() > starting.size()) {
    return chain;
  }
  return best;
}

SearchResult NumericStageSearch2(Sand& sand, CheckedVector<long> column, const CheckedVector<TStage>& starting,
                                 const CheckedVector<TStage>& tail, const StageBuilder* builder) {
  return NumericStageSearch(sand, std::move(column), starting, tail, builder, 6);
}

}  // namespace mc2
