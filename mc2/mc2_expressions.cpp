// \file
// \brief Derived series: the expression trees of the exprpred stage,
// evaluated with the soft-float routines.
//
// Nodes come from programs, so the evaluator never recurses: it marks the
// nodes the root depends on (operands must come before their node) and
// evaluates them in index order.  Every infinity or NaN a node produces
// becomes the quiet NaN 0x7FF8000000000000, so no node sees an infinity.
#include <algorithm>
#include <bit>

#include "mc2/mc2_keys.hpp"
#include "mc2/mc2_softfloat.hpp"

namespace m2 {

namespace {

constexpr double kNaN = std::bit_cast<double>(kF64CanonicalNaN);

uint64_t b(double x) { return f64_bits(x); }
double d(uint64_t x) { return f64_value(x); }
double add(double x, double y) { return d(sf64_add(b(x), b(y))); }
double sub(double x, double y) { return d(sf64_add(b(x), b(y) ^ kF64Sign)); }
double mul(double x, double y) { return d(sf64_mul(b(x), b(y))); }
double div(double x, double y) { return d(sf64_div(b(x), b(y))); }
double sqrt(double x) { return d(sf64_sqrt(b(x))); }
bool is_nan(double x) { return f64_is_nan(b(x)); }
bool is_zero(double x) { return (b(x) & ~kF64Sign) == 0; }

double from_unsigned(uint64_t v) { return d(sf64_round_pack(0, 0, v, false)); }
double from_signed(int64_t v) {
  return d(sf64_round_pack(v < 0 ? kF64Sign : 0, 0, v < 0 ? 0 - static_cast<uint64_t>(v) : v, false));
}

// The exact remainder of y by m (finite, m not zero), with the sign of y:
// y - trunc(y / m) * m, which binary64 always holds exactly.
double exact_fmod(double y, double m) {
  const uint64_t ay = b(y) & ~kF64Sign, am = b(m) & ~kF64Sign;
  if (ay < am) return y;
  auto unpack = [](uint64_t a, uint64_t* sig, int32_t* exp) {
    const uint32_t field = static_cast<uint32_t>(a >> 52);
    *sig = field == 0 ? (a & 0x000FFFFFFFFFFFFFull) : (a & 0x000FFFFFFFFFFFFFull) | (uint64_t{1} << 52);
    *exp = field == 0 ? -1074 : static_cast<int32_t>(field) - 1075;
    const int shift = std::countl_zero(*sig) - 11;
    *sig <<= shift;
    *exp -= shift;
  };
  uint64_t sy, sm;
  int32_t ey, em;
  unpack(ay, &sy, &ey);
  unpack(am, &sm, &em);
  uint64_t r = sy % sm;
  for (int32_t gap = ey - em; gap > 0;) {
    const int step = std::min<int32_t>(gap, 11);  // r < 2^53, so r << 11 fits
    r = (r << step) % sm;
    gap -= step;
  }
  return d(sf64_round_pack(b(y) & kF64Sign, em, r, false));
}

mcvec<double> nan_column(size_t n) { return mcvec<double>(n, kNaN); }

mcvec<double> lag(const mcvec<double>& x, uint64_t p) {
  mcvec<double> out = nan_column(x.size());
  for (size_t i = 0; i < x.size(); ++i) {
    if (i >= p) out[i] = x[i - p];
  }
  return out;
}

mcvec<double> relative_change(const mcvec<double>& x) {
  mcvec<double> out = nan_column(x.size());
  for (size_t i = 1; i < x.size(); ++i) out[i] = add(div(x[i], x[i - 1]), -1.0);
  return out;
}

mcvec<double> difference(const mcvec<double>& x) {
  mcvec<double> out = nan_column(x.size());
  for (size_t i = 1; i < x.size(); ++i) out[i] = sub(x[i], x[i - 1]);
  return out;
}

mcvec<double> window_function(const mcvec<double>& x, uint64_t w, int32_t fn) {
  const size_t n = x.size();
  const double e = from_unsigned(w);
  if (fn == 0 || fn == 1 || fn == 2) {
    mcvec<double> squares = x;
    if (fn == 2) {
      for (double& v : squares) v = mul(v, v);
    }
    mcvec<double> out = moving_sum(squares, w);
    if (fn == 1) return out;
    for (double& v : out) v = div(v, e);
    if (fn == 2) {
      for (double& v : out) v = sqrt(v);
    }
    return out;
  }
  mcvec<double> out = nan_column(n);
  if (w == 0 || w > n) return out;
  if (fn == 3 || fn == 4) {
    const mcvec<double> sums = moving_sum(x, w);
    const double q = from_unsigned(fn == 3 ? w : w - 1);
    for (size_t i = w - 1; i < n; ++i) {
      const double mean = div(sums[i], e);
      double s = 0;
      for (size_t k = i + 1 - w; k <= i; ++k) {
        const double dev = sub(x[k], mean);
        s = k == i + 1 - w ? mul(dev, dev) : add(s, mul(dev, dev));
      }
      out[i] = sqrt(div(s, q));
    }
    return out;
  }
  for (size_t i = w - 1; i < n; ++i) {
    double r = x[i + 1 - w];
    for (size_t k = i + 2 - w; k <= i && !is_nan(r); ++k) {
      const double v = x[k];
      if (is_nan(v) || (is_zero(r) && is_zero(v)) || (fn == 5 ? v < r : v > r)) r = v;
    }
    out[i] = r;
  }
  return out;
}

mcvec<double> quotient(const mcvec<double>& l, const mcvec<double>& r) {
  mcvec<double> out(l.size());
  for (size_t i = 0; i < l.size(); ++i) out[i] = div(l[i], r[i]);
  return out;
}

mcvec<double> modulus(const mcvec<double>& x, int64_t param, int64_t offset) {
  const double m = param == 0 ? 0.0 : from_signed(param);
  const double o = offset == 0 ? 0.0 : from_signed(offset);
  mcvec<double> out(x.size());
  for (size_t i = 0; i < x.size(); ++i) {
    const double y = add(x[i], o);
    if (f64_is_special(b(y)) || is_zero(m)) {
      out[i] = kNaN;
      continue;
    }
    double r = exact_fmod(y, m);
    if (!is_zero(r) && ((b(r) ^ b(m)) & kF64Sign)) r = add(r, m);
    out[i] = r;
  }
  return out;
}

void canonicalise(mcvec<double>& values) {
  for (double& v : values) {
    if (f64_is_special(b(v))) v = kNaN;
  }
}

}  // namespace

mcvec<double> moving_sum(const mcvec<double>& x, uint64_t w) {
  mcvec<double> out = nan_column(x.size());
  if (w == 0 || w > x.size()) return out;
  for (size_t i = w - 1; i < x.size(); ++i) {
    double s = x[i + 1 - w];
    for (size_t k = i + 2 - w; k <= i; ++k) s = add(s, x[k]);
    out[i] = s;
  }
  return out;
}

void eval_expression(mcvec<double>& out, const mcvec<tv::ExprNode>& nodes, size_t index,
                     const mcvec<mcvec<double>>& inputs) {
  if (index >= nodes.size()) raise_index_out_of_range();
  // Mark the nodes the root depends on; an operand must precede its node.
  mcvec<uint8_t> needed(index + 1, 0);
  needed[index] = 1;
  auto operand = [&](size_t node, int32_t child) {
    if (child < 0 || static_cast<size_t>(child) >= node) raise_index_out_of_range();
    return static_cast<size_t>(child);
  };
  for (size_t k = index + 1; k-- > 0;) {
    if (!needed[k]) continue;
    const tv::ExprNode& node = nodes[k];
    if (node.node_kind >= 1 && node.node_kind <= 6) needed[operand(k, node.left)] = 1;
    if (node.node_kind == 5) needed[operand(k, node.right)] = 1;
  }
  mcvec<mcvec<double>> results(index + 1);
  for (size_t k = 0; k <= index; ++k) {
    if (!needed[k]) continue;
    const tv::ExprNode& node = nodes[k];
    mcvec<double> r;
    switch (node.node_kind) {
      case 0: r = inputs[static_cast<size_t>(static_cast<int64_t>(node.input))]; break;
      case 1: r = lag(results[static_cast<size_t>(node.left)], node.param); break;
      case 2: r = relative_change(results[static_cast<size_t>(node.left)]); break;
      case 3: r = difference(results[static_cast<size_t>(node.left)]); break;
      case 4: r = window_function(results[static_cast<size_t>(node.left)], node.param, node.window_fn); break;
      case 5:
        r = quotient(results[static_cast<size_t>(node.left)], results[static_cast<size_t>(node.right)]);
        break;
      case 6:
        r = modulus(results[static_cast<size_t>(node.left)], static_cast<int64_t>(node.param), node.offset);
        break;
      default: break;
    }
    canonicalise(r);
    results[k] = std::move(r);
  }
  out = std::move(results[index]);
}

}  // namespace m2
