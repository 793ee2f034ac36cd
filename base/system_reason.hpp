// \file
// \brief The reason a failed system call gives, in the words of the
// messages in error.hpp: "cannot write a.txt: no space left on device".
#pragma once

#include <string>

namespace kzel {

// The system's text for an errno value, starting lower-case like every
// message here ("no space left on device"); empty for 0.
std::string SystemReason(int code);

// "what: reason" for an errno value, or `what` alone when code is 0.
std::string WithReason(std::string what, int code);

// For a layer that learns of a failure from below ("cannot write the
// archive") and holds the file whose call failed: a "cannot ..." message
// without a reason yet gets that file's; any other message stays as it is.
std::string WithFileReason(std::string message, int code);

}  // namespace kzel
