// \file
// \brief decode_column_stages: undoing one transform stage of a value column.
//
// Each stage reads exactly its own streams, in the order its forward wrote
// them, from the region's StreamReader.  Every index, row and count taken
// from a stream or program is checked before use; a damaged program that
// would divide by zero fails with an error instead of trapping, and every
// size is bounded by the streams actually read before anything is sized.
#include <algorithm>

#include "mc2/mc2_column_stages.hpp"
#include "mc2/mc2_float_print.hpp"
#include "mc2/mc2_int_math.hpp"
#include "mc2/mc2_keys.hpp"
#include "mc2/mc2_softfloat.hpp"
#include "mc2/mc2_stage_rules.hpp"
#include "mc2/mc2_stages.hpp"
#include "mc2/mc2_stream_reader.hpp"

namespace m2 {

namespace {

using tv::StageType;

mcvec<long> read(TokenContext& ctx, std::string_view name) {
  if (ctx.reader == nullptr) raise_runtime_error("no stream reader");
  mcvec<long> stream;
  decode_streams(stream, *ctx.reader, name);
  return stream;
}

const mcvec<long>& key(TokenContext& ctx, const tv::TStage& stage, size_t k) {
  return resolve_key(ctx, stage.keys[k]);
}

// Rows given as a first row and then gaps to the previous one.
template <typename F>
void for_each_gap_row(const mcvec<long>& gaps, F&& visit) {
  int64_t row = 0;
  for (size_t j = 0; j < gaps.size(); ++j) {
    row = wadd(row, gaps[j]);
    visit(j, row);
  }
}

void undo_pool(TokenContext& ctx, mcvec<long>& v) {
  mcvec<long> dict = read(ctx, "dict");
  for (size_t i = 1; i < dict.size(); ++i) dict[i] = wadd(dict[i], dict[i - 1]);
  for (long& x : v) x = dict[static_cast<uint64_t>(x)];
}

void undo_refdelta(TokenContext& ctx, const tv::TStage& stage, mcvec<long>& v) {
  const mcvec<long>& refs = key(ctx, stage, 0);
  mcvec<long> out(v.size(), 0);
  for (size_t i = 0; i < v.size(); ++i) {
    int64_t r = refs[i];
    if (r < 0) r = static_cast<int64_t>(i) - 1;
    const int64_t base = r < 0 ? 0 : out[static_cast<uint64_t>(r)];
    out[i] = wadd(v[i], base);
  }
  v = std::move(out);
}

void undo_split(TokenContext& ctx, const tv::TStage& stage, mcvec<long>& v) {
  const mcvec<long>& k0 = key(ctx, stage, 0);
  const mcvec<long>& list = stage.values;
  // Without a group list no row has a group (the forward never writes one).
  if (list.empty() && !k0.empty()) raise_index_out_of_range();
  mcvec<size_t> group(k0.size());
  mcvec<uint64_t> rows_in_group(list.size() + 1, 0);
  for (size_t i = 0; i < k0.size(); ++i) {
    group[i] = split_group(list, k0[i]);
    ++rows_in_group[group[i]];
  }
  v.assign(k0.size(), 0);
  for (size_t g = 0; g <= list.size(); ++g) {
    if (rows_in_group[g] == 0) continue;
    const mcvec<long> s = read(ctx, numbered("g", g));
    size_t j = 0;
    for (size_t i = 0; i < k0.size(); ++i) {
      if (group[i] == g) v[i] = s[j++];
    }
  }
}

void undo_keydiv(TokenContext& ctx, const tv::TStage& stage, mcvec<long>& v) {
  const mcvec<long>& k0 = key(ctx, stage, 0);
  for (size_t i = 0; i < v.size(); ++i) v[i] = wmul(v[i], k0[i]);
  for (long d : distinct_sorted(k0)) {
    if (d <= 1) continue;
    const mcvec<long> rem = read(ctx, numbered("rem", static_cast<uint64_t>(d)));
    size_t j = 0;
    for (size_t i = 0; i < v.size(); ++i) {
      if (k0[i] == d) v[i] = wadd(v[i], rem[j++]);
    }
  }
}

void undo_ratedelta(TokenContext& ctx, const tv::TStage& stage, mcvec<long>& v) {
  if (stage.keys.empty()) {
    for (size_t i = 1; i < v.size(); ++i) v[i] = wadd(v[i], v[i - 1]);
    return;
  }
  mcvec<long> num, den;
  key_products_split(ctx, stage, 0, v.size(), num, den);
  for (size_t i = 1; i < v.size(); ++i) {
    v[i] = wadd(v[i], ratio_rescaled(v[i - 1], num[i - 1], den[i - 1], num[i], den[i]));
  }
}

void undo_keylag(TokenContext& ctx, const tv::TStage& stage, mcvec<long>& v) {
  const mcvec<long>& k0 = key(ctx, stage, 0);
  if (stage.keys.size() == 1) {
    for (size_t i = 1; i < v.size(); ++i) v[i] = wadd(v[i], k0[i - 1]);
    return;
  }
  mcvec<long> num, den;
  key_products_split(ctx, stage, 1, v.size(), num, den);
  for (size_t i = 1; i < v.size(); ++i) {
    v[i] = wadd(v[i], lag_rescaled(k0[i - 1], num[i - 1], den[i - 1], num[i], den[i]));
  }
}

void undo_weekday(TokenContext& ctx, const tv::TStage& stage, mcvec<long>& v) {
  const mcvec<long> rows = read(ctx, "exc.rows");
  const mcvec<long> days = read(ctx, "exc.days");
  const int64_t kept = static_cast<int64_t>(stage.values.size());
  for (long& x : v) {
    x = wadd(wadd(wmul(floor_div(x, kept), 7), stage.values[static_cast<size_t>(floor_mod(x, kept))]), 1);
  }
  for_each_gap_row(rows, [&](size_t j, int64_t row) { v[static_cast<uint64_t>(row)] = days[j]; });
}

void undo_product(TokenContext& ctx, const tv::TStage& stage, mcvec<long>& v) {
  const mcvec<long>& k0 = key(ctx, stage, 0);
  const mcvec<unsigned long>& k1 = latent_values(ctx, stage.keys[1]);
  for (size_t i = 0; i < v.size(); ++i) v[i] = wadd(v[i], product_prediction(stage, k0[i], k1[i]));
}

// The extra bits of bitlen, least significant bit of each byte first.
class BitSupply {
 public:
  explicit BitSupply(const mcvec<long>& bytes) : bytes_(bytes) {}
  // Takes `count` bits (lowest first); bits past bit 63 are consumed and
  // dropped.
  uint64_t take(uint32_t count) {
    uint64_t b = 0;
    for (uint32_t k = 0; k < count; ++k, ++position_) {
      const uint64_t bit = (static_cast<uint64_t>(bytes_[position_ / 8]) >> (position_ % 8)) & 1;
      if (k < 64) b |= bit << k;
    }
    return b;
  }

 private:
  const mcvec<long>& bytes_;
  uint64_t position_ = 0;
};

void undo_bitlen(TokenContext& ctx, const tv::TStage& stage, mcvec<long>& v) {
  mcvec<mcvec<long>> contexts(64);
  uint64_t symbols = 0;
  for (uint32_t c = 0; c < 64; ++c) {
    if ((stage.ctx_mask >> c) & 1) {
      contexts[c] = read(ctx, numbered("c", c));
      symbols += contexts[c].size();
    }
  }
  // Every row takes one symbol: a count beyond the symbols present cannot
  // decode, so refuse it before sizing anything by it.
  if (stage.count > symbols) raise_index_out_of_range();
  const size_t n = stage.count;
  mcvec<uint64_t> classes(n);
  mcvec<int8_t> signs(n);
  mcvec<size_t> cursor(64, 0);
  uint64_t previous = 0;
  for (size_t p = 0; p < n; ++p) {
    const uint32_t c = bitlen_context(previous);
    const int64_t s = contexts[c][cursor[c]++];
    if (s == INT64_MIN) raise_index_out_of_range();  // no class has this magnitude
    classes[p] = uabs(s);
    signs[p] = s > 0 ? 1 : s < 0 ? -1 : 0;
    previous = classes[p];
  }
  const mcvec<long> raw = read(ctx, "raw");
  BitSupply bits(raw);
  v.resize(n);
  for (size_t p = 0; p < n; ++p) {
    const uint64_t k = classes[p];
    uint64_t value = k;
    if (k > 15) {
      // Classes 16..20 and above 80 never come from an encoder; they still
      // give a defined value: 2^((k - 17) mod 64) plus k - 17 bits.
      const int32_t extra = static_cast<int32_t>(static_cast<uint32_t>(k - 17));
      const uint64_t b = extra > 0 ? bits.take(static_cast<uint32_t>(extra)) : 0;
      value = (uint64_t{1} << (static_cast<uint32_t>(extra) % 64)) + b;
    }
    v[p] = static_cast<int64_t>(value);
    if (stage.negative) v[p] = wmul(v[p], signs[p]);
  }
}

void undo_exprpred(TokenContext& ctx, const tv::TStage& stage, mcvec<long>& v) {
  mcvec<double> x;
  eval_expression(x, stage.expr, stage.expr.size() - 1, expression_inputs(ctx, stage));
  v.assign(x.size(), 0);
  for (size_t i = 0; i < x.size(); ++i) {
    int64_t p;
    if (mul_pow10_exact(f64_bits(x[i]), stage.pow10, stage.half_up == 1, &p)) v[i] = p;
  }
  const mcvec<long> rows = read(ctx, "rows");
  const mcvec<long> res = read(ctx, "res");
  for_each_gap_row(rows, [&](size_t j, int64_t row) {
    long& cell = v[static_cast<uint64_t>(row)];
    cell = wadd(cell, res[j]);
  });
}

void undo_radix(TokenContext& ctx, const tv::TStage& stage, mcvec<long>& v) {
  const mcvec<long> rows = read(ctx, "exc.rows");
  const mcvec<long> values = read(ctx, "exc.val");
  for (long& x : v) x = wadd(floor_mod(x, stage.b), wmul(floor_div(x, stage.b), stage.a));
  int64_t row = 0;
  for (size_t j = 0; j < rows.size() && j < values.size(); ++j) {
    row = wadd(row, rows[j]);
    if (row < 0 || static_cast<uint64_t>(row) >= v.size()) raise_runtime_error("radix exception row");
    v[static_cast<size_t>(row)] = values[j];
  }
}

void undo_keyrank(TokenContext& ctx, const tv::TStage& stage, mcvec<long>& v) {
  const mcvec<long> miss = read(ctx, "miss");
  const mcvec<long>& k0 = key(ctx, stage, 0);
  const mcvec<long>* k1 = stage.keys.size() >= 2 ? &key(ctx, stage, 1) : nullptr;
  if (v.size() > k0.size() || (k1 != nullptr && v.size() > k1->size())) raise_runtime_error("keyrank key");
  KeyrankLists lists(stage.count);
  size_t next_miss = 0;
  int64_t next_id = 0;
  for (size_t i = 0; i < v.size(); ++i) {
    const size_t list = lists.list_of(keyrank_key(k0, k1, i));
    const int64_t c = v[i];
    if (c > 0) {
      const uint64_t rank = static_cast<uint64_t>(c - 1);
      if (rank >= lists.size(list)) raise_runtime_error("keyrank rank");
      const int64_t item = lists.item(list, rank);
      lists.move_to_front(list, rank);
      v[i] = wadd(item, stage.mode == 1 ? 1 : 0);
    } else if (c == 0) {
      if (next_miss >= miss.size()) raise_runtime_error("keyrank misses");
      const int64_t m = miss[next_miss++];
      int64_t item = m;
      if (stage.mode == 1) {
        if (static_cast<uint64_t>(m) > static_cast<uint64_t>(next_id)) raise_runtime_error("keyrank index");
        item = m == 0 ? next_id++ : m - 1;
      }
      lists.insert_front(list, item);
      v[i] = m;
    } else {
      raise_runtime_error("keyrank rank");
    }
  }
}

}  // namespace

void decode_column_stages(TokenContext& ctx, const tv::TStage& stage, mcvec<long>& v) {
  const size_t n = v.size();
  switch (static_cast<StageType>(stage.type)) {
    case StageType::delta:
      for (size_t i = 1; i < n; ++i) v[i] = wadd(v[i], v[i - 1]);
      return;
    case StageType::pool: return undo_pool(ctx, v);
    case StageType::intgrid: {
      const mcvec<long> rem = read(ctx, "rem");
      for (size_t i = 0; i < n; ++i) v[i] = wadd(wadd(wmul(stage.a, v[i]), rem[i]), stage.b);
      return;
    }
    case StageType::ratgrid: {
      const mcvec<long> rem = read(ctx, "rem");
      for (size_t i = 0; i < n; ++i) v[i] = wadd(rem[i], rounded_quotient(wmul(stage.a, v[i]), stage.b));
      return;
    }
    case StageType::keysub: {
      const mcvec<long>& k0 = key(ctx, stage, 0);
      for (size_t i = 0; i < n; ++i) v[i] = wadd(v[i], k0[i]);
      return;
    }
    case StageType::minus1:
      for (long& x : v) x = wadd(x, 1);
      return;
    case StageType::refdelta: return undo_refdelta(ctx, stage, v);
    case StageType::split: return undo_split(ctx, stage, v);
    case StageType::decgrid: {
      mcvec<long> prod;
      key_product(ctx, stage, n, prod, stage.a);
      const mcvec<long> exc = read(ctx, "exc");
      for (size_t i = 0; i < n; ++i) v[i] = wadd(exc[i], decgrid_rebuild(stage, v[i], prod[i]));
      return;
    }
    case StageType::keymod: {
      mcvec<long> prod;
      key_product(ctx, stage, n, prod, stage.a);
      const mcvec<long> rem = read(ctx, "rem");
      for (size_t i = 0; i < n; ++i) v[i] = wadd(rem[i], wmul(v[i], prod[i]));
      return;
    }
    case StageType::keydiv: return undo_keydiv(ctx, stage, v);
    case StageType::ratedelta: return undo_ratedelta(ctx, stage, v);
    case StageType::keylag: return undo_keylag(ctx, stage, v);
    case StageType::extreme:
      for (size_t i = 0; i < n; ++i) {
        const int64_t m = extreme_of(ctx, stage, i);
        v[i] = stage.mode == 1 ? wsub(m, v[i]) : wadd(v[i], m);
      }
      return;
    case StageType::weekday: return undo_weekday(ctx, stage, v);
    case StageType::product: return undo_product(ctx, stage, v);
    case StageType::bitlen: return undo_bitlen(ctx, stage, v);
    case StageType::exprpred: return undo_exprpred(ctx, stage, v);
    case StageType::srcagg:
    case StageType::srcref: raise_source_table(stage.src_table);
    case StageType::bits: return reconstruct_floats(stage.slot, v, nullptr);
    case StageType::grid: {
      const mcvec<long> ulp = read(ctx, "ulp");
      return reconstruct_floats(stage.slot, v, &ulp);
    }
    case StageType::conveq: {
      mcvec<long> s;
      stage.scaled_values(key(ctx, stage, 0), s);
      for (size_t i = 0; i < n; ++i) {
        v[i] = wadd(v[i], s[i]);
        if (stage.width_bits == 32) v[i] = static_cast<uint32_t>(v[i]);
      }
      return;
    }
    case StageType::linpred: {
      const mcvec<long>& k0 = key(ctx, stage, 0);
      if (n > k0.size()) raise_runtime_error("linpred key");
      for (size_t i = 0; i < n; ++i) v[i] = wadd(v[i], rounded_quotient(wmul(stage.a, k0[i]), stage.b));
      return;
    }
    case StageType::ratio: {
      const mcvec<long>& k0 = key(ctx, stage, 0);
      const mcvec<long>& k1 = key(ctx, stage, 1);
      if (n > k0.size() || n > k1.size()) raise_runtime_error("ratio key");
      for (size_t i = 0; i < n; ++i) v[i] = wadd(v[i], ratio_prediction(stage.a, k0[i], k1[i]));
      return;
    }
    case StageType::radix: return undo_radix(ctx, stage, v);
    case StageType::keyrank: return undo_keyrank(ctx, stage, v);
    default: return;
  }
}

}  // namespace m2
