// \file
// \brief The greedy numeric stage search.
#include "mc2/planning/mc2_plan_search.hpp"

#include "mc2/mc2_costs.hpp"
#include "mc2/mc2_int_math.hpp"
#include "mc2/encoder/mc2_encoder_context.hpp"
#include "mc2/planning/mc2_plan_lattice.hpp"
#include "mc2/planning/mc2_plan_util.hpp"

namespace m2::dtx {

namespace {

double column_cost(EncoderContext& encoder, const mcvec<long>& values) {
  return stream_cost(encoder.costs, values.data(), values.size());
}

uint64_t gcd64(uint64_t a, uint64_t b) {
  while (b != 0) {
    const uint64_t t = a % b;
    a = b;
    b = t;
  }
  return a;
}

// The integer grid of a column: the common divisor g of every value's
// distance from the first, and the offset that puts the first on the grid.
bool integer_grid(const mcvec<long>& column, tv::TStage& stage) {
  if (column.size() < 8) return false;
  const int64_t v0 = column[0];
  uint64_t g = 0;
  for (long v : column) {
    const uint64_t d = v >= v0 ? uint64_t(v) - uint64_t(v0) : uint64_t(v0) - uint64_t(v);
    if (d == 0) continue;
    g = gcd64(g, d);
    if (g == 1) return false;
  }
  if (g < 2 || g > uint64_t(INT64_MAX)) return false;
  stage = stage_of(tv::StageType::intgrid);
  stage.a = static_cast<int64_t>(g);
  stage.b = floor_mod(v0, stage.a);
  return true;
}

mcvec<tv::TStage> candidates_of(EncoderContext& encoder, const mcvec<long>& column, const mcvec<tv::TStage>& tail,
                                const StageBuilder* builder) {
  mcvec<tv::TStage> out;
  if (column.size() >= 2) out.push_back(stage_of(tv::StageType::delta));
  tv::TStage grid;
  if (integer_grid(column, grid)) out.push_back(grid);
  int64_t num = 0, den = 0;
  if (!encoder.settings.quick_stage_search && count_distinct(encoder.costs, column) > 15 &&
      column_grid_plan(encoder.settings, column, num, den)) {
    tv::TStage ratgrid = stage_of(tv::StageType::ratgrid);
    ratgrid.a = num;
    ratgrid.b = den;
    out.push_back(ratgrid);
  }
  if (builder != nullptr) (*builder)(column, out);
  for (const tv::TStage& stage : tail) out.push_back(stage);
  return out;
}

}  // namespace

SearchResult numeric_stage_search(Sand& sand, mcvec<long> column, const mcvec<tv::TStage>& starting,
                                  const mcvec<tv::TStage>& tail, const StageBuilder* builder, int passes) {
  double applied = 0.0;
  for (const tv::TStage& stage : starting) applied += sand.stage_cost(stage, column);
  SearchResult best{starting, applied + column_cost(sand.encoder, column)};
  if (passes <= 0) return best;
  mcvec<tv::TStage> prefix = starting;
  SearchResult chain;
  bool accepted = false;
  double previous = best.cost;
  for (int pass = 0; pass < passes; ++pass) {
    const mcvec<tv::TStage> candidates = candidates_of(sand.encoder, column, tail, builder);
    // A pool finishes a list on the side; it is never extended.
    if (count_distinct(sand.encoder.costs, column) > 1) {
      mcvec<long> ranks = column;
      const tv::TStage pool = stage_of(tv::StageType::pool);
      const double t = applied + sand.stage_cost(pool, ranks) + column_cost(sand.encoder, ranks);
      if (t < best.cost - 0.5) {
        best.stages = prefix;
        best.stages.push_back(pool);
        best.cost = t;
      }
    }
    if (candidates.empty()) break;
    size_t winner = 0;
    double winner_total = 1e300, winner_stage = 0.0;
    mcvec<long> winner_residual;
    for (size_t c = 0; c < candidates.size(); ++c) {
      mcvec<long> copy = column;
      const double stage = sand.stage_cost(candidates[c], copy);
      const double t = applied + stage + column_cost(sand.encoder, copy);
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
    if (winner_total < best.cost - 0.5) {
      best.stages = prefix;
      best.cost = winner_total;
    }
    previous = winner_total;
  }
  // A pool-terminated best gives way to the greedy chain when the chain is
  // nearly as cheap: the chain's stages keep their structure for keys.
  const bool ends_in_pool =
      !best.stages.empty() && best.stages.back().type == static_cast<uint32_t>(tv::StageType::pool);
  if (accepted && ends_in_pool && chain.cost <= best.cost * 1.002 + 64 && chain.stages.size() > starting.size()) {
    return chain;
  }
  return best;
}

SearchResult numeric_stage_search2(Sand& sand, mcvec<long> column, const mcvec<tv::TStage>& starting,
                                   const mcvec<tv::TStage>& tail, const StageBuilder* builder) {
  return numeric_stage_search(sand, std::move(column), starting, tail, builder, 6);
}

}  // namespace m2::dtx
