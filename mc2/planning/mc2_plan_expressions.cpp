// \file
// \brief Derived-key expressions for trial evaluation: the node list of a
// rule and an evaluator over columns of doubles.
//
// The trial uses the machine's IEEE doubles (and fmod, sqrt), so it is only
// a guide: a rule the planner adopts is priced and coded by the stage
// coder, which evaluates the same nodes with the deterministic soft float.
#include <cmath>
#include <limits>

#include "mc2/planning/mc2_plan_class_kit.hpp"

namespace mc2 {

namespace {

// Expressions are flat node lists in which a node names its inputs by index, and those inputs must
// come earlier in the list. BaseExpression writes lists in that order, so the last node is the
// result; TrialEvalExpression starts at a chosen node and Evaluate recurses back to the source
// columns, computing a whole column per node. NaN marks a row without a value throughout, and it
// spreads to the rows computed from it.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

ExprNode Node(uint32_t kind, int32_t left, uint64_t param = 0, int64_t offset = 0) {
  ExprNode n;
  n.node_kind = kind;
  n.left = left;
  n.param = param;
  n.offset = offset;
  return n;
}

// fn selects mean (0), sum (1), root mean square (2), standard deviation over w (3) or w - 1 (4),
// minimum (5), and otherwise maximum. Rows before w - 1 lack a full window and stay NaN; a width
// of 0 or above the column length leaves the whole result NaN.
CheckedVector<double> Window(const CheckedVector<double>& x, uint64_t w, int32_t fn) {
  const size_t n = x.size();
  CheckedVector<double> out(n, kNaN);
  if (w == 0 || w > n) return out;
  if (fn == 0 || fn == 1) {
    const CheckedVector<double> sums = TrialMovingSum(x, w);
    for (size_t i = 0; i < n; ++i) out[i] = fn == 0 ? sums[i] / static_cast<double>(w) : sums[i];
    return out;
  }
  if (fn == 2) {
    CheckedVector<double> squares(n);
    for (size_t i = 0; i < n; ++i) squares[i] = x[i] * x[i];
    const CheckedVector<double> sums = TrialMovingSum(squares, w);
    for (size_t i = 0; i < n; ++i) {
      const double q = sums[i] / static_cast<double>(w);
      out[i] = q < 0 || std::isnan(q) ? kNaN : std::sqrt(q);
    }
    return out;
  }
  if (fn == 3 || fn == 4) {
    const CheckedVector<double> sums = TrialMovingSum(x, w);
    for (size_t i = w - 1; i < n; ++i) {
      const double mean = sums[i] / static_cast<double>(w);
      double squares = 0.0;
      // Squares are taken around each window's own mean. For 2 and 4 the mean is 3 and the sum 2,
      // so fn 3 gives 1 and fn 4 about 1.414; a width of 1 under fn 4 is 0 / 0, hence NaN.
      for (size_t k = i + 1 - w; k <= i; ++k) squares += (x[k] - mean) * (x[k] - mean);
      const double divisor = fn == 3 ? static_cast<double>(w) : static_cast<double>(w) - 1;
      out[i] = std::sqrt(squares / divisor);
    }
    return out;
  }
  for (size_t i = w - 1; i < n; ++i) {
    double m = x[i + 1 - w];
    for (size_t k = i + 2 - w; k <= i && !std::isnan(m); ++k) {
      // std::min and std::max would keep m when x[k] is NaN, because comparisons with NaN are
      // false, so the missing value has to be passed on by hand.
      if (std::isnan(x[k])) {
        m = kNaN;
      } else {
        m = fn == 5 ? std::min(m, x[k]) : std::max(m, x[k]);
      }
    }
    out[i] = m;
  }
  return out;
}

CheckedVector<double> Evaluate(const CheckedVector<ExprNode>& nodes, size_t index,
                               const CheckedVector<CheckedVector<double>>& columns, size_t depth) {
  const ExprNode& nd = nodes[index];
  // Inputs are earlier nodes; anything else would loop.
  auto input = [&](int32_t i) {
    if (i < 0 || static_cast<size_t>(i) >= index || depth > nodes.size()) RaiseIndexOutOfRange();
    return Evaluate(nodes, static_cast<size_t>(i), columns, depth + 1);
  };
  CheckedVector<double> out;
  switch (nd.node_kind) {
    case 0: out = columns[static_cast<size_t>(static_cast<int64_t>(nd.input))]; break;
    case 1: {
      const CheckedVector<double> x = input(nd.left);
      out.assign(x.size(), kNaN);
      // With a lag of 2, row 5 takes row 3 and rows 0 and 1 stay NaN; a lag beyond the column
      // length skips the loop.
      for (size_t i = nd.param; i < x.size(); ++i) out[i] = x[i - nd.param];
      break;
    }
    case 2:
    case 3: {
      const CheckedVector<double> x = input(nd.left);
      out.assign(x.size(), kNaN);
      for (size_t i = 1; i < x.size(); ++i) out[i] = nd.node_kind == 2 ? x[i] / x[i - 1] - 1.0 : x[i] - x[i - 1];
      break;
    }
    case 4:
      out = Window(input(nd.left), nd.param, nd.window_fn);
      break;
    case 5: {
      const CheckedVector<double> a = input(nd.left);
      const CheckedVector<double> b = input(nd.right);
      out.resize(a.size());
      for (size_t i = 0; i < a.size(); ++i) out[i] = a[i] / b[i];
      break;
    }
    case 6: {
      const CheckedVector<double> x = input(nd.left);
      const double p = static_cast<double>(static_cast<int64_t>(nd.param));
      out.resize(x.size());
      for (size_t i = 0; i < x.size(); ++i) {
        double r = std::fmod(static_cast<double>(nd.offset) + x[i], p);
        // fmod takes the sign of the dividend, so the remainder is moved to the sign of p: -1
        // modulo 7 gives -1 and then 6. An exact 0 is left alone.
        if (r != 0 && std::signbit(r) != std::signbit(p)) r += p;
        out[i] = r;
      }
      break;
    }
    default: return {};
  }
  // Divisions by zero in the ratio nodes are not tested there; their infinities become NaN here,
  // before another node reads them.
  for (double& v : out) {
    if (!std::isfinite(v)) v = kNaN;
  }
  return out;
}

}  // namespace

// The transform comes before the lag, matching TransformCandidates, which shifts an already
// transformed window. A difference lagged by 2 gives three nodes: the source, kind 3 on node 0,
// and kind 1 on node 1 with param 2. A weekday rule ignores both settings.
CheckedVector<ExprNode> BaseExpression(const Derivation& rule) {
  CheckedVector<ExprNode> nodes{Node(0, -1)};
  if (rule.weekday == 1) {
    nodes.push_back(Node(6, 0, 7, rule.shift));
    return nodes;
  }
  if (rule.transform == 1 || rule.transform == 2) {
    nodes.push_back(Node(rule.transform == 1 ? 2 : 3, static_cast<int32_t>(nodes.size()) - 1));
  }
  if (rule.lag != 0) nodes.push_back(Node(1, static_cast<int32_t>(nodes.size()) - 1, static_cast<uint64_t>(rule.lag)));
  return nodes;
}

CheckedVector<double> TrialEvalExpression(const CheckedVector<ExprNode>& nodes, int index,
                                          const CheckedVector<CheckedVector<double>>& columns) {
  return Evaluate(nodes, static_cast<size_t>(static_cast<int64_t>(index)), columns, 0);
}

CheckedVector<double> TrialMovingSum(const CheckedVector<double>& x, uint64_t w) {
  const size_t n = x.size();
  CheckedVector<double> out(n, kNaN);
  if (w == 0 || w > n) return out;
  for (size_t i = w - 1; i < n; ++i) {
    double s = 0.0;
    // Each window is summed afresh, at a cost of n times w. A running sum would carry one NaN into
    // all later rows, whereas here it affects only the windows that contain it.
    for (size_t k = i + 1 - w; k <= i; ++k) s += x[k];
    out[i] = s;
  }
  return out;
}

}  // namespace mc2
