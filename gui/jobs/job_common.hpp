// \file
// \brief Small helpers every job body uses.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace kzel {
class DiskWriter;
}

namespace kzel::gui {

class ZelApp;

inline double SecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Logged when an archive's tables came from the copy at its end.
inline constexpr char kDamagedStartLine[] =
    "The archive's start is damaged: its tables were read from the copy at its end";

// seconds with two decimals, as every "Done: " line prints them.
std::string FormatSeconds(double seconds);
// " file, " for one, else " files, ".
inline const char* FilesWord(uint64_t count) { return count == 1 ? " file, " : " files, "; }

// The lines of a finished extraction: "Done: " with the count, total,
// check clause and time, the replaced files, the links not made, "Into ".
void LogExtractDone(ZelApp& app, DiskWriter& writer, uint64_t total, double seconds,
                    const char* check_clause, const std::string& destination);
// "Skipped the link " + note, for every link the writer did not make.
void LogLinkNotes(ZelApp& app, DiskWriter& writer);

}  // namespace kzel::gui
