// \file
// \brief Outside bytes made fit for a message: names from archives and
// disks are any bytes, while a message is one line of UTF-8 text.
#pragma once

#include <string>
#include <string_view>

namespace kzel {

// text with every byte that is not part of valid UTF-8, and every control
// character (a newline would start a line of its own), written as "\xHH";
// valid UTF-8 stays as it is, so a second pass changes nothing.
std::string EscapedForMessage(std::string_view text);

}  // namespace kzel
