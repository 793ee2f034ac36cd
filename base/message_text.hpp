// \file
// \brief Outside bytes made fit for a message (names from archives and
// disks are any bytes, while a message is one line of UTF-8 text), and the
// counts messages give with their nouns.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kzel {

// text with every byte that is not part of valid UTF-8, and every character
// that would break the line or reorder what is shown around it (the C0 and
// C1 controls, DEL, the line and paragraph separators, the bidirectional
// embeddings, overrides and isolates), written byte by byte as "\xHH", and
// a backslash as "\\"; other valid UTF-8 stays as it is.  Two texts never
// show alike, so a name is escaped once, where it goes into a message: a
// second pass would escape the backslashes of the first.
std::string EscapedForMessage(std::string_view text);

// "1 file", "0 files", "2 folders": the count with its noun, which takes
// an "s" for any count but one.
std::string Counted(uint64_t count, const std::string& noun);

}  // namespace kzel
