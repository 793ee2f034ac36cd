// \file
// \brief Keyrank proposals, stage transplants and column residuals of table
// planning (see mc2_table_column_support.hpp).
#include "mc2/discovery/mc2_table_column_support.hpp"

#include "mc2/planning/mc2_plan_util.hpp"

namespace mc2 {

namespace {

// Lets one column's coding draw on other columns. Reference lists become keyrank stages, or a
// planned class's stages are rewritten to point at the target's own neighbours. Both paths test
// planned flags before taking a key from another class, and recording a column's residual raises
// such a flag, so a column has to be recorded before others can refer to it.
constexpr uint32_t kKeyrankDepth = 16;

bool Usable(const ColumnRefs& refs, const TokenProgram& program, const ColumnRecord& r) {
  if (refs.planned[At(r.cls)][At(r.slot)] == 0) return false;
  const Slot& slot = ClassSlotAt(program.classes[At(r.cls)], At(r.slot));
  return slot.kind != 2 || slot.token_mode == 3;
}

// A reference within the class needs just class and slot (type 0); one from another class is type
// 8 and also names the reading class in i2.
Key ReferenceKey(const ColumnRecord& r, int cls) {
  Key key;
  key.type = r.cls == cls ? 0 : 8;
  key.i0 = r.cls;
  key.i1 = r.slot;
  key.i2 = r.cls == cls ? 0 : cls;
  return key;
}

bool IsTokenSlot(Sand& sand, int cls, int slot) { return sand.ColumnAt(cls, slot).kind == 2; }

// Rewrites the keys of one stage; false abandons the transplant.
bool RewriteKeys(const TransplantInput& in, int offset, TStage& stage, bool& first_cross, bool& redirected) {
  const int s = in.source, t = in.target;
  for (Key& key : stage.keys) {
    if (key.type == 8 && key.i2 == s) {
      // Without an offset the key keeps its distance from the source: source 3, key class 5 and
      // target 7 give class 9. An offset of 1 sends the first such key to class 8 instead, and
      // later keys keep their own distance.
      const int m = offset != 0 && first_cross ? offset : key.i0 - s;
      const int r = t + m;
      if (r <= 2) return false;
      first_cross = r >= in.class_limit || m == 0;
      if (first_cross) return false;
      const CheckedVector<uint8_t>& flags = (*in.planned)[At(r)];
      if (key.i1 < 0 || static_cast<size_t>(key.i1) >= flags.size() || flags[At(key.i1)] == 0) return false;
      const bool token = IsTokenSlot(*in.sand, r, key.i1);
      // The replacement must match the old reference in being a token or a number, since the stage
      // was chosen for that sort of key.
      if (token != IsTokenSlot(*in.sand, key.i0, key.i1)) return false;
      if (token && in.sand->ColumnAt(r, key.i1).token_mode != 3) return false;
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

void KeyrankCandidates(CheckedVector<TStage>& out, const ColumnRefs& refs, const TokenProgram& program, int cls,
                       int col, int32_t mode) {
  out.clear();
  const CheckedVector<int32_t>& list = refs.refs[At(cls)][At(col)];
  for (size_t i = 0; i < list.size(); ++i) {
    CheckedVector<const ColumnRecord*> picked;
    if (list[i] >= 0) {
      picked.push_back(&refs.records[At(list[i])]);
    } else {
      if (i + 2 >= list.size()) break;  // a pair needs two more entries
      picked.push_back(&refs.records[At(list[i + 1])]);
      picked.push_back(&refs.records[At(list[i + 2])]);
      // Skips the pair's two indices. In the list 4, -1, 2, 7 the first stage uses record 4 and
      // the second uses records 2 and 7 together.
      i += 2;
    }
    bool ok = true;
    for (const ColumnRecord* r : picked) ok &= Usable(refs, program, *r);
    // One unusable half drops the whole pair.
    if (!ok) continue;
    TStage stage = StageOf(StageType::keyrank);
    stage.mode = mode;
    stage.count = kKeyrankDepth;
    for (const ColumnRecord* r : picked) stage.keys.push_back(ReferenceKey(*r, cls));
    out.push_back(std::move(stage));
  }
}

bool TransplantColumnStages(const TransplantInput& in, int offset, CheckedVector<TStage>& out) {
  out.clear();
  CheckedVector<long> w = *in.values;
  const CheckedVector<TStage> source = in.sand->ColumnAt(in.source, 0).main_stages;
  bool first_cross = true;  // an offset redirects the first cross-class key only
  bool redirected = false;
  for (const TStage& original : source) {
    if (original.type == static_cast<uint32_t>(StageType::split)) break;
    TStage stage = original;
    if (!RewriteKeys(in, offset, stage, first_cross, redirected)) return false;
    // The source's bit-length stage is replaced by one built from the target's values as the
    // earlier stages left them.
    if (stage.type == static_cast<uint32_t>(StageType::bitlen)) {
      stage = MakeBitlenStage(w, static_cast<int>(w.size()));
    }
    in.sand->StageCost(stage, w);
    out.push_back(std::move(stage));
    // Once a stage changes the number of values, they no longer line up with the column's rows, so
    // that stage is kept and the rest are dropped.
    if (w.size() != in.values->size()) break;
  }
  // False also covers a list that was copied without redirecting a key, so out may hold stages
  // even then.
  return redirected;
}

void TableColumnResidual(Sand& sand, CheckedVector<CheckedVector<uint8_t>>& planned, int cls, int slot,
                         const CheckedVector<TStage>& stages) {
  TokenContext& keys = sand.keys;
  const CheckedVector<long> values = keys.values[At(cls)][At(slot)];
  CheckedVector<long> residual, snapshot;
  sand.ResidualCost(stages, values, &residual, &snapshot);
  keys.stored[At(cls)][At(slot)] = std::move(residual);
  keys.stage_latent[At(cls)][At(slot)] = snapshot.empty() ? values : std::move(snapshot);
  planned[At(cls)][At(slot)] = 1;
  keys.key_cache.clear();
}

}  // namespace mc2
