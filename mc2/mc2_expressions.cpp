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

namespace mc2 {

namespace {

constexpr double kNaN = std::bit_cast<double>(kF64CanonicalNaN);

// B and D move between a double and its bit pattern, so the helpers below can run every operation
// through the integer soft-float routines.
uint64_t B(double x) { return F64Bits(x); }
double D(uint64_t x) { return F64Value(x); }
double Add(double x, double y) { return D(Sf64Add(B(x), B(y))); }
// Subtraction is addition with the sign bit of y flipped.
double Sub(double x, double y) { return D(Sf64Add(B(x), B(y) ^ kF64Sign)); }
double Mul(double x, double y) { return D(Sf64Mul(B(x), B(y))); }
double Div(double x, double y) { return D(Sf64Div(B(x), B(y))); }
double Sqrt(double x) { return D(Sf64Sqrt(B(x))); }
bool IsNan(double x) { return F64IsNan(B(x)); }
bool IsZero(double x) { return (B(x) & ~kF64Sign) == 0; }

double FromUnsigned(uint64_t v) { return D(Sf64RoundPack(0, 0, v, false)); }
// Negating in unsigned arithmetic gives the right magnitude for INT64_MIN too, 2^63, where a
// signed negation would overflow.
double FromSigned(int64_t v) {
  return D(Sf64RoundPack(v < 0 ? kF64Sign : 0, 0, v < 0 ? 0 - static_cast<uint64_t>(v) : v, false));
}

// The exact remainder of y by m (finite, m not zero), with the sign of y:
// y - trunc(y / m) * m, which binary64 always holds exactly.
double ExactFmod(double y, double m) {
  const uint64_t ay = B(y) & ~kF64Sign, am = B(m) & ~kF64Sign;
  // With the sign cleared, bit patterns order as the magnitudes do. A smaller y is its own
  // remainder, and from here on ey >= em.
  if (ay < am) return y;
  auto unpack = [](uint64_t a, uint64_t* sig, int32_t* exp) {
    const uint32_t field = static_cast<uint32_t>(a >> 52);
    *sig = field == 0 ? (a & 0x000FFFFFFFFFFFFFull) : (a & 0x000FFFFFFFFFFFFFull) | (uint64_t{1} << 52);
    *exp = field == 0 ? -1074 : static_cast<int32_t>(field) - 1075;
    // Brings the leading one to bit 52, so subnormals get the same 53-bit form as normal numbers.
    // The smallest subnormal has 63 leading zeros and is shifted by 52.
    const int shift = std::countl_zero(*sig) - 11;
    *sig <<= shift;
    *exp -= shift;
  };
  uint64_t sy, sm;
  int32_t ey, em;
  unpack(ay, &sy, &ey);
  unpack(am, &sm, &em);
  // Long division in binary: the significands are reduced first, then the exponent gap is worked
  // off up to 11 bits at a time, keeping only the remainder. For 7 mod 3 the gap is 1 and the
  // remainder ends as 2^51 at exponent -51, which is 1.
  uint64_t r = sy % sm;
  for (int32_t gap = ey - em; gap > 0;) {
    const int step = std::min<int32_t>(gap, 11);  // r < 2^53, so r << 11 fits
    r = (r << step) % sm;
    gap -= step;
  }
  return D(Sf64RoundPack(B(y) & kF64Sign, em, r, false));
}

CheckedVector<double> NanColumn(size_t n) { return CheckedVector<double>(n, kNaN); }

// The first p entries have no source and stay NaN; with p = 2, out[2] is x[0]. A lag of the whole
// length or more gives all NaN.
CheckedVector<double> Lag(const CheckedVector<double>& x, uint64_t p) {
  CheckedVector<double> out = NanColumn(x.size());
  for (size_t i = 0; i < x.size(); ++i) {
    if (i >= p) out[i] = x[i - p];
  }
  return out;
}

// x[i] / x[i-1] - 1, in that order of operations; rewriting it as a difference over x[i-1] could
// round differently. The first entry is NaN.
CheckedVector<double> RelativeChange(const CheckedVector<double>& x) {
  CheckedVector<double> out = NanColumn(x.size());
  for (size_t i = 1; i < x.size(); ++i) out[i] = Add(Div(x[i], x[i - 1]), -1.0);
  return out;
}

CheckedVector<double> Difference(const CheckedVector<double>& x) {
  CheckedVector<double> out = NanColumn(x.size());
  for (size_t i = 1; i < x.size(); ++i) out[i] = Sub(x[i], x[i - 1]);
  return out;
}

// Applies fn to the w values ending at each index: 0 mean, 1 sum, 2 root mean square, 3 standard
// deviation over w, 4 standard deviation over w - 1, 5 minimum, anything else maximum. Entries
// before the first full window are NaN.
CheckedVector<double> WindowFunction(const CheckedVector<double>& x, uint64_t w, int32_t fn) {
  const size_t n = x.size();
  const double e = FromUnsigned(w);
  if (fn == 0 || fn == 1 || fn == 2) {
    CheckedVector<double> squares = x;
    if (fn == 2) {
      for (double& v : squares) v = Mul(v, v);
    }
    CheckedVector<double> out = MovingSum(squares, w);
    if (fn == 1) return out;
    for (double& v : out) v = Div(v, e);
    if (fn == 2) {
      for (double& v : out) v = Sqrt(v);
    }
    return out;
  }
  CheckedVector<double> out = NanColumn(n);
  // Also protects the loops below, whose start index w - 1 would wrap for w = 0.
  if (w == 0 || w > n) return out;
  if (fn == 3 || fn == 4) {
    const CheckedVector<double> sums = MovingSum(x, w);
    // With fn 4 and w = 1 the divisor is zero, so 0 / 0 makes the result NaN.
    const double q = FromUnsigned(fn == 3 ? w : w - 1);
    for (size_t i = w - 1; i < n; ++i) {
      const double mean = Div(sums[i], e);
      double s = 0;
      for (size_t k = i + 1 - w; k <= i; ++k) {
        const double dev = Sub(x[k], mean);
        // The first square starts the sum instead of being added to zero, and the rest follow from
        // oldest to newest. Rounding depends on this order.
        s = k == i + 1 - w ? Mul(dev, dev) : Add(s, Mul(dev, dev));
      }
      out[i] = Sqrt(Div(s, q));
    }
    return out;
  }
  for (size_t i = w - 1; i < n; ++i) {
    double r = x[i + 1 - w];
    // Once r is NaN the scan stops, so one NaN anywhere in the window makes the result NaN.
    for (size_t k = i + 2 - w; k <= i && !IsNan(r); ++k) {
      const double v = x[k];
      // Between two zeros the later one wins whatever its sign, since a plain comparison treats +0
      // and -0 as equal and would keep the earlier. For the window 3, 1, 2 the minimum scan goes
      // 3, 1, 1.
      if (IsNan(v) || (IsZero(r) && IsZero(v)) || (fn == 5 ? v < r : v > r)) r = v;
    }
    out[i] = r;
  }
  return out;
}

// The length comes from l, so r must have at least as many entries.
CheckedVector<double> Quotient(const CheckedVector<double>& l, const CheckedVector<double>& r) {
  CheckedVector<double> out(l.size());
  for (size_t i = 0; i < l.size(); ++i) out[i] = Div(l[i], r[i]);
  return out;
}

// Adds the offset, then takes the remainder with the sign of the modulus rather than of the value.
CheckedVector<double> Modulus(const CheckedVector<double>& x, int64_t param, int64_t offset) {
  const double m = param == 0 ? 0.0 : FromSigned(param);
  const double o = offset == 0 ? 0.0 : FromSigned(offset);
  CheckedVector<double> out(x.size());
  for (size_t i = 0; i < x.size(); ++i) {
    const double y = Add(x[i], o);
    // ExactFmod requires a finite y and a nonzero m; a zero m would reach an integer modulo by
    // zero there.
    if (F64IsSpecial(B(y)) || IsZero(m)) {
      out[i] = kNaN;
      continue;
    }
    double r = ExactFmod(y, m);
    // Moves a remainder of the wrong sign into the modulus's range: -7 by 3 leaves -1, which
    // becomes 2, and 7 by -3 leaves 1, which becomes -2. A zero remainder is left alone.
    if (!IsZero(r) && ((B(r) ^ B(m)) & kF64Sign)) r = Add(r, m);
    out[i] = r;
  }
  return out;
}

void Canonicalise(CheckedVector<double>& values) {
  for (double& v : values) {
    if (F64IsSpecial(B(v))) v = kNaN;
  }
}

}  // namespace

// Each window is summed afresh from oldest to newest, so an entry depends only on its own w
// values. A running total would be cheaper but would round differently and carry a NaN into every
// later window.
CheckedVector<double> MovingSum(const CheckedVector<double>& x, uint64_t w) {
  CheckedVector<double> out = NanColumn(x.size());
  if (w == 0 || w > x.size()) return out;
  for (size_t i = w - 1; i < x.size(); ++i) {
    double s = x[i + 1 - w];
    for (size_t k = i + 2 - w; k <= i; ++k) s = Add(s, x[k]);
    out[i] = s;
  }
  return out;
}

// Evaluates the tree rooted at nodes[index] and moves its series into out, which is written only
// after every needed node has succeeded.
void EvalExpression(CheckedVector<double>& out, const CheckedVector<ExprNode>& nodes, size_t index,
                    const CheckedVector<CheckedVector<double>>& inputs) {
  if (index >= nodes.size()) RaiseIndexOutOfRange();
  // Mark the nodes the root depends on; an operand must precede its node.
  CheckedVector<uint8_t> needed(index + 1, 0);
  needed[index] = 1;
  auto operand = [&](size_t node, int32_t child) {
    // Requiring a strictly smaller index rules out cycles and guarantees that an operand is
    // computed before its user in the forward pass.
    if (child < 0 || static_cast<size_t>(child) >= node) RaiseIndexOutOfRange();
    return static_cast<size_t>(child);
  };
  // Going down from the root, every possible user of node k has already been visited when k is
  // reached, so one pass marks the whole tree. For root 3 using 1, and 1 using 0, node 2 is never
  // marked or evaluated.
  for (size_t k = index + 1; k-- > 0;) {
    if (!needed[k]) continue;
    const ExprNode& node = nodes[k];
    // Kinds 1 to 6 read a left operand and only kind 5 a right one. The switch below relies on
    // exactly these having been checked and marked.
    if (node.node_kind >= 1 && node.node_kind <= 6) needed[operand(k, node.left)] = 1;
    if (node.node_kind == 5) needed[operand(k, node.right)] = 1;
  }
  CheckedVector<CheckedVector<double>> results(index + 1);
  for (size_t k = 0; k <= index; ++k) {
    if (!needed[k]) continue;
    const ExprNode& node = nodes[k];
    CheckedVector<double> r;
    switch (node.node_kind) {
      case 0: r = inputs[static_cast<size_t>(static_cast<int64_t>(node.input))]; break;
      case 1:
        r = Lag(results[static_cast<size_t>(node.left)], node.param);
        break;
      case 2:
        r = RelativeChange(results[static_cast<size_t>(node.left)]);
        break;
      case 3:
        r = Difference(results[static_cast<size_t>(node.left)]);
        break;
      case 4:
        r = WindowFunction(results[static_cast<size_t>(node.left)], node.param, node.window_fn);
        break;
      case 5:
        r = Quotient(results[static_cast<size_t>(node.left)], results[static_cast<size_t>(node.right)]);
        break;
      case 6:
        r = Modulus(results[static_cast<size_t>(node.left)], static_cast<int64_t>(node.param), node.offset);
        break;
      // An unknown kind yields an empty series rather than an error.
      default: break;
    }
    // Done before the result is stored, so later nodes and the caller see one NaN pattern and no
    // infinities, including any that came in through inputs.
    Canonicalise(r);
    results[k] = std::move(r);
  }
  out = std::move(results[index]);
}

}  // namespace mc2
