// \file
// \brief Keyrank proposals, stage transplants and column residuals of table
// planning (see mc2_table_column_support.hpp).
#include "mc2/discovery/mc2_table_column_support.hpp"

#include "mc2/planning/mc2_plan_util.hpp"

namespace m2::dtx {

namespace {

constexpr uint32_t kKeyrankDepth = 16;

bool usable(const ColumnRefs& refs, const TokenProgram& program, const ColumnRecord& r) {
  if (refs.planned[at(r.cls)][at(r.slot)] == 0) return false;
  const tv::Slot& slot = class_slot_at(program.classes[at(r.cls)], at(r.slot));
  return slot.kind != 2 || slot.token_mode == 3;
}

tv::Key reference_key(const ColumnRecord& r, int cls) {
  tv::Key key;
  key.type = r.cls == cls ? 0 : 8;
  key.i0 = r.cls;
  key.i1 = r.slot;
  key.i2 = r.cls == cls ? 0 : cls;
  return key;
}

bool is_token_slot(Sand& sand, int cls, int slot) { return sand.column_at(cls, slot).kind == 2; }

// Rewrites the keys of one stage; false abandons the transplant.
bool rewrite_keys(const TransplantInput& in, int offset, tv::TStage& stage, bool& first_cross, bool& redirected) {
  const int s = in.source, t = in.target;
  for (tv::Key& key : stage.keys) {
    if (key.type == 8 && key.i2 == s) {
      const int m = offset != 0 && first_cross ? offset : key.i0 - s;
      const int r = t + m;
      if (r <= 2) return false;
      first_cross = r >= in.class_limit || m == 0;
      if (first_cross) return false;
      const mcvec<uint8_t>& flags = (*in.planned)[at(r)];
      if (key.i1 < 0 || static_cast<size_t>(key.i1) >= flags.size() || flags[at(key.i1)] == 0) return false;
      const bool token = is_token_slot(*in.sand, r, key.i1);
      if (token != is_token_slot(*in.sand, key.i0, key.i1)) return false;
      if (token && in.sand->column_at(r, key.i1).token_mode != 3) return false;
      key.i0 = r;
      key.i2 = t;
      redirected = true;
    } else if ((key.type == 0 || key.type == 1) && key.i0 == s) {
      key.i0 = t;
    } else {
      return false;
    }
  }
  return true;
}

}  // namespace

void keyrank_candidates(mcvec<tv::TStage>& out, const ColumnRefs& refs, const TokenProgram& program, int cls,
                        int col, int32_t mode) {
  out.clear();
  const mcvec<int32_t>& list = refs.refs[at(cls)][at(col)];
  for (size_t i = 0; i < list.size(); ++i) {
    mcvec<const ColumnRecord*> picked;
    if (list[i] >= 0) {
      picked.push_back(&refs.records[at(list[i])]);
    } else {
      if (i + 2 >= list.size()) break;  // a pair needs two more entries
      picked.push_back(&refs.records[at(list[i + 1])]);
      picked.push_back(&refs.records[at(list[i + 2])]);
      i += 2;
    }
    bool ok = true;
    for (const ColumnRecord* r : picked) ok &= usable(refs, program, *r);
    if (!ok) continue;
    tv::TStage stage = stage_of(tv::StageType::keyrank);
    stage.mode = mode;
    stage.count = kKeyrankDepth;
    for (const ColumnRecord* r : picked) stage.keys.push_back(reference_key(*r, cls));
    out.push_back(std::move(stage));
  }
}

bool transplant_column_stages(const TransplantInput& in, int offset, mcvec<tv::TStage>& out) {
  out.clear();
  mcvec<long> w = *in.values;
  const mcvec<tv::TStage> source = in.sand->column_at(in.source, 0).main_stages;
  bool first_cross = true;  // an offset redirects the first cross-class key only
  bool redirected = false;
  for (const tv::TStage& original : source) {
    if (original.type == static_cast<uint32_t>(tv::StageType::split)) break;
    tv::TStage stage = original;
    if (!rewrite_keys(in, offset, stage, first_cross, redirected)) return false;
    if (stage.type == static_cast<uint32_t>(tv::StageType::bitlen)) {
      stage = make_bitlen_stage(w, static_cast<int>(w.size()));
    }
    in.sand->stage_cost(stage, w);
    out.push_back(std::move(stage));
    if (w.size() != in.values->size()) break;
  }
  return redirected;
}

void table_column_residual(Sand& sand, mcvec<mcvec<uint8_t>>& planned, int cls, int slot,
                           const mcvec<tv::TStage>& stages) {
  TokenContext& keys = sand.keys;
  const mcvec<long> values = keys.values[at(cls)][at(slot)];
  mcvec<long> residual, snapshot;
  sand.residual_cost(stages, values, &residual, &snapshot);
  keys.stored[at(cls)][at(slot)] = std::move(residual);
  keys.stage_latent[at(cls)][at(slot)] = snapshot.empty() ? values : std::move(snapshot);
  planned[at(cls)][at(slot)] = 1;
  keys.key_cache.clear();
}

}  // namespace m2::dtx
