// \file
// \brief The raise functions every MC2 failure goes through.  Out of line so
// that each check compiles to a compare and a jump to a cold call.
#include <stdexcept>

#include "mc2/mc2_int_math.hpp"
#include "mc2/mc2_vec.hpp"

namespace mc2 {

[[gnu::cold]] void RaiseIndexOutOfRange() { throw std::runtime_error("index out of range"); }

[[gnu::cold]] void RaiseRuntimeError(const std::string& message) { throw std::runtime_error(message); }

[[gnu::cold]] void RaiseZeroDivisor() { RaiseRuntimeError("stage divides by zero"); }

}  // namespace mc2
