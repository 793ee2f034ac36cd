// \file
// \brief Lattice arithmetic: the lattice score, approximate common divisors,
// candidate steps from pairs of gaps, and the period scan that refines a
// step by least squares over growing windows.
#include <cmath>

#include "mc2/mc2_softfloat.hpp"
#include "mc2/planning/mc2_plan_lattice.hpp"

namespace mc2 {

namespace {

constexpr double kTwoPi = 6.283185307179586;

// The angle of x on the lattice of `step`: its distance from the nearest
// lattice point as a fraction of a full turn.
double LatticeAngle(double x, double step) { return (x / step - std::rint(x / step)) * kTwoPi; }

// The fixed pseudo-random sequence of the pair draws.
uint64_t NextDraw(uint64_t& x) {
  x = x * 6364136223846793005ull + 1442695040888963407ull;
  return x >> 33;
}

void AppendPairSteps(double a, double b, double tol, CheckedVector<double>& out) {
  const double hi = a > b ? a : b;
  const double lo = a > b ? b : a;
  for (const double m : {1.0, 64.0, 4096.0}) {
    const double e = tol * m;
    if (lo > e) {
      const double g = ApproxGcd(hi, lo, e);
      if (g > e) out.push_back(g);
    }
  }
  // A rational step: the first convergent p/q of lo/hi (q <= 512) close
  // enough gives the common step lo/p = hi/q.
  const double rho = lo / hi;
  double remainder = rho;
  double p1 = 1, q1 = 0, p2 = 0, q2 = 1;
  for (int term = 0; term < 24; ++term) {
    const double a_term = std::floor(remainder);
    const double p = a_term * p1 + p2;
    const double q = a_term * q1 + q2;
    if (q > 512) return;
    if (p > 0 && std::fabs(rho - p / q) <= 3 * tol / hi + 1e-12) {
      out.push_back(lo / p);
      out.push_back(hi / q);
      return;
    }
    if (remainder - a_term < 1e-12) return;
    remainder = 1 / (remainder - a_term);
    p2 = p1;
    q2 = q1;
    p1 = p;
    q1 = q;
  }
}

}  // namespace

double LatticeScore(const double* values, size_t n, double step) {
  double cs = 0.0, sn = 0.0;
  for (size_t i = 0; i < n; ++i) {
    const double t = LatticeAngle(values[i], step);
    cs += DetCos(t);
    sn += DetSin(t);
  }
  return std::sqrt(cs * cs + sn * sn) / static_cast<double>(n);
}

double ApproxGcd(double a, double b, double eps) {
  double hi = a > b ? a : b;
  double lo = a > b ? b : a;
  for (int i = 0; i < 80; ++i) {
    if (lo <= eps) break;
    const double r = std::fabs(hi - std::floor(hi / lo + 0.5) * lo);
    hi = lo;
    lo = r;
  }
  return hi;
}

double ListGcd(const CheckedVector<double>& values, double eps) {
  double g = 0.0;
  for (size_t i = 0; i < values.size() && i < 12; ++i) g = g == 0.0 ? values[i] : ApproxGcd(g, values[i], eps);
  return g;
}

void GridStepCandidates(const CheckedVector<double>& gaps, size_t head, size_t draws, CheckedVector<double>& out,
                        double tol) {
  const size_t count = gaps.size();
  if (count == 0) return;
  const size_t h = head < count ? head : count;
  for (size_t i = 0; i < h; ++i) {
    for (size_t j = i + 1; j < h; ++j) AppendPairSteps(gaps[i], gaps[j], tol, out);
  }
  if (count > 1) {
    uint64_t x = 88172645463325252ull;
    for (size_t d = 0; d < draws; ++d) {
      const size_t i = NextDraw(x) % count;
      const size_t j = NextDraw(x) % count;
      if (i != j) AppendPairSteps(gaps[i], gaps[j], tol, out);
    }
  }
  for (const double k : {1.0, 2.0, 3.0, 4.0}) out.push_back(gaps[0] / k);
}

void ScanPeriods(const double* values, size_t n, double& step, double& origin) {
  for (const size_t w : {size_t{48}, size_t{128}, size_t{512}, size_t{2048}}) {
    origin = 0.0;
    const size_t m = n < w ? n : w;
    for (int pass = 0; pass < 2; ++pass) {
      const double c = step;
      double cs = 0.0, sn = 0.0;
      for (size_t i = 0; i < m; ++i) {
        const double t = LatticeAngle(values[i], c);
        cs += DetCos(t);
        sn += DetSin(t);
      }
      double phi;
      if (std::isnan(cs) || std::isnan(sn)) {
        phi = NAN;
      } else if (cs == 0.0) {
        phi = sn > 0 ? 0.25 : (sn < 0 ? -0.25 : 0.0);
      } else {
        phi = DetAtan2(sn, cs) / kTwoPi;
      }
      // Least squares of value against lattice index over the values that
      // lie within 0.1 of a lattice point.
      CheckedVector<double> ks, xs;
      double sk = 0.0, cnt = 0.0, sx = 0.0;
      for (size_t i = 0; i < m; ++i) {
        const double d = values[i] / c - phi;
        const double k = std::rint(d);
        if (std::fabs(d - k) < 0.1) {
          ks.push_back(k);
          xs.push_back(values[i]);
          sk += k;
          cnt += 1;
          sx += values[i];
        }
      }
      if (cnt < 8) break;
      const double mk = sk / cnt, mx = sx / cnt;
      double sxx = 0.0, sxy = 0.0;
      for (size_t i = 0; i < ks.size(); ++i) {
        sxx += (ks[i] - mk) * (ks[i] - mk);
        sxy += (xs[i] - mx) * (ks[i] - mk);
      }
      if (sxx == 0.0) break;
      step = sxy / sxx;
      origin = mx - mk * step;
      if (!(step > 0)) break;
    }
    if (n <= w) return;
  }
}

}  // namespace mc2
