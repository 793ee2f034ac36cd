// \file
// \brief The raise functions every MC2 failure goes through.  Out of line so
// that each check compiles to a compare and a jump to a cold call.
#include <stdexcept>

#include "mc2/mc2_int_math.hpp"
#include "mc2/mc2_vec.hpp"

namespace m2 {

[[gnu::cold]] void raise_index_out_of_range() { throw std::runtime_error("index out of range"); }

[[gnu::cold]] void raise_runtime_error(const std::string& message) {
  throw std::runtime_error(message);
}

[[gnu::cold]] void raise_zero_divisor() { raise_runtime_error("stage divides by zero"); }

}  // namespace m2
