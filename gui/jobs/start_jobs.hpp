// \file
// \brief Starting the jobs: each runs on the application object's worker
// thread and reports through it (progress, log, outcome).  GUI thread; each
// returns false, with nothing done, while a job is busy.  Passwords are
// copied into wiped holders; tier indexes are clamped.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kzel::gui {

class ZelApp;

// Compresses inputs into output ("<output>.partial" until it is complete);
// false as well when there are no inputs.
bool StartCompressJob(ZelApp& app, const std::vector<std::string>& inputs, const std::string& output, int tier,
                      const std::string& password, int recovery_percent);
// Why nothing can be extracted into destination, named as given: it is a
// file ("cannot extract into notes.txt: it is a file, not a folder"), or a
// folder on its way is ("... : docs/notes.txt is a file, not a folder");
// empty when it is a folder, or a path that can be made.
std::string DestinationFault(const std::string& destination);
// Extracts an archive, of this system or another format, into destination.
bool StartExtractJob(ZelApp& app, const std::string& archive, const std::string& destination, uint64_t expected,
                     const std::string& password);
bool StartTestJob(ZelApp& app, const std::string& archive, uint64_t expected, const std::string& password);
// A conversion makes three passes over the data (read, compress, check).
bool StartConvertJob(ZelApp& app, const std::string& source, const std::string& destination,
                     const std::string& password, int tier, uint64_t expected);
bool StartRepairJob(ZelApp& app, const std::string& archive);

}  // namespace kzel::gui
