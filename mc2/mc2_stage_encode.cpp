// \file
// \brief encode_column_stages: running one transform stage forward over a
// value column (the encoder's side; decode_column_stages is its inverse).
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

namespace m2 {

namespace {

using tv::StageType;

const mcvec<long>& key(TokenContext& ctx, const tv::TStage& stage, size_t k) {
  return resolve_key(ctx, stage.keys[k]);
}

// Row indexes as the first row and then gaps to the previous one.
void push_gap_row(mcvec<long>& rows, int64_t& last, size_t row) {
  rows.push_back(wsub(static_cast<int64_t>(row), last));
  last = static_cast<int64_t>(row);
}

void forward_split(TokenContext& ctx, const tv::TStage& stage, mcvec<long>& v, mcvec<mcvec<long>>& streams) {
  const mcvec<long>& k0 = key(ctx, stage, 0);
  mcvec<mcvec<long>> groups(stage.values.size() + 1);
  for (size_t i = 0; i < v.size(); ++i) groups[split_group(stage.values, k0[i])].push_back(v[i]);
  for (mcvec<long>& g : groups) {
    if (!g.empty()) streams.push_back(std::move(g));
  }
  v.clear();
}

void forward_decgrid(TokenContext& ctx, const tv::TStage& stage, mcvec<long>& v, mcvec<mcvec<long>>& streams) {
  mcvec<long> prod;
  key_product(ctx, stage, v.size(), prod, stage.a);
  mcvec<long> exc(v.size());
  for (size_t i = 0; i < v.size(); ++i) {
    const uint64_t x = stage.width_bits == 32 ? sf32_to_f64(static_cast<uint32_t>(v[i])) : static_cast<uint64_t>(v[i]);
    const uint64_t factor = prod[i] == 0 ? 0 : int64_to_double_exact(prod[i]);
    int64_t h = round_to_integer(sf64_mul(x, factor));
    if (decgrid_rebuild(stage, h, prod[i]) != v[i]) {
      if (decgrid_rebuild(stage, wsub(h, 1), prod[i]) == v[i]) {
        h = wsub(h, 1);
      } else if (decgrid_rebuild(stage, wadd(h, 1), prod[i]) == v[i]) {
        h = wadd(h, 1);
      }
    }
    exc[i] = wsub(v[i], decgrid_rebuild(stage, h, prod[i]));
    v[i] = h;
  }
  streams.push_back(std::move(exc));
}

void forward_keydiv(TokenContext& ctx, const tv::TStage& stage, mcvec<long>& v, mcvec<mcvec<long>>& streams) {
  const mcvec<long>& k0 = key(ctx, stage, 0);
  mcvec<long> remainders(v.size());
  for (size_t i = 0; i < v.size(); ++i) {
    remainders[i] = floor_mod(v[i], k0[i]);
    v[i] = floor_div(v[i], k0[i]);
  }
  for (long d : distinct_sorted(k0)) {
    if (d <= 1) continue;
    mcvec<long> stream;
    for (size_t i = 0; i < v.size(); ++i) {
      if (k0[i] == d) stream.push_back(remainders[i]);
    }
    streams.push_back(std::move(stream));
  }
}

void forward_ratedelta(TokenContext& ctx, const tv::TStage& stage, mcvec<long>& v) {
  if (stage.keys.empty()) {
    for (size_t i = v.size(); i-- > 1;) v[i] = wsub(v[i], v[i - 1]);
    return;
  }
  mcvec<long> num, den;
  key_products_split(ctx, stage, 0, v.size(), num, den);
  for (size_t i = v.size(); i-- > 1;) {
    v[i] = wsub(v[i], ratio_rescaled(v[i - 1], num[i - 1], den[i - 1], num[i], den[i]));
  }
}

void forward_keylag(TokenContext& ctx, const tv::TStage& stage, mcvec<long>& v) {
  const mcvec<long>& k0 = key(ctx, stage, 0);
  if (stage.keys.size() == 1) {
    for (size_t i = 1; i < v.size(); ++i) v[i] = wsub(v[i], k0[i - 1]);
    return;
  }
  mcvec<long> num, den;
  key_products_split(ctx, stage, 1, v.size(), num, den);
  for (size_t i = 1; i < v.size(); ++i) {
    v[i] = wsub(v[i], lag_rescaled(k0[i - 1], num[i - 1], den[i - 1], num[i], den[i]));
  }
}

void forward_weekday(const tv::TStage& stage, mcvec<long>& v, mcvec<mcvec<long>>& streams) {
  int32_t slots[7];
  weekday_slots(stage.values, slots);
  const int64_t kept = static_cast<int64_t>(stage.values.size());
  mcvec<long> rows, days;
  mcvec<uint8_t> exception(v.size(), 0);
  int64_t last = 0;
  for (size_t i = 0; i < v.size(); ++i) {
    const int64_t t = wsub(v[i], 1);
    const int32_t s = slots[floor_mod(t, 7)];
    if (s < 0) {
      push_gap_row(rows, last, i);
      days.push_back(v[i]);
      exception[i] = 1;
    }
    v[i] = wadd(std::max(s, 0), wmul(floor_div(t, 7), kept));
  }
  for (size_t i = 0; i < v.size(); ++i) {
    if (exception[i]) v[i] = i == 0 ? 0 : v[i - 1];
  }
  streams.push_back(std::move(rows));
  streams.push_back(std::move(days));
}

void forward_bitlen(tv::TStage& stage, mcvec<long>& v, mcvec<mcvec<long>>& streams, bool refresh) {
  if (refresh) {
    stage.count = static_cast<uint32_t>(v.size());
    stage.negative = std::any_of(v.begin(), v.end(), [](long x) { return x < 0; }) ? 1 : 0;
    stage.ctx_mask = 0;
    uint64_t previous = 0;
    for (long x : v) {
      stage.ctx_mask |= uint64_t{1} << bitlen_context(previous);
      previous = bitlen_class(x);
    }
  }
  mcvec<mcvec<long>> contexts(64);
  mcvec<long> raw;
  uint32_t bit = 0;
  uint64_t previous = 0;
  for (long x : v) {
    const uint32_t c = bitlen_class(x);
    const int64_t symbol = stage.negative && x < 0 ? -static_cast<int64_t>(c) : c;
    contexts[bitlen_context(previous)].push_back(symbol);
    previous = c;
    if (c > 15) {
      const uint64_t extra = uabs(x) - (uint64_t{1} << (c - 17));
      for (uint32_t k = 0; k < c - 17; ++k, ++bit) {
        if (bit % 8 == 0) raw.push_back(0);
        raw.back() |= static_cast<long>((extra >> k) & 1) << (bit % 8);
      }
    }
  }
  for (mcvec<long>& context : contexts) {
    if (!context.empty()) streams.push_back(std::move(context));
  }
  streams.push_back(std::move(raw));
  v.clear();
}

void forward_exprpred(TokenContext& ctx, const tv::TStage& stage, mcvec<long>& v, mcvec<mcvec<long>>& streams) {
  mcvec<double> x;
  eval_expression(x, stage.expr, stage.expr.size() - 1, expression_inputs(ctx, stage));
  mcvec<long> rows, residuals;
  int64_t last = 0;
  for (size_t i = 0; i < v.size(); ++i) {
    int64_t p;
    if (!mul_pow10_exact(f64_bits(x[i]), stage.pow10, stage.half_up == 1, &p)) p = 0;
    if (v[i] != p) {
      push_gap_row(rows, last, i);
      residuals.push_back(wsub(v[i], p));
    }
  }
  streams.push_back(std::move(rows));
  streams.push_back(std::move(residuals));
  v.clear();
}

void forward_radix(const tv::TStage& stage, mcvec<long>& v, mcvec<mcvec<long>>& streams) {
  mcvec<long> rows, values;
  int64_t last = 0, packed = 0;
  for (size_t i = 0; i < v.size(); ++i) {
    const int64_t d = floor_mod(v[i], stage.a);
    if (d < stage.b) {
      v[i] = wadd(d, wmul(floor_div(v[i], stage.a), stage.b));
      packed = v[i];
    } else {
      push_gap_row(rows, last, i);
      values.push_back(v[i]);
      v[i] = packed;
    }
  }
  streams.push_back(std::move(rows));
  streams.push_back(std::move(values));
}

void forward_keyrank(TokenContext& ctx, const tv::TStage& stage, mcvec<long>& v, mcvec<mcvec<long>>& streams) {
  const mcvec<long>& k0 = key(ctx, stage, 0);
  const mcvec<long>* k1 = stage.keys.size() >= 2 ? &key(ctx, stage, 1) : nullptr;
  if (v.size() > k0.size() || (k1 != nullptr && v.size() > k1->size())) raise_runtime_error("keyrank key");
  KeyrankLists lists(stage.count);
  mcvec<long> miss;
  int64_t next_id = 0;
  for (size_t i = 0; i < v.size(); ++i) {
    const size_t list = lists.list_of(keyrank_key(k0, k1, i));
    const int64_t x = v[i];
    int64_t item = x;
    if (stage.mode == 1) item = x >= 1 ? x - 1 : next_id++;
    const int64_t rank = lists.find(list, item);
    if (rank >= 0) {
      lists.move_to_front(list, static_cast<size_t>(rank));
      v[i] = rank + 1;
    } else {
      miss.push_back(x);
      lists.insert_front(list, item);
      v[i] = 0;
    }
  }
  streams.push_back(std::move(miss));
}

}  // namespace

void encode_column_stages(TokenContext& ctx, tv::TStage& stage, mcvec<long>& v, mcvec<mcvec<long>>& streams) {
  const size_t n = v.size();
  switch (static_cast<StageType>(stage.type)) {
    case StageType::delta:
      for (size_t i = n; i-- > 1;) v[i] = wsub(v[i], v[i - 1]);
      return;
    case StageType::pool:
      if (v.empty()) {
        streams.emplace_back();
        return;
      }
      return apply_stages(tv::SlotStage{.kind = tv::kSlotPool}, v, streams);
    case StageType::intgrid: {
      mcvec<long> rem(n);
      for (size_t i = 0; i < n; ++i) {
        const int64_t d = wsub(v[i], stage.b);
        const int64_t q = floor_div(d, stage.a);
        rem[i] = wsub(d, wmul(stage.a, q));
        v[i] = q;
      }
      streams.push_back(std::move(rem));
      return;
    }
    case StageType::ratgrid: {
      mcvec<long> rem(n);
      for (size_t i = 0; i < n; ++i) {
        const int64_t k = rounded_quotient(wmul(v[i], stage.b), stage.a);
        rem[i] = wsub(v[i], rounded_quotient(wmul(stage.a, k), stage.b));
        v[i] = k;
      }
      streams.push_back(std::move(rem));
      return;
    }
    case StageType::keysub: {
      const mcvec<long>& k0 = key(ctx, stage, 0);
      for (size_t i = 0; i < n; ++i) v[i] = wsub(v[i], k0[i]);
      return;
    }
    case StageType::minus1:
      for (long& x : v) x = wsub(x, 1);
      return;
    case StageType::refdelta: {
      const mcvec<long>& refs = key(ctx, stage, 0);
      mcvec<long> out(n);
      for (size_t i = 0; i < n; ++i) {
        int64_t r = refs[i];
        if (r < 0) r = static_cast<int64_t>(i) - 1;
        out[i] = r < 0 ? v[i] : wsub(v[i], v[static_cast<uint64_t>(r)]);
      }
      v = std::move(out);
      return;
    }
    case StageType::split: return forward_split(ctx, stage, v, streams);
    case StageType::decgrid: return forward_decgrid(ctx, stage, v, streams);
    case StageType::keymod: {
      mcvec<long> prod;
      key_product(ctx, stage, n, prod, stage.a);
      mcvec<long> rem(n);
      for (size_t i = 0; i < n; ++i) {
        const int64_t q = floor_div(v[i], prod[i]);
        rem[i] = wsub(v[i], wmul(q, prod[i]));
        v[i] = q;
      }
      streams.push_back(std::move(rem));
      return;
    }
    case StageType::keydiv: return forward_keydiv(ctx, stage, v, streams);
    case StageType::ratedelta: return forward_ratedelta(ctx, stage, v);
    case StageType::keylag: return forward_keylag(ctx, stage, v);
    case StageType::extreme:
      for (size_t i = 0; i < n; ++i) {
        const int64_t m = extreme_of(ctx, stage, i);
        v[i] = stage.mode == 1 ? wsub(m, v[i]) : wsub(v[i], m);
      }
      return;
    case StageType::weekday: return forward_weekday(stage, v, streams);
    case StageType::product: {
      const mcvec<long>& k0 = key(ctx, stage, 0);
      const mcvec<unsigned long>& k1 = latent_values(ctx, stage.keys[1]);
      for (size_t i = 0; i < n; ++i) v[i] = wsub(v[i], product_prediction(stage, k0[i], k1[i]));
      return;
    }
    case StageType::bitlen:
      return forward_bitlen(stage, v, streams, ctx.refresh_bitlen);
    case StageType::exprpred: return forward_exprpred(ctx, stage, v, streams);
    case StageType::srcagg:
    case StageType::srcref: raise_source_table(stage.src_table);
    case StageType::bits: return apply_stages(stage.slot, v, streams);
    case StageType::grid: return apply_stages(stage.slot, v, streams);
    case StageType::conveq: {
      mcvec<long> s;
      stage.scaled_values(key(ctx, stage, 0), s);
      for (size_t i = 0; i < n; ++i) {
        const int64_t x = stage.width_bits == 32 ? static_cast<int32_t>(static_cast<uint32_t>(v[i])) : v[i];
        v[i] = wsub(x, s[i]);
      }
      return;
    }
    case StageType::linpred: {
      const mcvec<long>& k0 = key(ctx, stage, 0);
      for (size_t i = 0; i < n; ++i) v[i] = wsub(v[i], rounded_quotient(wmul(stage.a, k0[i]), stage.b));
      return;
    }
    case StageType::ratio: {
      const mcvec<long>& k0 = key(ctx, stage, 0);
      const mcvec<long>& k1 = key(ctx, stage, 1);
      for (size_t i = 0; i < n; ++i) v[i] = wsub(v[i], ratio_prediction(stage.a, k0[i], k1[i]));
      return;
    }
    case StageType::radix: return forward_radix(stage, v, streams);
    case StageType::keyrank: return forward_keyrank(ctx, stage, v, streams);
    default: return;
  }
}

}  // namespace m2
