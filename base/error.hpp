// \file
// \brief How the engine reports a failure: a bool result and a message
// written into the caller's std::string*.
//
// The innermost code that finds a fault writes the message ("what: why") and
// returns false; callers pass the failure up with
//   if (!Step(..., error)) return false;
// A public function may add context once (a member name, say).
#pragma once

#include <string>

namespace kzel {

// Writes message into *error (when error is not null) and returns false.
bool Fail(std::string* error, std::string message);

// Same, with a printf-style message.
bool Failf(std::string* error, const char* format, ...) __attribute__((format(printf, 2, 3)));

}  // namespace kzel
