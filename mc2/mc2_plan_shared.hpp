// \file
// \brief Planning records and helpers shared by structure discovery, the
// class planners and the text planner (dtx).  The helpers are defined
// with the planning code; this header fixes their one name and signature.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>

#include "mc2/mc2_records.hpp"
#include "mc2/mc2_vec.hpp"

namespace mc2 {

// One latent column a class will carry.
struct LatentPlan {
  int32_t index = 0;            ///< the latent's number (keys of type 4 name it): 0 "F", 1 "den", 2 "g", 3.. "M<slot>"
  uint8_t kind = 0;             ///< 0 a column of integers, 1 a column of factors
  CheckedVector<long> values;   ///< kind 0: per row
  CheckedVector<long> factors;  ///< kind 1: per row, binary64 patterns
  CheckedVector<long> starts;   ///< kind 1: first row of every run
  CheckedVector<long> codes;    ///< kind 1: one code per run
  std::string name;
};

// The plan of one class of numeric slots: its latent columns, the complete
// stage list chosen for some of its value columns (keyed by column index),
// and a flag byte of the caller's.
struct NumPlan {
  CheckedVector<LatentPlan> latents;
  std::map<int32_t, CheckedVector<TStage>> stages;
  uint8_t flag = 0;
};

// Divisors of n up to min(n, 4096), ascending; empty for n <= 0.
CheckedVector<long> SmallDivisors(int64_t n);

// For each printed float value, the numerator over the row's denominator
// whose rounding to `decimals` digits gives the value back bit for bit.
void ExactNumerators(const CheckedVector<unsigned long>& values, const CheckedVector<long>& denominators,
                     int32_t float_bits, int32_t decimals, CheckedVector<long>& numerators,
                     CheckedVector<uint8_t>& exact);

// The cheapest choice of one state per row (Viterbi; ties keep the lowest
// state).
void MinCostPath(const CheckedVector<double>& node_cost, uint64_t rows, uint64_t states,
                 const CheckedVector<double>& step_cost, CheckedVector<int32_t>& path);

// The median; x is left sorted.  0 for an empty vector.
double MedianInPlace(CheckedVector<double>& x);

// The common units u such that amounts are u times an admitted factor.
void UnitCandidates(const CheckedVector<long>& amounts, const CheckedVector<long>& scaled, int64_t scale,
                    const std::set<int64_t>& factors, CheckedVector<long>& out, std::map<int64_t, int64_t>& counts);

}  // namespace mc2
