// \file
// \brief The program's command line: task mode (--task KIND paths, or
// --task KIND --list FILE), and the launch arguments that open the compress
// or the extract screen (--compress paths, --compress --list FILE,
// --extract ARCHIVE, or one plain path).
#pragma once

#include <string>
#include <vector>

namespace kzel::gui {

class ZelApp;
struct TaskBatch;

// What the launch arguments ask the screens to open.
struct LaunchRequest {
  enum Screen { kNothing, kCompress, kExtract };
  Screen screen = kNothing;
  std::string path;                 ///< the one input or the archive; empty with several inputs
  std::vector<std::string> inputs;  ///< several inputs to compress
  std::string input_text;           ///< with several inputs: "2 files and 1 folder in /home/u/"
  std::string output_text;          ///< with several inputs: the proposed archive
};

// Sets up task mode from the whole argument vector (program name first) and
// copies whether it is on into the application's keep-log flag.
void ParseTaskArgs(const std::vector<std::string>& args, TaskBatch& task, ZelApp& app);
// Outside task mode: which screen the arguments open, with what.
LaunchRequest HandleLaunchArgs(const std::vector<std::string>& args, const TaskBatch& task,
                               const ZelApp& app);
// The paths of a list file, one per line ("\r\n" endings and empty lines
// allowed).  Only a regular file named directly (not through a link) of at
// most 16 MiB, with no line longer than 4096 bytes, is read; anything else
// gives no paths.  The file is deleted once read when it is a list a
// desktop integration left for us: a regular file of ours in the temporary
// folder.
std::vector<std::string> ReadListFile(const std::string& path);
// "N file(s), M folder(s) and K missing in <first input's folder>": what
// each input is, a path where nothing is counted as missing.
std::string InputsSummary(const std::vector<std::string>& inputs);

}  // namespace kzel::gui
